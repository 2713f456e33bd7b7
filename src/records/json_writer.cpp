// The JSON writer: number layout, string escaping, pretty and compact
// structure, and the document model's own members.
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/os.hpp"
#include "platform/text.hpp"
#include "records/float_digits.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

// Copies up to 16 digits: always 16 bytes are moved (the source buffer and
// the destination room are large enough), `count` of them count.
inline char* put_digits(char* out, const char* from, std::size_t count) {
    std::memcpy(out, from, 16);
    return out + count;
}

// Lays out a number's shortest digits (`lead`, then `rest_count` more at
// `rest`, which has 16 readable bytes) whose first digit stands at decimal
// exponent `exponent`: as plain decimal for exponents lo..hi and as
// 1.2345e-7 / 1e+13 outside. A zero is "0.0". `out` has room for 48.
char* layout_decimal(char* out, char lead, const char* rest, std::size_t rest_count, int exponent, int lo, int hi) {
    if (lead == '0') {
        std::memcpy(out, "0.0", 3);
        return out + 3;
    }
    if (exponent < lo || exponent > hi) {
        *out++ = lead;
        if (rest_count != 0) {
            *out++ = '.';
            out = put_digits(out, rest, rest_count);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
        if (magnitude >= 10) *out++ = static_cast<char>('0' + magnitude / 10 % 10);
        *out++ = static_cast<char>('0' + magnitude % 10);
        return out;
    }
    if (exponent < 0) {
        // 0.000ddd: a point, -exponent-1 zeros, then every digit.
        std::memcpy(out, "0.00000000", 8);  // at most 5 zeros for f32, 4 for f64
        out += 1 - exponent;
        *out++ = lead;
        return put_digits(out, rest, rest_count);
    }
    // The whole part has exponent+1 digits, then the point.
    const std::size_t whole = static_cast<std::size_t>(exponent);  // digits after `lead` before the point
    *out++ = lead;
    if (rest_count <= whole) {
        out = put_digits(out, rest, rest_count);
        for (std::size_t i = rest_count; i < whole; ++i) *out++ = '0';
        *out++ = '.';
        *out++ = '0';
        return out;
    }
    out = put_digits(out, rest, whole);
    *out++ = '.';
    return put_digits(out, rest + whole, rest_count - whole);
}

// The 8 decimal digits of v < 10^8 as byte values 0..9, the most
// significant in the lowest byte: each 32-bit half takes four digits, each
// 16-bit quarter two, by multiplications that stand for exact divisions.
inline std::uint64_t eight_digit_bytes(std::uint32_t v) {
    const std::uint64_t merged = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
    const std::uint64_t hundreds = ((merged * 10486) >> 20) & 0x0000007F0000007Full;  // x / 100 for x < 10^4
    const std::uint64_t pairs = hundreds | ((merged - 100 * hundreds) << 16);
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;  // x / 10 for x < 100
    return tens | ((pairs - 10 * tens) << 8);
}

char* put_f32(char* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The sign without a branch: looks' numbers take either sign at random.
    *out = '-';
    out += bits >> 31;
    const FloatDigits shortest = shortest_f32_digits(bits);
    if (shortest.digits == 0) {
        std::memcpy(out, "0.0", 3);
        return out + 3;
    }
    // The digit text, `count` digits then '0's, 16 bytes kept in two
    // registers (`first` goes out first): built in a buffer, the following
    // 16-byte copy would wait for the narrower stores to land.
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    std::uint32_t low = shortest.digits;
    std::uint64_t first, second = kZeros;
    std::size_t count;
    if (low >= 100'000'000) {
        const std::uint64_t eight = eight_digit_bytes(low % 100'000'000) + kZeros;
        first = ('0' + low / 100'000'000) | (eight << 8);
        second = (eight >> 56) | (kZeros << 8);
        count = 9;
    } else {
        // Leading zeros are the low zero bytes.
        const std::uint64_t bytes = eight_digit_bytes(low);
        const int zeros = __builtin_ctzll(bytes) / 8;
        first = (bytes >> (8 * zeros)) + kZeros;
        count = static_cast<std::size_t>(8 - zeros);
    }
    const int exponent = shortest.exponent + static_cast<int>(count) - 1;
    if (exponent < 0 && exponent >= -6) {
        // 0.000ddd, the usual form of a look's numbers.
        std::memcpy(out, "0.000000", 8);
        out += 1 - exponent;
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &second, 8);
        return out + count;
    }
    char digits[24];  // layout_decimal reads 16 bytes after the first digit
    std::memcpy(digits, &first, 8);
    std::memcpy(digits + 8, &second, 8);
    std::memcpy(digits + 16, &kZeros, 8);
    return layout_decimal(out, digits[0], digits + 1, count - 1, exponent, -6, 12);
}

