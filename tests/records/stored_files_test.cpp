// Byte-exact stored files (golden files under tests/records/golden/), the
// edge cases of the file parses, and both upload values.
#include "records/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace corvanta {
namespace {

// Finds the golden folder in three steps: under CORVANTA_SOURCE_DIR when that is set, else the
// nearest tests/records/golden found walking up from the working folder, else that path relative
// to the working folder.
std::filesystem::path golden_dir() {
    if (const char* source = std::getenv("CORVANTA_SOURCE_DIR")) {
        return std::filesystem::path(source) / "tests" / "records" / "golden";
    }
    // Run by hand: look upwards from the working folder.
    for (std::filesystem::path dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
        const std::filesystem::path candidate = dir / "tests" / "records" / "golden";
        if (std::filesystem::is_directory(candidate)) return candidate;
        // At the root parent_path() returns the same path, so without this check the walk would
        // revisit the root forever, as the path never turns empty.
        if (dir == dir.parent_path()) break;
    }
    // Nothing found: golden() then reports each file as missing through its own check.
    return "tests/records/golden";
}

std::string golden(const std::string& name) {
    // Binary mode reads the bytes as stored, so no line-ending translation can hide a difference
    // from the writer's output.
    std::ifstream in(golden_dir() / name, std::ios::binary);
    // EXPECT rather than ASSERT: a missing file marks the test failed yet still returns an empty
    // string, which then fails the comparison too.
    EXPECT_TRUE(in.good()) << "missing golden file " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Unwraps to_pretty_json for the comparisons: a writer error fails the test with its message and
// yields an empty string.
template <class T>
std::string pretty(const T& value) {
    std::expected<std::string, std::string> text = to_pretty_json(value);
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
}

const std::string kMinimalPhoto =
    R"({"id":"a","sourcePath":"b","fileName":"c","copies":{},"placement":"unsorted","suggestions":[],)"
    R"("subjects":[],"importedAt":"t"})";

// A crash report whose text needs escapes: quotes and a tab in the message, a newline in the
// stack, an empty note, and milliseconds in the time.
CrashReport golden_crash_report() {
    CrashReport report;
    report.app_version = "0.2.3";
    report.os = "linux";
    report.arch = "x86_64";
    report.message = "index out of range: \"len\" is 3\tbut the index is 7";
    report.stack = "   0: corvanta::run\n   1: main";
    report.breadcrumbs = {"list_events", "open_event", "start_sort"};
    report.machine_id = "4f1c2d9e8b7a6c5d4e3f2a1b0c9d8e7f";
    report.note = "";
    report.occurred_at = "2026-03-01T10:15:42.500+00:00";
    return report;
}

// Each stored-file test makes the same round trip: writing matches the stored bytes, the stored
// bytes parse, and writing that parse gives the same bytes again.
TEST(StoredFiles, NewEventCatalog) {
    Catalog catalog;
    catalog.folders = {"Unsorted"};
    EXPECT_EQ(pretty(catalog), golden("catalog-new.json"));
    const auto read = parse_catalog(golden("catalog-new.json"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->folders, std::vector<std::string>{"Unsorted"});
    EXPECT_EQ(pretty(*read), golden("catalog-new.json"));
}

TEST(StoredFiles, CatalogWithOnePhotoIsWrittenInCanonicalOrder) {
    // Copies read as "Unsorted", "12", "7"; measures missing; unknown keys
    // at every level; one subject with a crop and one without.
    const std::string input = R"({"version":3,"photos":[{"id":"0b7e4a52-2f6d-4c1a-9d3e-5a8b7c6d1e2f",
        "sourcePath":"/media/card/DCIM/IMG_0001.JPG","fileName":"IMG_0001.JPG",
        "copies":{"Unsorted":"IMG_0001.JPG","12":"IMG_0001.JPG","7":"IMG_0001 (2).JPG"},
        "placement":"auto","suggestions":[{"number":"12","score":0.91,"why":"read"},{"number":"7","score":80}],
        "subjects":[{"box":[1,2,3,4],"embedding":[0.25,-1.5,1e-7],"number":"012","numberConfidence":0.9,
                     "area":1200,"numberCrop":"/9j/4AAQSkZJRg=="},
                    {"embedding":[],"faceEmbedding":[1,-0.0],"number":null,"area":0.5}],
        "importedAt":"2026-03-01T10:00:00.123+00:00","capturedAt":"2026:03:01 09:59:58",
        "holdReason":"Close call \"12\" or \"7\".","crops":[{"number":"12","confidence":0.55}],
        "sharpness":null,"later":{"deep":[[[[]]]]}}],
        "folders":["Unsorted","12","7"],"roster":["7","12"],"recent":["7","12"],
        "watchPath":"C:\\Cards\\Incoming","undoIds":["0b7e4a52-2f6d-4c1a-9d3e-5a8b7c6d1e2f"],
        "retiredSources":["/media/card/DCIM/IMG_0000.JPG"]}
    )";
    // The input is compact, spread over lines, with unknown keys and an integer score of 80; the
    // parse accepts it and the pretty writer gives the canonical bytes.
    const auto read = parse_catalog(input);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(pretty(*read), golden("catalog-one-photo.json"));

    // Parsing the canonical text and writing it again must change nothing, so the stored form is a
    // fixed point of parse then write.
    const auto again = parse_catalog(golden("catalog-one-photo.json"));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(pretty(*again), golden("catalog-one-photo.json"));
    const Photo& photo = again->photos.at(0);
    // Measures that were null or missing in the input stay absent after the written text is read
    // back.
    EXPECT_FALSE(photo.sharpness || photo.mean_luma || photo.highlight_clip);
    EXPECT_EQ(photo.subjects.at(0).number_crop, "/9j/4AAQSkZJRg==");
    EXPECT_FALSE(photo.subjects.at(1).number_crop.has_value());
    // -0.0 compares equal to 0.0, so only signbit shows that the negative zero in the face
    // embedding survived the write and the read.
    EXPECT_TRUE(std::signbit(photo.subjects.at(1).face_embedding->at(1)));
}

