// Exact compact bytes of every reply record.
#include "records/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvanta {
namespace {

// Fills every PhotoView field with values that strain the writer: a backslash path, quotes and a
// tab in the name, a control byte in the hold reason, an empty capture time, 4294967295 as burst
// id, and an infinite score and a NaN confidence.
PhotoView sample_view() {
    PhotoView view;
    view.id = "8f14e45f-ceea-4a7b-9a3c-2f1b0d6e7a11";
    view.source_path = "C:\\Cards\\a.jpg";
    view.file_name = "a \"b\"\t.jpg";
    view.folders = {"Unsorted", "12"};
    view.placement = "auto";
    // An infinite score has no JSON number, so the expected output puts null in its place while
    // the suggestion's number stays.
    view.suggestions = {{"12", 0.91f}, {"7", std::numeric_limits<float>::infinity()}};
    view.imported_at = "2026-03-01T10:00:00+00:00";
    view.captured_at = "";
    view.hold_reason = "Close call\x01.";
    // 80.0f is expected as 80.0, with its decimal point kept, and the NaN confidence as null.
    view.crops = {{"12", 80.0f}, {"7", std::nanf("")}};
    view.burst_id = 4294967295u;
    view.burst_index = 1;
    view.burst_size = 2;
    view.near_duplicate = true;
    view.blurry = false;
    view.dark = true;
    view.blown = false;
    return view;
}

// An absent cover is written as an explicit "coverId":null rather than left out, and 4294967295 is
// written in full digits.
TEST(ReplyRecords, FolderSummaryWithAndWithoutCover) {
    EXPECT_EQ(to_compact_json(FolderSummary{"12", 3, "p1"}), R"({"name":"12","count":3,"coverId":"p1"})");
    EXPECT_EQ(to_compact_json(FolderSummary{"Unsorted", 0, std::nullopt}),
              R"({"name":"Unsorted","count":0,"coverId":null})");
    EXPECT_EQ(serialize_folder_summary(FolderSummary{"7", 4294967295u, std::nullopt}),
              R"({"name":"7","count":4294967295,"coverId":null})");
}

// The list writer gives [] for no summaries and otherwise joins the compact objects with a bare
// comma and no spaces.
TEST(ReplyRecords, FolderSummaryLists) {
    EXPECT_EQ(serialize_folder_summaries({}), "[]");
    EXPECT_EQ(serialize_folder_summaries({FolderSummary{"Unsorted", 2, "a"}, FolderSummary{"Rejected", 0, std::nullopt}}),
              R"([{"name":"Unsorted","count":2,"coverId":"a"},{"name":"Rejected","count":0,"coverId":null}])");
}

TEST(ReplyRecords, PhotoViewWritesEveryKeyWithEscapesAndNullForNonFiniteScores) {
    EXPECT_EQ(to_compact_json(sample_view()),
              R"({"id":"8f14e45f-ceea-4a7b-9a3c-2f1b0d6e7a11","sourcePath":"C:\\Cards\\a.jpg",)"
              R"("fileName":"a \"b\"\t.jpg","folders":["Unsorted","12"],"placement":"auto",)"
              R"("suggestions":[{"number":"12","score":0.91},{"number":"7","score":null}],)"
              R"("importedAt":"2026-03-01T10:00:00+00:00","capturedAt":"","holdReason":"Close call\u0001.",)"
              R"("crops":[{"number":"12","confidence":80.0},{"number":"7","confidence":null}],)"
              R"("burstId":4294967295,"burstIndex":1,"burstSize":2,)"
              R"("nearDuplicate":true,"blurry":false,"dark":true,"blown":false})");
}

