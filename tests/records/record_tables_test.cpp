// Every stored record from one table: each key missing, null and repeated,
// unknown keys dropped on rewrite, and the array form too short and too long.
#include "records/records.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corvanta {
namespace {

// One field of a record in the order the writer emits it. value is used both to build input texts
// and as the exact text expected back.
struct Key {
    std::string key;
    std::string value;     // JSON text in the canonical compact form
    std::string expected;  // expected-text of its kind ("a string", "f32", ...)
    bool required = true;  // a missing key fails the read
    bool nullable = false;  // null reads as absent
    bool may_end_array = false;  // the array form may end before this value
    // This is compared after a missing key, a null key and an array that ends early.
    std::string written_when_absent;  // when not required; "" leaves the key out
};

// keys must be listed in the writer's output order, because object_with builds the canonical text
// that every round trip is compared with.
struct Spec {
    std::string name;
    std::vector<Key> keys;
    // Reads the text as the record and writes it back compact, or gives
    // "error: " and the reader's message.
    std::function<std::string(std::string_view)> rewrite;
};

template <class T>
std::function<std::string(std::string_view)> rewriter() {
    return [](std::string_view text) {
        std::expected<T, std::string> record = parse_json<T>(text);
        return record ? to_compact_json(*record) : "error: " + record.error();
    };
}

Key req(std::string key, std::string value, std::string expected) {
    // Required, refuses null, and must be present in the array form.
    return Key{std::move(key), std::move(value), std::move(expected), true, false, false, ""};
}
// Defaulted: a missing key (or a missing tail of the array form) takes the default.
Key def(std::string key, std::string value, std::string expected, std::string written) {
    // Not nullable, so null is still refused even though a missing key takes the default.
    return Key{std::move(key), std::move(value), std::move(expected), false, false, true, std::move(written)};
}
// Optional and defaulted to absent: null or a missing key read as absent.
Key opt(std::string key, std::string value, std::string expected, std::string written = "null") {
    // With the "" default, as for numberCrop, the writer omits the key instead of writing null.
    return Key{std::move(key), std::move(value), std::move(expected), false, true, true, std::move(written)};
}
// Optional, but the array form still needs its element.
Key opt_in_array(std::string key, std::string value) {
    // The expected type is fixed at "f32" because only the float fields of RecognitionEvent use
    // it. Because may_end_array is false, an array ending before it does not read.
    return Key{std::move(key), std::move(value), "f32", false, true, false, "null"};
}

// The canonical Photo text, reused inside Catalog's photos. It must equal object_with of the Photo
// spec byte for byte, since the Catalog round trip writes it back unchanged.
const std::string kPhoto =
    R"({"id":"p1","sourcePath":"/card/a.jpg","fileName":"a.jpg","copies":{"12":"a.jpg","Unsorted":"a.jpg"},)"
    R"("placement":"auto","suggestions":[{"number":"12","score":0.91}],)"
    R"("subjects":[{"embedding":[],"faceEmbedding":null,"number":null,"numberConfidence":0.0,"area":0.0}],)"
    R"("importedAt":"2026-03-01T10:00:00+00:00","capturedAt":"2026:03:01 09:59:58","holdReason":"Why",)"
    R"("crops":[{"number":"12","confidence":0.55}],"sharpness":120.5,"meanLuma":90.25,"highlightClip":0.01})";

std::vector<Spec> specs() {
    // Within each spec the key order is the output order. The canonical test fails if a key is
    // moved.
    std::vector<Spec> all;
    all.push_back({"Suggestion", {req("number", R"("12")", "a string"), req("score", "0.91", "f32")},
                   rewriter<Suggestion>()});
    all.push_back({"CropMeta", {req("number", R"("12")", "a string"), req("confidence", "0.55", "f32")},
                   rewriter<CropMeta>()});
    all.push_back({"Subject",
                   {req("embedding", "[0.25,-1.5]", "a sequence"), opt("faceEmbedding", "[1.0]", "a sequence"),
                    opt("number", R"("012")", "a string"), def("numberConfidence", "0.9", "f32", "0.0"),
                    def("area", "1200.0", "f32", "0.0"), opt("numberCrop", R"("/9j/")", "a string", "")},
                   rewriter<Subject>()});
    all.push_back({"Photo",
                   {req("id", R"("p1")", "a string"), req("sourcePath", R"("/card/a.jpg")", "a string"),
                    req("fileName", R"("a.jpg")", "a string"),
                    req("copies", R"({"12":"a.jpg","Unsorted":"a.jpg"})", "a map"),
                    req("placement", R"("auto")", "a string"),
                    req("suggestions", R"([{"number":"12","score":0.91}])", "a sequence"),
                    req("subjects",
                        R"([{"embedding":[],"faceEmbedding":null,"number":null,"numberConfidence":0.0,"area":0.0}])",
                        "a sequence"),
                    req("importedAt", R"("2026-03-01T10:00:00+00:00")", "a string"),
                    def("capturedAt", R"("2026:03:01 09:59:58")", "a string", R"("")"),
                    def("holdReason", R"("Why")", "a string", R"("")"),
                    def("crops", R"([{"number":"12","confidence":0.55}])", "a sequence", "[]"),
                    opt("sharpness", "120.5", "f32"), opt("meanLuma", "90.25", "f32"),
                    opt("highlightClip", "0.01", "f32")},
                   rewriter<Photo>()});
    all.push_back({"Catalog",
                   {def("photos", "[" + kPhoto + "]", "a sequence", "[]"),
                    def("folders", R"(["Unsorted","12"])", "a sequence", "[]"),
                    def("roster", R"(["12","7"])", "a sequence", "[]"),
                    def("recent", R"(["7"])", "a sequence", "[]"),
                    def("watchPath", R"("C:\\Cards")", "a string", R"("")"),
                    def("undoIds", R"(["p1"])", "a sequence", "[]"),
                    def("retiredSources", R"(["/card/b.jpg"])", "a sequence", "[]")},
                   rewriter<Catalog>()});
    all.push_back({"Sample", {req("embedding", "[0.5,2.0]", "a sequence"), opt("faceEmbedding", "[]", "a sequence")},
                   rewriter<Sample>()});
    all.push_back({"Gallery",
                   {def("numbers", R"({"12":[{"embedding":[0.5],"faceEmbedding":null}],"7":[]})", "a map", "{}")},
                   rewriter<Gallery>()});
    all.push_back({"CrashReport",
                   {req("appVersion", R"("0.2.3")", "a string"), req("os", R"("linux")", "a string"),
                    req("arch", R"("x86_64")", "a string"), req("message", R"("boom")", "a string"),
                    req("stack", R"("")", "a string"), req("breadcrumbs", R"(["list_events"])", "a sequence"),
                    req("machineId", R"("m1")", "a string"), req("note", R"("")", "a string"),
                    req("occurredAt", R"("2026-03-01T10:00:00+00:00")", "a string")},
                   rewriter<CrashReport>()});
    // Optional floats sit between required keys here, and the last key is required. The shortest
    // accepted array form is therefore the full length.
    all.push_back({"RecognitionEvent",
                   {req("appVersion", R"("0.2.3")", "a string"),
                    req("occurredAt", R"("2026-03-01T10:00:00+00:00")", "a string"),
                    opt_in_array("sharpness", "61.5"), opt_in_array("meanLuma", "27.25"),
                    opt_in_array("highlightClip", "0.6"), req("blurry", "true", "a boolean"),
                    req("dark", "true", "a boolean"), req("blown", "true", "a boolean"),
                    req("blurryMax", "80.0", "f32"), req("darkMax", "28.0", "f32"),
                    req("highlightLuma", "245.0", "f32"), req("blownMin", "0.55", "f32"),
                    req("suggestionCount", "2", "u32"), opt_in_array("topScore", "0.91"),
                    opt_in_array("secondScore", "0.4"), req("numberRead", "true", "a boolean"),
                    req("readCategory", R"("close_call")", "a string"),
                    req("outcome", R"("filed_other")", "a string"), req("burstSize", "4", "u32"),
                    req("nearDuplicate", "false", "a boolean"), req("dupMin", "0.97", "f32")},
                   rewriter<RecognitionEvent>()});
    all.push_back({"Sharing", {req("share", "true", "a boolean")}, rewriter<Sharing>()});
    return all;
}

// The object of a spec with key `index` given `value` ("" leaves it out).
std::string object_with(const Spec& spec, std::size_t index = static_cast<std::size_t>(-1),
                        const std::string& value = "") {
    // The default index of size_t(-1) never matches a key, so a call without arguments yields the
    // canonical text. An empty value leaves its key out, and commas go only between emitted
    // members.
    std::string text = "{";
    bool first = true;
    for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        const std::string& v = i == index ? value : spec.keys[i].value;
        if (v.empty()) continue;
        if (!first) text += ",";
        first = false;
        text += "\"" + spec.keys[i].key + "\":" + v;
    }
    return text + "}";
}

