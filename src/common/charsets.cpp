/*
 * Converts between UTF-8 and Chinese legacy encodings and resolves character names. GB2312 and the
 * encoders go through iconv, with a new descriptor for each call. GBK and GB18030 are decoded by
 * hand from two-byte tables that are filled once, on first use, from ICU converters and then
 * patched, with ICU called directly for four-byte GB18030 sequences. Helpers check or repair UTF-8
 * and append code points as UTF-8. Character names are looked up in ICU first and then in the
 * sorted alias table.
 */
#include "common/charsets.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace charsets {

namespace {

// ---- iconv (GB2312) --------------------------------------------------------

// A conversion descriptor of its own for every call: one descriptor must not
// be used by two threads at once.
struct Iconv {
    iconv_t cd;
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open returns (iconv_t)-1 when it cannot convert between the two charsets, and such a
    // descriptor must not be closed.
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Fail gives up on the first bad sequence. SkipByte drops one byte at the bad spot and goes on.
enum class IconvErrors { Fail, SkipByte };

// Converts in rounds into a 64 KiB buffer and appends whatever each round wrote, so output of any
// length is gathered. Once the input is used up, in is set to nullptr and one flush call is made
// before returning. Yields nullopt when the charset pair cannot be opened, or on an error that the
// mode does not skip.
std::optional<std::string> iconv_convert(const char* to, const char* from, std::string_view bytes,
                                         IconvErrors errors) {
    Iconv conv(to, from);
    if (!conv.ok()) return std::nullopt;
    std::string out;
    std::vector<char> buffer(64 * 1024);
    // iconv's signature takes char**, but it only reads through the input pointer.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    for (;;) {
        char* out_ptr = buffer.data();
        std::size_t out_left = buffer.size();
        // The last call (no input) writes any shift state; GB2312 has none.
        const std::size_t rc = in_left > 0 ? iconv(conv.cd, &in, &in_left, &out_ptr, &out_left)
                                           : iconv(conv.cd, nullptr, nullptr, &out_ptr, &out_left);
        // errno is saved at once, before the append can touch it.
        const int error = errno;
        out.append(buffer.data(), static_cast<std::size_t>(out_ptr - buffer.data()));
        if (rc != static_cast<std::size_t>(-1)) {
            // First pass with no input left: mark it done and make the flush call. Second pass: in
            // is already nullptr, so the output is complete.
            if (in_left == 0) {
                if (in == nullptr) return out;
                in = nullptr;   // input done: one more call to finish
            }
            continue;
        }
        // E2BIG only means the buffer filled up. The converted part has been appended, so the next
        // round starts with an empty buffer.
        if (error == E2BIG) continue;
        // Only skipped while input remains. An error raised by the final flush call still fails.
        if ((error == EILSEQ || error == EINVAL) && errors == IconvErrors::SkipByte && in_left > 0) {
            ++in;   // EILSEQ: an invalid sequence; EINVAL: an incomplete one at the end
            --in_left;
            // Skipping the last byte ends the input, so the next round is the flush call.
            if (in_left == 0) in = nullptr;
            continue;
        }
        return std::nullopt;
    }
}

// ---- GBK, GB18030 (ICU tables, Python's error rules) -----------------------

// Python's gbk and gb18030 codecs read a byte below 0x80 as itself, else two
// bytes (gb18030: four when the second is a digit 0x30-0x39). A sequence that
// does not decode is an error of one byte, after which decoding reads on at
// the next byte; a sequence cut off by the end of the input is one error
// covering the rest of the input. The characters come from ICU's converters,
// adjusted where they differ from Python's tables:
//  - GBK: ICU's "GBK" (windows-936-2000) less its private-use mappings (the
//    user-defined areas and the GB18030 additions that Python's gbk lacks);
//  - GB18030: ICU's "GB18030" (the 2005 mapping) with A8BC and 8135F437
//    swapped back to Python's 2000 mapping (U+E7C7 and U+1E3F).

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

// The stop callback makes an unmapped sequence an error instead of a substitute character, which
// convert_one relies on to report 0. An empty pointer is returned when either step fails, for
// example when ICU lacks the converter data.
Converter open_converter(const char* charset) {
    UErrorCode err = U_ZERO_ERROR;
    Converter cnv(ucnv_open(charset, &err), &ucnv_close);
    if (U_FAILURE(err)) cnv.reset();
    if (cnv) ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) cnv.reset();
    return cnv;
}

// The one character that exactly these bytes decode to, or 0.
char32_t convert_one(UConverter* cnv, std::string_view bytes) {
    // The converter is reused for many pairs, so any state left from the previous call is cleared
    // first.
    ucnv_reset(cnv);
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    UErrorCode err = U_ZERO_ERROR;
    const UChar32 cp = ucnv_getNextUChar(cnv, &source, end, &err);
    // Rejects a failure, a sequence that left bytes unread, and a result of U+0000 or outside
    // Unicode. Only an exact, single-character decode counts.
    if (U_FAILURE(err) || source != end || cp <= 0 || cp > 0x10FFFF) return 0;
    return static_cast<char32_t>(cp);
}