// A default PhotoView still writes all seventeen keys with empty, zero or false values; no key is
// dropped for being empty.
TEST(ReplyRecords, EmptyPhotoViewAndLists) {
    EXPECT_EQ(to_compact_json(PhotoView{}),
              R"({"id":"","sourcePath":"","fileName":"","folders":[],"placement":"","suggestions":[],)"
              R"("importedAt":"","capturedAt":"","holdReason":"","crops":[],"burstId":0,"burstIndex":0,)"
              R"("burstSize":0,"nearDuplicate":false,"blurry":false,"dark":false,"blown":false})");
    EXPECT_EQ(serialize_photo_views({}), "[]");
    PhotoView a;
    a.id = "a";
    PhotoView b;
    b.id = "b";
    // The list form is checked against the single-record writer: each compact object between
    // brackets, joined by one comma.
    const std::string both = serialize_photo_views({a, b});
    EXPECT_EQ(both, "[" + to_compact_json(a) + "," + to_compact_json(b) + "]");
}

// An unset error is written as null and a set one as an escaped string; every other key is written
// in all three states.
TEST(ReplyRecords, SortProgressEmptyRunningAndFailed) {
    EXPECT_EQ(to_compact_json(SortProgress{}),
              R"({"running":false,"total":0,"done":0,"filed":0,"leftUnsorted":0,"message":"","error":null,"paused":false})");
    SortProgress running;
    running.running = true;
    running.total = 12;
    running.left_unsorted = 12;
    running.message = "Reading costume numbers.";
    EXPECT_EQ(to_compact_json(running),
              R"({"running":true,"total":12,"done":0,"filed":0,"leftUnsorted":12,)"
              R"("message":"Reading costume numbers.","error":null,"paused":false})");
    SortProgress failed;
    failed.total = 3;
    failed.done = 3;
    failed.filed = 1;
    failed.left_unsorted = 2;
    failed.error = "The \"catalog\" could not be written";
    failed.paused = true;
    EXPECT_EQ(to_compact_json(failed),
              R"({"running":false,"total":3,"done":3,"filed":1,"leftUnsorted":2,)"
              R"("message":"","error":"The \"catalog\" could not be written","paused":true})");
}

// FileOutcome's fifth member and ImportSummary's seventh are empty here and add no key, and
// ImportSummary's eighth list does not appear in the reply; the j delimiter lets the raw strings
// hold )".
TEST(ReplyRecords, FileOutcomeAndImportSummary) {
    EXPECT_EQ(file_outcome_to_json(FileOutcome{}), R"({"filed":0,"rematched":0,"similar":[],"message":""})");
    EXPECT_EQ(to_compact_json(FileOutcome{2, 1, {"a", "b"}, "Filed 2 photos into 12.", {}}),
              R"({"filed":2,"rematched":1,"similar":["a","b"],"message":"Filed 2 photos into 12."})");
    EXPECT_EQ(import_summary_to_json(ImportSummary{}),
              R"({"imported":0,"skipped":0,"removed":0,"completed":0,"missing":[],"notCompleted":[]})");
    EXPECT_EQ(to_compact_json(ImportSummary{5, 4294967295u, 2, 1, {"/media/CARD", "/a \"b\""},
                                            {"Could not replace /e/3/A.JPG (Permission denied)"}, {},
                                            {"a photo to learn again, not in the reply"}}),
              R"({"imported":5,"skipped":4294967295,"removed":2,"completed":1,"missing":["/media/CARD","/a \"b\""],)"
              R"j("notCompleted":["Could not replace /e/3/A.JPG (Permission denied)"]})j");
}

