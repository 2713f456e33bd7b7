#pragma once
// Corvanta's JSON reader and writer, the record framework built on them and
// the document model `JsonValue`.
//
// Every stored file, reply, engine request and upload body goes through this
// header. The bytes written, the number layout and the reader's error texts
// (with " at line {} column {}") are exact; no third-party JSON library is
// used.
//
// ---------------------------------------------------------------------------
// Declaring a record (next to its struct, in namespace corvanta):
//
//     struct Suggestion {
//         std::string number;
//         float score = 0.0f;
//     };
//     template <> struct JsonRecord<Suggestion> {
//         static constexpr std::string_view name = "Suggestion";  // "struct Suggestion"
//         static constexpr std::array fields{
//             json_field<&Suggestion::number>("number"),            // required
//             json_field<&Suggestion::score>("score"),
//         };
//     };
//
// The order of `fields` is the order of the keys written and of the values
// of the array form. Each field's kind follows from its C++ type:
//
//     std::string                     text     "a string"
//     bool                            bool     "a boolean"
//     std::uint32_t                   u32      "u32"
//     float                           f32      "f32"
//     double                          f64      "f64"
//     std::vector<T>                  list     "a sequence"
//     std::map<std::string, T>        map      "a map"   (a repeated key: the later value wins)
//     std::optional<T>                optional (null reads as absent; absent writes null)
//     a type with a JsonRecord<>      record   "struct <name>"
//     JsonValue                       any JSON value
//
// Presence on read (second argument of json_field, default required):
//
//     JsonPresence::required   missing key -> "missing field `key`"; in the
//                              array form a missing element fails with
//                              "invalid length {}, expected struct X with N elements".
//     JsonPresence::defaulted  missing key (or missing trailing element of the
//                              array form) keeps the member's initial value, i.e.
//                              the default member initializer of the struct.
//     JsonPresence::optional   for std::optional members: a missing key is
//                              absent; the array form still needs the element
//                              (null for absent).
//
// Null is accepted only by std::optional members, whatever the presence.
// The third argument, JsonAbsent::omit_key, leaves an absent optional member
// out of the written object instead of writing null (and an empty list out
// instead of writing []):
//
//     json_field<&Subject::face_embedding>("faceEmbedding", JsonPresence::defaulted),
//     json_field<&Subject::number_crop>("numberCrop", JsonPresence::defaulted,
//                                       JsonAbsent::omit_key),
//
// Using a record (or a list/map of records, or any kind above):
//
//     std::expected<Catalog, std::string> parse_catalog(std::string_view bytes) {
//         return parse_json<Catalog>(bytes);          // the whole-file frame
//     }
//     std::expected<std::vector<EventRecord>, std::string> c = parse_json<std::vector<EventRecord>>(b);
//     std::expected<std::string, std::string> file = to_pretty_json(catalog);  // stored files
//     std::string reply = to_compact_json(folder_summaries);                   // replies
//     std::expected<std::vector<Subject>, std::string> s = from_json_value<std::vector<Subject>>(v);
//     JsonValue upload = to_json_value(report);   // object members in byte order of keys
//     bool deserialize_photo(JsonReader& r, Photo& out) { return json_read(r, out); }
//     JsonWriter w(JsonWriter::Style::pretty, /*level=*/1); json_write(w, record);
//
// The pretty writer (stored files) refuses a non-finite f32/f64 under a
// non-optional key or inside a list with an error text and writes nothing,
// so a stored file never becomes unreadable; the compact writer (replies)
// writes null for it. An optional float that is not finite is written as
// null by both. Texts that are not valid UTF-8 are written with U+FFFD in
// place of each bad sequence; callers make texts valid where they enter the
// system (utf8_lossy), this is only the last guard.
// ---------------------------------------------------------------------------

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvanta {

class JsonValue;
class JsonReader;
class JsonWriter;

// ============================================================== numbers

// A JSON number as the reader classifies it: an integer without fraction
// or exponent that fits u64 (u64), a negative one that fits i64 (i64), and
// everything else, -0 included, as the nearest 64-bit float (f64).
struct JsonNumber {
    enum class Kind : std::uint8_t { u64, i64, f64 };
    Kind kind = Kind::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    static JsonNumber from_u64(std::uint64_t v) { return {Kind::u64, v, 0, 0.0}; }
    static JsonNumber from_i64(std::int64_t v) {
        return v >= 0 ? from_u64(static_cast<std::uint64_t>(v)) : JsonNumber{Kind::i64, 0, v, 0.0};
    }
    static JsonNumber from_f64(double v) { return {Kind::f64, 0, 0, v}; }

    double as_f64() const;
    float as_f32() const;  // integers rounded straight to float, others via the double
    friend bool operator==(const JsonNumber& a, const JsonNumber& b);
};

// Shortest digits that read back as the same value, laid out with a point
// for decimal exponents -6..12 (f32) / -5..15 (f64) and as 1e-7, 1.5e-7,
// 1e+13 outside; whole values end in ".0"; zero is 0.0 / -0.0. A value that
// is not finite gives "null".
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);
std::string format_f32(float value);
std::string format_f64(double value);