TEST(StoredFiles, GalleryKeysAreWrittenInByteOrder) {
    // The map keys arrive as "Ø", "7", "12"; in byte order they become "12", "7", "Ø", since '1'
    // sorts before '7' and Ø's UTF-8 lead byte is above any ASCII byte. The top-level "kind" and
    // the sample's "extra" are unknown keys the parse accepts.
    const std::string input = R"({"numbers":{"Ø":[],"7":[{"embedding":[1],"faceEmbedding":[0.125,3.4028235e38]}],
        "12":[{"embedding":[0.5,-0.25]},{"embedding":[],"faceEmbedding":[],"extra":1}]},"kind":"looks"})";
    const auto read = parse_gallery(input);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(pretty(*read), golden("gallery-sorted.json"));
    const auto again = parse_gallery(golden("gallery-sorted.json"));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(pretty(*again), golden("gallery-sorted.json"));
}

TEST(StoredFiles, EmptyGalleryIsThreeLines) {
    // An empty object reads as a gallery with no numbers; the pretty writer still writes the
    // numbers key, indents by two spaces and ends without a newline.
    const auto read = parse_gallery("{}");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(pretty(*read), "{\n  \"numbers\": {}\n}");
}

TEST(StoredFiles, EventsIndex) {
    // Two events that test escaping: quotes in a name, a backslash path, times with and without
    // fractional seconds, and the fifth field true in one and false in the other.
    const std::vector<EventRecord> events{
        {"3f2b8c1e-9a4d-4e7f-8b6a-1c2d3e4f5a6b", "Spring \"Gala\" 2026", "/home/ana/Events/Spring Gala 2026",
         "2026-03-01T09:00:00.120+00:00", true},
        {"9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a", "Regionals", "C:\\Events\\Regionals", "2026-03-02T18:30:05+00:00",
         false},
    };
    // The event list goes through event_list_to_pretty_json, checked against the stored bytes both
    // before and after a parse.
    EXPECT_EQ(event_list_to_pretty_json(events), golden("events.json"));
    const auto read = parse_event_list(golden("events.json"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(event_list_to_pretty_json(*read), golden("events.json"));
}

TEST(StoredFiles, PendingCrashReport) {
    EXPECT_EQ(pretty(golden_crash_report()), golden("crash-pending.json"));
    const auto read = parse_crash_report(golden("crash-pending.json"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(pretty(*read), golden("crash-pending.json"));
    // Comparing breadcrumbs directly checks that the list keeps its order, beyond the byte match
    // of the whole file.
    EXPECT_EQ(read->breadcrumbs, golden_crash_report().breadcrumbs);
}

TEST(StoredFiles, TelemetryQueue) {
    // The second record lacks the five optional floats and carries a key
    // that no record knows.
    const std::string input = R"([
      {"appVersion":"0.2.3","occurredAt":"2026-03-01T10:20:00.250+00:00","sharpness":61.5,"meanLuma":27.25,
       "highlightClip":0.6,"blurry":true,"dark":true,"blown":true,"blurryMax":80,"darkMax":28.0,
       "highlightLuma":245,"blownMin":0.55,"suggestionCount":2,"topScore":0.91,"secondScore":0.4,
       "numberRead":true,"readCategory":"close_call","outcome":"filed_other","burstSize":4,
       "nearDuplicate":true,"dupMin":0.97},
      {"note":"x","appVersion":"0.2.3","occurredAt":"2026-03-01T10:21:00+00:00","blurry":false,"dark":false,
       "blown":false,"blurryMax":80.0,"darkMax":28.0,"highlightLuma":245.0,"blownMin":0.55,"suggestionCount":0,
       "topScore":null,"numberRead":false,"readCategory":"filed","outcome":"left_unsorted","burstSize":1,
       "nearDuplicate":false,"dupMin":0.97}
    ])";
    // Integer values such as 80 and 245 read into float fields, a null topScore reads as absent,
    // and the unknown note key is accepted.
    const auto read = parse_recognition_event_list(input);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(pretty(*read), golden("telemetry-queue.json"));
    const auto again = parse_recognition_event_list(golden("telemetry-queue.json"));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(pretty(*again), golden("telemetry-queue.json"));
}

TEST(StoredFiles, SharingSwitch) {
    // Only the true form has stored bytes; the false form is checked against its literal
    // two-space-indented text.
    EXPECT_EQ(pretty(Sharing{true}), golden("recognition.json"));
    EXPECT_EQ(pretty(Sharing{false}), "{\n  \"share\": false\n}");
    const auto read = parse_sharing(golden("recognition.json"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read->share);
}

// Every parse is wrapped to one signature returning expected<bool, string> so one table can drive
// them all; the unary + turns each captureless lambda into the plain function pointer that
// Case::parse holds.
TEST(StoredFiles, FileParsesRefuseDamagedFiles) {
    struct Case {
        std::string what;
        std::expected<bool, std::string> (*parse)(std::string_view);
        std::string text;
        std::string error;  // "" when the text reads
    };
    const auto catalog = +[](std::string_view t) -> std::expected<bool, std::string> {
        auto r = parse_catalog(t);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    const auto gallery = +[](std::string_view t) -> std::expected<bool, std::string> {
        auto r = parse_gallery(t);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    const auto sharing = +[](std::string_view t) -> std::expected<bool, std::string> {
        auto r = parse_sharing(t);
        if (!r) return std::unexpected(r.error());
        // This wrapper returns the switch it read rather than just true, though the loop only
        // checks whether the text read.
        return r->share;
    };
    const auto queue = +[](std::string_view t) -> std::expected<bool, std::string> {
        auto r = parse_recognition_event_list(t);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    const auto crash = +[](std::string_view t) -> std::expected<bool, std::string> {
        auto r = parse_crash_report(t);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    const std::vector<Case> cases{
        {"empty catalog", catalog, "", "EOF while parsing a value at line 1 column 0"},
        {"null catalog", catalog, "null", "invalid type: null, expected struct Catalog at line 1 column 4"},
        {"trailing x", catalog, "{}\nx", "trailing characters at line 2 column 1"},
        {"trailing line feeds", catalog, "{}\n\n", ""},
        {"array catalog", catalog, "[]", ""},
        {"folders null", catalog, R"({"folders":null})",
         "invalid type: null, expected a sequence at line 1 column 15"},
        {"watchPath null", catalog, R"({"watchPath":null})",
         "invalid type: null, expected a string at line 1 column 17"},
        {"two photos keys", catalog, R"({"photos":[],"photos":[]})", "duplicate field `photos` at line 1 column 21"},
        {"second photo lacks id", catalog,
         "{\"photos\":[\n" + kMinimalPhoto + ",\n" + kMinimalPhoto.substr(0, 1) + kMinimalPhoto.substr(10) + "]}",
         "missing field `id` at line 3 column " + std::to_string(kMinimalPhoto.size() - 9)},
        {"suggestion without score", catalog,
         R"({"photos":[{"id":"a","sourcePath":"b","fileName":"c","copies":{},"placement":"unsorted",)"
         R"("suggestions":[{"number":"7"}],"subjects":[],"importedAt":"t"}]})",
         "missing field `score` at line 1 column 117"},
        {"key spelled with an escape", catalog, R"({"watch\u0050ath":"x","watchPath":"y"})",
         "duplicate field `watchPath` at line 1 column 33"},
        {"eight values in the array form", catalog, R"([[],[],[],[],"",[],[],1])",
         "trailing characters at line 1 column 23"},
        {"gallery numbers null", gallery, R"({"numbers":null})",
         "invalid type: null, expected a map at line 1 column 15"},
        {"two numbers members", gallery, R"({"numbers":{},"numbers":{}})",
         "duplicate field `numbers` at line 1 column 23"},
        {"sample without embedding", gallery, R"({"numbers":{"7":[{"faceEmbedding":null}]}})",
         "missing field `embedding` at line 1 column 39"},
        {"embedding element null", gallery, R"({"numbers":{"7":[{"embedding":[1,null]}]}})",
         "invalid type: null, expected f32 at line 1 column 37"},
        {"sample array form empty", gallery, R"({"numbers":{"7":[[]]}})",
         "invalid length 0, expected struct Sample with 2 elements at line 1 column 19"},
        {"gallery array form", gallery, R"([{"7":[[[1.5]]]}])", ""},
        {"sharing on", sharing, R"({"share": true})", ""},
        {"sharing with extra key", sharing, R"({"share": true, "extra": 1})", ""},
        {"sharing empty", sharing, "{}", "missing field `share` at line 1 column 2"},
        {"sharing as text", sharing, R"({"share": "yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 15"},
        {"sharing array empty", sharing, "[]", "invalid length 0, expected struct Sharing with 1 element at line 1 column 2"},
        {"queue not an array", queue, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"queue empty", queue, "[]", ""},
        {"crash report as array", crash, "[]",
         "invalid length 0, expected struct CrashReport with 9 elements at line 1 column 2"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside this iteration.
        SCOPED_TRACE(c.what);
        const auto result = c.parse(c.text);
        if (c.error.empty()) {
            // The streamed message is built only when the check fails, so error() is read only
            // when the parse did fail.
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            // A text that reads where an error was expected compares as "(read)", so the failure
            // shows that instead of an error message.
            EXPECT_EQ(result.has_value() ? std::string("(read)") : result.error(), c.error);
        }
    }
}

// A required float that is not finite makes the writer return an error naming its key, here a
// suggestion's score.
TEST(StoredFiles, WritersRefuseNonFiniteValuesThatWouldNotReadBack) {
    Catalog catalog;
    Photo photo;
    photo.id = "p";
    photo.suggestions = {{"12", std::numeric_limits<float>::infinity()}};
    catalog.photos.push_back(photo);
    EXPECT_EQ(to_pretty_json(catalog),
              std::unexpected(std::string("The value of `score` is not a finite number and cannot be stored.")));

    // Optional measures are written as null and read back as absent.
    catalog.photos[0].suggestions.clear();
    catalog.photos[0].sharpness = std::nanf("");
    const auto text = to_pretty_json(catalog);
    ASSERT_TRUE(text.has_value());
    const auto read = parse_catalog(*text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->photos.at(0).sharpness.has_value());

    Gallery gallery;
    // An embedding holding -infinity makes the gallery writer fail as well; the face embedding is
    // left absent.
    gallery.numbers["7"].push_back(Sample{{1.0f, -std::numeric_limits<float>::infinity()}, std::nullopt});
    EXPECT_FALSE(to_pretty_json(gallery).has_value());

    RecognitionEvent event;
    // A NaN default fails the queue writer too, though the upload value below writes such a value
    // as null.
    event.dup_min = std::nanf("");
    EXPECT_FALSE(to_pretty_json(std::vector<RecognitionEvent>{event}).has_value());
}

TEST(UploadValues, CrashReportKeysInByteOrder) {
    // The upload value's keys come out sorted by bytes, appVersion, arch, breadcrumbs and so on,
    // unlike the reply below.
    EXPECT_EQ(to_compact_json(crash_report_to_value(golden_crash_report())),
              R"({"appVersion":"0.2.3","arch":"x86_64","breadcrumbs":["list_events","open_event","start_sort"],)"
              R"("machineId":"4f1c2d9e8b7a6c5d4e3f2a1b0c9d8e7f",)"
              R"("message":"index out of range: \"len\" is 3\tbut the index is 7","note":"",)"
              R"("occurredAt":"2026-03-01T10:15:42.500+00:00","os":"linux","stack":"   0: corvanta::run\n   1: main"})");
}

TEST(UploadValues, CrashReportReplyInDeclarationOrderOrNull) {
    // serialize_crash_report writes keys in the order golden_crash_report sets the fields, with
    // appVersion, os, arch first.
    EXPECT_EQ(serialize_crash_report(golden_crash_report()),
              R"({"appVersion":"0.2.3","os":"linux","arch":"x86_64",)"
              R"("message":"index out of range: \"len\" is 3\tbut the index is 7",)"
              R"("stack":"   0: corvanta::run\n   1: main","breadcrumbs":["list_events","open_event","start_sort"],)"
              R"("machineId":"4f1c2d9e8b7a6c5d4e3f2a1b0c9d8e7f","note":"","occurredAt":"2026-03-01T10:15:42.500+00:00"})");
    // An absent report becomes the literal null.
    EXPECT_EQ(to_compact_json(std::optional<CrashReport>{}), "null");
}

TEST(UploadValues, RecognitionEventWidensFloatsAndSortsKeys) {
    const auto queue = parse_recognition_event_list(golden("telemetry-queue.json"));
    ASSERT_TRUE(queue.has_value()) << queue.error();
    // Each float is widened to double before writing, so 0.55f shows its stored value at double
    // precision, 0.550000011920929, while values exact in binary, such as 27.25 and 61.5, print
    // short and integral ones keep .0.
    EXPECT_EQ(to_compact_json(recognition_event_to_value(queue->at(0))),
              R"({"appVersion":"0.2.3","blown":true,"blownMin":0.550000011920929,"blurry":true,"blurryMax":80.0,)"
              R"("burstSize":4,"dark":true,"darkMax":28.0,"dupMin":0.9700000286102295,)"
              R"("highlightClip":0.6000000238418579,"highlightLuma":245.0,"meanLuma":27.25,"nearDuplicate":true,)"
              R"("numberRead":true,"occurredAt":"2026-03-01T10:20:00.250+00:00","outcome":"filed_other",)"
              R"("readCategory":"close_call","secondScore":0.4000000059604645,"sharpness":61.5,)"
              R"("suggestionCount":2,"topScore":0.9100000262260437})");
    // The second record's missing optional floats come out as explicit nulls in the upload value.
    EXPECT_EQ(to_compact_json(recognition_event_to_value(queue->at(1))),
              R"({"appVersion":"0.2.3","blown":false,"blownMin":0.550000011920929,"blurry":false,"blurryMax":80.0,)"
              R"("burstSize":1,"dark":false,"darkMax":28.0,"dupMin":0.9700000286102295,)"
              R"("highlightClip":null,"highlightLuma":245.0,"meanLuma":null,"nearDuplicate":false,)"
              R"("numberRead":false,"occurredAt":"2026-03-01T10:21:00+00:00","outcome":"left_unsorted",)"
              R"("readCategory":"filed","secondScore":null,"sharpness":null,)"
              R"("suggestionCount":0,"topScore":null})");

    // Unlike the stored-file writer, the upload value turns non-finite floats into null instead of
    // failing, and 1e-7f widens to 1.0000000116860974e-7.
    RecognitionEvent odd = queue->at(0);
    odd.top_score = std::numeric_limits<float>::infinity();
    odd.blurry_max = std::nanf("");
    odd.sharpness = 1e-7f;
    const std::string body = to_compact_json(recognition_event_to_value(odd));
    EXPECT_NE(body.find(R"("topScore":null)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("blurryMax":null)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("sharpness":1.0000000116860974e-7)"), std::string::npos) << body;
}

}  // namespace
}  // namespace corvanta
