// Event records: the events index and event file, the event summary replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/event.hpp"

namespace corvanta {
namespace {

// Shared record whose name holds quotes and a backslash, so every writer's escaping is checked;
// its privacy flag is false.
EventRecord sample_record() {
    return EventRecord{"0b7e4a52-2f6d-4c1a-9d3e-5a8b7c6d1e2f", "Spring \"Gala\" \\ 2026",
                       "/home/ann/Events/Spring Gala 2026", "2026-03-01T10:00:00.123+00:00", false};
}

// The index is written with two-space indentation, records one level deep, and keys in the order
// id, name, root, createdAt, privacyAccepted.
TEST(EventRecords, EventsIndexIsPrettyWithRecordsAtTheFirstLevel) {
    EventRecord second = sample_record();
    second.id = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    second.name = "Finals";
    second.privacy_accepted = true;
    const std::string text = event_list_to_pretty_json({sample_record(), second});
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"id\": \"0b7e4a52-2f6d-4c1a-9d3e-5a8b7c6d1e2f\",\n"
              "    \"name\": \"Spring \\\"Gala\\\" \\\\ 2026\",\n"
              "    \"root\": \"/home/ann/Events/Spring Gala 2026\",\n"
              "    \"createdAt\": \"2026-03-01T10:00:00.123+00:00\",\n"
              "    \"privacyAccepted\": false\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b\",\n"
              "    \"name\": \"Finals\",\n"
              "    \"root\": \"/home/ann/Events/Spring Gala 2026\",\n"
              "    \"createdAt\": \"2026-03-01T10:00:00.123+00:00\",\n"
              "    \"privacyAccepted\": true\n"
              "  }\n"
              "]");
    // The generic pretty writer over a vector must give the same text; value() throws if it
    // returned an error.
    EXPECT_EQ(to_pretty_json(std::vector<EventRecord>{sample_record(), second}).value(), text);
    // An empty list prints as "[]" with no newline inside.
    EXPECT_EQ(event_list_to_pretty_json({}), "[]");
    // Round trip: parsing decodes the escapes, and writing the parsed list again reproduces the
    // text byte for byte.
    auto back = parse_event_list(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].name, "Spring \"Gala\" \\ 2026");
    EXPECT_TRUE((*back)[1].privacy_accepted);
    EXPECT_EQ(event_list_to_pretty_json(*back), text);
}

// A single event file holds the same object as the index, only at indentation level zero.
TEST(EventRecords, EventFileIsOneRecordAtLevelZero) {
    EXPECT_EQ(event_record_to_pretty_json(sample_record()),
              "{\n"
              "  \"id\": \"0b7e4a52-2f6d-4c1a-9d3e-5a8b7c6d1e2f\",\n"
              "  \"name\": \"Spring \\\"Gala\\\" \\\\ 2026\",\n"
              "  \"root\": \"/home/ann/Events/Spring Gala 2026\",\n"
              "  \"createdAt\": \"2026-03-01T10:00:00.123+00:00\",\n"
              "  \"privacyAccepted\": false\n"
              "}");
}