// A text as a JSON string (quotes included), escaped as the stored files
// want it; invalid UTF-8 sequences become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// ============================================================== reader

// Reads JSON text from a byte range. All read functions return false on
// failure; the first failure is kept (message and byte offset) and later
// calls change nothing. `error_text()` gives the message with its
// " at line {} column {}" suffix.
class JsonReader {
public:
    explicit JsonReader(std::string_view text, int depth_budget = 128);

    // ----- state
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
    bool failed() const { return failed_; }
    const std::string& error_message() const { return error_; }
    std::size_t error_offset() const { return error_offset_; }
    std::string error_text() const;  // "{message} at line {} column {}"

    // ----- white space and look-ahead
    // Skips white space (space, tab, line feed, carriage return) and returns
    // the next byte (0..255), or -1 at the end of the text.
    int peek() {
        while (p_ < end_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) return c;
            ++p_;
        }
        return -1;
    }
    bool at_end() { return peek() < 0; }
    // End of a whole document: only white space may remain, else
    // "trailing characters" at the first other byte.
    bool finish();

    // ----- scalar values (each skips white space first). A value of another
    // kind fails with the wrong-type message naming the expected-text.
    bool read_string(std::string& out);
    bool read_bool(bool& out);
    bool read_u32(std::uint32_t& out);
    bool read_f32(float& out);
    bool read_f64(double& out);
    bool read_number(JsonNumber& out, std::string_view expected);
    // A whole list of f32 (the same reading and errors as element by element).
    bool read_f32_list(std::vector<float>& out);
    // True (and the null consumed) when the next value is null.
    bool read_null_if_present(bool& was_null);
    // Reads any value for well-formedness and drops it (unknown keys). No
    // nesting budget, no recursion: any depth is fine.
    bool skip_value();
    // Reads any value into the document model (uses the nesting budget).
    bool read_value(JsonValue& out);

    // ----- arrays: open at '[' (after peek), then `array_next` before each
    // element, then `array_close` when it said end.
    enum class Step : std::uint8_t { value, end, error };
    bool array_open();                 // consumes '[', takes one budget level
    Step array_next(bool& first);      // never consumes the closing ']'
    void array_close();                // consumes ']', returns the level
    // For a record's array form that has read all its elements: ']' ends
    // it, anything else is "trailing characters" (or "trailing comma").
    bool array_finish();

    // ----- objects: open at '{', then `object_next` gives each key (decoded;
    // the view lives until the next read), `object_colon` before its value,
    // `object_close` when it said end.
    bool object_open();
    Step object_next(bool& first, std::string_view& key);
    bool object_colon();
    void object_close();

    // ----- failures
    // The wrong-type message for the value at the current position: reads
    // that value (its own syntax errors win) and names it, e.g.
    // "invalid type: null, expected a string". `expected` + `name` form the
    // expected-text ("struct " + "Photo").
    bool fail_invalid_type(std::string_view expected, std::string_view name = {});
    bool fail_eof_value();                          // "EOF while parsing a value"
    bool fail_at(std::string message, std::size_t offset);
    bool fail_here(std::string message) { return fail_at(std::move(message), offset()); }
    // "duplicate field `key`", placed after the white space that follows the key.
    bool fail_duplicate_field(std::string_view key);
    bool fail_missing_field(std::string_view key);  // placed here (after '}')
    bool fail_invalid_length(std::size_t count, std::string_view expected);

