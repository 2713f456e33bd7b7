// The JSON writer: number layout, string escaping, pretty and compact
// structure, and the document model's own members.
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

// Lays out the output of to_chars(..., scientific) ("-1.2345e-07") as
// plain decimal for exponents lo..hi and as 1.2345e-7 / 1e+13 outside.
void layout_scientific(std::string& out, const char* first, const char* last, int lo, int hi) {
    const char* p = first;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[32];
    int count = 0;
    for (; p < last && *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    int exponent = 0;
    if (p < last) {
        ++p;  // 'e'
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        for (; p < last; ++p) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    if (count == 1 && digits[0] == '0') {
        out.append("0.0", 3);
        return;
    }
    if (exponent >= lo && exponent <= hi) {
        if (exponent >= 0) {
            const int integer_digits = exponent + 1;
            if (count <= integer_digits) {
                out.append(digits, static_cast<std::size_t>(count));
                out.append(static_cast<std::size_t>(integer_digits - count), '0');
                out.append(".0", 2);
            } else {
                out.append(digits, static_cast<std::size_t>(integer_digits));
                out.push_back('.');
                out.append(digits + integer_digits, static_cast<std::size_t>(count - integer_digits));
            }
        } else {
            out.append("0.", 2);
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, static_cast<std::size_t>(count));
        }
        return;
    }
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    char buffer[8];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, exponent < 0 ? -exponent : exponent);
    out.append(buffer, result.ptr);
}

// Escapes: 0 = copy, 'u' = \u00XX, other = backslash and that letter.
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
        for (int c = 0x80; c < 0x100; ++c) code[c] = 'x';  // checked as UTF-8
    }
};
constexpr EscapeTable kEscape;

constexpr char kIndent[] =
    "\n                                                                "
    "                                                                ";

}  // namespace

void append_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    layout_scientific(out, buffer, result.ptr, -6, 12);
}

void append_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    layout_scientific(out, buffer, result.ptr, -5, 15);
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
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const char code = kEscape.code[c];
        if (code == 0) {
            ++p;
            continue;
        }
        if (code == 'x') {
            std::size_t bad = 0;
            const std::size_t len =
                utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)), bad);
            if (len != 0) {
                p += len;
                continue;
            }
            out.append(run, p);
            out.append("\xEF\xBF\xBD", 3);
            p += bad;
            run = p;
            continue;
        }
        out.append(run, p);
        out.push_back('\\');
        if (code == 'u') {
            out.append("u00", 3);
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(code);
        }
        ++p;
        run = p;
    }
    out.append(run, p);
    out.push_back('"');
}

// ------------------------------------------------------------------ writer

void JsonWriter::newline() {
    std::size_t spaces = static_cast<std::size_t>(level_) * 2;
    constexpr std::size_t kMax = sizeof kIndent - 2;  // spaces available after '\n'
    if (spaces <= kMax) {
        out_.append(kIndent, spaces + 1);
        return;
    }
    out_.push_back('\n');
    out_.append(spaces, ' ');
}

void JsonWriter::write_u64(std::uint64_t v) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, result.ptr);
}

void JsonWriter::write_i64(std::int64_t v) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, result.ptr);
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
        append_f32(out_, v);
        return true;
    }
    if (pretty_ && !nullable) return refuse_non_finite();
    write_null();
    return true;
}

bool JsonWriter::write_f64(double v, bool nullable) {
    if (std::isfinite(v)) {
        append_f64(out_, v);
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