std::string at(const std::string& message, std::size_t column) {
    // All texts in this file are one line, so only the column varies.
    return "error: " + message + " at line 1 column " + std::to_string(column);
}

std::string length_text(const Spec& spec) {
    // For example, the two-key Suggestion spec gives "struct Suggestion with 2 elements", and the
    // one-key Sharing spec uses the singular.
    const std::size_t n = spec.keys.size();
    return "struct " + spec.name + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

TEST(RecordTables, CanonicalTextReadsAndWritesBackUnchanged) {
    for (const Spec& spec : specs()) {
        SCOPED_TRACE(spec.name);
        const std::string text = object_with(spec);
        // Reading and writing back must reproduce the text exactly, which checks key order and
        // number formatting together.
        EXPECT_EQ(spec.rewrite(text), text);
    }
}

TEST(RecordTables, EachKeyMissing) {
    for (const Spec& spec : specs()) {
        for (std::size_t i = 0; i < spec.keys.size(); ++i) {
            const Key& key = spec.keys[i];
            SCOPED_TRACE(spec.name + "." + key.key);
            const std::string text = object_with(spec, i, "");
            if (key.required) {
                // A missing required key is reported at the closing brace, column text.size(),
                // because it is only known once the object ends.
                EXPECT_EQ(spec.rewrite(text), (at("missing field `" + key.key + "`", text.size())));
            } else {
                // A missing non-required key is written back with its default, or left out when
                // that default is "".
                EXPECT_EQ(spec.rewrite(text), object_with(spec, i, key.written_when_absent));
            }
        }
    }
}

TEST(RecordTables, EachKeyNull) {
    for (const Spec& spec : specs()) {
        for (std::size_t i = 0; i < spec.keys.size(); ++i) {
            const Key& key = spec.keys[i];
            SCOPED_TRACE(spec.name + "." + key.key);
            const std::string text = object_with(spec, i, "null");
            if (key.nullable) {
                EXPECT_EQ(spec.rewrite(text), object_with(spec, i, key.written_when_absent));
            } else {
                // The member "key":null takes key.size() + 7 bytes, so adding that to its start
                // gives the 1-based column of the last byte of null. For example, {"score":null
                // gives 1 + 5 + 7 = 13.
                const std::size_t end = text.find("\"" + key.key + "\":null") + key.key.size() + 7;
                EXPECT_EQ(spec.rewrite(text), (at("invalid type: null, expected " + key.expected, end)));
            }
        }
    }
}

TEST(RecordTables, EachKeyRepeated) {
    for (const Spec& spec : specs()) {
        for (const Key& key : spec.keys) {
            SCOPED_TRACE(spec.name + "." + key.key);
            std::string text = object_with(spec);
            text.pop_back();
            text += ",\"" + key.key + "\"";
            // The column just after the repeated key's closing quote. The duplicate is refused
            // there, before its value is read.
            const std::size_t after_key = text.size();
            text += ":" + key.value + "}";
            EXPECT_EQ(spec.rewrite(text), (at("duplicate field `" + key.key + "`", after_key)));
        }
    }
}

TEST(RecordTables, UnknownKeysAreReadAndDroppedOnRewrite) {
    for (const Spec& spec : specs()) {
        SCOPED_TRACE(spec.name);
        const std::string canonical = object_with(spec);
        // substr(1) drops the canonical opening brace, so the unknown member with nested arrays,
        // objects and an escape comes first.
        std::string text = R"({"zzLater":{"a":[1,[2,{"b":null}]],"c":"\u0041"},)" + canonical.substr(1);
        text.pop_back();
        // The first key with an X appended is a near name that must not be taken for the real key.
        text += R"(,"Note":[true,false,null,-1.5e3,{}],")" + spec.keys[0].key + "X\":7}";
        EXPECT_EQ(spec.rewrite(text), canonical);
    }
}