private:
    bool fail_syntax(const char* message);  // at the byte just looked at (or the end)
    bool parse_string_into(std::string& out);  // after the opening quote
    bool parse_key(std::string_view& key);     // after the opening quote
    bool parse_number_at(JsonNumber& out, bool convert);  // at '-' or a digit
    bool parse_ident(const char* rest);        // after the first letter
    bool read_value_rec(JsonValue& out);

    const char* begin_;
    const char* p_;
    const char* end_;
    int budget_;
    bool failed_ = false;
    std::string error_;
    std::size_t error_offset_ = 0;
    std::string scratch_;
};

// ============================================================== writer

// Writes JSON text. Pretty: two spaces per level, one member or element per
// line, no final line feed; non-finite floats under non-optional keys are
// refused. Compact: no white space; non-finite floats are null.
class JsonWriter {
public:
    enum class Style : std::uint8_t { pretty, compact };
    explicit JsonWriter(Style style, int level = 0)
        : cur_(buffer_.data()), limit_(buffer_.data()), pretty_(style == Style::pretty), level_(level) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // The text written so far; `take` hands it over and empties the writer.
    std::string take();
    std::size_t size() const { return static_cast<std::size_t>(cur_ - buffer_.data()); }
    bool pretty() const { return pretty_; }
    int level() const { return level_; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Raw output: room for `n` more bytes at the returned cursor, then
    // `advance` to the end of what was put there.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(limit_ - cur_) < n) grow(n);
        return cur_;
    }
    void advance(char* end) { cur_ = end; }
    // Makes room for `n` more bytes at once (a size hint).
    void reserve(std::size_t n);
    void put(char c) {
        *room(1) = c;
        ++cur_;
    }
    void put(std::string_view bytes);

    void write_null() { put(std::string_view("null", 4)); }
    void write_bool(bool v) { v ? put(std::string_view("true", 4)) : put(std::string_view("false", 5)); }
    void write_u64(std::uint64_t v);
    void write_i64(std::int64_t v);
    void write_string(std::string_view text);
    // `nullable`: null reads back here (an optional float), so a non-finite
    // value is written as null even in the pretty form.
    bool write_f32(float v, bool nullable);
    bool write_f64(double v, bool nullable);
    bool write_number(const JsonNumber& n);
    // A whole list of f32 values (the fast path of embeddings).
    bool write_f32_list(const float* values, std::size_t count);

    // Containers: open, then `item` (elements) or `key` (members) before each
    // value, then close with whether anything was written.
    void open(char bracket) {
        put(bracket);
        ++level_;
    }
    void item(bool& first) {
        if (!first) put(',');
        first = false;
        if (pretty_) newline();
    }
    void key(bool& first, std::string_view name) {
        item(first);
        write_string(name);
        if (pretty_) {
            put(std::string_view(": ", 2));
        } else {
            put(':');
        }
        current_key_ = name;
    }
    void close(char bracket, bool empty) {
        --level_;
        if (pretty_ && !empty) newline();
        put(bracket);
    }
    // The key whose value is being written (for refusal messages).
    void set_current_key(std::string_view name) { current_key_ = name; }
    bool refuse_non_finite();

private:
    void newline();
    void grow(std::size_t n);

    std::string buffer_;  // storage; bytes past `cur_` are not yet written
    char* cur_ = nullptr;
    char* limit_ = nullptr;
    bool pretty_;
    int level_;
    std::string_view current_key_;
    std::string error_;
};

// ============================================================== document model

