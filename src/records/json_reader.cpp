// The JSON lexer and reader: syntax, strings, numbers, skipping of unknown
// values and the exact error texts with their positions.
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/text.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

// Bytes that end the fast scan of a string: '"', '\\', controls, non-ASCII.
struct StringTable {
    // One flag per byte value; a set flag stops the plain-byte scan in parse_string_into and
    // parse_key, so only these bytes need a closer look.
    bool special[256];
    constexpr StringTable() : special() {
        for (int c = 0; c < 256; ++c) special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
};
// Built at compile time by the constexpr constructor, so no table is filled at start-up.
constexpr StringTable kString;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Limit for the digit-by-digit loop in short_decimal: below 10^18, digits * 10 + 9 stays under
// 10^19, which fits 64 bits.
constexpr std::uint64_t kTenToThe18 = 1'000'000'000'000'000'000ull;
// Limit for the eight-digit loop: (10^10 - 1) * 10^8 + 99'999'999 = 10^18 - 1, so eight more
// digits never pass 10^18.
constexpr std::uint64_t kTenToThe10 = 10'000'000'000ull;

// 10^0 .. 10^22: every one of them is a double exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of the 8 digit bytes in `v` (the first digit in the lowest
// byte, the most significant).
inline std::uint64_t digit_bytes_value(std::uint64_t v) {
    // Precondition: all eight bytes are '0'..'9'. Subtracting '0' from each byte gives digit
    // values; the byte arithmetic then has no borrows between bytes.
    v -= 0x3030303030303030ull;
    // Each byte now holds ten times its own digit plus the next one, so bytes 0, 2, 4 and 6 hold
    // the two-digit pairs d0d1, d2d3, d4d5 and d6d7.
    v = (v * 10) + (v >> 8);
    // The pairs in bytes 0 and 4 are weighted 10^6 and 10^2, and those in bytes 2 and 6 are
    // weighted 10^4 and 1. The weighted sum lands in the upper 32 bits, so "12345678" gives
    // 12'345'678.
    return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
}

// How many of the 8 bytes at `p` are digits before the first that is not
// (0 to 8), with the value of those digits in `value`.
inline int leading_digits(const char* p, std::uint64_t& value) {
    std::uint64_t v;
    // Reads eight bytes whatever they are, so the caller must have eight bytes left (short_decimal
    // checks end - p >= 8).
    std::memcpy(&v, p, 8);
    // A byte in '0'..'9': byte - '0' has no borrow and byte + 6 no carry past '9'.
    const std::uint64_t not_digit = ((v + 0x4646464646464646ull) | (v - 0x3030303030303030ull)) & 0x8080808080808080ull;
    // Each byte that is not a digit sets its high bit. On little-endian the lowest set bit marks
    // the first such byte: for "123.4567" the '.' is byte 3, so n = 3.
    const int n = not_digit == 0 ? 8 : __builtin_ctzll(not_digit) / 8;
    // The n digits moved to the top bytes behind '0's (little-endian: the
    // first byte is the lowest); each shift is done in two halves, as a
    // shift by 64 is not defined.
    const std::uint64_t moved = (v << (4 * (8 - n))) << (4 * (8 - n));
    // With n = 3 the three digits sit in bytes 5 to 7 and bytes 0 to 4 become '0', giving
    // "00000123" = 123. With n = 0 the value is 0, and with n = 8 all eight bytes are used
    // unchanged.
    const std::uint64_t zeros = (0x3030303030303030ull >> (4 * n)) >> (4 * n);
    value = digit_bytes_value(moved | zeros);
    return n;
}

// Indexed by the digit count n from leading_digits (0 to 8), to shift the digits read so far
// before adding the new ones.
constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

// The short path for a number with a point or an exponent: when its digits
// fit 53 bits and its scale is a power of ten that a double holds exactly,
// the correctly rounded double is one multiplication or division of exact
// operands, the same double a full conversion gives. Returns the byte after
// the number, or nullptr (nothing read) for every other text, well-formed
// or not, which the full path then reads.
const char* short_decimal(const char* p, const char* end, double& out) {
    // Returning nullptr reads nothing, because p is a local copy and out is written only on
    // success.
    if (p == end) return nullptr;
    // The sign without a branch: looks' numbers take either sign at random.
    const bool negative = *p == '-';
    p += negative;
    if (p == end) return nullptr;
    std::uint64_t digits = 0;
    // A leading zero adds nothing to digits. A digit right after it is turned down at the next
    // check and left to the full path, which reports it.
    if (*p == '0') {
        ++p;
    } else {
        const char* whole = p;
        while (p < end && is_digit(*p) && p - whole < 15) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
        if (p == whole) return nullptr;
    }
    // A number ending at the text's end with no point or exponent would be an integer anyway, and
    // integers are never read here.
    if (p == end || is_digit(*p)) return nullptr;
    int scale = 0;
    bool is_float = false;
    if (*p == '.') {
        ++p;
        is_float = true;
        // JSON needs at least one digit after the point. "1." or "1.e5" goes to the full path for
        // its error.
        if (p == end || !is_digit(*p)) return nullptr;
        // Eight bytes at a time, the last few digits too, without a loop
        // over them.
        while (digits < kTenToThe10 && end - p >= 8) {
            std::uint64_t part = 0;
            const int n = leading_digits(p, part);
            digits = digits * kPowersOfTen[n] + part;
            scale -= n;
            p += n;
            // Fewer than eight digits means a non-digit was met, so the fraction is complete.
            if (n < 8) break;
        }
        while (p < end && is_digit(*p)) {
            // More significant digits than 64 bits can carry exactly: the full conversion takes
            // over.
            if (digits >= kTenToThe18) return nullptr;
            digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
            --scale;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        is_float = true;
        bool exponent_negative = false;
        if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
        if (p == end || !is_digit(*p)) return nullptr;
        int exponent = 0;
        do {
            // Stops at four exponent digits. This keeps the int from overflowing, and such scales
            // fail the ±22 test anyway.
            if (exponent >= 1000) return nullptr;
            exponent = exponent * 10 + (*p++ - '0');
        } while (p < end && is_digit(*p));
        scale += exponent_negative ? -exponent : exponent;
    }
    // Integers are left to the full path so they keep their integer kinds. For "-12.5e1": digits
    // 125, scale -1 + 1 = 0, result -125.0. For "3.14": 314 / 100, one correctly rounded division.
    if (!is_float || digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return nullptr;
    double value = static_cast<double>(digits);
    value = scale < 0 ? value / kExactPowersOfTen[-scale] : value * kExactPowersOfTen[scale];
    // Negating after the division keeps "-0.0" as negative zero.
    out = negative ? -value : value;
    return p;
}

// Skips white space from `p`, eight spaces at a time where it can.
inline const char* skip_space(const char* p, const char* end) {
    for (;;) {
        if (end - p >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            // The shortcut covers only eight plain spaces (indentation). Tabs, newlines and
            // carriage returns go one byte at a time below.
            if (v == 0x2020202020202020ull) {
                p += 8;
                continue;
            }
        }
        if (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) {
            ++p;
            continue;
        }
        return p;
    }
}

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a byte that is not a hexadecimal digit.
    return -1;
}

// Text of a string in the wrong-type message: quoted, with quote, backslash
// and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        unsigned cp = 0;
        if (c < 0x20 || c == 0x7F) {
            cp = c;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            cp = static_cast<unsigned char>(text[i + 1]) & 0x3F;
            cp |= 0x80;
            ++i;
        } else {
            // All other bytes, including the rest of any UTF-8 text, are copied unchanged.
            out.push_back(static_cast<char>(c));
            continue;
        }
        out += "\\u{";
        if (cp >= 0x10) out.push_back(kHex[cp >> 4]);
        out.push_back(kHex[cp & 0xF]);
        out.push_back('}');
    }
    out.push_back('"');
    return out;
}

