/*
 * Packs a goods record into text: compact JSON, GB2312 bytes, gzip, then Base64. pack_detail
 * writes the record as one line and hands it to pack_text.
 */
#include "payload_packing.h"

#include <stdexcept>

#include "common/charsets.h"
#include "common/codec.h"

namespace standin {

std::string pack_detail(const nlohmann::ordered_json& record, bool ascii) {
    return pack_text(record.dump(-1, ' ', ascii));
}

std::string pack_text(const std::string& text) {
    const auto gb = charsets::encode_gb2312(text);
    if (!gb)
        throw std::runtime_error("sample record has text outside GB2312");
    return codec::base64_encode(codec::gzip_compress(*gb));
}

}  // namespace standin