// One JSON value. Objects hold one value per key (the later one when a key
// is repeated in the text) and present their members in byte order of the
// keys. Numbers keep the reader's classification (JsonNumber).
class JsonValue {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool v) : data_(v) {}
    JsonValue(int v) : data_(JsonNumber::from_i64(v)) {}
    JsonValue(long v) : data_(JsonNumber::from_i64(v)) {}
    JsonValue(long long v) : data_(JsonNumber::from_i64(v)) {}
    JsonValue(unsigned v) : data_(JsonNumber::from_u64(v)) {}
    JsonValue(unsigned long v) : data_(JsonNumber::from_u64(v)) {}
    JsonValue(unsigned long long v) : data_(JsonNumber::from_u64(v)) {}
    JsonValue(double v) : data_(JsonNumber::from_f64(v)) {}
    JsonValue(float v) : data_(JsonNumber::from_f64(static_cast<double>(v))) {}  // widened
    JsonValue(JsonNumber v) : data_(v) {}
    JsonValue(const char* v) : data_(std::string(v)) {}
    JsonValue(std::string_view v) : data_(std::string(v)) {}
    JsonValue(std::string v) : data_(std::move(v)) {}
    JsonValue(Array v) : data_(std::move(v)) {}
    JsonValue(Object v) : data_(std::move(v)) {}

    static JsonValue array() { return JsonValue(Array{}); }
    static JsonValue object() { return JsonValue(Object{}); }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const { return kind() == Kind::number; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Accessors: the value must be of that kind (checked by the caller).
    bool as_bool() const { return std::get<bool>(data_); }
    const JsonNumber& as_number() const { return std::get<JsonNumber>(data_); }
    double as_f64() const { return as_number().as_f64(); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // Object member, or null when this is no object or lacks the key.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    // Object: sets (replaces) a member; a null value first becomes {}.
    JsonValue& set(std::string key, JsonValue value);
    // Array: appends; a null value first becomes [].
    JsonValue& push(JsonValue value);
    // Members of an object or elements of an array; 0 otherwise.
    std::size_t size() const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::variant<std::nullptr_t, bool, JsonNumber, std::string, Array, Object> data_;
};

// The whole text as one value (nesting budget 128, white space only after
// it); errors carry the position suffix.
std::expected<JsonValue, std::string> parse_json_value(std::string_view text);

// A lone UTF-16 surrogate escape in a string of a JSON text: a leading half
// ("\ud800") not followed by the escape of a trailing half, or a trailing
// half ("\udc00") alone. The reader refuses such a text.
struct JsonLoneSurrogate {
    std::size_t offset;  // of the escape's backslash; the escape is 6 bytes
    bool leading;
};
// The first one in the text, if any.
std::optional<JsonLoneSurrogate> find_lone_surrogate(std::string_view text);
// The text with every lone surrogate escape written as "\ufffd", the
// replacement character; nothing else changes and no offset moves.
std::string replace_lone_surrogates(std::string_view text);

// "null", "boolean `true`", "integer `-5`", "floating point `1.5`",
// "string \"a\\\"b\"", "sequence", "map": the wrong-type description of a value.
std::string describe_json_value(const JsonValue& value);
// "invalid type: {describe}, expected {expected}" for a value (no position).
std::string json_value_type_error(const JsonValue& value, std::string_view expected,
                                  std::string_view name = {});

// ============================================================== record framework

template <class T>
struct JsonRecord {};  // specialised per record (see the top of this file)

enum class JsonPresence : std::uint8_t { required, defaulted, optional };
enum class JsonAbsent : std::uint8_t { write_null, omit_key };

template <class T>
struct JsonField {
    std::string_view key;
    JsonPresence presence;
    JsonAbsent absent;
    bool (*read)(JsonReader&, T&);
    bool (*write)(JsonWriter&, const T&);
    bool (*from_value)(const JsonValue&, T&, std::string&);
    JsonValue (*to_value)(const T&);
    bool (*is_absent)(const T&);
    bool (*same)(const T&, const T&);
};

// True when two values are the same bit for bit, so that they have the same
// JSON text: unlike ==, 0.0 and -0.0 differ and a NaN equals itself.
template <class T>
bool json_same(const T& a, const T& b);

template <class T>
concept JsonRecordType = requires {
    JsonRecord<T>::name;
    JsonRecord<T>::fields;
};

// Codec of one kind of value: read, write, from/to the document model.
template <class T, class Enable = void>
struct JsonCodec;

namespace json_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <auto M>
struct MemberInfo;
template <class C, class V, V C::*M>
struct MemberInfo<M> {
    using Owner = C;
    using Value = V;
};

template <auto M>
bool field_read(JsonReader& r, typename MemberInfo<M>::Owner& obj) {
    return JsonCodec<typename MemberInfo<M>::Value>::read(r, obj.*M);
}
template <auto M>
bool field_write(JsonWriter& w, const typename MemberInfo<M>::Owner& obj) {
    return JsonCodec<typename MemberInfo<M>::Value>::write(w, obj.*M);
}
template <auto M>
bool field_from_value(const JsonValue& v, typename MemberInfo<M>::Owner& obj, std::string& error) {
    return JsonCodec<typename MemberInfo<M>::Value>::from_value(v, obj.*M, error);
}
template <auto M>
JsonValue field_to_value(const typename MemberInfo<M>::Owner& obj) {
    return JsonCodec<typename MemberInfo<M>::Value>::to_value(obj.*M);
}
template <auto M>
bool field_same(const typename MemberInfo<M>::Owner& a, const typename MemberInfo<M>::Owner& b) {
    return json_same<typename MemberInfo<M>::Value>(a.*M, b.*M);
}
template <auto M>
bool field_is_absent(const typename MemberInfo<M>::Owner& obj) {
    if constexpr (IsOptional<typename MemberInfo<M>::Value>::value) {
        return !(obj.*M).has_value();
    } else if constexpr (IsVector<typename MemberInfo<M>::Value>::value) {
        return (obj.*M).empty();
    } else {
        return false;
    }
}

std::string missing_field_text(std::string_view key);
std::string invalid_length_text(std::size_t count, std::string_view expected);
std::string record_length_text(std::string_view name, std::size_t fields);  // "struct X with N elements"
std::string integer_value_error(const JsonNumber& n, std::string_view expected);  // invalid value / type

}  // namespace json_detail