// 191 trail values per lead byte.
constexpr unsigned kTrailCount = 0xFF - 0x40;   // trail bytes 0x40-0xFE

// A flat table of 126 leads (0x81-0xFE) times 191 trails, 24066 entries. Example: lead 0x82, trail
// 0x41 sits at 1 * 191 + 1 = 192.
struct PairTable {
    std::vector<char32_t> cp;   // by (lead - 0x81) * kTrailCount + (trail - 0x40); 0: none
    char32_t at(unsigned char lead, unsigned char trail) const {
        // Bytes outside the lead or trail range, and a table that could not be filled, give 0,
        // which the decoder treats as an error of one byte.
        if (cp.empty() || lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return 0;
        return cp[(lead - 0x81u) * kTrailCount + (trail - 0x40u)];
    }
};

// The Basic Multilingual Plane's private-use block.
bool is_private_use(char32_t cp) {
    return cp >= 0xE000 && cp <= 0xF8FF;
}

// Decodes all 24066 two-byte pairs through ICU once, then applies the patches. The table stays
// empty when ICU cannot open the converter, and decode_gb then fails every call.
PairTable make_pair_table(bool gbk) {
    PairTable table;
    Converter cnv = open_converter(gbk ? "GBK" : "GB18030");
    if (!cnv) return table;
    table.cp.assign(0x7Eu * kTrailCount, 0);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char32_t cp = convert_one(cnv.get(), std::string_view(pair, 2));
            if (gbk && is_private_use(cp)) cp = 0;
            if (!gbk && lead == 0xA8 && trail == 0xBC) cp = 0xE7C7;
            table.cp[(lead - 0x81) * kTrailCount + (trail - 0x40)] = cp;
        }
    }
    return table;
}

// Built on first use. A function-local static is initialized once even when several threads call
// at the same time.
const PairTable& gbk_pairs() {
    static const PairTable table = make_pair_table(true);
    return table;
}

const PairTable& gb18030_pairs() {
    static const PairTable table = make_pair_table(false);
    return table;
}

std::optional<std::string> decode_gb(std::string_view bytes, OnError mode, bool gbk) {
    const PairTable& pairs = gbk ? gbk_pairs() : gb18030_pairs();
    if (pairs.cp.empty()) return std::nullopt;   // ICU without the converter data
    // Opened only when the input holds a four-byte sequence that needs ICU. It belongs to this
    // call, so no converter is shared between threads.
    Converter four(nullptr, &ucnv_close);        // GB18030 four-byte sequences

    std::string out;
    // A two-byte pair usually becomes three bytes of UTF-8, hence one and a half times the input.
    out.reserve(bytes.size() * 3 / 2);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Handles an error of esize bytes; false when decoding must fail.
    const auto error = [&](std::size_t esize) {
        if (mode == OnError::Strict) return false;
        if (mode == OnError::Replace) out += "\xEF\xBF\xBD";
        i += esize;
        return true;
    };
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };

    while (i < n) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A lead byte alone at the end is one error of one byte.
        if (n - i < 2) {
            if (!error(n - i)) return std::nullopt;
            continue;
        }
        const unsigned char c2 = byte(i + 1);
        char32_t cp = 0;
        std::size_t len = 2;
        // In GBK a digit as the second byte takes the two-byte path, where the table has no entry
        // for it.
        if (!gbk && c2 >= 0x30 && c2 <= 0x39) {
            // A cut four-byte sequence is one error for all the bytes left: with three bytes left,
            // Replace mode appends a single replacement.
            if (n - i < 4) {
                if (!error(n - i)) return std::nullopt;
                continue;
            }
            len = 4;
            const unsigned char c3 = byte(i + 2), c4 = byte(i + 3);
            // A four-byte sequence that fails this check, or whose lead lies in 0x85-0x8F, keeps
            // cp at 0 and becomes an error of one byte only.
            const bool shape = c >= 0x81 && c <= 0xFE && c3 >= 0x81 && c3 <= 0xFE && c4 >= 0x30 && c4 <= 0x39;
            // Python knows U+0080-U+FFFF (leads 81-84) and U+10000 on (90 up).
            if (shape && (c <= 0x84 || c >= 0x90)) {
                if (c == 0x81 && c2 == 0x35 && c3 == 0xF4 && c4 == 0x37) {
                    cp = 0x1E3F;
                } else {
                    if (!four) four = open_converter("GB18030");
                    // Without the ICU converter the decode fails as a whole, whatever the error
                    // mode.
                    if (!four) return std::nullopt;
                    cp = convert_one(four.get(), bytes.substr(i, 4));
                }
            }
        } else {
            // Example: 0xFF 0x41 finds no entry because 0xFF is no lead byte. The error below
            // skips only 0xFF, and the next turn decodes 0x41 as ASCII 'A'.
            cp = pairs.at(c, c2);
        }
        // Only the first byte is skipped, so the byte after a bad lead is read again, possibly as
        // ASCII or as the lead of a new pair.
        if (cp == 0) {
            if (!error(1)) return std::nullopt;
            continue;
        }
        // i moves past the whole sequence only after a successful decode.
        append_utf8(out, cp);
        i += len;
    }
    return out;
}

