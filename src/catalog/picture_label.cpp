/*
 * Loads a picture into a PictureLabel off the GUI thread. A pooled worker downloads the URL with
 * the settings' time-outs, a 20 MiB body cap and redirects followed, then decodes the body to a
 * size×size image. The result is posted back to the GUI thread, where the label shows the picture,
 * or "Image Load Error" on any failure, unless the label is already gone.
 */
#include "catalog/picture_label.h"

#include <cstdio>
#include <optional>

#include "common/diagnostics.h"
#include "common/http.h"
#include "common/images.h"
#include "common/ui.h"
#include "common/workers.h"
#include "store/settings.h"

namespace {

// 20 × 1024 × 1024 = 20,971,520 bytes.
constexpr std::size_t kMaxPictureBytes = 20u * 1024u * 1024u;

// Returns the image, or nullopt with error set. A transport failure, a status of 400 or above, and
// an undecodable body each give their own text.
std::optional<QImage> fetch_picture(const std::string& url, int size, std::string& error) {
    http::Request request;
    request.url = url;
    request.max_body = kMaxPictureBytes;
    request.follow_redirects = true;
    request.connect_timeout = Settings::connect_timeout();
    request.read_timeout = Settings::read_timeout();
    request.total_timeout = Settings::total_timeout();
    const http::Response response = http::perform(request);
    if (!response.ok()) {
        error = response.error;
        return std::nullopt;
    }
    if (response.status >= 400) {
        error = "HTTP " + std::to_string(response.status) + " for url: " + url;
        return std::nullopt;
    }
    // Stretched to a square: the proportions are not kept.
    auto square = images::decode_resized(response.body, size, size);
    if (!square) error = "cannot identify image file";
    return square;
}

}  // namespace

void update_image_label(PictureLabel* label, const std::string& url, int size, workers::Lane lane) {
    QPointer<PictureLabel> target(label);
    // The token is taken on the GUI thread when the load is queued. The worker checks it before
    // downloading, so loads for cards that have been rebuilt are dropped.
    auto token = label->token();
    workers::run_pooled([target, token, url, size] {
        if (!token->load()) return;   // the card was rebuilt before its turn came
        std::string error;
        std::optional<QImage> picture = fetch_picture(url, size, error);
        if (!picture) print_line("图片加载失败: " + error);
        // The picture is delivered on the GUI thread. The QPointer is checked there because the
        // label may have been destroyed while the download ran.
        ui::post([target, picture] {
            if (!target) {
                print_line("警告：图片标签已销毁，跳过更新");
                return;
            }
            if (picture) {
                target->setPixmap(QPixmap::fromImage(*picture));
            } else {
                target->setText("Image Load Error");
            }
        });
    }, lane);
}