// The wording matches the error texts: the kind ("integer" or "floating point") and the value in
// backticks.
std::string describe_number(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Kind::u64: return "integer `" + std::to_string(n.u) + "`";
        case JsonNumber::Kind::i64: return "integer `" + std::to_string(n.i) + "`";
        case JsonNumber::Kind::f64: break;
    }
    return "floating point `" + format_f64(n.f) + "`";
}

}  // namespace

// ------------------------------------------------------------------ numbers

double JsonNumber::as_f64() const {
    switch (kind) {
        // Integers above 2^53 in magnitude are rounded to the nearest double.
        case Kind::u64: return static_cast<double>(u);
        case Kind::i64: return static_cast<double>(i);
        case Kind::f64: break;
    }
    return f;
}

float JsonNumber::as_f32() const {
    switch (kind) {
        // Converts straight to float: there is no rounding through double for integers.
        case Kind::u64: return static_cast<float>(u);
        case Kind::i64: return static_cast<float>(i);
        case Kind::f64: break;
    }
    return static_cast<float>(f);
}

bool operator==(const JsonNumber& a, const JsonNumber& b) {
    // Values of different kinds never compare equal, so integer 1 and floating point 1.0 differ.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case JsonNumber::Kind::u64: return a.u == b.u;
        case JsonNumber::Kind::i64: return a.i == b.i;
        case JsonNumber::Kind::f64: break;
    }
    // Compares by double ==, so 0.0 and -0.0 compare equal.
    return a.f == b.f;
}