// A double's shortest digits come from to_chars(..., scientific):
// "-1.2345e-07" (sign, first digit, optional point and more digits, 'e',
// exponent sign, two or three exponent digits).
char* put_f64(char* out, double value) {
    char buffer[48];
    const char* last = std::to_chars(buffer, buffer + 32, value, std::chars_format::scientific).ptr;
    const char* e = last[-4] == 'e' ? last - 4 : last - 5;
    int exponent = 0;
    for (const char* q = e + 2; q < last; ++q) exponent = exponent * 10 + (*q - '0');
    if (e[1] == '-') exponent = -exponent;
    const char* p = buffer;
    if (*p == '-') *out++ = *p++;
    const char lead = *p;
    const char* rest = p + 1;
    std::size_t rest_count = 0;
    if (*rest == '.') {
        ++rest;
        rest_count = static_cast<std::size_t>(e - rest);
    }
    return layout_decimal(out, lead, rest, rest_count, exponent, -5, 15);
}

constexpr std::size_t kNumberRoom = 48;

// Escapes: 0 = copy, 'u' = \u00XX, 'x' = check as UTF-8, other = backslash
// and that letter.
struct EscapeTable {
    char code[256];
    constexpr EscapeTable() : code() {
        for (int c = 0; c < 0x20; ++c) code[c] = 'u';
        code['\b'] = 'b';
        code['\t'] = 't';
        code['\n'] = 'n';
        code['\f'] = 'f';
        code['\r'] = 'r';
        code['"'] = '"';
        code['\\'] = '\\';
        for (int c = 0x80; c < 0x100; ++c) code[c] = 'x';
    }
};
constexpr EscapeTable kEscape;

// Writes `text` as a JSON string at `out`, which has room for 2 + 6 bytes
// per input byte.
char* put_string(char* out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && kEscape.code[static_cast<unsigned char>(*p)] == 0) ++p;
        std::memcpy(out, run, static_cast<std::size_t>(p - run));
        out += p - run;
        if (p == end) break;
        const unsigned char c = static_cast<unsigned char>(*p);
        const char code = kEscape.code[c];
        if (code == 'x') {
            std::size_t bad = 0;
            const std::size_t len =
                utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)), bad);
            if (len != 0) {
                std::memcpy(out, p, len);
                out += len;
                p += len;
            } else {
                std::memcpy(out, "\xEF\xBF\xBD", 3);
                out += 3;
                p += bad;
            }
            continue;
        }
        *out++ = '\\';
        if (code == 'u') {
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0xF];
        } else {
            *out++ = code;
        }
        ++p;
    }
    *out++ = '"';
    return out;
}

constexpr char kIndent[] =
    "\n                                                                "
    "                                                                ";

}  // namespace

void append_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buffer[kNumberRoom];
    out.append(buffer, put_f32(buffer, value));
}

void append_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buffer[kNumberRoom];
    out.append(buffer, put_f64(buffer, value));
}

std::string format_f32(float value) {
    std::string out;
    append_f32(out, value);
    return out;
}

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    JsonWriter writer(JsonWriter::Style::compact);
    writer.write_string(text);
    out += writer.take();
}

// ------------------------------------------------------------------ writer

// A text this large (a whole catalog) is filled faster in huge pages.
constexpr std::size_t kHugeBuffer = std::size_t{8} << 20;

void JsonWriter::grow(std::size_t n) {
    const std::size_t used = size();
    std::size_t capacity = buffer_.size() * 2;
    if (capacity < used + n) capacity = used + n;
    if (capacity < 4096) capacity = 4096;
    // Bytes past `used` are written before they are ever read: no zero fill.
    buffer_.resize_and_overwrite(capacity, [](char*, std::size_t length) { return length; });
    if (capacity >= kHugeBuffer) prefer_huge_pages(buffer_.data(), capacity);
    cur_ = buffer_.data() + used;
    limit_ = buffer_.data() + buffer_.size();
}

void JsonWriter::reserve(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - cur_) < n) grow(n);
}

std::string JsonWriter::take() {
    buffer_.resize(size());
    if (buffer_.capacity() > 2 * buffer_.size() + 4096) buffer_.shrink_to_fit();
    std::string text = std::move(buffer_);
    buffer_.clear();
    cur_ = limit_ = buffer_.data();
    return text;
}

bool JsonWriter::write_f32_list(const float* values, std::size_t count) {
    put('[');
    if (count == 0) {
        put(']');
        return true;
    }
    ++level_;
    const std::size_t spaces = pretty_ ? static_cast<std::size_t>(level_) * 2 : 0;
    const std::size_t step = spaces + 2 + kNumberRoom;
    constexpr std::size_t kMax = sizeof kIndent - 2;
    for (std::size_t i = 0; i < count; ++i) {
        char* p = room(step);
        if (i != 0) *p++ = ',';
        if (pretty_) {
            if (spaces < 32) {
                std::memcpy(p, kIndent, 32);  // room: step >= 50
            } else if (spaces <= kMax) {
                std::memcpy(p, kIndent, spaces + 1);
            } else {
                *p = '\n';
                std::memset(p + 1, ' ', spaces);
            }
            p += spaces + 1;
        }
        const float v = values[i];
        if (std::isfinite(v)) {
            cur_ = put_f32(p, v);
        } else {
            cur_ = p;
            if (pretty_) return refuse_non_finite();
            write_null();
        }
    }
    --level_;
    if (pretty_) newline();
    put(']');
    return true;
}