// Any damage fails the whole parse, not just the bad record; the message is the reader's, followed
// by line and column.
TEST(EventRecords, DamagedIndexFailsWholeWithTheReaderMessage) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A valid compact record of 71 characters. Columns count from 1: after the leading "[", the
    // "3" following the comma sits at column 74 and the "x" after "] " sits at 75.
    const std::string ok_record =
        R"({"id":"i","name":"n","root":"r","createdAt":"c","privacyAccepted":true})";
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {R"([{"id":"i","name":"n","root":"r","createdAt":"c"}])",
         "missing field `privacyAccepted` at line 1 column 49"},
        {R"([{"root":"r","createdAt":"c","privacyAccepted":true}])", "missing field `id` at line 1 column 52"},
        {R"([{"id":"i","id":"j"}])", "duplicate field `id` at line 1 column 15"},
        {R"([{"id":"i","name":"n","root":"r","createdAt":"c","privacyAccepted":"true"}])",
         "invalid type: string \"true\", expected a boolean at line 1 column 73"},
        {R"([{"id":null}])", "invalid type: null, expected a string at line 1 column 11"},
        {R"([["i","n","r","c"]])", "invalid length 4, expected struct EventRecord with 5 elements at line 1 column 18"},
        {R"([["i","n","r","c",true,1]])", "trailing characters at line 1 column 24"},
        {"[" + ok_record + ",3]", "invalid type: integer `3`, expected struct EventRecord at line 1 column 74"},
        {"[" + ok_record + "] x", "trailing characters at line 1 column 75"},
        {"[" + ok_record + ",]", "trailing comma at line 1 column 74"},
    };
    // Every case must fail; the assertion stops at an unexpected success because error() would not
    // be valid there.
    for (const auto& c : cases) {
        auto events = parse_event_list(c.text);
        ASSERT_FALSE(events) << c.text;
        EXPECT_EQ(events.error(), c.error) << c.text;
    }
}

// Unknown keys, even with nested values, are skipped, and a five-element array reads positionally
// in field order.
TEST(EventRecords, UnknownKeysAreDroppedAndArrayFormReads) {
    auto events = parse_event_list(
        R"([{"extra":{"deep":[[1]]},"id":"i","name":"n","root":"r","createdAt":"c","privacyAccepted":false,"x":null},)"
        R"(["i2","n2","r2","c2",true]])");
    ASSERT_TRUE(events) << events.error();
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[1].root, "r2");
    // The compact output drops the unknown keys and writes both records as objects, whatever form
    // they were read from.
    EXPECT_EQ(to_compact_json(*events),
              R"([{"id":"i","name":"n","root":"r","createdAt":"c","privacyAccepted":false},)"
              R"({"id":"i2","name":"n2","root":"r2","createdAt":"c2","privacyAccepted":true}])");
    // Whitespace around and inside an empty array is accepted and yields no records.
    auto empty = parse_event_list(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A summary reply is compact and writes every key even at its default: zero counts, empty strings,
// empty arrays and false.
TEST(EventRecords, SummaryRepliesAreCompactWithEveryKeyInOrder) {
    EventSummary summary;
    summary.id = "i";
    summary.name = "a\"b";
    summary.root = "/r";
    summary.created_at = "2026-03-01T10:00:00+00:00";
    EXPECT_EQ(serialize_event_summary(summary),
              R"({"id":"i","name":"a\"b","root":"/r","createdAt":"2026-03-01T10:00:00+00:00",)"
              R"("privacyAccepted":false,"photoCount":0,"unsortedCount":0,"autoCount":0,"manualCount":0,)"
              R"("folderCount":0,"rosterFiled":0,"lastImportedAt":"","roster":[],"recent":[],"watchPath":"",)"
              R"("folderMissing":false})");
    // Both summary entry points must give the same text.
    EXPECT_EQ(event_summary_to_json(summary), serialize_event_summary(summary));
    // The largest 32-bit unsigned value must come out as its full decimal digits.
    summary.photo_count = 4294967295u;
    summary.roster = {"7", "12"};
    summary.recent = {"12"};
    // The backslash must come out escaped as "\\" in the reply.
    summary.watch_path = "C:\\Watch";
    summary.privacy_accepted = true;
    // The list form is the single summaries joined by commas inside brackets, with no spaces.
    EXPECT_EQ(serialize_event_summaries({summary, summary}),
              "[" + serialize_event_summary(summary) + "," + serialize_event_summary(summary) + "]");
    EXPECT_NE(serialize_event_summary(summary).find(R"("photoCount":4294967295)"), std::string::npos);
    EXPECT_NE(serialize_event_summary(summary).find(R"("roster":["7","12"],"recent":["12"],"watchPath":"C:\\Watch",)"),
              std::string::npos);
    // An empty summary list is "[]".
    EXPECT_EQ(serialize_event_summaries({}), "[]");
}

}  // namespace
}  // namespace corvanta