namespace json_detail {

std::string missing_field_text(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string invalid_length_text(std::size_t count, std::string_view expected) {
    return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string record_length_text(std::string_view name, std::size_t fields) {
    // Chooses singular or plural: 1 gives "element", 0 or 2 gives "elements".
    return "struct " + std::string(name) + " with " + std::to_string(fields) +
           (fields == 1 ? " element" : " elements");
}

std::string integer_value_error(const JsonNumber& n, std::string_view expected) {
    // A float where an integer was wanted is a type error. An integer out of range, or negative
    // where unsigned is wanted, is a value error.
    if (n.kind == JsonNumber::Kind::f64) {
        return "invalid type: " + describe_number(n) + ", expected " + std::string(expected);
    }
    return "invalid value: " + describe_number(n) + ", expected " + std::string(expected);
}

}  // namespace json_detail

std::string describe_json_value(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::null: return "null";
        case JsonValue::Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case JsonValue::Kind::number: return describe_number(value.as_number());
        case JsonValue::Kind::string: return "string " + debug_quoted(value.as_string());
        case JsonValue::Kind::array: return "sequence";
        case JsonValue::Kind::object: break;
    }
    return "map";
}

std::string json_value_type_error(const JsonValue& value, std::string_view expected, std::string_view name) {
    // `name` follows `expected` with no separator, so any spacing must be inside `name`.
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected) +
           std::string(name);
}

// ------------------------------------------------------------------ reader

JsonReader::JsonReader(std::string_view text, int depth_budget)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), budget_(depth_budget) {}