void JsonWriter::put(std::string_view bytes) {
    char* p = room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    cur_ = p + bytes.size();
}

void JsonWriter::newline() {
    const std::size_t spaces = static_cast<std::size_t>(level_) * 2;
    char* p = room(spaces + 1);
    constexpr std::size_t kMax = sizeof kIndent - 2;  // spaces available after '\n'
    if (spaces <= kMax) {
        std::memcpy(p, kIndent, spaces + 1);
    } else {
        *p = '\n';
        std::memset(p + 1, ' ', spaces);
    }
    cur_ = p + spaces + 1;
}

void JsonWriter::write_string(std::string_view text) {
    char* p = room(2 + 6 * text.size());
    cur_ = put_string(p, text);
}

void JsonWriter::write_u64(std::uint64_t v) {
    char* p = room(24);
    cur_ = std::to_chars(p, p + 24, v).ptr;
}

void JsonWriter::write_i64(std::int64_t v) {
    char* p = room(24);
    cur_ = std::to_chars(p, p + 24, v).ptr;
}

bool JsonWriter::refuse_non_finite() {
    if (error_.empty()) {
        if (current_key_.empty()) {
            error_ = "A value that is not a finite number cannot be stored.";
        } else {
            error_ = "The value of `" + std::string(current_key_) +
                     "` is not a finite number and cannot be stored.";
        }
    }
    return false;
}

bool JsonWriter::write_f32(float v, bool nullable) {
    if (std::isfinite(v)) {
        cur_ = put_f32(room(kNumberRoom), v);
        return true;
    }
    if (pretty_ && !nullable) return refuse_non_finite();
    write_null();
    return true;
}

bool JsonWriter::write_f64(double v, bool nullable) {
    if (std::isfinite(v)) {
        cur_ = put_f64(room(kNumberRoom), v);
        return true;
    }
    if (pretty_ && !nullable) return refuse_non_finite();
    write_null();
    return true;
}

bool JsonWriter::write_number(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Kind::u64: write_u64(n.u); return true;
        case JsonNumber::Kind::i64: write_i64(n.i); return true;
        case JsonNumber::Kind::f64: break;
    }
    return write_f64(n.f, true);
}

// ------------------------------------------------------------------ document model

const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const Object& object = as_object();
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

JsonValue* JsonValue::find(std::string_view key) {
    if (!is_object()) return nullptr;
    Object& object = as_object();
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

JsonValue& JsonValue::set(std::string key, JsonValue value) {
    if (is_null()) data_ = Object{};
    Object& object = as_object();
    return object.insert_or_assign(std::move(key), std::move(value)).first->second;
}

JsonValue& JsonValue::push(JsonValue value) {
    if (is_null()) data_ = Array{};
    Array& array = as_array();
    array.push_back(std::move(value));
    return array.back();
}

std::size_t JsonValue::size() const {
    if (is_array()) return as_array().size();
    if (is_object()) return as_object().size();
    return 0;
}

bool operator==(const JsonValue& a, const JsonValue& b) { return a.data_ == b.data_; }

bool JsonCodec<JsonValue>::write(JsonWriter& w, const JsonValue& v) {
    switch (v.kind()) {
        case JsonValue::Kind::null: w.write_null(); return true;
        case JsonValue::Kind::boolean: w.write_bool(v.as_bool()); return true;
        case JsonValue::Kind::number: return w.write_number(v.as_number());
        case JsonValue::Kind::string: w.write_string(v.as_string()); return true;
        case JsonValue::Kind::array: {
            w.open('[');
            bool first = true;
            for (const JsonValue& element : v.as_array()) {
                w.item(first);
                if (!write(w, element)) return false;
            }
            w.close(']', first);
            return true;
        }
        case JsonValue::Kind::object: break;
    }
    w.open('{');
    bool first = true;
    for (const auto& [key, member] : v.as_object()) {
        w.key(first, key);
        if (!write(w, member)) return false;
    }
    w.close('}', first);
    return true;
}

JsonValue JsonCodec<float>::to_value(float v) {
    if (!std::isfinite(v)) return JsonValue();
    return JsonValue(static_cast<double>(v));
}

JsonValue JsonCodec<double>::to_value(double v) {
    if (!std::isfinite(v)) return JsonValue();
    return JsonValue(v);
}

}  // namespace corvanta
