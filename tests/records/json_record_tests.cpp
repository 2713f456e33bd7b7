// The record framework: required, defaulted and optional keys, duplicate
// and missing fields, wrong-type and out-of-range messages, the array form,
// unknown keys, maps, and the pretty and compact writers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace corvanta {

// Both members are required, since the field list below gives them no presence.
struct ProbeItem {
    std::string number;
    float score = 0.0f;
};

// One field of every kind the framework knows.
struct Probe {
    std::string name;
    bool flag = true;
    std::optional<float> measure;
    std::uint32_t count = 7;
    float score = 0.5f;
    std::vector<float> vector;
    std::map<std::string, std::string> copies;
    std::vector<ProbeItem> items;
    std::optional<std::vector<float>> face;
    std::optional<std::string> crop;
};

// Each specialization gives the name used in messages such as "expected struct ProbeItem" and the
// fields in declared order; that order is the array form's element order and the writers' key
// order.
template <>
struct JsonRecord<ProbeItem> {
    static constexpr std::string_view name = "ProbeItem";
    static constexpr std::array fields{
        json_field<&ProbeItem::number>("number"),
        json_field<&ProbeItem::score>("score"),
    };
};

template <>
struct JsonRecord<Probe> {
    static constexpr std::string_view name = "Probe";
    // Fields with no presence are required; defaulted ones keep the member's initial value when
    // their key is missing. Members of std::optional type take null as empty. omit_key leaves
    // crop's key out on write when it is empty, while an empty measure or face is written as null.
    static constexpr std::array fields{
        json_field<&Probe::name>("name"),
        json_field<&Probe::flag>("flag", JsonPresence::defaulted),
        json_field<&Probe::measure>("measure", JsonPresence::optional),
        json_field<&Probe::count>("count", JsonPresence::defaulted),
        json_field<&Probe::score>("score", JsonPresence::defaulted),
        json_field<&Probe::vector>("vector", JsonPresence::defaulted),
        json_field<&Probe::copies>("copies", JsonPresence::defaulted),
        json_field<&Probe::items>("items", JsonPresence::defaulted),
        json_field<&Probe::face>("face", JsonPresence::defaulted),
        json_field<&Probe::crop>("crop", JsonPresence::defaulted, JsonAbsent::omit_key),
    };
};

// A record whose defaulted keys start non-empty.
struct Seeded {
    // Non-empty starting values show whether a read replaces a container or adds to it.
    std::vector<std::string> folders{"Unsorted"};
    std::map<std::string, std::uint32_t> counts{{"a", 1}};
};

template <>
struct JsonRecord<Seeded> {
    static constexpr std::string_view name = "Seeded";
    static constexpr std::array fields{
        json_field<&Seeded::folders>("folders", JsonPresence::defaulted),
        json_field<&Seeded::counts>("counts", JsonPresence::defaulted),
    };
};