std::string JsonReader::error_text() const {
    const std::size_t p = error_offset_;
    std::size_t line_start = 0;
    std::size_t line = 1;
    // Counts the newlines before the error offset to find the 1-based line and the start of that
    // line.
    for (std::size_t i = 0; i < p; ++i) {
        if (begin_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // The column is the offset minus the line start. fail_syntax adds one when a byte remains, so
    // it points at the offending byte counted from 1.
    return error_ + " at line " + std::to_string(line) + " column " + std::to_string(p - line_start);
}

bool JsonReader::fail_at(std::string message, std::size_t offset) {
    // Only the first failure is kept. Later failures, for example while unwinding nested reads,
    // cannot overwrite its text or position.
    if (!failed_) {
        failed_ = true;
        error_ = std::move(message);
        error_offset_ = offset;
    }
    // Always false, so callers can write `return fail_...(...)`.
    return false;
}

bool JsonReader::fail_syntax(const char* message) {
    // At the end of the text there is no byte to point at, so the offset is used as it is.
    const std::size_t at = p_ < end_ ? offset() + 1 : offset();
    return fail_at(message, at);
}

bool JsonReader::fail_eof_value() { return fail_at("EOF while parsing a value", offset()); }

bool JsonReader::fail_duplicate_field(std::string_view key) {
    peek();
    return fail_here("duplicate field `" + std::string(key) + "`");
}

bool JsonReader::fail_missing_field(std::string_view key) {
    return fail_here(json_detail::missing_field_text(key));
}

bool JsonReader::fail_invalid_length(std::size_t count, std::string_view expected) {
    return fail_here(json_detail::invalid_length_text(count, expected));
}

bool JsonReader::finish() {
    if (failed_) return false;
    // peek() is negative when no byte is left. Only then has the whole text been used.
    if (peek() < 0) return true;
    return fail_syntax("trailing characters");
}

// `rest` is the literal after its first letter, which the caller has already used up. The literal
// must match byte for byte.
bool JsonReader::parse_ident(const char* rest) {
    for (; *rest != '\0'; ++rest) {
        if (p_ == end_) return fail_eof_value();
        if (*p_ != *rest) {
            // The wrong byte is used up first, so the reported position includes it.
            ++p_;
            return fail_here("expected ident");
        }
        ++p_;
    }
    return true;
}

bool JsonReader::fail_invalid_type(std::string_view expected, std::string_view name) {
    // Reads the value that has the wrong type, so its kind and text can go into the message. The
    // error then points past a scalar. For '[' and '{' nothing is used up.
    const int c = peek();
    std::string found;
    switch (c) {
        case -1: return fail_eof_value();
        case 'n':
            ++p_;
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            ++p_;
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            ++p_;
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '"': {
            ++p_;
            std::string text;
            // A syntax error inside the wrong value is reported in place of the type error, since
            // fail_at keeps only the first failure.
            if (!parse_string_into(text)) return false;
            found = "string " + debug_quoted(text);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c == '-' || is_digit(static_cast<char>(c))) {
                JsonNumber n;
                if (!parse_number_at(n, true)) return false;
                found = describe_number(n);
                break;
            }
            return fail_syntax("expected value");
    }
    return fail_here("invalid type: " + found + ", expected " + std::string(expected) + std::string(name));
}

// ----- strings

bool JsonReader::parse_string_into(std::string& out) {
    // p_ is just after the opening quote. `run` marks the start of the plain bytes not yet
    // appended, which are copied in one block.
    const char* run = p_;
    for (;;) {
        while (p_ < end_ && !kString.special[static_cast<unsigned char>(*p_)]) ++p_;
        if (p_ == end_) return fail_at("EOF while parsing a string", offset());
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            out.append(run, p_);
            ++p_;
            return true;
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t len =
                utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), bad);
            if (len != 0) {
                p_ += len;
                continue;
            }
            // Refused at the first byte that cannot continue the sequence.
            const bool lead_ok = c >= 0xC2 && c <= 0xF4;
            // A valid lead byte fails at the reported byte within its sequence; any other byte
            // fails at itself. The error position is one past the refused byte.
            const char* refused = lead_ok ? p_ + bad : p_;
            // The sequence ran past the text's end, so it counts as an unfinished string, not a
            // bad code point.
            if (refused >= end_) {
                p_ = end_;
                return fail_at("EOF while parsing a string", offset());
            }
            p_ = refused + 1;
            return fail_here("invalid unicode code point");
        }
        if (c < 0x20) {
            ++p_;
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // Backslash escape.
        out.append(run, p_);
        ++p_;
        if (p_ == end_) return fail_at("EOF while parsing a string", offset());
        const char e = *p_++;
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Reads exactly four hex digits, most significant first. A bad byte is used up
                // before the error.
                auto hex4 = [this](std::uint32_t& value) {
                    value = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (p_ == end_) return fail_at("EOF while parsing a string", offset());
                        const int h = hex_value(static_cast<unsigned char>(*p_));
                        ++p_;
                        if (h < 0) return fail_here("invalid escape");
                        value = (value << 4) | static_cast<std::uint32_t>(h);
                    }
                    return true;
                };
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                // A low surrogate with no high surrogate before it is refused.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("invalid unicode code point");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (p_ == end_) return fail_at("EOF while parsing a string", offset());
                    if (*p_ != '\\') {
                        ++p_;
                        return fail_here("unexpected end of hex escape");
                    }
                    ++p_;
                    if (p_ == end_) return fail_at("EOF while parsing a string", offset());
                    if (*p_ != 'u') {
                        ++p_;
                        return fail_here("unexpected end of hex escape");
                    }
                    ++p_;
                    std::uint32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return fail_here("invalid escape");
        }
        // The next run of plain bytes starts after the escape.
        run = p_;
    }
}