// One field of a record: `json_field<&Record::member>("jsonKey", presence, absent)`.
template <auto Member>
constexpr JsonField<typename json_detail::MemberInfo<Member>::Owner> json_field(
    std::string_view key, JsonPresence presence = JsonPresence::required,
    JsonAbsent absent = JsonAbsent::write_null) {
    return {key,
            presence,
            absent,
            &json_detail::field_read<Member>,
            &json_detail::field_write<Member>,
            &json_detail::field_from_value<Member>,
            &json_detail::field_to_value<Member>,
            &json_detail::field_is_absent<Member>,
            &json_detail::field_same<Member>};
}

namespace json_detail {
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C>
struct IsMap<std::map<K, V, C>> : std::true_type {};
}  // namespace json_detail

template <class T>
bool json_same(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    } else if constexpr (json_detail::IsOptional<T>::value) {
        return a.has_value() == b.has_value() && (!a.has_value() || json_same(*a, *b));
    } else if constexpr (json_detail::IsVector<T>::value) {
        using Element = typename T::value_type;
        if (a.size() != b.size()) return false;
        if constexpr (std::is_same_v<Element, float>) {
            return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
        } else {
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!json_same(a[i], b[i])) return false;
            }
            return true;
        }
    } else if constexpr (json_detail::IsMap<T>::value) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (!(i->first == j->first) || !json_same(i->second, j->second)) return false;
        }
        return true;
    } else if constexpr (JsonRecordType<T>) {
        for (const JsonField<T>& field : JsonRecord<T>::fields) {
            if (!field.same(a, b)) return false;
        }
        return true;
    } else {
        return a == b;
    }
}

// ----- scalar codecs

template <>
struct JsonCodec<std::string> {
    static bool read(JsonReader& r, std::string& out) { return r.read_string(out); }
    static bool write(JsonWriter& w, const std::string& v) {
        w.write_string(v);
        return true;
    }
    static bool from_value(const JsonValue& v, std::string& out, std::string& error) {
        if (!v.is_string()) {
            error = json_value_type_error(v, "a string");
            return false;
        }
        out = v.as_string();
        return true;
    }
    static JsonValue to_value(const std::string& v) { return JsonValue(v); }
};

template <>
struct JsonCodec<bool> {
    static bool read(JsonReader& r, bool& out) { return r.read_bool(out); }
    static bool write(JsonWriter& w, bool v) {
        w.write_bool(v);
        return true;
    }
    static bool from_value(const JsonValue& v, bool& out, std::string& error) {
        if (!v.is_bool()) {
            error = json_value_type_error(v, "a boolean");
            return false;
        }
        out = v.as_bool();
        return true;
    }
    static JsonValue to_value(bool v) { return JsonValue(v); }
};

template <>
struct JsonCodec<std::uint32_t> {
    static bool read(JsonReader& r, std::uint32_t& out) { return r.read_u32(out); }
    static bool write(JsonWriter& w, std::uint32_t v) {
        w.write_u64(v);
        return true;
    }
    static bool from_value(const JsonValue& v, std::uint32_t& out, std::string& error) {
        if (!v.is_number()) {
            error = json_value_type_error(v, "u32");
            return false;
        }
        const JsonNumber& n = v.as_number();
        if (n.kind == JsonNumber::Kind::u64 && n.u <= 0xFFFFFFFFull) {
            out = static_cast<std::uint32_t>(n.u);
            return true;
        }
        error = json_detail::integer_value_error(n, "u32");
        return false;
    }
    static JsonValue to_value(std::uint32_t v) { return JsonValue(static_cast<unsigned long long>(v)); }
};

