// The engine reply's subjects, converted from the document model.
#include "records/records.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Converts the `subjects` member of a reply text (an empty array when the
// reply has none, as the engine client hands it in).
std::string convert(const std::string& reply) {
    // Parse the whole reply text first; a reply that is not JSON returns "bad reply: " plus the
    // parser's message, which no table row expects, so a malformed reply in the table shows up as
    // a mismatch.
    const std::expected<JsonValue, std::string> value = parse_json_value(reply);
    if (!value) return "bad reply: " + value.error();
    // find gives a pointer that is null when the member is absent, and the absent case is then
    // converted as an empty array: {"ok":true} yields "[]", while an explicit "subjects":null is
    // an error.
    const JsonValue* subjects = value->find("subjects");
    // The conversion yields all subjects or one error; in the table, when the second of three
    // subjects fails, none of the three is returned.
    const std::expected<std::vector<Subject>, std::string> result =
        subjects_from_value(subjects ? *subjects : JsonValue::array());
    // Conversion errors carry the "error: " prefix so the table can tell them apart from parse and
    // storage failures.
    if (!result) return "error: " + result.error();
    // Written back through the catalog writer, which must accept it.
    Photo photo;
    // The subjects go into a Photo only to exercise the catalog writer; the text compared
    // afterwards is still the compact form of the converted subjects.
    photo.subjects = *result;
    const std::expected<std::string, std::string> stored = to_pretty_json(photo);
    // A writer refusal surfaces as "unstorable: "; the pretty text itself is thrown away.
    if (!stored) return "unstorable: " + stored.error();
    // The compact form writes keys as embedding, faceEmbedding, number, numberConfidence, area,
    // then numberCrop, which is left out when absent; whole numbers are written with ".0", as in 1
    // becoming 1.0.
    return to_compact_json(*result);
}

TEST(EngineSubjects, ConversionTable) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    // Replies cover the object form and the positional array form of a subject. Per the rows,
    // numbers outside the finite f32 range are refused, while 1e-50 reads back as 0.0.
    const std::vector<Case> cases{
        {R"({"ok":true})", "[]"},
        {R"({"subjects":[]})", "[]"},
        {R"({"subjects":null})", "error: invalid type: null, expected a sequence"},
        {R"({"subjects":{}})", "error: invalid type: map, expected a sequence"},
        {R"({"subjects":"none"})", "error: invalid type: string \"none\", expected a sequence"},
        {R"({"subjects":[5]})", "error: invalid type: integer `5`, expected struct Subject"},
        // Full subject; an unknown key (a bounding box) is dropped.
        {R"({"subjects":[{"box":[1,2,3,4],"embedding":[0.5,1],"faceEmbedding":[2],"number":"012",)"
         R"("numberConfidence":1,"area":3.5,"numberCrop":"/9j/"}]})",
         R"([{"embedding":[0.5,1.0],"faceEmbedding":[2.0],"number":"012","numberConfidence":1.0,"area":3.5,)"
         R"("numberCrop":"/9j/"}])"},
        // Defaults: no face, no number, zeros, no crop.
        {R"({"subjects":[{"embedding":[]}]})",
         R"([{"embedding":[],"faceEmbedding":null,"number":null,"numberConfidence":0.0,"area":0.0}])"},
        {R"({"subjects":[{"embedding":[],"faceEmbedding":null,"number":null,"numberCrop":null}]})",
         R"([{"embedding":[],"faceEmbedding":null,"number":null,"numberConfidence":0.0,"area":0.0}])"},
        // A repeated key keeps the later value.
        {R"({"subjects":[{"embedding":[],"area":1,"area":2}]})",
         R"([{"embedding":[],"faceEmbedding":null,"number":null,"numberConfidence":0.0,"area":2.0}])"},
        {R"({"subjects":[{"area":1}]})", "error: missing field `embedding`"},
        // `area` is examined before `embedding` (byte order of the keys).
        {R"({"subjects":[{"area":"big"}]})", "error: invalid type: string \"big\", expected f32"},
        {R"({"subjects":[{"embedding":[1,null]}]})", "error: invalid type: null, expected f32"},
        {R"({"subjects":[{"embedding":{}}]})", "error: invalid type: map, expected a sequence"},
        {R"({"subjects":[{"embedding":[],"number":12}]})", "error: invalid type: integer `12`, expected a string"},
        {R"({"subjects":[{"embedding":[],"numberConfidence":null}]})", "error: invalid type: null, expected f32"},
        // The second of three fails: nothing is returned.
        {R"({"subjects":[{"embedding":[]},{"embedding":true},{"embedding":[]}]})",
         "error: invalid type: boolean `true`, expected a sequence"},
        // Array form.
        {R"({"subjects":[[[1.5]]]})",
         R"([{"embedding":[1.5],"faceEmbedding":null,"number":null,"numberConfidence":0.0,"area":0.0}])"},
        {R"({"subjects":[[[],null,"7",0.5,2,"x"]]})",
         R"([{"embedding":[],"faceEmbedding":null,"number":"7","numberConfidence":0.5,"area":2.0,"numberCrop":"x"}])"},
        {R"({"subjects":[[]]})", "error: invalid length 0, expected struct Subject with 6 elements"},
        {R"({"subjects":[[[],null,null,0,0,null,1]]})", "error: invalid length 7, expected fewer elements in array"},
        // Numbers beyond the f32 range are refused, wherever they stand.
        {R"({"subjects":[{"embedding":[0.5,1e39]}]})",
         "error: invalid value: floating point `1e+39`, expected a finite f32"},
        {R"({"subjects":[{"embedding":[],"faceEmbedding":[-1e39]}]})",
         "error: invalid value: floating point `-1e+39`, expected a finite f32"},
        {R"({"subjects":[{"embedding":[],"numberConfidence":1e39}]})",
         "error: invalid value: floating point `1e+39`, expected a finite f32"},
        {R"({"subjects":[{"embedding":[],"area":1000000000000000000000000000000000000000}]})",
         "error: invalid value: floating point `1e+39`, expected a finite f32"},
        {R"({"subjects":[[[],null,null,3.5e38]]})",
         "error: invalid value: floating point `3.5e+38`, expected a finite f32"},
        // The largest f32 is still a number.
        {R"({"subjects":[{"embedding":[3.4028235e38],"area":1e-50}]})",
         R"([{"embedding":[3.4028235e+38],"faceEmbedding":null,"number":null,"numberConfidence":0.0,"area":0.0}])"},
        // The refusal follows the byte order too: `area` before `embedding`.
        {R"({"subjects":[{"embedding":[true],"area":1e39}]})",
         "error: invalid value: floating point `1e+39`, expected a finite f32"},
    };
    // The trace tags each failure with its reply text, since rows share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(convert(c.reply), c.expected);
    }
}

