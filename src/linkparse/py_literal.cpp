/*
 * Parses one literal of the back end's notation into an ordered JSON value by recursive descent
 * over a string view. read checks the byte limit, runs a Reader, and turns any Failure thrown
 * inside into a failed Result that carries the message and the offset. Reader keeps a single
 * position in the text. value looks at the first character and hands off to object, sequence,
 * texts, number or the three words, and each of these moves the position past what it consumed.
 * Depth rises by one per bracket level and is checked before each value, so deep nesting fails at
 * the limit instead of exhausting the stack.
 */
#include "linkparse/py_literal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>

#include "common/charsets.h"
#include "common/member_index.h"
#include "common/text_rules.h"

namespace py_literal {
namespace {

// Thrown at the first error with the offset already appended to the message; only read catches it.
struct Failure {
    std::string why;
};

class Reader {
public:
    Reader(std::string_view text, const Limits& limits) : s_(text), limits_(limits) {}

    // Blanks may surround the single literal, but anything else after it fails: "1 2" fails at the
    // offset of the 2.
    ordered_json document() {
        skip_blanks();
        ordered_json v = value(0);
        skip_blanks();
        if (pos_ != s_.size()) fail("unexpected text after the literal");
        return v;
    }

private:
    // Every parse error passes through here, so the reported offset is wherever the position stood
    // when the check failed.
    [[noreturn]] void fail(const std::string& why) const {
        throw Failure{why + " at offset " + std::to_string(pos_)};
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // Returns '\0' past the end, so lookahead never reads outside the view.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

    // Besides whitespace, a backslash directly before LF or CRLF is skipped as a line
    // continuation. A backslash before anything else stops the skip.
    void skip_blanks() {
        while (!at_end()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
                pos_ += peek(1) == '\n' ? 2 : 3;   // an explicit line joining
            } else {
                break;
            }
        }
    }

    void expect(char c) {
        skip_blanks();
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }

    // depth counts enclosing brackets. The top value is read at 0 and each bracket passes depth+1
    // to its members. With max_depth 200, any value inside 201 brackets fails, while an empty
    // 201st bracket is still accepted.
    ordered_json value(std::size_t depth) {
        if (depth > limits_.max_depth) fail("literal nested too deeply");
        skip_blanks();
        if (at_end()) fail("unexpected end of text");
        const char c = peek();
        if (c == '{') return object(depth + 1);
        if (c == '[') return sequence(depth + 1, ']');
        if (c == '(') return sequence(depth + 1, ')');
        if (c == '\'' || c == '"') return texts();
        // A leading sign or '.' always goes to number. A stray "-x" or "." therefore fails there
        // with "not a number" rather than "not a literal".
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) return number();
        // word needs the name to end right there, so "Trueish" or "None_" is not a keyword and
        // falls through to "not a literal".
        if (word("True")) return true;
        if (word("False")) return false;
        if (word("None")) return nullptr;
        fail("not a literal");
    }

    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        const char after = peek(w.size());
        // Any byte of 0x80 and up counts as part of a name, so a keyword followed directly by a
        // UTF-8 encoded letter is refused too.
        const bool name_goes_on = (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') ||
                                  (after >= '0' && after <= '9') || after == '_' ||
                                  static_cast<unsigned char>(after) >= 0x80;
        if (name_goes_on) return false;
        pos_ += w.size();
        return true;
    }

    // "[a, b,]" and "(a, b)"; "(a)" is a with brackets around it, "(a,)" a list.
    ordered_json sequence(std::size_t depth, char close) {
        // Steps over the opening bracket, which value has already matched.
        ++pos_;
        ordered_json list = ordered_json::array();
        bool comma_seen = false;
        for (;;) {
            skip_blanks();
            if (peek() == close) {
                ++pos_;
                break;
            }
            if (!list.empty() && !comma_seen) fail(std::string("expected ',' or '") + close + "'");
            list.push_back(value(depth));
            skip_blanks();
            // comma_seen keeps its value from the last member when the close comes next. This is
            // how "[1,]" is accepted and how "(a,)" is told apart from "(a)".
            comma_seen = peek() == ',';
            if (comma_seen) ++pos_;
            if (!comma_seen && peek() != close) fail(std::string("expected ',' or '") + close + "'");
        }
        // Only a parenthesised single member with no trailing comma is unwrapped: "(5)" gives 5,
        // "(5,)" gives [5], and "()" gives [].
        if (close == ')' && list.size() == 1 && !comma_seen) return list.front();
        return list;
    }