template <>
struct JsonCodec<float> {
    static bool read(JsonReader& r, float& out) { return r.read_f32(out); }
    static bool write(JsonWriter& w, float v) { return w.write_f32(v, false); }
    static bool from_value(const JsonValue& v, float& out, std::string& error) {
        if (!v.is_number()) {
            error = json_value_type_error(v, "f32");
            return false;
        }
        out = v.as_number().as_f32();
        return true;
    }
    static JsonValue to_value(float v);  // widened to f64; not finite -> null
};

template <>
struct JsonCodec<double> {
    static bool read(JsonReader& r, double& out) { return r.read_f64(out); }
    static bool write(JsonWriter& w, double v) { return w.write_f64(v, false); }
    static bool from_value(const JsonValue& v, double& out, std::string& error) {
        if (!v.is_number()) {
            error = json_value_type_error(v, "f64");
            return false;
        }
        out = v.as_f64();
        return true;
    }
    static JsonValue to_value(double v);  // not finite -> null
};

template <>
struct JsonCodec<JsonValue> {
    static bool read(JsonReader& r, JsonValue& out) { return r.read_value(out); }
    static bool write(JsonWriter& w, const JsonValue& v);
    static bool from_value(const JsonValue& v, JsonValue& out, std::string&) {
        out = v;
        return true;
    }
    static JsonValue to_value(const JsonValue& v) { return v; }
};

// ----- optional

template <class T>
struct JsonCodec<std::optional<T>> {
    static bool read(JsonReader& r, std::optional<T>& out) {
        bool was_null = false;
        if (!r.read_null_if_present(was_null)) return false;
        if (was_null) {
            out.reset();
            return true;
        }
        return JsonCodec<T>::read(r, out.emplace());
    }
    static bool write(JsonWriter& w, const std::optional<T>& v) {
        if (!v) {
            w.write_null();
            return true;
        }
        if constexpr (std::is_same_v<T, float>) {
            return w.write_f32(*v, true);
        } else if constexpr (std::is_same_v<T, double>) {
            return w.write_f64(*v, true);
        } else {
            return JsonCodec<T>::write(w, *v);
        }
    }
    static bool from_value(const JsonValue& v, std::optional<T>& out, std::string& error) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        return JsonCodec<T>::from_value(v, out.emplace(), error);
    }
    static JsonValue to_value(const std::optional<T>& v) {
        return v ? JsonCodec<T>::to_value(*v) : JsonValue();
    }
};

// ----- lists

template <class T>
struct JsonCodec<std::vector<T>> {
    static bool read(JsonReader& r, std::vector<T>& out) {
        if constexpr (std::is_same_v<T, float>) return r.read_f32_list(out);
        const int c = r.peek();
        if (c != '[') return c < 0 ? r.fail_eof_value() : r.fail_invalid_type("a sequence");
        if (!r.array_open()) return false;
        out.clear();  // a value read replaces a non-empty default
        bool first = true;
        for (;;) {
            const JsonReader::Step step = r.array_next(first);
            if (step == JsonReader::Step::end) break;
            if (step == JsonReader::Step::error) return false;
            if (!JsonCodec<T>::read(r, out.emplace_back())) return false;
        }
        r.array_close();
        return true;
    }
    static bool write(JsonWriter& w, const std::vector<T>& v) {
        if constexpr (std::is_same_v<T, float>) return w.write_f32_list(v.data(), v.size());
        w.open('[');
        bool first = true;
        for (const T& element : v) {
            w.item(first);
            if (!JsonCodec<T>::write(w, element)) return false;
        }
        w.close(']', v.empty());
        return true;
    }
    static bool from_value(const JsonValue& v, std::vector<T>& out, std::string& error) {
        if (!v.is_array()) {
            error = json_value_type_error(v, "a sequence");
            return false;
        }
        out.clear();
        out.reserve(v.as_array().size());
        for (const JsonValue& element : v.as_array()) {
            if (!JsonCodec<T>::from_value(element, out.emplace_back(), error)) return false;
        }
        return true;
    }
    static JsonValue to_value(const std::vector<T>& v) {
        JsonValue::Array array;
        array.reserve(v.size());
        for (const T& element : v) array.push_back(JsonCodec<T>::to_value(element));
        return JsonValue(std::move(array));
    }
};

// ----- maps (keys in byte order; a repeated key keeps the later value)