// Converting a single subject needs no enclosing sequence; a null value is refused with the
// "expected struct Subject" message rather than the sequence one.
TEST(EngineSubjects, SubjectFromValueOnItsOwn) {
    EXPECT_EQ(subject_from_value(JsonValue()), std::unexpected(std::string("invalid type: null, expected struct Subject")));
    JsonValue subject = JsonValue::object();
    // The integer 1 is accepted as an f32 embedding value and compares equal to 1.0f.
    subject.set("embedding", JsonValue(JsonValue::Array{JsonValue(0.25), JsonValue(1)}));
    subject.set("number", JsonValue("7"));
    const auto converted = subject_from_value(subject);
    ASSERT_TRUE(converted.has_value()) << converted.error();
    EXPECT_EQ(converted->embedding, (std::vector<float>{0.25f, 1.0f}));
    EXPECT_EQ(converted->number, "7");
}

// clone_photo must give a deep copy: changing the copy's map, its nested optional vector and its
// optional sharpness must leave the original as it was.
TEST(EngineSubjects, ClonedPhotoSharesNothing) {
    Photo original;
    original.id = "p";
    original.copies = {{"Unsorted", "a.jpg"}};
    // Positional aggregate; the second member is the face embedding that the copy later extends.
    original.subjects.push_back(Subject{{1.0f}, std::vector<float>{2.0f}, "7", 0.5f, 1.0f, std::nullopt});
    original.sharpness = 12.0f;
    Photo copy = clone_photo(original);
    // Adds a second key to the copy's map only; the original must keep its single entry.
    copy.copies["12"] = "a.jpg";
    copy.subjects[0].face_embedding->push_back(3.0f);
    copy.sharpness.reset();
    EXPECT_EQ(original.copies.size(), 1u);
    EXPECT_EQ(original.subjects[0].face_embedding->size(), 1u);
    EXPECT_EQ(original.sharpness, 12.0f);
    // A fresh clone serialises exactly like the original, so cloning drops no field.
    EXPECT_EQ(to_compact_json(clone_photo(original)), to_compact_json(original));
}

}  // namespace
}  // namespace corvanta
