/*
 * Reads goods records in four shapes for their titles and pictures, and unpacks the Base64, gzip
 * and GB2312 form they travel in. Every lookup goes through member, which gives nullptr for a
 * non-object or a missing name, so an unexpected record yields a fallback rather than an
 * exception. The title lookups differ only in what a missing or wrongly kinded member gives, and
 * their shape numbers tell fill_null_title which member to fill.
 */
#include "records/goods_record.h"

#include <utility>

#include "common/codec.h"
#include "records/record_text.h"

namespace goods_record {

namespace {

// The member of an object, or nullptr when the value is no object or lacks it.
const ordered_json* member(const ordered_json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// Reuses the const lookup; the cast only removes the const that std::as_const added.
ordered_json* member(ordered_json& value, const char* name) {
    return const_cast<ordered_json*>(member(std::as_const(value), name));
}

// A static empty object, so the lenient lookup can point at it beyond the call.
const ordered_json& empty_object() {
    static const ordered_json empty = ordered_json::object();
    return empty;
}

// Follows store, initDataObj and goods in turn; a missing step or one that is not an object gives
// nullptr.
const ordered_json* store_goods(const ordered_json& record) {
    const ordered_json* init = member(record, "store");
    if (init) init = member(*init, "initDataObj");
    return init ? member(*init, "goods") : nullptr;
}

// Shapes 1 and 2, from the goods object inside store/initDataObj.
TitleLookup from_store_goods(const ordered_json& goods) {
    // A goodsName of null falls through to goodsDesc, whose value is taken whatever it is, null
    // included; with neither present the title is empty.
    if (const auto* name = member(goods, "goodsName"); name && !name->is_null()) return {1, *name};
    if (const auto* desc = member(goods, "goodsDesc")) return {2, *desc};
    return {2, ""};
}

// A member that must be an object: absent gives fallback (nullptr: fails),
// anything but an object fails.
const ordered_json* object_member(const ordered_json& parent, const char* name, const ordered_json* fallback) {
    const ordered_json* m = member(parent, name);
    if (!m) return fallback;
    return m->is_object() ? m : nullptr;
}

// Strict passes nullptr as the fallback, so an absent initDataObj or goods fails with the same
// message as one of the wrong kind; lenient passes the shared empty object, which then yields
// shape 2 with "" or shape 4 with "".
Result<TitleLookup> lookup(const ordered_json& record, bool lenient) {
    using R = Result<TitleLookup>;
    if (!record.is_object()) return R::fail("record is not an object");
    const ordered_json* missing = lenient ? &empty_object() : nullptr;
    if (const auto* store = member(record, "store")) {
        if (!store->is_object()) return R::fail("'store' is not an object");
        const auto* init = object_member(*store, "initDataObj", missing);
        if (!init) return R::fail("'initDataObj' is not an object");
        const auto* goods = object_member(*init, "goods", missing);
        if (!goods) return R::fail("'goods' is not an object");
        return from_store_goods(*goods);
    }
    if (const auto* title = member(record, "商品标题")) return TitleLookup{3, *title};
    const auto* goods = object_member(record, "goods", missing);
    if (!goods) return R::fail("'goods' is not an object");
    if (const auto* name = member(*goods, "goods_name")) return TitleLookup{4, *name};
    if (lenient) return TitleLookup{4, ""};
    return R::fail("'goods_name' is missing");
}

// The preview's picture list of a record, or nullptr.
const ordered_json* gallery(const ordered_json& record) {
    // A record with store looks only under store, even when it also holds the flat members.
    if (member(record, "store")) {
        const auto* goods = store_goods(record);
        return goods ? member(*goods, "topGallery") : nullptr;
    }
    if (const auto* list = member(record, "商品大图")) return list;
    const auto* goods = member(record, "goods");
    return goods ? member(*goods, "gallery") : nullptr;
}

}  // namespace

namespace {

// The three steps' bytes, kept per thread from record to record so that
// unpacking allocates and clears no large buffer each time; one that a very
// large record made large is let go.
struct UnpackBuffers {
    // 1 MiB: a buffer grown past this by one record is released by trim.
    static constexpr std::size_t kKept = 1u << 20;
    std::string packed, raw, text;
    void trim() {
        for (auto* b : {&packed, &raw, &text})
            if (b->size() > kKept) std::string().swap(*b);
    }
};

}  // namespace

Result<ordered_json> unpack_detail(std::string_view packed, std::size_t max_bytes) {
    using R = Result<ordered_json>;
    // The Trim guard's destructor runs on every return, failures included, so a buffer grown by a
    // large record is let go before the next call.
    thread_local UnpackBuffers buffers;
    struct Trim {
        UnpackBuffers& b;
        ~Trim() { b.trim(); }
    } trim{buffers};
    // The buffers may be longer than this record's data, so each step returns the length it wrote
    // and the next step reads only that prefix.
    const auto bytes = codec::base64_decode_into(packed, buffers.packed);
    if (!bytes) return R::fail("detail is not Base64: incorrect padding");
    const auto raw = codec::gzip_decompress_into(std::string_view(buffers.packed.data(), *bytes), max_bytes, buffers.raw);
    if (!raw) return R::fail("detail is not a gzip stream of at most " + std::to_string(max_bytes) + " bytes");
    const std::size_t text = record_text::decode_gb2312_into(std::string_view(buffers.raw.data(), *raw), buffers.text);
    auto value = record_text::parse(std::string_view(buffers.text.data(), text));
    if (!value) return R::fail("detail does not hold JSON text");
    if (value->is_array() && !value->empty()) {
        ordered_json first = std::move(value->front());
        return first;
    }
    return std::move(*value);
}

Result<TitleLookup> title_lookup_strict(const ordered_json& record) {
    return lookup(record, false);
}

Result<TitleLookup> title_lookup_lenient(const ordered_json& record) {
    return lookup(record, true);
}

// A null goodsName gives shape 2 with a null title; a goodsName of any other kind is returned as
// shape 1 unchanged.
TitleLookup title_lookup_workbook(const ordered_json& record) {
    if (member(record, "store")) {
        const auto* goods = store_goods(record);
        const auto* name = goods ? member(*goods, "goodsName") : nullptr;
        if (!name) return {2, ""};
        return {name->is_null() ? 2 : 1, *name};
    }
    if (const auto* title = member(record, "商品标题")) return {3, *title};
    const auto* goods = member(record, "goods");
    const auto* name = goods ? member(*goods, "goods_name") : nullptr;
    return {4, name ? *name : ordered_json("")};
}

// Shape 1 and any number outside 2 to 4 leave target null, so nothing is filled; a member holding
// anything but null is also left alone.
bool fill_null_title(ordered_json& record, int shape, const ordered_json& row_title) {
    ordered_json* target = nullptr;
    if (shape == 2) {
        auto* goods = const_cast<ordered_json*>(store_goods(record));
        target = goods ? member(*goods, "goodsDesc") : nullptr;
    } else if (shape == 3) {
        target = member(record, "商品标题");
    } else if (shape == 4) {
        auto* goods = member(record, "goods");
        target = goods ? member(*goods, "goods_name") : nullptr;
    }
    if (!target || !target->is_null()) return false;
    *target = row_title;
    return true;
}

std::optional<std::string> first_picture(const ordered_json& record) {
    const ordered_json* first = nullptr;
    // Each shape has one source: a store record without topGallery does not fall back to the flat
    // or goods members.
    if (member(record, "store")) {
        const auto* goods = store_goods(record);
        const auto* list = goods ? member(*goods, "topGallery") : nullptr;
        if (list && list->is_array() && !list->empty()) first = member(list->front(), "url");
    } else if (const auto* list = member(record, "商品大图")) {
        if (list->is_array() && !list->empty()) first = &list->front();
    } else if (const auto* goods = member(record, "goods")) {
        first = member(*goods, "image_url");
    }
    if (!first || !first->is_string()) return std::nullopt;
    return first->get<std::string>();
}

std::vector<std::string> picture_list(const ordered_json& record) {
    std::vector<std::string> out;
    const auto* list = gallery(record);
    if (!list || !list->is_array()) return out;
    for (const auto& entry : *list) {
        if (entry.is_object()) {
            const auto* type = member(entry, "type");
            // The type is read as double so both 6 and 6.0 match. For
            // [{"url":"a"},{"type":6,"url":"b"},{"url":1},"c",5] the list is ["a","","c",""].
            if (type && type->is_number() && type->get<double>() == 6.0) continue;
            const auto* url = member(entry, "url");
            out.push_back(url && url->is_string() ? url->get<std::string>() : std::string());
        } else {
            out.push_back(entry.is_string() ? entry.get<std::string>() : std::string());
        }
    }
    return out;
}

}  // namespace goods_record