bool JsonReader::parse_key(std::string_view& key) {
    // Fast path: a key with no escapes, controls or non-ASCII bytes becomes a view straight into
    // the input text, with no copy.
    const char* start = p_;
    while (p_ < end_ && !kString.special[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ < end_ && *p_ == '"') {
        key = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }
    // Slow path: the bytes already scanned go into scratch_, and parse_string_into continues from
    // p_. The key then views scratch_, so it is valid only until scratch_ is next written (next
    // key, skip_value).
    scratch_.assign(start, p_);
    if (!parse_string_into(scratch_)) return false;
    key = scratch_;
    return true;
}

bool JsonReader::read_string(std::string& out) {
    const int c = peek();
    if (c == '"') {
        ++p_;
        // `out` is cleared only when a string is really there. On a wrong type it keeps its old
        // content.
        out.clear();
        return parse_string_into(out);
    }
    if (c < 0) return fail_eof_value();
    return fail_invalid_type("a string");
}

bool JsonReader::read_bool(bool& out) {
    const int c = peek();
    if (c == 't') {
        ++p_;
        // `out` is set before the rest of the literal is checked. A caller must go by the return
        // value.
        out = true;
        return parse_ident("rue");
    }
    if (c == 'f') {
        ++p_;
        out = false;
        return parse_ident("alse");
    }
    if (c < 0) return fail_eof_value();
    return fail_invalid_type("a boolean");
}

bool JsonReader::read_null_if_present(bool& was_null) {
    const int c = peek();
    was_null = false;
    if (c < 0) return fail_eof_value();
    // Anything other than 'n' is left unread for the caller's own read of the value.
    if (c != 'n') return true;
    ++p_;
    if (!parse_ident("ull")) return false;
    was_null = true;
    return true;
}

// ----- numbers

bool JsonReader::parse_number_at(JsonNumber& out, bool convert) {
    // With convert false the text is only checked (skip_value), and `out` is not written.
    if (convert) {
        double value = 0.0;
        // The short path handles most decimals with a point or exponent. Everything it turns down,
        // including bad text, is read again below from the same position.
        if (const char* next = short_decimal(p_, end_, value)) {
            out = JsonNumber::from_f64(value);
            p_ = next;
            return true;
        }
    }
    const char* start = p_;
    bool negative = false;
    // Precondition: p_ is at '-' or a digit, as every caller checks before calling.
    if (*p_ == '-') {
        negative = true;
        ++p_;
        if (p_ == end_) return fail_eof_value();
    }
    std::uint64_t mantissa = 0;
    bool overflow = false;
    if (*p_ == '0') {
        ++p_;
        // JSON forbids leading zeros: "01" fails here.
        if (p_ < end_ && is_digit(*p_)) return fail_syntax("invalid number");
    } else if (is_digit(*p_)) {
        do {
            const unsigned d = static_cast<unsigned>(*p_ - '0');
            // Past 2^64 - 1 the value is no longer kept exact. Digits are still scanned, and the
            // flag sends the text to the floating-point conversion.
            if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
            } else {
                mantissa = mantissa * 10 + d;
            }
            ++p_;
        } while (p_ < end_ && is_digit(*p_));
    } else {
        ++p_;
        // A '-' not followed by a digit uses up that byte and fails.
        return fail_here("invalid number");
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        is_float = true;
        if (p_ == end_) return fail_eof_value();
        if (!is_digit(*p_)) return fail_syntax("invalid number");
        do ++p_;
        while (p_ < end_ && is_digit(*p_));
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        is_float = true;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return fail_eof_value();
        if (!is_digit(*p_)) {
            ++p_;
            return fail_here("invalid number");
        }
        do ++p_;
        while (p_ < end_ && is_digit(*p_));
    }
    if (!convert) return true;
    // Integer kinds: non-negative as u64. "-0" becomes f64 -0.0 so its sign is kept. Down to -2^63
    // as i64. Below that, f64.
    if (!is_float && !overflow) {
        if (!negative) {
            out = JsonNumber::from_u64(mantissa);
        } else if (mantissa == 0) {
            out = JsonNumber::from_f64(-0.0);
        } else if (mantissa <= (std::uint64_t{1} << 63)) {
            // For "-9223372036854775808" the mantissa is 2^63; 0 - mantissa wraps to 2^63, which
            // converts to the i64 -2^63.
            out = JsonNumber{JsonNumber::Kind::i64, 0, static_cast<std::int64_t>(0 - mantissa), 0.0};
        } else {
            // Negative beyond i64: the magnitude is rounded to double and negated.
            out = JsonNumber::from_f64(-static_cast<double>(mantissa));
        }
        return true;
    }
    double value = 0.0;
    const auto result = std::from_chars(start, p_, value, std::chars_format::general);
    // value - value is NaN for an infinity, so only finite results pass.
    if (result.ec == std::errc() && value - value == 0.0) {
        out = JsonNumber::from_f64(value);
        return true;
    }
    // Out of range: overflow fails, underflow reads as zero. Tell them apart
    // by the decimal exponent of the first significant digit.
    const char* q = start + (negative ? 1 : 0);
    // int_digits counts integer digits from the first non-zero one. leading_zeros counts fraction
    // zeros before the first non-zero digit when the integer part is zero.
    long long int_digits = 0;
    long long leading_zeros = 0;
    bool seen_nonzero = false;
    bool any_nonzero = false;
    bool in_fraction = false;
    for (; q < p_ && *q != 'e' && *q != 'E'; ++q) {
        if (*q == '.') {
            in_fraction = true;
            continue;
        }
        if (*q != '0') any_nonzero = true;
        if (!in_fraction) {
            if (seen_nonzero || *q != '0') {
                seen_nonzero = true;
                ++int_digits;
            }
        } else if (!seen_nonzero) {
            if (*q == '0') {
                ++leading_zeros;
            } else {
                seen_nonzero = true;
            }
        }
    }
    long long exponent = 0;
    if (q < p_) {
        ++q;
        bool exp_negative = false;
        if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
        for (; q < p_; ++q) {
            // Capped near 10^12 so a huge exponent cannot overflow; only its sign against the
            // digit position matters.
            if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (*q - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    // For "12e400": 2 - 1 + 400 = 401, which is too large and fails. For "0.00012e-400": -(3 + 1)
    // - 400 = -404, which reads as zero.
    const long long decimal_exponent = int_digits > 0 ? int_digits - 1 + exponent : -(leading_zeros + 1) + exponent;
    if (!any_nonzero || decimal_exponent < 0) {
        // Keeps the sign of an underflowed negative number as -0.0.
        out = JsonNumber::from_f64(negative ? -0.0 : 0.0);
        return true;
    }
    return fail_here("number out of range");
}

bool JsonReader::read_number(JsonNumber& out, std::string_view expected) {
    const int c = peek();
    // `expected` names the wanted type in the error when the value is not a number.
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number_at(out, true);
    if (c < 0) return fail_eof_value();
    return fail_invalid_type(expected);
}

bool JsonReader::read_u32(std::uint32_t& out) {
    JsonNumber n;
    if (!read_number(n, "u32")) return false;
    // Only the u64 kind fits. Negative integers are i64, and "-0" is f64 -0.0. Floats and large
    // values take the error below, for example "invalid value: integer `-1`, expected u32".
    if (n.kind == JsonNumber::Kind::u64 && n.u <= 0xFFFFFFFFull) {
        out = static_cast<std::uint32_t>(n.u);
        return true;
    }
    return fail_here(json_detail::integer_value_error(n, "u32"));
}

bool JsonReader::read_f32(float& out) {
    JsonNumber n;
    if (!read_number(n, "f32")) return false;
    // Any number kind is accepted. Integers and doubles are rounded to float.
    out = n.as_f32();
    return true;
}

bool JsonReader::read_f32_list(std::vector<float>& out) {
    const int c = peek();
    // Anything but '[' is a type error, or an EOF error at the text's end.
    if (c != '[') return c < 0 ? fail_eof_value() : fail_invalid_type("a sequence");
    if (!array_open()) return false;
    // Read into a reused buffer, then give the list its exact size at once.
    thread_local std::vector<float> values;
    values.clear();
    bool first = true;
    for (;;) {
        // The usual separators are taken here; anything else (the end, a
        // trailing comma, a wrong byte) goes to the general step.
        const char* p = skip_space(p_, end_);
        const char* element = nullptr;
        // Fast path: the first element, or ',' followed by something other than ']' or the end,
        // goes straight to the element. Every other case, including errors, goes to array_next.
        if (p < end_ && *p != ']') {
            if (first) {
                element = p;
            } else if (*p == ',') {
                const char* next = skip_space(p + 1, end_);
                if (next < end_ && *next != ']') element = next;
            }
        }
        if (element != nullptr) {
            first = false;
            p_ = element;
        } else {
            p_ = p;
            const Step step = array_next(first);
            if (step == Step::end) break;
            if (step == Step::error) return false;
        }
        // The slot is added before reading. On failure the buffer is left partly filled, but `out`
        // is not touched.
        float& value = values.emplace_back();
        double decimal = 0.0;
        // Double to float, so the float is the double rounded once more. Text the short path turns
        // down goes through read_f32 for full checks and errors.
        if (const char* next = short_decimal(p_, end_, decimal)) {
            value = static_cast<float>(decimal);
            p_ = next;
        } else if (!read_f32(value)) {
            return false;
        }
    }
    array_close();
    out.assign(values.begin(), values.end());  // a value read replaces a non-empty default
    // Frees the buffer after a list of more than 65536 floats, so one large list does not keep its
    // memory for the thread.
    if (values.capacity() > 65536) values = {};
    return true;
}

bool JsonReader::read_f64(double& out) {
    JsonNumber n;
    if (!read_number(n, "f64")) return false;
    out = n.as_f64();
    return true;
}

// ----- arrays and objects

bool JsonReader::array_open() {
    // Each open container spends one unit of the budget. With a budget of 3 the third nested '['
    // brings it to 0 and fails, so at most depth_budget - 1 levels nest.
    if (--budget_ == 0) return fail_syntax("recursion limit exceeded");
    ++p_;
    return true;
}

// Call once per element. It returns value with the next element ready to read, end at ']' (not
// used up; array_close does that), or error after recording it.
JsonReader::Step JsonReader::array_next(bool& first) {
    int c = peek();
    if (c == ']') return Step::end;
    if (c < 0) {
        fail_syntax("EOF while parsing a list");
        return Step::error;
    }
    if (first) {
        first = false;
        return Step::value;
    }
    if (c != ',') {
        fail_syntax("expected `,` or `]`");
        return Step::error;
    }
    ++p_;
    c = peek();
    if (c == ']') {
        fail_syntax("trailing comma");
        return Step::error;
    }
    if (c < 0) {
        fail_eof_value();
        return Step::error;
    }
    return Step::value;
}

void JsonReader::array_close() {
    // Uses up the ']' and gives back the budget unit that array_open spent.
    ++p_;
    ++budget_;
}

// The caller has read all the elements it wants. Any ']' closes the list; anything else is an
// error, worded by what follows.
bool JsonReader::array_finish() {
    int c = peek();
    if (c == ']') {
        array_close();
        return true;
    }
    if (c < 0) return fail_syntax("EOF while parsing a list");
    if (c == ',') {
        ++p_;
        c = peek();
        if (c == ']') return fail_syntax("trailing comma");
    }
    return fail_syntax("trailing characters");
}

bool JsonReader::object_open() {
    if (--budget_ == 0) return fail_syntax("recursion limit exceeded");
    ++p_;
    return true;
}

// Like array_next, but on value the key has also been read. The key view may point into scratch_
// (see parse_key).
JsonReader::Step JsonReader::object_next(bool& first, std::string_view& key) {
    int c = peek();
    if (c == '}') return Step::end;
    if (c < 0) {
        fail_syntax("EOF while parsing an object");
        return Step::error;
    }
    if (first) {
        first = false;
    } else {
        if (c != ',') {
            fail_syntax("expected `,` or `}`");
            return Step::error;
        }
        ++p_;
        c = peek();
        if (c == '}') {
            fail_syntax("trailing comma");
            return Step::error;
        }
        if (c < 0) {
            fail_eof_value();
            return Step::error;
        }
    }
    // JSON keys must be quoted strings; a bare word or number fails here.
    if (c != '"') {
        fail_syntax("key must be a string");
        return Step::error;
    }
    ++p_;
    return parse_key(key) ? Step::value : Step::error;
}

bool JsonReader::object_colon() {
    const int c = peek();
    if (c == ':') {
        ++p_;
        return true;
    }
    if (c < 0) return fail_syntax("EOF while parsing an object");
    return fail_syntax("expected `:`");
}

void JsonReader::object_close() {
    ++p_;
    ++budget_;
}

// ----- skipping unknown values: iterative, any depth, same syntax rules

bool JsonReader::skip_value() {
    // Holds one '[' or '{' per open container, so any depth is skipped without recursion or the
    // depth budget.
    std::string stack;
    for (;;) {
        // One value (or the opening of a container).
        int c = peek();
        switch (c) {
            case -1: return fail_eof_value();
            case 'n':
                ++p_;
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                ++p_;
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                ++p_;
                if (!parse_ident("alse")) return false;
                break;
            case '"':
                ++p_;
                scratch_.clear();
                // The string is decoded only to check it. This overwrites scratch_, so a key view
                // held there is no longer valid after skipping.
                if (!parse_string_into(scratch_)) return false;
                break;
            case '[':
                ++p_;
                c = peek();
                if (c == ']') {
                    ++p_;
                    break;
                }
                if (c < 0) return fail_syntax("EOF while parsing a list");
                stack.push_back('[');
                // A non-empty list: the loop comes back to read its first element.
                continue;
            case '{':
                ++p_;
                c = peek();
                if (c == '}') {
                    ++p_;
                    break;
                }
                if (c < 0) return fail_syntax("EOF while parsing an object");
                if (c != '"') return fail_syntax("key must be a string");
                ++p_;
                scratch_.clear();
                // The first key and its ':' are used up, so the loop comes back at the member's
                // value.
                if (!parse_string_into(scratch_) || !object_colon()) return false;
                stack.push_back('{');
                continue;
            default:
                if (c == '-' || is_digit(static_cast<char>(c))) {
                    JsonNumber unused;
                    // convert is false: the number's syntax is checked but nothing is converted.
                    if (!parse_number_at(unused, false)) return false;
                    break;
                }
                return fail_syntax("expected value");
        }
        // After a value: close containers or move to the next element.
        bool next = false;
        // Closes every container that ends here. It stops when a ',' shows another element or
        // member follows, or when the stack is empty.
        while (!stack.empty() && !next) {
            c = peek();
            if (stack.back() == '[') {
                if (c == ']') {
                    ++p_;
                    stack.pop_back();
                } else if (c == ',') {
                    ++p_;
                    c = peek();
                    if (c == ']') return fail_syntax("trailing comma");
                    if (c < 0) return fail_eof_value();
                    next = true;
                } else if (c < 0) {
                    return fail_syntax("EOF while parsing a list");
                } else {
                    return fail_syntax("expected `,` or `]`");
                }
            } else {
                if (c == '}') {
                    ++p_;
                    stack.pop_back();
                } else if (c == ',') {
                    ++p_;
                    c = peek();
                    if (c == '}') return fail_syntax("trailing comma");
                    if (c < 0) return fail_eof_value();
                    if (c != '"') return fail_syntax("key must be a string");
                    ++p_;
                    scratch_.clear();
                    // Key and ':' are used up before returning to the top, which then reads the
                    // member's value.
                    if (!parse_string_into(scratch_) || !object_colon()) return false;
                    next = true;
                } else if (c < 0) {
                    return fail_syntax("EOF while parsing an object");
                } else {
                    return fail_syntax("expected `,` or `}`");
                }
            }
        }
        // An empty stack with no pending element means the outermost value is complete.
        if (!next) return true;
    }
}

// ----- document model

bool JsonReader::read_value(JsonValue& out) { return read_value_rec(out); }

// Recursive. The depth is bounded by the budget, since every array and object goes through
// array_open or object_open.
bool JsonReader::read_value_rec(JsonValue& out) {
    const int c = peek();
    switch (c) {
        case -1: return fail_eof_value();
        case 'n':
            ++p_;
            out = JsonValue();
            return parse_ident("ull");
        case 't':
            ++p_;
            out = JsonValue(true);
            return parse_ident("rue");
        case 'f':
            ++p_;
            out = JsonValue(false);
            return parse_ident("alse");
        case '"': {
            ++p_;
            std::string text;
            if (!parse_string_into(text)) return false;
            out = JsonValue(std::move(text));
            return true;
        }
        case '[': {
            if (!array_open()) return false;
            JsonValue::Array array;
            bool first = true;
            for (;;) {
                const Step step = array_next(first);
                if (step == Step::end) break;
                if (step == Step::error) return false;
                // The element is built in place at the end of the array.
                if (!read_value_rec(array.emplace_back())) return false;
            }
            array_close();
            out = JsonValue(std::move(array));
            return true;
        }
        case '{': {
            if (!object_open()) return false;
            JsonValue::Object object;
            bool first = true;
            for (;;) {
                std::string_view key_view;
                const Step step = object_next(first, key_view);
                if (step == Step::end) break;
                if (step == Step::error) return false;
                // Copied before anything else is read, because a nested read can overwrite
                // scratch_, which the view may point into.
                std::string key(key_view);
                if (!object_colon()) return false;
                JsonValue member;
                if (!read_value_rec(member)) return false;
                // A repeated key keeps its last value.
                object.insert_or_assign(std::move(key), std::move(member));
            }
            object_close();
            out = JsonValue(std::move(object));
            return true;
        }
        default:
            if (c == '-' || is_digit(static_cast<char>(c))) {
                JsonNumber n;
                if (!parse_number_at(n, true)) return false;
                out = JsonValue(n);
                return true;
            }
            return fail_syntax("expected value");
    }
}

std::expected<JsonValue, std::string> parse_json_value(std::string_view text) {
    JsonReader reader(text);
    JsonValue value;
    // The text must hold exactly one value, with only white space after it. Any failure comes back
    // with its line and column.
    if (!reader.read_value(value) || !reader.finish()) return std::unexpected(reader.error_text());
    return value;
}

}  // namespace corvanta