template <class T, class Less>
struct JsonCodec<std::map<std::string, T, Less>> {
    using Map = std::map<std::string, T, Less>;
    static bool read(JsonReader& r, Map& out) {
        const int c = r.peek();
        if (c != '{') return c < 0 ? r.fail_eof_value() : r.fail_invalid_type("a map");
        if (!r.object_open()) return false;
        out.clear();
        bool first = true;
        for (;;) {
            std::string_view key_view;
            const JsonReader::Step step = r.object_next(first, key_view);
            if (step == JsonReader::Step::end) break;
            if (step == JsonReader::Step::error) return false;
            std::string key(key_view);
            if (!r.object_colon()) return false;
            T value{};
            if (!JsonCodec<T>::read(r, value)) return false;
            out.insert_or_assign(std::move(key), std::move(value));
        }
        r.object_close();
        return true;
    }
    static bool write(JsonWriter& w, const Map& v) {
        w.open('{');
        bool first = true;
        for (const auto& [key, value] : v) {
            w.key(first, key);
            if (!JsonCodec<T>::write(w, value)) return false;
        }
        w.close('}', v.empty());
        return true;
    }
    static bool from_value(const JsonValue& v, Map& out, std::string& error) {
        if (!v.is_object()) {
            error = json_value_type_error(v, "a map");
            return false;
        }
        out.clear();
        for (const auto& [key, value] : v.as_object()) {
            T element{};
            if (!JsonCodec<T>::from_value(value, element, error)) return false;
            out.insert_or_assign(key, std::move(element));
        }
        return true;
    }
    static JsonValue to_value(const Map& v) {
        JsonValue::Object object;
        for (const auto& [key, value] : v) object.insert_or_assign(key, JsonCodec<T>::to_value(value));
        return JsonValue(std::move(object));
    }
};

// ----- records

template <JsonRecordType T>
struct JsonCodec<T> {
    static constexpr auto& fields = JsonRecord<T>::fields;
    static constexpr std::size_t count = std::size(JsonRecord<T>::fields);

    static std::size_t find(std::string_view key, std::size_t hint) {
        if (hint < count && fields[hint].key == key) return hint;
        for (std::size_t i = 0; i < count; ++i) {
            if (fields[i].key == key) return i;
        }
        return count;
    }

    static bool read(JsonReader& r, T& out) {
        const int c = r.peek();
        if (c == '{') return read_object(r, out);
        if (c == '[') return read_array(r, out);
        if (c < 0) return r.fail_eof_value();
        return r.fail_invalid_type("struct ", JsonRecord<T>::name);
    }

    static bool read_object(JsonReader& r, T& out) {
        if (!r.object_open()) return false;
        std::array<bool, count> seen{};
        std::size_t hint = 0;
        bool first = true;
        for (;;) {
            std::string_view key;
            const JsonReader::Step step = r.object_next(first, key);
            if (step == JsonReader::Step::end) break;
            if (step == JsonReader::Step::error) return false;
            const std::size_t index = find(key, hint);
            if (index == count) {
                if (!r.object_colon() || !r.skip_value()) return false;
                continue;
            }
            if (seen[index]) return r.fail_duplicate_field(fields[index].key);
            if (!r.object_colon()) return false;
            if (!fields[index].read(r, out)) return false;
            seen[index] = true;
            hint = index + 1;
        }
        r.object_close();
        for (std::size_t i = 0; i < count; ++i) {
            if (!seen[i] && fields[i].presence == JsonPresence::required) {
                return r.fail_missing_field(fields[i].key);
            }
        }
        return true;
    }

    static bool read_array(JsonReader& r, T& out) {
        if (!r.array_open()) return false;
        bool first = true;
        std::size_t i = 0;
        for (; i < count; ++i) {
            const JsonReader::Step step = r.array_next(first);
            if (step == JsonReader::Step::error) return false;
            if (step == JsonReader::Step::end) break;
            if (!fields[i].read(r, out)) return false;
        }
        if (i == count) return r.array_finish();
        r.array_close();
        for (std::size_t j = i; j < count; ++j) {
            if (fields[j].presence != JsonPresence::defaulted) {
                return r.fail_invalid_length(i, json_detail::record_length_text(JsonRecord<T>::name, count));
            }
        }
        return true;
    }

    static bool write(JsonWriter& w, const T& v) {
        w.open('{');
        bool first = true;
        for (const JsonField<T>& field : fields) {
            if (field.absent == JsonAbsent::omit_key && field.is_absent(v)) continue;
            w.key(first, field.key);
            if (!field.write(w, v)) return false;
        }
        w.close('}', first);
        return true;
    }

