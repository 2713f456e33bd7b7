// The document model: one value per key (the later one), members in byte
// order of their keys, the nesting budget, building and writing values.
#include <gtest/gtest.h>

#include <string>

#include "records/json.hpp"

namespace corvanta {
namespace {

// The repeated "b" keeps its later array value, so the object holds 4 members, not 5. Written
// keys, including those in nested objects, follow raw byte order: "B" comes before the lowercase
// keys and the two-byte key comes last. find returns nullptr both for an absent key and on a value
// that is not an object, such as an integer.
TEST(JsonValueModel, ObjectsKeepTheLaterValueAndSortKeysByBytes) {
    auto value = parse_json_value(R"({"b":1,"a":{"z":null,"Z":true},"b":[2,"x"],"\u00e9":0,"B":false})");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->size(), 4u);
    EXPECT_EQ(to_compact_json(*value), "{\"B\":false,\"a\":{\"Z\":true,\"z\":null},\"b\":[2,\"x\"],\"\xC3\xA9\":0}");
    ASSERT_NE(value->find("b"), nullptr);
    EXPECT_TRUE(value->find("b")->is_array());
    EXPECT_EQ(value->find("missing"), nullptr);
    EXPECT_EQ(value->find("a")->find("Z")->as_bool(), true);
    EXPECT_EQ(JsonValue(3).find("a"), nullptr);
}

// A second set on "cmd" replaces its value. The float 0.55f is written as its widened double
// digits, and infinity is written as null. The pretty form indents by two spaces, puts ": " after
// keys and keeps empty containers as {} and []. Both forms escape the backslash and quotes in the
// path.
TEST(JsonValueModel, BuildsAndWritesBothForms) {
    JsonValue request = JsonValue::object();
    request.set("path", JsonValue("C:\\a \"b\".jpg"));
    request.set("cmd", JsonValue("analyze"));
    request.set("cmd", JsonValue("ping"));
    // A default-constructed value accepts push and is written as an array.
    JsonValue list;
    list.push(JsonValue(1));
    list.push(JsonValue(-2));
    list.push(JsonValue(0.55f));
    list.push(JsonValue(2.5));
    list.push(JsonValue(std::numeric_limits<double>::infinity()));
    list.push(JsonValue::object());
    list.push(JsonValue::array());
    request.set("list", std::move(list));
    EXPECT_EQ(to_compact_json(request),
              R"({"cmd":"ping","list":[1,-2,0.550000011920929,2.5,null,{},[]],"path":"C:\\a \"b\".jpg"})");
    EXPECT_EQ(to_pretty_json(request).value(),
              "{\n  \"cmd\": \"ping\",\n  \"list\": [\n    1,\n    -2,\n    0.550000011920929,\n    2.5,\n"
              "    null,\n    {},\n    []\n  ],\n  \"path\": \"C:\\\\a \\\"b\\\".jpg\"\n}");
    auto back = parse_json_value(to_compact_json(request));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("path")->as_string(), "C:\\a \"b\".jpg");
    EXPECT_EQ(JsonValue(), JsonValue(nullptr));
    // An integer and a float of equal magnitude are unequal, so equality compares the kind as well
    // as the number.
    EXPECT_FALSE(JsonValue(1) == JsonValue(1.0));
}

TEST(JsonValueModel, DeepNestingFailsWithTheRecursionLimit) {
    std::string deep;
    // Each chunk is five bytes with its '{' at column 5i+1, so the 128th opening (i = 127) falls
    // at column 636.
    for (int i = 0; i < 100'000; ++i) deep += "{\"a\":";
    auto value = parse_json_value(deep);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "recursion limit exceeded at line 1 column 636");
    // The same budget inside a record field that holds a raw value.
    auto list = parse_json<std::vector<JsonValue>>(std::string(200, '['));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonValueModel, DescribesValuesForWrongTypeMessages) {
    EXPECT_EQ(describe_json_value(JsonValue()), "null");
    EXPECT_EQ(describe_json_value(JsonValue(false)), "boolean `false`");
    EXPECT_EQ(describe_json_value(JsonValue(-5)), "integer `-5`");
    EXPECT_EQ(describe_json_value(JsonValue(7u)), "integer `7`");
    EXPECT_EQ(describe_json_value(JsonValue(1.0)), "floating point `1.0`");
    EXPECT_EQ(describe_json_value(JsonValue(1e20)), "floating point `1e+20`");
    EXPECT_EQ(describe_json_value(JsonValue("a\"b\\c\n\x01")), "string \"a\\\"b\\\\c\\n\\u{1}\"");
    EXPECT_EQ(describe_json_value(JsonValue::array()), "sequence");
    EXPECT_EQ(describe_json_value(JsonValue::object()), "map");
}

}  // namespace
}  // namespace corvanta