namespace {

// {"folders":["7"]} gives ["7"], not ["Unsorted","7"], and the map holds only "b"; an empty object
// keeps both starting values.
TEST(JsonRecords, ValuesReadReplaceNonEmptyDefaults) {
    auto seeded = parse_json<Seeded>(R"({"folders":["7"],"counts":{"b":2}})");
    ASSERT_TRUE(seeded) << seeded.error();
    EXPECT_EQ(to_compact_json(*seeded), R"({"folders":["7"],"counts":{"b":2}})");
    seeded = parse_json<Seeded>("{}");
    ASSERT_TRUE(seeded) << seeded.error();
    EXPECT_EQ(to_compact_json(*seeded), R"({"folders":["Unsorted"],"counts":{"a":1}})");
}

// Gives an empty text when the record parsed, so accepted cases expect "".
std::string probe_error(const std::string& text) {
    auto probe = parse_json<Probe>(text);
    return probe ? std::string() : probe.error();
}

// An empty error marks text that must be accepted.
struct Case {
    std::string text;
    std::string error;
};

TEST(JsonRecords, MissingDuplicateAndWrongTypedKeysFailWithTheirPositions) {
    // For "{\"name\":12}" the type error is at column 10, the last digit of 12. In the u32 cases
    // an integer out of range is an "invalid value", while floats, including -0 and 2^64, are an
    // "invalid type" and are shown as the f64 writer spells them, so 1e2 appears as 100.0.
    const std::vector<Case> cases = {
        {"null", "invalid type: null, expected struct Probe at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
        {"12", "invalid type: integer `12`, expected struct Probe at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        // Missing: found after the closing brace; the first in declared order.
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\"flag\":true,\n \"count\":1 }", "missing field `name` at line 2 column 12"},
        // Duplicate: after the key and the white space after it, before the colon.
        {"{\"name\":\"a\",\"name\":\"b\"}", "duplicate field `name` at line 1 column 18"},
        {"{\"name\":\"a\",\"name\"  \n  :\"b\"}", "duplicate field `name` at line 2 column 2"},
        {"{\"name\":\"a\",\"count\":1,\"count\":2}", "duplicate field `count` at line 1 column 29"},
        // Null is a value of its own: only optional members take it.
        {"{\"name\":null}", "invalid type: null, expected a string at line 1 column 12"},
        {"{\"name\":\"a\",\"flag\":null}", "invalid type: null, expected a boolean at line 1 column 23"},
        {"{\"name\":\"a\",\"score\":null}", "invalid type: null, expected f32 at line 1 column 24"},
        {"{\"name\":\"a\",\"vector\":null}", "invalid type: null, expected a sequence at line 1 column 25"},
        {"{\"name\":\"a\",\"copies\":null}", "invalid type: null, expected a map at line 1 column 25"},
        {"{\"name\":\"a\",\"items\":[null]}", "invalid type: null, expected struct ProbeItem at line 1 column 25"},
        // Other wrong kinds, described as found.
        {"{\"name\":12}", "invalid type: integer `12`, expected a string at line 1 column 10"},
        {"{\"name\":-3}", "invalid type: integer `-3`, expected a string at line 1 column 10"},
        {"{\"name\":1.5}", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
        {"{\"name\":true}", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {"{\"name\":[1]}", "invalid type: sequence, expected a string at line 1 column 8"},
        {"{\"name\":{}}", "invalid type: map, expected a string at line 1 column 8"},
        {"{\"name\":\"a\",\"flag\":\"true\"}", "invalid type: string \"true\", expected a boolean at line 1 column 25"},
        {"{\"name\":\"a\",\"flag\":\"q\\\"\\\\\\n\\u0001\"}",
         "invalid type: string \"q\\\"\\\\\\n\\u{1}\", expected a boolean at line 1 column 34"},
        {"{\"name\":\"a\",\"vector\":[1,\"2\"]}", "invalid type: string \"2\", expected f32 at line 1 column 27"},
        {"{\"name\":\"a\",\"copies\":{\"a\":1}}", "invalid type: integer `1`, expected a string at line 1 column 27"},
        {"{\"name\":\"a\",\"copies\":[]}", "invalid type: sequence, expected a map at line 1 column 21"},
        {"{\"name\":\"a\",\"items\":[{\"number\":\"1\"}]}", "missing field `score` at line 1 column 35"},
        // u32: range and kind.
        {"{\"name\":\"a\",\"count\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {"{\"name\":\"a\",\"count\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {"{\"name\":\"a\",\"count\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
        {"{\"name\":\"a\",\"count\":1e2}", "invalid type: floating point `100.0`, expected u32 at line 1 column 23"},
        {"{\"name\":\"a\",\"count\":-0}", "invalid type: floating point `-0.0`, expected u32 at line 1 column 22"},
        {"{\"name\":\"a\",\"count\":18446744073709551616}",
         "invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 40"},
        {"{\"name\":\"a\",\"count\":-9223372036854775808}",
         "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 40"},
        {"{\"name\":\"a\",\"count\":\"7\"}", "invalid type: string \"7\", expected u32 at line 1 column 23"},
        // A syntax error inside the offending value wins over the type error.
        {"{\"name\":nul}", "expected ident at line 1 column 12"},
        {"{\"name\":\"a\",\"count\":01}", "invalid number at line 1 column 22"},
        // Unknown keys: their values are checked for form only.
        {"{\"name\":\"a\",\"other\":[1,{\"b\":[tru]}]}", "expected ident at line 1 column 33"},
        {"{\"name\":\"a\",\"other\":[1,]}", "trailing comma at line 1 column 24"},
        {"{\"name\":\"a\",\"other\":{\"b\":1,}}", "trailing comma at line 1 column 28"},
        {"{\"name\":\"a\",\"other\":[1 2]}", "expected `,` or `]` at line 1 column 24"},
        {"{\"name\":\"a\",\"other\":\"\\q\"}", "invalid escape at line 1 column 23"},
        {"{\"name\":\"a\",\"other\":[", "EOF while parsing a list at line 1 column 21"},
        // Accepted.
        {"{\"name\":\"a\"}", ""},
        {"{\"name\":\"a\",\"count\":4294967295,\"other\":1e400}", ""},
        {"  {\"n\\u0061me\" : \"a\" }  \n\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_error(c.text), c.error) << c.text;
    }
}

// Missing defaulted members keep their initial values (flag true, count 7, score 0.5), and null
// makes each std::optional member empty, crop included.
TEST(JsonRecords, MissingKeysTakeDefaultsAndNullOptionalsAreAbsent) {
    auto probe = parse_json<Probe>(R"({"name":"a","measure":null,"face":null,"crop":null})");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->name, "a");
    EXPECT_TRUE(probe->flag);
    EXPECT_EQ(probe->count, 7u);
    EXPECT_EQ(probe->score, 0.5f);
    EXPECT_FALSE(probe->measure);
    EXPECT_FALSE(probe->face);
    EXPECT_FALSE(probe->crop);

    // An integer text is accepted for a float, an empty list makes face present rather than empty,
    // and count 0 replaces the default 7.
    probe = parse_json<Probe>(R"({"name":"b","measure":2,"score":1,"face":[],"crop":"c","count":0})");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->measure, 2.0f);
    EXPECT_EQ(probe->score, 1.0f);
    ASSERT_TRUE(probe->face);
    EXPECT_TRUE(probe->face->empty());
    EXPECT_EQ(probe->crop, "c");
    EXPECT_EQ(probe->count, 0u);
}

TEST(JsonRecords, UnknownKeysAreSkippedAtAnyDepthAndDroppedOnWrite) {
    // A million nested lists under an unknown key must be skipped without a depth error or running
    // out of stack; the unknown keys are not kept, so the writer cannot bring them back.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    auto probe = parse_json<Probe>("{\"zeta\":" + deep + ",\"name\":\"a\",\"more\":{\"x\":[null,true,-1.5e3,\"s\"]}}");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->name, "a");
    auto text = to_compact_json(*probe);
    EXPECT_EQ(text.find("zeta"), std::string::npos);
    EXPECT_EQ(text.find("more"), std::string::npos);
    // Also deep objects, and deep values inside a record's unknown key within a list.
    std::string objects;
    // 200000 nested objects under "x", a key ProbeItem does not know, inside a record inside a
    // list: the same skipping applies there.
    for (int i = 0; i < 200'000; ++i) objects += "{\"k\":";
    objects += "0" + std::string(200'000, '}');
    auto items = parse_json<std::vector<ProbeItem>>("[{\"number\":\"1\",\"score\":1,\"x\":" + objects + "}]");
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(items->size(), 1u);
}

// Unlike record fields, a repeated map key is not an error and the later value wins. std::map
// orders keys by bytes, so "12" comes before "7" and digits before "Unsorted".
TEST(JsonRecords, MapsKeepTheLaterOfRepeatedKeysAndWriteInByteOrder) {
    auto probe = parse_json<Probe>(R"({"name":"a","copies":{"Unsorted":"x","7":"a","12":"b","7":"c"}})");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->copies.at("7"), "c");
    EXPECT_EQ(to_compact_json(probe->copies), R"({"12":"b","7":"c","Unsorted":"x"})");
}

// The array form gives values in declared order in place of keys; Probe has 10 fields. Here three
// elements are enough while two are not. A shortfall is reported at the closing bracket with the
// count read, while an eleventh element is "trailing characters" at its own column.
TEST(JsonRecords, ArrayFormReadsValuesInDeclaredOrder) {
    const std::vector<Case> cases = {
        // Too short: "invalid length" after the closing bracket; the number
        // is the count of elements read.
        {"[]", "invalid length 0, expected struct Probe with 10 elements at line 1 column 2"},
        {"[\"a\", false ]", "invalid length 2, expected struct Probe with 10 elements at line 1 column 13"},
        // Too long: "trailing characters" at the first extra element.
        {"[\"a\",true,null,1,1,[],{},[],null,null,5]",
         "trailing characters at line 1 column 39"},
        {"[\"a\",true,null,1,1,[],{},[],null,null,]", "trailing comma at line 1 column 39"},
        {"[\"a\",true,null,1,1,[],{},[],null,null", "EOF while parsing a list at line 1 column 37"},
        {"[\"a\",true,null,1,1,[],{},[],null,null x]", "trailing characters at line 1 column 39"},
        {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
        {"[\"a\",true,null]", ""},
        {"[\"a\",true,2,3,4,[5],{\"k\":\"v\"},[[\"1\",2]],[6],\"c\"]", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_error(c.text), c.error) << c.text;
    }
    // Nested records take the array form too: [["1",2]] becomes an item with number "1" and score
    // 2. Written back, the record is in keyed form, and integers read into floats gain ".0".
    auto probe = parse_json<Probe>("[\"a\",false,2,3,4,[5],{\"k\":\"v\"},[[\"1\",2]],[6],\"c\"]");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(to_compact_json(*probe),
              R"({"name":"a","flag":false,"measure":2.0,"count":3,"score":4.0,"vector":[5.0],)"
              R"("copies":{"k":"v"},"items":[{"number":"1","score":2.0}],"face":[6.0],"crop":"c"})");
    // Both of ProbeItem's fields are required, so one element fails; the column is that of the
    // closing bracket.
    auto item = parse_json<ProbeItem>("[\"1\"]");
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), "invalid length 1, expected struct ProbeItem with 2 elements at line 1 column 5");
}

// Pretty form: two spaces per level, "key": value, and each member and element on a line of its
// own. The empty face list stays "[]", the empty measure is null, and crop, empty under omit_key,
// is left out. copies come in byte order, "12" before "7", and 0.55f and 0.91f use their shortest
// f32 digits.
TEST(JsonRecords, PrettyLayoutPutsEveryMemberAndElementOnItsOwnLine) {
    Probe probe;
    probe.name = "a";
    probe.vector = {80.0f, 0.55f};
    probe.copies = {{"7", "b.jpg"}, {"12", "a.jpg"}};
    probe.items = {{"12", 0.91f}};
    probe.face = std::vector<float>{};
    auto text = to_pretty_json(probe);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              "{\n"
              "  \"name\": \"a\",\n"
              "  \"flag\": true,\n"
              "  \"measure\": null,\n"
              "  \"count\": 7,\n"
              "  \"score\": 0.5,\n"
              "  \"vector\": [\n"
              "    80.0,\n"
              "    0.55\n"
              "  ],\n"
              "  \"copies\": {\n"
              "    \"12\": \"a.jpg\",\n"
              "    \"7\": \"b.jpg\"\n"
              "  },\n"
              "  \"items\": [\n"
              "    {\n"
              "      \"number\": \"12\",\n"
              "      \"score\": 0.91\n"
              "    }\n"
              "  ],\n"
              "  \"face\": []\n"
              "}");
    // Written back it reads as the same record.
    auto again = parse_json<Probe>(*text);
    // Reading the pretty text back must give the same record, compared through its compact form.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(to_compact_json(*again), to_compact_json(probe));
    // The compact form has the same members in the same order, with no white space.
    EXPECT_EQ(to_compact_json(probe),
              R"({"name":"a","flag":true,"measure":null,"count":7,"score":0.5,"vector":[80.0,0.55],)"
              R"("copies":{"12":"a.jpg","7":"b.jpg"},"items":[{"number":"12","score":0.91}],"face":[]})");
}

// Empty containers are bare brackets even in the pretty form, with no line break inside; a
// one-element list still puts its record on lines of its own, indented per level.
TEST(JsonRecords, EmptyListsAndMapsAreBracketsInBothForms) {
    const std::vector<ProbeItem> none;
    EXPECT_EQ(to_pretty_json(none).value(), "[]");
    EXPECT_EQ(to_compact_json(none), "[]");
    EXPECT_EQ(to_pretty_json(std::map<std::string, std::string>{}).value(), "{}");
    EXPECT_EQ(to_compact_json(std::map<std::string, std::string>{}), "{}");
    const std::vector<ProbeItem> one{{"7", 80.0f}};
    EXPECT_EQ(to_pretty_json(one).value(), "[\n  {\n    \"number\": \"7\",\n    \"score\": 80.0\n  }\n]");
}

// to_pretty_json gives a result that may hold an error, while to_compact_json gives text directly;
// the checks below rely on that difference for non-finite floats.
TEST(JsonRecords, StoredFormsRefuseNonFiniteFloatsThatWouldNotReadBack) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Probe probe;
    probe.name = "a";

    // Optional floats become null (read back as absent) in both forms.
    probe.measure = nan;
    EXPECT_TRUE(to_pretty_json(probe));
    EXPECT_NE(to_compact_json(probe).find("\"measure\":null"), std::string::npos);

    // A required float: refused when stored, null in a reply.
    probe.score = inf;
    auto text = to_pretty_json(probe);
    ASSERT_FALSE(text);
    // The message names the key of the field that holds the value.
    EXPECT_EQ(text.error(), "The value of `score` is not a finite number and cannot be stored.");
    EXPECT_NE(to_compact_json(probe).find("\"score\":null"), std::string::npos);

    // Inside a list, an optional list and a nested record alike.
    probe.score = 1.0f;
    // One non-finite element is enough for the whole list to be refused, and the message names the
    // list's key.
    probe.vector = {1.0f, -inf};
    EXPECT_EQ(to_pretty_json(probe).error(), "The value of `vector` is not a finite number and cannot be stored.");
    probe.vector.clear();
    probe.face = std::vector<float>{nan};
    EXPECT_EQ(to_pretty_json(probe).error(), "The value of `face` is not a finite number and cannot be stored.");
    probe.face.reset();
    probe.items = {{"1", nan}};
    // Inside a nested record the message names the inner key, score, not the outer items.
    EXPECT_EQ(to_pretty_json(probe).error(), "The value of `score` is not a finite number and cannot be stored.");
    EXPECT_EQ(to_compact_json(probe.items), R"([{"number":"1","score":null}])");

    // An f32 beyond its range reads as infinity, which is then refused.
    auto big = parse_json<Probe>(R"({"name":"a","score":1e39})");
    ASSERT_TRUE(big) << big.error();
    EXPECT_TRUE(std::isinf(big->score));
    EXPECT_FALSE(to_pretty_json(*big));
}

TEST(JsonRecords, TextsAreEscapedByTheStoredRules) {
    // The text mixes characters with short escapes, other control bytes, characters that need no
    // escape and a valid two-byte UTF-8 sequence.
    const std::string text = std::string("q\"b\\t\tc\x01 /\x1b\x7f\xC3\xA9\n\r\b\f", 18);
    EXPECT_EQ(to_compact_json(text), "\"q\\\"b\\\\t\\tc\\u0001 /\\u001b\x7f\xC3\xA9\\n\\r\\b\\f\"");
    auto back = parse_json<std::string>(to_compact_json(text));
    ASSERT_TRUE(back) << back.error();
    // Reading the written text gives back the same bytes.
    EXPECT_EQ(*back, text);
    // Keys follow the same rule.
    std::map<std::string, std::string> map{{"a\"b", "\\"}};
    EXPECT_EQ(to_compact_json(map), R"({"a\"b":"\\"})");
    // Invalid UTF-8 never reaches the text: each bad sequence is U+FFFD.
    EXPECT_EQ(to_compact_json(std::string("a\xFF" "b\xE2\x82")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

// Conversion from the document model reports errors without a position. Members are examined in
// key byte order, not declared order, so "count" is checked before "name" is found missing. A
// repeated key leaves the later value (score 2.0) without error, unknown keys are ignored, and an
// array longer than the field list is reported by its length instead of as trailing characters.
TEST(JsonRecords, DocumentModelConversionExaminesMembersInByteOrder) {
    auto convert = [](const char* text) -> std::string {
        auto value = parse_json_value(text);
        if (!value) return "parse: " + value.error();
        auto probe = from_json_value<Probe>(*value);
        return probe ? to_compact_json(*probe) : probe.error();
    };
    // "count" sorts before "name": its error wins over the missing name.
    EXPECT_EQ(convert(R"({"count":"x"})"), "invalid type: string \"x\", expected u32");
    EXPECT_EQ(convert(R"({"flag":true})"), "missing field `name`");
    EXPECT_EQ(convert(R"({"name":"a","score":1,"score":2,"zz":[]})"),
              R"({"name":"a","flag":true,"measure":null,"count":7,"score":2.0,"vector":[],"copies":{},"items":[],"face":null})");
    EXPECT_EQ(convert(R"({"name":"a","count":-2})"), "invalid value: integer `-2`, expected u32");
    EXPECT_EQ(convert(R"({"name":"a","count":5000000000})"), "invalid value: integer `5000000000`, expected u32");
    EXPECT_EQ(convert(R"({"name":"a","score":null})"), "invalid type: null, expected f32");
    EXPECT_EQ(convert(R"({"name":"a","items":{}})"), "invalid type: map, expected a sequence");
    EXPECT_EQ(convert(R"({"name":"a","items":[1]})"), "invalid type: integer `1`, expected struct ProbeItem");
    EXPECT_EQ(convert("[]"), "invalid length 0, expected struct Probe with 10 elements");
    EXPECT_EQ(convert(R"(["a",true,null,1,1,[],{},[],null,null,5])"),
              "invalid length 11, expected fewer elements in array");
    EXPECT_EQ(convert("\"a\""), "invalid type: string \"a\", expected struct Probe");
    EXPECT_EQ(convert("1.5"), "invalid type: floating point `1.5`, expected struct Probe");
}

// to_json_value builds the document model: keys come out in byte order, f32 members are held as
// f64 and so written with the double's digits (0.55f as 0.550000011920929), the NaN measure
// becomes null, and the empty face is null.
TEST(JsonRecords, DocumentModelFormHasKeysInByteOrderAndWideFloats) {
    Probe probe;
    probe.name = "a";
    probe.score = 0.55f;
    probe.measure = std::numeric_limits<float>::quiet_NaN();
    probe.items = {{"1", 0.97f}};
    EXPECT_EQ(to_compact_json(to_json_value(probe)),
              R"({"copies":{},"count":7,"face":null,"flag":true,"items":[{"number":"1","score":0.9700000286102295}],)"
              R"("measure":null,"name":"a","score":0.550000011920929,"vector":[]})");
}

}  // namespace
}  // namespace corvanta