    // The members wait in a list of their own with an index of their names,
    // so that a repeated key is found without walking the object.
    ordered_json object(std::size_t depth) {
        ++pos_;
        // Entries collect in members, in insertion order, and the object is built from them only
        // when '}' is reached.
        member_index::MemberIndex::Members members;
        member_index::MemberIndex index;
        for (;;) {
            skip_blanks();
            if (peek() == '}') {
                ++pos_;
                return member_index::take_object(members, 0);
            }
            // The key is parsed as a full value at the member's depth and turned into text before
            // the colon is sought. A list or object key therefore fails in key_text, not as a
            // syntax error.
            std::string key = key_text(value(depth));
            expect(':');
            index.put(members, 0, std::move(key), value(depth));
            skip_blanks();
            // A comma before '}' is allowed, so {'a': 1,} is accepted. A missing comma fails at
            // the first character after the value.
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != '}') {
                fail("expected ',' or '}'");
            }
        }
    }

    std::string key_text(const ordered_json& key) const {
        if (key.is_string()) return key.get<std::string>();
        // True, False and None use their JSON dump, giving "true", "false" and "null". Integers
        // are dumped the same way, so 1 becomes "1".
        if (key.is_boolean() || key.is_null()) return key.dump();
        if (key.is_number_integer() || key.is_number_unsigned()) return key.dump();
        // Floats take float_repr instead of dump.
        if (key.is_number_float()) return text_rules::float_repr(key.get<double>());
        // Numbers too large for the 64-bit and double forms arrive from number as raw digits and
        // are used as written, so 99999999999999999999 keeps all twenty digits.
        if (const auto* raw = json_text::raw_number_bytes(key)) return std::string(raw->begin(), raw->end());
        fail("an object key must be a text, a number, True, False or None");
    }

    // One or more quoted texts in a row, joined.
    ordered_json texts() {
        // Quoted texts next to each other join, with any blanks or line continuations between them
        // dropped. The quote kinds may mix: 'ab' "cd" reads as abcd.
        std::string out;
        do {
            text(out);
            skip_blanks();
        } while (peek() == '\'' || peek() == '"');
        return out;
    }

    void text(std::string& out) {
        const char q = peek();
        // An empty text '' is only two quotes, so it opens as a single-quoted text and closes at
        // once.
        const bool triple = peek(1) == q && peek(2) == q;
        pos_ += triple ? 3 : 1;
        for (;;) {
            if (at_end()) fail("unterminated text");
            const char c = s_[pos_];
            // In a triple-quoted text, one or two quotes in a row are kept as characters. Only
            // three together end it.
            if (c == q && (!triple || (peek(1) == q && peek(2) == q))) {
                pos_ += triple ? 3 : 1;
                return;
            }
            // Raw line breaks are allowed only in triple-quoted texts. An escaped break starts
            // with the backslash, so escape handles it before this check sees it.
            if ((c == '\n' || c == '\r') && !triple) fail("line break inside a text");
            if (c == '\\') {
                escape(out);
            } else {
                out += c;
                ++pos_;
            }
        }
    }

    // Reads exactly n hex digits at the position. For n = 8 the value can reach 0xFFFFFFFF, which
    // code_point then refuses as beyond U+10FFFF.
    std::optional<std::uint32_t> hex_digits(std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = peek(i);
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        // The position moves only after all n digits are good, so a failed attempt consumes
        // nothing.
        pos_ += n;
        return v;
    }