TEST(RecordTables, ArrayFormFullTooShortAndTooLong) {
    for (const Spec& spec : specs()) {
        SCOPED_TRACE(spec.name);
        std::vector<std::string> values;
        for (const Key& key : spec.keys) values.push_back(key.value);
        const auto array_of = [&](std::size_t n) {
            std::string text = "[";
            for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + values[i];
            return text + "]";
        };
        // The array form maps values to keys by position, and it is written back as the object
        // form.
        EXPECT_EQ(spec.rewrite(array_of(values.size())), object_with(spec));

        // One value too many: refused at its first byte.
        std::string longer = array_of(values.size());
        longer.pop_back();
        // The comma sits at column longer.size() + 1, so the extra 0 is refused one byte later.
        const std::size_t extra = longer.size() + 1;
        longer += ",0]";
        EXPECT_EQ(spec.rewrite(longer), (at("trailing characters", extra + 1)));

        // The shortest array that reads, and one value less.
        std::size_t shortest = spec.keys.size();
        while (shortest > 0 && spec.keys[shortest - 1].may_end_array) --shortest;
        std::string expected = "{";
        for (std::size_t i = 0; i < spec.keys.size(); ++i) {
            // Keys inside the shortest array keep their values. The others take their written
            // defaults, and "" drops the key.
            const std::string& v = i < shortest ? spec.keys[i].value : spec.keys[i].written_when_absent;
            if (v.empty()) continue;
            expected += (expected.size() > 1 ? "," : "") + ("\"" + spec.keys[i].key + "\":" + v);
        }
        expected += "}";
        EXPECT_EQ(spec.rewrite(array_of(shortest)), expected);
        if (shortest > 0) {
            const std::string shorter = array_of(shortest - 1);
            // One value fewer is refused at the closing bracket, column shorter.size(), with the
            // length the spec declares.
            EXPECT_EQ(spec.rewrite(shorter),
                      (at("invalid length " + std::to_string(shortest - 1) + ", expected " +
                                             length_text(spec),
                                         shorter.size())));
        }
    }
}