// ---- character names -------------------------------------------------------

struct Alias {
    // The name in capitals, as char_from_name compares it.
    const char* name;
    char32_t cp;
};

// Every name alias (NameAliases.txt of Unicode 14: corrections, control
// names, alternates, figments and abbreviations) that Python 3.11's \N{...}
// accepts, sorted by name. ICU's U_CHAR_NAME_ALIAS knows only the corrections.
// Made from the Unicode 14 name list of Perl 5.36 (unicore/Name.pl), keeping
// the names that are not a character's own name and that Python resolves to
// the same code point.
constexpr Alias kAliases[] = {
    {"ACK", 0x0006},
    {"ACKNOWLEDGE", 0x0006},
    {"ALERT", 0x0007},
    {"ALM", 0x061C},
    {"APC", 0x009F},
    {"APPLICATION PROGRAM COMMAND", 0x009F},
    {"BACKSPACE", 0x0008},
    {"BEL", 0x0007},
    {"BOM", 0xFEFF},
    {"BPH", 0x0082},
    {"BREAK PERMITTED HERE", 0x0082},
    {"BS", 0x0008},
    {"BYTE ORDER MARK", 0xFEFF},
    {"BYZANTINE MUSICAL SYMBOL FTHORA SKLIRON CHROMA VASIS", 0x1D0C5},
    {"CAN", 0x0018},
    {"CANCEL", 0x0018},
    {"CANCEL CHARACTER", 0x0094},
    {"CARRIAGE RETURN", 0x000D},
    {"CCH", 0x0094},
    {"CGJ", 0x034F},
    {"CHARACTER TABULATION", 0x0009},
    {"CHARACTER TABULATION SET", 0x0088},
    {"CHARACTER TABULATION WITH JUSTIFICATION", 0x0089},
    {"CONTROL SEQUENCE INTRODUCER", 0x009B},
    {"CR", 0x000D},
    {"CSI", 0x009B},
    {"CUNEIFORM SIGN NU11 OVER NU11 BUR OVER BUR", 0x122D5},
    {"CUNEIFORM SIGN NU11 TENU", 0x122D4},
    {"DATA LINK ESCAPE", 0x0010},
    {"DC1", 0x0011},
    {"DC2", 0x0012},
    {"DC3", 0x0013},
    {"DC4", 0x0014},
    {"DCS", 0x0090},
    {"DEL", 0x007F},
    {"DELETE", 0x007F},
    {"DEVICE CONTROL FOUR", 0x0014},
    {"DEVICE CONTROL ONE", 0x0011},
    {"DEVICE CONTROL STRING", 0x0090},
    {"DEVICE CONTROL THREE", 0x0013},
    {"DEVICE CONTROL TWO", 0x0012},
    {"DLE", 0x0010},
    {"END OF GUARDED AREA", 0x0097},
    {"END OF LINE", 0x000A},
    {"END OF MEDIUM", 0x0019},
    {"END OF PROTECTED AREA", 0x0097},
    {"END OF SELECTED AREA", 0x0087},
    {"END OF TEXT", 0x0003},
    {"END OF TRANSMISSION", 0x0004},
    {"END OF TRANSMISSION BLOCK", 0x0017},
    {"ENQ", 0x0005},
    {"ENQUIRY", 0x0005},
    {"EOL", 0x000A},
    {"EOM", 0x0019},
    {"EOT", 0x0004},
    {"EPA", 0x0097},
    {"ESA", 0x0087},
    {"ESC", 0x001B},
    {"ESCAPE", 0x001B},
    {"ETB", 0x0017},
    {"ETX", 0x0003},
    {"FF", 0x000C},
    {"FILE SEPARATOR", 0x001C},
    {"FORM FEED", 0x000C},
    {"FS", 0x001C},
    {"FSI", 0x2068},
    {"FVS1", 0x180B},
    {"FVS2", 0x180C},
    {"FVS3", 0x180D},
    {"FVS4", 0x180F},
    {"GROUP SEPARATOR", 0x001D},
    {"GS", 0x001D},
    {"HANGUL JONGSEONG SSANGYESIEUNG", 0x11EE},
    {"HANGUL JONGSEONG YESIEUNG-KHIEUKH", 0x11EF},
    {"HANGUL JONGSEONG YESIEUNG-KIYEOK", 0x11EC},
    {"HANGUL JONGSEONG YESIEUNG-SSANGKIYEOK", 0x11ED},
    {"HENTAIGANA LETTER E-1", 0x1B001},
    {"HIGH OCTET PRESET", 0x0081},
    {"HOP", 0x0081},
    {"HORIZONTAL TABULATION", 0x0009},
    {"HORIZONTAL TABULATION SET", 0x0088},
    {"HORIZONTAL TABULATION WITH JUSTIFICATION", 0x0089},
    {"HT", 0x0009},
    {"HTJ", 0x0089},
    {"HTS", 0x0088},
    {"IND", 0x0084},
    {"INDEX", 0x0084},
    {"INFORMATION SEPARATOR FOUR", 0x001C},
    {"INFORMATION SEPARATOR ONE", 0x001F},
    {"INFORMATION SEPARATOR THREE", 0x001D},
    {"INFORMATION SEPARATOR TWO", 0x001E},
    {"KANNADA LETTER LLLA", 0x0CDE},
    {"LAO LETTER FO FAY", 0x0E9F},
    {"LAO LETTER FO FON", 0x0E9D},
    {"LAO LETTER LO", 0x0EA5},
    {"LAO LETTER RO", 0x0EA3},
    {"LATIN CAPITAL LETTER GHA", 0x01A2},
    {"LATIN SMALL LETTER GHA", 0x01A3},
    {"LEFTWARDS TRIANGLE-HEADED ARROW WITH DOUBLE VERTICAL STROKE", 0x2B7A},
    {"LF", 0x000A},
    {"LINE FEED", 0x000A},
    {"LINE TABULATION", 0x000B},
    {"LINE TABULATION SET", 0x008A},
    {"LOCKING-SHIFT ONE", 0x000E},
    {"LOCKING-SHIFT ZERO", 0x000F},
    {"LRE", 0x202A},
    {"LRI", 0x2066},
    {"LRM", 0x200E},
    {"LRO", 0x202D},
    {"MEDEFAIDRIN CAPITAL LETTER H", 0x16E56},
    {"MEDEFAIDRIN CAPITAL LETTER NG", 0x16E57},
    {"MEDEFAIDRIN SMALL LETTER H", 0x16E76},
    {"MEDEFAIDRIN SMALL LETTER NG", 0x16E77},
    {"MESSAGE WAITING", 0x0095},
    {"MICR DASH SYMBOL", 0x2449},
    {"MICR ON US SYMBOL", 0x2448},
    {"MMSP", 0x205F},
    {"MVS", 0x180E},
    {"MW", 0x0095},
    {"MYANMAR LETTER KHAMTI LLA", 0xAA6E},
    {"NAK", 0x0015},
    {"NBH", 0x0083},
    {"NBSP", 0x00A0},
    {"NEGATIVE ACKNOWLEDGE", 0x0015},
    {"NEL", 0x0085},
    {"NEW LINE", 0x000A},
    {"NEXT LINE", 0x0085},
    {"NL", 0x000A},
    {"NNBSP", 0x202F},
    {"NO BREAK HERE", 0x0083},
    {"NUL", 0x0000},
    {"NULL", 0x0000},
    {"OPERATING SYSTEM COMMAND", 0x009D},
    {"OSC", 0x009D},
    {"PAD", 0x0080},
    {"PADDING CHARACTER", 0x0080},
    {"PARTIAL LINE BACKWARD", 0x008C},
    {"PARTIAL LINE DOWN", 0x008B},
    {"PARTIAL LINE FORWARD", 0x008B},
    {"PARTIAL LINE UP", 0x008C},
    {"PDF", 0x202C},
    {"PDI", 0x2069},
    {"PLD", 0x008B},
    {"PLU", 0x008C},
    {"PM", 0x009E},
    {"PRESENTATION FORM FOR VERTICAL RIGHT WHITE LENTICULAR BRACKET", 0xFE18},
    {"PRIVACY MESSAGE", 0x009E},
    {"PRIVATE USE ONE", 0x0091},
    {"PRIVATE USE TWO", 0x0092},
    {"PRIVATE USE-1", 0x0091},
    {"PRIVATE USE-2", 0x0092},
    {"PU1", 0x0091},
    {"PU2", 0x0092},
    {"RECORD SEPARATOR", 0x001E},
    {"REVERSE INDEX", 0x008D},
    {"REVERSE LINE FEED", 0x008D},
    {"RI", 0x008D},
    {"RIGHTWARDS TRIANGLE-HEADED ARROW WITH DOUBLE VERTICAL STROKE", 0x2B7C},
    {"RLE", 0x202B},
    {"RLI", 0x2067},
    {"RLM", 0x200F},
    {"RLO", 0x202E},
    {"RS", 0x001E},
    {"SCI", 0x009A},
    {"SET TRANSMIT STATE", 0x0093},
    {"SGC", 0x0099},
    {"SHIFT IN", 0x000F},
    {"SHIFT OUT", 0x000E},
    {"SHY", 0x00AD},
    {"SI", 0x000F},
    {"SINGLE CHARACTER INTRODUCER", 0x009A},
    {"SINGLE GRAPHIC CHARACTER INTRODUCER", 0x0099},
    {"SINGLE SHIFT THREE", 0x008F},
    {"SINGLE SHIFT TWO", 0x008E},
    {"SINGLE-SHIFT-2", 0x008E},
    {"SINGLE-SHIFT-3", 0x008F},
    {"SO", 0x000E},
    {"SOH", 0x0001},
    {"SOS", 0x0098},
    {"SP", 0x0020},
    {"SPA", 0x0096},
    {"SS2", 0x008E},
    {"SS3", 0x008F},
    {"SSA", 0x0086},
    {"ST", 0x009C},
    {"START OF GUARDED AREA", 0x0096},
    {"START OF HEADING", 0x0001},
    {"START OF PROTECTED AREA", 0x0096},
    {"START OF SELECTED AREA", 0x0086},
    {"START OF STRING", 0x0098},
    {"START OF TEXT", 0x0002},
    {"STRING TERMINATOR", 0x009C},
    {"STS", 0x0093},
    {"STX", 0x0002},
    {"SUB", 0x001A},
    {"SUBSTITUTE", 0x001A},
    {"SYN", 0x0016},
    {"SYNCHRONOUS IDLE", 0x0016},
    {"SYRIAC SUBLINEAR COLON SKEWED LEFT", 0x0709},
    {"TAB", 0x0009},
    {"TIBETAN MARK BKA- SHOG GI MGO RGYAN", 0x0FD0},
    {"UNIT SEPARATOR", 0x001F},
    {"US", 0x001F},
    {"VERTICAL TABULATION", 0x000B},
    {"VERTICAL TABULATION SET", 0x008A},
    {"VS1", 0xFE00},
    {"VS10", 0xFE09},
    {"VS100", 0xE0153},
    {"VS101", 0xE0154},
    {"VS102", 0xE0155},
    {"VS103", 0xE0156},
    {"VS104", 0xE0157},
    {"VS105", 0xE0158},
    {"VS106", 0xE0159},
    {"VS107", 0xE015A},
    {"VS108", 0xE015B},
    {"VS109", 0xE015C},
    {"VS11", 0xFE0A},
    {"VS110", 0xE015D},
    {"VS111", 0xE015E},
    {"VS112", 0xE015F},
    {"VS113", 0xE0160},
    {"VS114", 0xE0161},
    {"VS115", 0xE0162},
    {"VS116", 0xE0163},
    {"VS117", 0xE0164},
    {"VS118", 0xE0165},
    {"VS119", 0xE0166},
    {"VS12", 0xFE0B},
    {"VS120", 0xE0167},
    {"VS121", 0xE0168},
    {"VS122", 0xE0169},
    {"VS123", 0xE016A},
    {"VS124", 0xE016B},
    {"VS125", 0xE016C},
    {"VS126", 0xE016D},
    {"VS127", 0xE016E},
    {"VS128", 0xE016F},
    {"VS129", 0xE0170},
    {"VS13", 0xFE0C},
    {"VS130", 0xE0171},
    {"VS131", 0xE0172},
    {"VS132", 0xE0173},
    {"VS133", 0xE0174},
    {"VS134", 0xE0175},
    {"VS135", 0xE0176},
    {"VS136", 0xE0177},
    {"VS137", 0xE0178},
    {"VS138", 0xE0179},
    {"VS139", 0xE017A},
    {"VS14", 0xFE0D},
    {"VS140", 0xE017B},
    {"VS141", 0xE017C},
    {"VS142", 0xE017D},
    {"VS143", 0xE017E},
    {"VS144", 0xE017F},
    {"VS145", 0xE0180},
    {"VS146", 0xE0181},
    {"VS147", 0xE0182},
    {"VS148", 0xE0183},
    {"VS149", 0xE0184},
    {"VS15", 0xFE0E},
    {"VS150", 0xE0185},
    {"VS151", 0xE0186},
    {"VS152", 0xE0187},
    {"VS153", 0xE0188},
    {"VS154", 0xE0189},
    {"VS155", 0xE018A},
    {"VS156", 0xE018B},
    {"VS157", 0xE018C},
    {"VS158", 0xE018D},
    {"VS159", 0xE018E},
    {"VS16", 0xFE0F},
    {"VS160", 0xE018F},
    {"VS161", 0xE0190},
    {"VS162", 0xE0191},
    {"VS163", 0xE0192},
    {"VS164", 0xE0193},
    {"VS165", 0xE0194},
    {"VS166", 0xE0195},
    {"VS167", 0xE0196},
    {"VS168", 0xE0197},
    {"VS169", 0xE0198},
    {"VS17", 0xE0100},
    {"VS170", 0xE0199},
    {"VS171", 0xE019A},
    {"VS172", 0xE019B},
    {"VS173", 0xE019C},
    {"VS174", 0xE019D},
    {"VS175", 0xE019E},
    {"VS176", 0xE019F},
    {"VS177", 0xE01A0},
    {"VS178", 0xE01A1},
    {"VS179", 0xE01A2},
    {"VS18", 0xE0101},
    {"VS180", 0xE01A3},
    {"VS181", 0xE01A4},
    {"VS182", 0xE01A5},
    {"VS183", 0xE01A6},
    {"VS184", 0xE01A7},
    {"VS185", 0xE01A8},
    {"VS186", 0xE01A9},
    {"VS187", 0xE01AA},
    {"VS188", 0xE01AB},
    {"VS189", 0xE01AC},
    {"VS19", 0xE0102},
    {"VS190", 0xE01AD},
    {"VS191", 0xE01AE},
    {"VS192", 0xE01AF},
    {"VS193", 0xE01B0},
    {"VS194", 0xE01B1},
    {"VS195", 0xE01B2},
    {"VS196", 0xE01B3},
    {"VS197", 0xE01B4},
    {"VS198", 0xE01B5},
    {"VS199", 0xE01B6},
    {"VS2", 0xFE01},
    {"VS20", 0xE0103},
    {"VS200", 0xE01B7},
    {"VS201", 0xE01B8},
    {"VS202", 0xE01B9},
    {"VS203", 0xE01BA},
    {"VS204", 0xE01BB},
    {"VS205", 0xE01BC},
    {"VS206", 0xE01BD},
    {"VS207", 0xE01BE},
    {"VS208", 0xE01BF},
    {"VS209", 0xE01C0},
    {"VS21", 0xE0104},
    {"VS210", 0xE01C1},
    {"VS211", 0xE01C2},
    {"VS212", 0xE01C3},
    {"VS213", 0xE01C4},
    {"VS214", 0xE01C5},
    {"VS215", 0xE01C6},
    {"VS216", 0xE01C7},
    {"VS217", 0xE01C8},
    {"VS218", 0xE01C9},
    {"VS219", 0xE01CA},
    {"VS22", 0xE0105},
    {"VS220", 0xE01CB},
    {"VS221", 0xE01CC},
    {"VS222", 0xE01CD},
    {"VS223", 0xE01CE},
    {"VS224", 0xE01CF},
    {"VS225", 0xE01D0},
    {"VS226", 0xE01D1},
    {"VS227", 0xE01D2},
    {"VS228", 0xE01D3},
    {"VS229", 0xE01D4},
    {"VS23", 0xE0106},
    {"VS230", 0xE01D5},
    {"VS231", 0xE01D6},
    {"VS232", 0xE01D7},
    {"VS233", 0xE01D8},
    {"VS234", 0xE01D9},
    {"VS235", 0xE01DA},
    {"VS236", 0xE01DB},
    {"VS237", 0xE01DC},
    {"VS238", 0xE01DD},
    {"VS239", 0xE01DE},
    {"VS24", 0xE0107},
    {"VS240", 0xE01DF},
    {"VS241", 0xE01E0},
    {"VS242", 0xE01E1},
    {"VS243", 0xE01E2},
    {"VS244", 0xE01E3},
    {"VS245", 0xE01E4},
    {"VS246", 0xE01E5},
    {"VS247", 0xE01E6},
    {"VS248", 0xE01E7},
    {"VS249", 0xE01E8},
    {"VS25", 0xE0108},
    {"VS250", 0xE01E9},
    {"VS251", 0xE01EA},
    {"VS252", 0xE01EB},
    {"VS253", 0xE01EC},
    {"VS254", 0xE01ED},
    {"VS255", 0xE01EE},
    {"VS256", 0xE01EF},
    {"VS26", 0xE0109},
    {"VS27", 0xE010A},
    {"VS28", 0xE010B},
    {"VS29", 0xE010C},
    {"VS3", 0xFE02},
    {"VS30", 0xE010D},
    {"VS31", 0xE010E},
    {"VS32", 0xE010F},
    {"VS33", 0xE0110},
    {"VS34", 0xE0111},
    {"VS35", 0xE0112},
    {"VS36", 0xE0113},
    {"VS37", 0xE0114},
    {"VS38", 0xE0115},
    {"VS39", 0xE0116},
    {"VS4", 0xFE03},
    {"VS40", 0xE0117},
    {"VS41", 0xE0118},
    {"VS42", 0xE0119},
    {"VS43", 0xE011A},
    {"VS44", 0xE011B},
    {"VS45", 0xE011C},
    {"VS46", 0xE011D},
    {"VS47", 0xE011E},
    {"VS48", 0xE011F},
    {"VS49", 0xE0120},
    {"VS5", 0xFE04},
    {"VS50", 0xE0121},
    {"VS51", 0xE0122},
    {"VS52", 0xE0123},
    {"VS53", 0xE0124},
    {"VS54", 0xE0125},
    {"VS55", 0xE0126},
    {"VS56", 0xE0127},
    {"VS57", 0xE0128},
    {"VS58", 0xE0129},
    {"VS59", 0xE012A},
    {"VS6", 0xFE05},
    {"VS60", 0xE012B},
    {"VS61", 0xE012C},
    {"VS62", 0xE012D},
    {"VS63", 0xE012E},
    {"VS64", 0xE012F},
    {"VS65", 0xE0130},
    {"VS66", 0xE0131},
    {"VS67", 0xE0132},
    {"VS68", 0xE0133},
    {"VS69", 0xE0134},
    {"VS7", 0xFE06},
    {"VS70", 0xE0135},
    {"VS71", 0xE0136},
    {"VS72", 0xE0137},
    {"VS73", 0xE0138},
    {"VS74", 0xE0139},
    {"VS75", 0xE013A},
    {"VS76", 0xE013B},
    {"VS77", 0xE013C},
    {"VS78", 0xE013D},
    {"VS79", 0xE013E},
    {"VS8", 0xFE07},
    {"VS80", 0xE013F},
    {"VS81", 0xE0140},
    {"VS82", 0xE0141},
    {"VS83", 0xE0142},
    {"VS84", 0xE0143},
    {"VS85", 0xE0144},
    {"VS86", 0xE0145},
    {"VS87", 0xE0146},
    {"VS88", 0xE0147},
    {"VS89", 0xE0148},
    {"VS9", 0xFE08},
    {"VS90", 0xE0149},
    {"VS91", 0xE014A},
    {"VS92", 0xE014B},
    {"VS93", 0xE014C},
    {"VS94", 0xE014D},
    {"VS95", 0xE014E},
    {"VS96", 0xE014F},
    {"VS97", 0xE0150},
    {"VS98", 0xE0151},
    {"VS99", 0xE0152},
    {"VT", 0x000B},
    {"VTS", 0x008A},
    {"WEIERSTRASS ELLIPTIC FUNCTION", 0x2118},
    {"WJ", 0x2060},
    {"YI SYLLABLE ITERATION MARK", 0xA015},
    {"ZWJ", 0x200D},
    {"ZWNBSP", 0xFEFF},
    {"ZWNJ", 0x200C},
    {"ZWSP", 0x200B},
};