// What a command tells beside its outcome of the copies that stay where
// they lie: a key of its own, left out while there is nothing to tell; the
// count of a delete or an undo stays a bare number until then.
TEST(ReplyRecords, CopiesThatStayAreToldBesideTheOutcome) {
    // The parentheses in this text are why the expected strings below need the j raw-string
    // delimiter.
    const std::string told = "Could not remove /e/3/IMG_0.JPG (Operation not permitted (os error 1))";
    // A non-empty fifth member adds a "notRemoved" key after "message"; the previous test shows
    // the key absent while it is empty.
    FileOutcome filed{2, 0, {}, "Moved 2 photos to 44.", {told}};
    EXPECT_EQ(file_outcome_to_json(filed),
              R"j({"filed":2,"rematched":0,"similar":[],"message":"Moved 2 photos to 44.",)j"
              R"j("notRemoved":["Could not remove /e/3/IMG_0.JPG (Operation not permitted (os error 1))"]})j");
    ImportSummary imported;
    imported.imported = 1;
    // Each note is escaped like any string, and "notRemoved" follows "notCompleted".
    imported.not_removed = {told, "Could not remove /e/\"x\"/b"};
    EXPECT_EQ(import_summary_to_json(imported),
              R"j({"imported":1,"skipped":0,"removed":0,"completed":0,"missing":[],"notCompleted":[],)j"
              R"j("notRemoved":["Could not remove /e/3/IMG_0.JPG (Operation not permitted (os error 1))",)j"
              R"j("Could not remove /e/\"x\"/b"]})j");
    struct Case {
        CountOutcome outcome;
        const char* json;
    };
    // With no notes the count stays a bare JSON number, even at 4294967295; any note turns it into
    // an object with "count" and "notRemoved", even when the count is 0.
    const Case counts[] = {
        {{0, {}}, "0"},
        {{4294967295u, {}}, "4294967295"},
        {{2, {told}},
         R"j({"count":2,"notRemoved":["Could not remove /e/3/IMG_0.JPG (Operation not permitted (os error 1))"]})j"},
        {{0, {"a", "b"}}, R"({"count":0,"notRemoved":["a","b"]})"},
    };
    for (const Case& c : counts) EXPECT_EQ(count_outcome_to_json(c.outcome), c.json);
    struct RosterCase {
        RosterOutcome outcome;
        const char* json;
    };
    // The roster works the same way: a bare array until there is a note, then an object whose
    // "roster" may be an empty array.
    const RosterCase rosters[] = {
        {{{}, {}}, "[]"},
        {{{"17", "42"}, {}}, R"(["17","42"])"},
        {{{"17"}, {told}},
         R"j({"roster":["17"],"notRemoved":["Could not remove /e/3/IMG_0.JPG (Operation not permitted (os error 1))"]})j"},
        {{{}, {"a"}}, R"({"roster":[],"notRemoved":["a"]})"},
    };
    for (const RosterCase& c : rosters) EXPECT_EQ(roster_outcome_to_json(c.outcome), c.json);
}

// Fields left unset are still written, as false, 0 or empty, and the name's backslash and quotes
// are escaped.
TEST(ReplyRecords, EventSummaryAndItsList) {
    EventSummary summary;
    summary.id = "3f2b8c1e-9a4d-4e7f-8b6a-1c2d3e4f5a6b";
    summary.name = "Gala \\ \"A\"";
    summary.root = "/e/Gala";
    summary.created_at = "2026-03-01T09:00:00+00:00";
    summary.photo_count = 4294967295u;
    summary.unsorted_count = 2;
    summary.roster = {"7", "12"};
    const std::string one =
        R"({"id":"3f2b8c1e-9a4d-4e7f-8b6a-1c2d3e4f5a6b","name":"Gala \\ \"A\"","root":"/e/Gala",)"
        R"("createdAt":"2026-03-01T09:00:00+00:00","privacyAccepted":false,"photoCount":4294967295,)"
        R"("unsortedCount":2,"autoCount":0,"manualCount":0,"folderCount":0,"rosterFiled":0,)"
        R"("lastImportedAt":"","roster":["7","12"],"recent":[],"watchPath":"","folderMissing":false})";
    EXPECT_EQ(event_summary_to_json(summary), one);
    // The list form repeats the single-record text between brackets, so two copies of one summary
    // give that text twice.
    EXPECT_EQ(serialize_event_summaries({summary, summary}), "[" + one + "," + one + "]");
    EXPECT_EQ(serialize_event_summaries({}), "[]");
    summary.folder_missing = true;
    // "folderMissing" is the last key, so setting it changes only the tail: the old text with
    // "false}" swapped for "true}".
    EXPECT_EQ(event_summary_to_json(summary), one.substr(0, one.size() - std::string("false}").size()) + "true}");
}

}  // namespace
}  // namespace corvanta