TEST(RecordTables, RecordOfTheWrongKindNamesTheStruct) {
    for (const Spec& spec : specs()) {
        SCOPED_TRACE(spec.name);
        // null is reported at its last byte (column 4) and "x" at its closing quote (column 3).
        EXPECT_EQ(spec.rewrite("null"), (at("invalid type: null, expected struct " + spec.name, 4)));
        EXPECT_EQ(spec.rewrite(R"("x")"),
                  (at("invalid type: string \"x\", expected struct " + spec.name, 3)));
    }
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// Strings such as placement and readCategory pass through unchecked, and repeated map keys keep
// the later value.
TEST(RecordTables, ValuesKeptAsReadAndLaterDuplicatesInMaps) {
    struct Case {
        std::string what;
        std::function<std::string(std::string_view)> rewrite;
        std::string text;
        std::string expected;
    };
    // The head leaves out copies and placement, which each case appends. The expected text puts
    // them back in writer order.
    const std::string photo_head =
        R"({"id":"p","sourcePath":"s","fileName":"f","suggestions":[],"subjects":[],"importedAt":"t",)";
    // Only used in expected texts: the remaining Photo keys written with their defaults, and null
    // for the absent optional floats.
    const std::string photo_tail =
        R"(,"importedAt":"t","capturedAt":"","holdReason":"","crops":[],"sharpness":null,"meanLuma":null,)"
        R"("highlightClip":null})";
    // The whole-number f32 values are written back with ".0" appended.
    const std::string event_rest =
        R"("blurry":false,"dark":false,"blown":false,"blurryMax":80,"darkMax":28,"highlightLuma":245,)"
        R"("blownMin":0.55,"numberRead":false,"burstSize":1,"nearDuplicate":false,"dupMin":0.97)";
    // Error columns mark the last byte of the bad value. For example, 1.5 fills bytes 20 to 22
    // after {"suggestionCount":. A bad value is reported before any missing field. When two fields
    // are missing, the first in key order is named, at the closing brace, here byte 232.
    const std::vector<Case> cases{
        {"copies repeat a folder", rewriter<Photo>(),
         photo_head + R"("placement":"unsorted","copies":{"Unsorted":"a.jpg","Unsorted":"b.jpg"}})",
         R"({"id":"p","sourcePath":"s","fileName":"f","copies":{"Unsorted":"b.jpg"},"placement":"unsorted",)"
         R"("suggestions":[],"subjects":[])" +
             photo_tail},
        {"unknown placement kept", rewriter<Photo>(), photo_head + R"("placement":"Filed?","copies":{}})",
         R"({"id":"p","sourcePath":"s","fileName":"f","copies":{},"placement":"Filed?",)"
         R"("suggestions":[],"subjects":[])" +
             photo_tail},
        {"gallery number repeated", rewriter<Gallery>(),
         R"({"numbers":{"12":[{"embedding":[1]}],"7":[],"12":[]}})", R"({"numbers":{"12":[],"7":[]}})"},
        {"f32 from an integer", rewriter<Suggestion>(), R"({"score":1,"number":"7"})", R"({"number":"7","score":1.0})"},
        {"f32 beyond its range reads as infinity", rewriter<Suggestion>(), R"({"number":"7","score":1e39})",
         R"({"number":"7","score":null})"},
        {"unknown readCategory kept", rewriter<RecognitionEvent>(),
         R"({"appVersion":"v","occurredAt":"t","suggestionCount":0,"readCategory":"unknown","outcome":"x",)" +
             event_rest + "}",
         R"({"appVersion":"v","occurredAt":"t","sharpness":null,"meanLuma":null,"highlightClip":null,)"
         R"("blurry":false,"dark":false,"blown":false,"blurryMax":80.0,"darkMax":28.0,"highlightLuma":245.0,)"
         R"("blownMin":0.55,"suggestionCount":0,"topScore":null,"secondScore":null,"numberRead":false,)"
         R"("readCategory":"unknown","outcome":"x","burstSize":1,"nearDuplicate":false,"dupMin":0.97})"},
        {"suggestionCount 1.5", rewriter<RecognitionEvent>(), R"({"suggestionCount":1.5})",
         "error: invalid type: floating point `1.5`, expected u32 at line 1 column 22"},
        {"burstSize too large", rewriter<RecognitionEvent>(), R"({"burstSize":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
        {"burstSize negative", rewriter<RecognitionEvent>(), R"({"burstSize":-1})",
         "error: invalid value: integer `-1`, expected u32 at line 1 column 15"},
        {"largest u32", rewriter<RecognitionEvent>(),
         R"({"appVersion":"v","occurredAt":"t","suggestionCount":4294967295,"readCategory":"r","outcome":"o",)" +
             event_rest + "}",
         "(read)"},
        {"both outcome and appVersion missing", rewriter<RecognitionEvent>(),
         R"({"occurredAt":"t","suggestionCount":0,"readCategory":"r",)" + event_rest + "}",
         "error: missing field `appVersion` at line 1 column 232"},
        {"subject number given as a number", rewriter<Subject>(), R"({"embedding":[],"number":12})",
         "error: invalid type: integer `12`, expected a string at line 1 column 27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = c.rewrite(c.text);
        // "(read)" is a sentinel that only requires the rewrite not to begin with the error
        // prefix.
        if (c.expected == "(read)") {
            EXPECT_EQ(result.rfind("error: ", 0), std::string::npos) << result;
        } else {
            EXPECT_EQ(result, c.expected);
        }
    }
}

}  // namespace
}  // namespace corvanta