// Binary search, so kAliases must stay sorted in byte order ("VS1" before "VS10" before "VS100"
// before "VS11"). An entry out of order can make names near it unfindable. The name must already
// be in capitals and match exactly.
std::optional<char32_t> find_alias(const std::string& upper) {
    const auto end = std::end(kAliases);
    const auto it = std::lower_bound(std::begin(kAliases), end, upper,
                                     [](const Alias& a, const std::string& n) { return a.name < n; });
    // Comparing const char* to std::string compares their contents.
    if (it != end && it->name == upper) return it->cp;
    return std::nullopt;
}

}  // namespace

// When the converter cannot be opened, the result is an empty string rather than an error.
std::string decode_gb2312_dropping(std::string_view bytes) {
    // glibc's "GB2312" is EUC-CN. On a sequence that does not decode (or an
    // incomplete one at the end) one byte is dropped and decoding reads on.
    return iconv_convert("UTF-8", "GB2312", bytes, IconvErrors::SkipByte).value_or(std::string());
}

// nullopt when a character has no GB2312 code, when the input is not valid UTF-8, or when the
// converter is missing.
std::optional<std::string> encode_gb2312(std::string_view utf8) {
    return iconv_convert("GB2312", "UTF-8", utf8, IconvErrors::Fail);
}

