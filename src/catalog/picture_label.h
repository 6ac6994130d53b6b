#pragma once
// A label that receives a picture loaded on a worker. Workers hold its token
// and skip a load whose label has gone before its turn came.
#include <QLabel>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>

#include "common/workers.h"

class PictureLabel : public QLabel {
public:
    explicit PictureLabel(QWidget* parent = nullptr) : QLabel("Loading...", parent) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
    }
    ~PictureLabel() override { alive_->store(false); }

    std::shared_ptr<std::atomic<bool>> token() const { return alive_; }

private:
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Fetches the address, decodes it and stretches it to size x size with
// Lanczos filtering off the GUI thread, then shows it in the label (or
// "Image Load Error"). The preview's pictures use the urgent lane, so a
// page of card pictures still loading never holds them up.
void update_image_label(PictureLabel* label, const std::string& url, int size,
                        workers::Lane lane = workers::Lane::Bulk);