    void code_point(std::string& out, std::uint32_t cp) {
        if (cp > 0x10FFFF) fail("escape beyond U+10FFFF");
        // A high surrogate followed by an escaped low one stands for one character;
        // an unpaired surrogate has no UTF-8 form and is left out.
        if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            // back returns the position to the second backslash when the next escape is not a low
            // surrogate. That escape is then read again as its own character.
            const std::size_t back = pos_;
            pos_ += 2;
            const auto low = hex_digits(4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                charsets::append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00));
                return;
            }
            pos_ = back;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return;
        charsets::append_utf8(out, cp);
    }

    void escape(std::string& out) {
        ++pos_;   // the backslash
        if (at_end()) fail("unterminated text");
        const char c = s_[pos_++];
        switch (c) {
        // A backslash before a line break inside a text drops both characters, CRLF included,
        // which joins the lines.
        case '\n': return;
        case '\r': if (peek() == '\n') ++pos_; return;
        case '\\': out += '\\'; return;
        case '\'': out += '\''; return;
        case '"': out += '"'; return;
        case 'a': out += '\a'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'v': out += '\v'; return;
        case 'x': case 'u': case 'U': {
            const std::size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            const auto v = hex_digits(n);
            if (!v) fail(std::string("truncated \\") + c + " escape");
            code_point(out, *v);
            return;
        }
        case 'N': {
            if (peek() != '{') fail("malformed \\N escape");
            // The name runs to the first '}' after the brace. The text between is looked up with
            // char_from_name, and an unknown name fails.
            const std::size_t close = s_.find('}', pos_);
            if (close == std::string_view::npos) fail("malformed \\N escape");
            const auto cp = charsets::char_from_name(s_.substr(pos_ + 1, close - pos_ - 1));
            if (!cp) fail("unknown Unicode character name");
            pos_ = close + 1;
            code_point(out, *cp);
            return;
        }
        default: break;
        }
        // Takes up to three octal digits: \101 is 65 and \777 is 511, each passed on as a code
        // point.
        if (c >= '0' && c <= '7') {
            std::uint32_t v = static_cast<std::uint32_t>(c - '0');
            for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) v = v * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
            code_point(out, v);
            return;
        }
        out += '\\';   // an unknown escape stays as written
        --pos_;
    }

    ordered_json number() {
        const std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-' || peek() == '+') {
            // Only the sign is recorded here. The digits are parsed without it, so the magnitude
            // can reach 2^63 for INT64_MIN.
            negative = peek() == '-';
            ++pos_;
        }
        const std::size_t digits_start = pos_;
        auto digits = [&] {
            const std::size_t from = pos_;
            while (peek() >= '0' && peek() <= '9') ++pos_;
            return pos_ - from;
        };
        const std::size_t whole = digits();
        bool is_float = false;
        std::size_t fraction = 0;
        if (peek() == '.') {
            ++pos_;
            is_float = true;
            fraction = digits();
        }
        // There must be at least one digit before or after the point: "5." and ".5" pass, a lone
        // "." fails.
        if (whole == 0 && fraction == 0) fail("not a number");
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (digits() == 0) fail("exponent without digits");
            is_float = true;
        }
        const char after = peek();
        // A letter or '_' right after the number fails. This refuses forms like "0x10", "1j" and
        // "1_000" instead of reading a number followed by stray text.
        if ((after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') || after == '_')
            fail("unsupported number form");
        // body leaves out the sign, so for integers it holds only the digits.
        const std::string_view body = s_.substr(digits_start, pos_ - digits_start);
        if (!is_float) {
            // A zero followed by more digits is refused: "007" fails and "0" passes. Floats are
            // not checked here.
            if (body.size() > 1 && body.front() == '0') fail("leading zeros in a number");
            std::uint64_t magnitude = 0;
            const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
            if (ec == std::errc{} && end == body.data() + body.size()) {
                if (!negative) return magnitude;
                // -9223372036854775808 has magnitude 2^63, which cannot be negated inside int64,
                // so it returns INT64_MIN directly. Any larger magnitude falls through to the raw
                // form.
                if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                    return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                                 : -static_cast<std::int64_t>(magnitude);
            }
            // Beyond 64 bits: kept exactly, as its digits.
            return json_text::raw_number(json_number_text(negative, body));
        }
        double v = 0;
        // from_chars does not accept a leading '+', so it is skipped. A '-' is kept and gives the
        // double its sign.
        const std::size_t from = s_[start] == '+' ? start + 1 : start;
        const auto [end, ec] = std::from_chars(s_.data() + from, s_.data() + pos_, v);
        if (ec == std::errc::result_out_of_range && end == s_.data() + pos_) {
            // Beyond the double range (1e400): kept as written. One too small
            // for a double (1e-400) is read as the notation reads it, 0.0.
            const double d = std::strtod(std::string(s_.substr(from, pos_ - from)).c_str(), nullptr);
            if (std::isinf(d)) return json_text::raw_number(json_number_text(negative, body));
            return d;
        }
        // Any other from_chars failure, or digits left unread, ends the parse.
        if (end != s_.data() + pos_ || ec != std::errc{}) fail("number out of range");
        return v;
    }

    // The number as JSON writes it: no "+", no leading zeros, no bare ".".
    static std::string json_number_text(bool negative, std::string_view body) {
        std::string out = negative ? "-" : "";
        std::size_t i = 0;
        while (i + 1 < body.size() && body[i] == '0' && body[i + 1] >= '0' && body[i + 1] <= '9') ++i;
        // A body starting with '.' gains a leading 0, and a '.' with no digit after it gains a
        // trailing 0. Examples: ".5e500" becomes "0.5e500", "5.e500" becomes "5.0e500", and
        // "007.5e500" becomes "7.5e500".
        if (body[i] == '.') out += '0';
        for (; i < body.size(); ++i) {
            out += body[i];
            const bool digit_follows = i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9';
            if (body[i] == '.' && !digit_follows) out += '0';
        }
        return out;
    }

    std::string_view s_;
    // This is a reference, so the Limits passed to read must outlive the Reader. That holds
    // because the Reader lives only inside read.
    const Limits& limits_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<ordered_json> read(std::string_view text, const Limits& limits) {
    // The size check runs before any parsing, so an oversized text is refused unread. Every other
    // error arrives as a Failure.
    if (text.size() > limits.max_bytes) return Result<ordered_json>::fail("literal too large");
    try {
        Reader reader(text, limits);
        return reader.document();
    } catch (const Failure& f) {
        return Result<ordered_json>::fail(f.why);
    }
}

}  // namespace py_literal