std::optional<std::string> encode_gbk(std::string_view utf8) {
    return iconv_convert("GBK", "UTF-8", utf8, IconvErrors::Fail);
}

// Same rules as the encoders above: any unmappable character fails the whole string.
std::optional<std::string> encode_cp437(std::string_view utf8) {
    return iconv_convert("CP437", "UTF-8", utf8, IconvErrors::Fail);
}

std::optional<std::string> decode_gbk(std::string_view bytes, OnError mode) {
    return decode_gb(bytes, mode, true);
}

std::optional<std::string> decode_gb18030(std::string_view bytes, OnError mode) {
    return decode_gb(bytes, mode, false);
}

// Skips runs of ASCII fast and checks everything else one sequence at a time. memcpy into words
// avoids unaligned reads. Each 0x80 in the mask tests one byte's high bit, and a zero result means
// all 32 (or 8) bytes are ASCII.
bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII 32 and eight bytes at a time.
        std::uint64_t word[4];
        if (bytes.size() - i >= 32) {
            std::memcpy(word, bytes.data() + i, 32);
            if (((word[0] | word[1] | word[2] | word[3]) & 0x8080808080808080u) == 0) {
                i += 32;
                continue;
            }
        }
        // The comma expression copies the eight bytes first and then tests them.
        if (bytes.size() - i >= 8 && (std::memcpy(word, bytes.data() + i, 8), (word[0] & 0x8080808080808080u) == 0)) {
            i += 8;
            continue;
        }
        // A length of 0 marks a byte at which no valid sequence starts.
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Drops each byte at which no valid sequence starts and keeps the valid sequences unchanged. A bad
// sequence is removed one byte at a time, since every following byte is checked as a possible
// start.
std::string drop_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            ++i;   // the following bytes are looked at again on their own
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