    static bool from_value(const JsonValue& v, T& out, std::string& error) {
        if (v.is_object()) {
            std::array<bool, count> seen{};
            for (const auto& [key, member] : v.as_object()) {
                const std::size_t index = find(key, count);
                if (index == count) continue;
                if (!fields[index].from_value(member, out, error)) return false;
                seen[index] = true;
            }
            for (std::size_t i = 0; i < count; ++i) {
                if (!seen[i] && fields[i].presence == JsonPresence::required) {
                    error = json_detail::missing_field_text(fields[i].key);
                    return false;
                }
            }
            return true;
        }
        if (v.is_array()) {
            const JsonValue::Array& elements = v.as_array();
            const std::size_t n = elements.size() < count ? elements.size() : count;
            for (std::size_t i = 0; i < n; ++i) {
                if (!fields[i].from_value(elements[i], out, error)) return false;
            }
            for (std::size_t j = n; j < count; ++j) {
                if (fields[j].presence != JsonPresence::defaulted) {
                    error = json_detail::invalid_length_text(
                        n, json_detail::record_length_text(JsonRecord<T>::name, count));
                    return false;
                }
            }
            if (elements.size() > count) {
                error = json_detail::invalid_length_text(elements.size(), "fewer elements in array");
                return false;
            }
            return true;
        }
        error = json_value_type_error(v, "struct ", JsonRecord<T>::name);
        return false;
    }

    static JsonValue to_value(const T& v) {
        JsonValue::Object object;
        for (const JsonField<T>& field : fields) {
            if (field.absent == JsonAbsent::omit_key && field.is_absent(v)) continue;
            object.insert_or_assign(std::string(field.key), field.to_value(v));
        }
        return JsonValue(std::move(object));
    }
};

// ============================================================== entry points

// Reads one value of kind T at the reader's position (a record reader, a
// list reader, ...). `out` must be freshly constructed: keys that are not
// read keep its initial values.
template <class T>
bool json_read(JsonReader& reader, T& out) {
    return JsonCodec<T>::read(reader, out);
}

// Writes one value of kind T at the writer's level.
template <class T>
bool json_write(JsonWriter& writer, const T& value) {
    return JsonCodec<T>::write(writer, value);
}

// The file-parse frame: the whole bytes of one stored file as one value of
// kind T (nesting budget 128), then only white space. The error is the
// reader's message with " at line {} column {}".
template <class T>
std::expected<T, std::string> parse_json(std::string_view bytes) {
    JsonReader reader(bytes);
    T value{};
    if (!JsonCodec<T>::read(reader, value) || !reader.finish()) return std::unexpected(reader.error_text());
    return value;
}

// Pretty text (stored files): fails, writing nothing, when a non-optional
// float is not finite.
template <class T>
std::expected<std::string, std::string> to_pretty_json(const T& value) {
    // The last text of this kind is the best guess of this one's size.
    static std::atomic<std::size_t> size_hint{0};
    JsonWriter writer(JsonWriter::Style::pretty);
    writer.reserve(size_hint.load(std::memory_order_relaxed));
    if (!JsonCodec<T>::write(writer, value)) return std::unexpected(writer.error());
    size_hint.store(writer.size() + writer.size() / 16, std::memory_order_relaxed);
    return writer.take();
}

// Compact text (replies, requests, upload bodies); never fails.
template <class T>
std::string to_compact_json(const T& value) {
    static std::atomic<std::size_t> size_hint{0};
    JsonWriter writer(JsonWriter::Style::compact);
    writer.reserve(size_hint.load(std::memory_order_relaxed));
    JsonCodec<T>::write(writer, value);
    size_hint.store(writer.size() + writer.size() / 16, std::memory_order_relaxed);
    return writer.take();
}

// A value of kind T from the document model; messages have no position.
// Object members are taken in byte order of their keys.
template <class T>
std::expected<T, std::string> from_json_value(const JsonValue& value) {
    T out{};
    std::string error;
    if (!JsonCodec<T>::from_value(value, out, error)) return std::unexpected(std::move(error));
    return out;
}

// The document-model form of a value: records become objects (members in
// byte order of their keys), floats become 64-bit numbers (null when not
// finite), absent optionals null.
template <class T>
JsonValue to_json_value(const T& value) {
    return JsonCodec<T>::to_value(value);
}

}  // namespace corvanta