// One replacement for each bad byte, except an encoded surrogate (0xED followed by 0xA0-0xBF).
// That is replaced once and skipped as three bytes: ED A0 80 gives one replacement, not three.
// Near the end, with fewer than three bytes left, it falls back to one byte per replacement.
std::string replace_invalid_utf8(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t len = utf8_sequence_length(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        out += kReplacement;
        const auto c = static_cast<unsigned char>(bytes[i]);
        const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        const bool surrogate = c == 0xED && i + 2 < bytes.size() && next >= 0xA0 && next <= 0xBF;
        i += surrogate ? 3 : 1;
    }
    return out;
}

std::optional<char32_t> char_from_name(std::string_view name) {
    // Empty names, names longer than 200 bytes and names with a NUL byte are rejected before any
    // lookup.
    if (name.empty() || name.size() > 200 || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string upper;
    // Only ASCII letters are upper-cased, so bytes of non-ASCII names pass through as they are.
    for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;

    // Python's \N{...} compares names without regard to case, except the
    // algorithmic names of Hangul syllables and CJK unified ideographs: their
    // prefix must be written in capitals, the syllable in capitals, the code
    // point in 4 or 5 upper-case hex digits. Tangut ideographs have no names
    // in Python. ICU's own "<control-0009>" forms are not used.
    constexpr std::string_view kHangul = "HANGUL SYLLABLE ";
    constexpr std::string_view kUnified = "CJK UNIFIED IDEOGRAPH-";
    const std::string_view u = upper;
    // Names starting "<" are rejected so that ICU's bracketed control forms cannot match.
    if (u.starts_with("TANGUT IDEOGRAPH-") || u.starts_with("<")) return std::nullopt;
    // upper differs from name exactly when the name had a lower-case ASCII letter, which a Hangul
    // syllable name may not have.
    if (u.starts_with(kHangul) && upper != name) return std::nullopt;
    // Checked against name, not upper, so the prefix and the hex digits must be written in
    // capitals.
    if (u.starts_with(kUnified)) {
        const std::string_view hex = name.substr(std::min(name.size(), kUnified.size()));
        if (!name.starts_with(kUnified) || hex.size() < 4 || hex.size() > 5) return std::nullopt;
        if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
            return std::nullopt;
        // ICU wants the shortest hex form (at least four digits).
        const std::size_t zeros = std::min(hex.find_first_not_of('0'), hex.size() - 4);
        // Example: hex "04E00" has its first non-zero at 1 and size - 4 = 1, so one zero goes and
        // ICU gets "4E00". "4E00" keeps all four digits, and "00000" becomes "0000".
        upper = std::string(kUnified) + std::string(hex.substr(zeros));
    }

    // The character's own name is tried first, then ICU's correction aliases; the static alias
    // table is consulted only when both fail.
    for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        UErrorCode err = U_ZERO_ERROR;
        const UChar32 cp = u_charFromName(choice, upper.c_str(), &err);
        if (U_SUCCESS(err) && cp >= 0 && cp <= 0x10FFFF) return static_cast<char32_t>(cp);
    }
    return find_alias(upper);
}

// Surrogates and values above 0x10FFFF are written as 0xFFFD. Example: 0x4E2D takes the three-byte
// branch and gives E4 B8 AD.
void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The top bits are at most 0x10FFFF >> 18 = 4, so the lead byte is at most 0xF4.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace charsets
