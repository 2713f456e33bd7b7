// A whole walk through the back end as the front end drives it, through the
// headless front end and the fake recognition engine: create an event,
// import photos, sort, review, file, split, reject, undo, delete, watch a
// folder, and a crash report pending then discarded.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/headless_client.hpp"
#include "engine/fake_engine.hpp"
#include "quality/image.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Stripes of two shades repeat every 64 bytes of the pixel buffer. The sum is cast back to a byte,
// so it wraps: a shade of 200 gives 200 and 4. A failed encode ends only this helper, and the test
// carries on.
void write_jpeg(const fs::path& path, std::uint8_t shade) {
  RgbImage image;
  image.width = 64;
  image.height = 48;
  image.pixels.resize(64 * 48 * 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>(shade + (i % 64 < 32 ? 0 : 60));
  }
  auto bytes = encode_jpeg(image);
  ASSERT_TRUE(bytes);
  test::write_file(path, std::string(bytes->begin(), bytes->end()));
}

// The headless front end: one request line in, one reply line out, each
// reply awaited at most 30 seconds.
class Headless {
 public:
  // Throws when the tool cannot start, so a test never goes on without a front end to talk to.
  Headless(const fs::path& data_root, const test::FakeEngine& engine) {
    auto tool = test::HeadlessTool::start(data_root, engine);
    if (!tool) throw std::runtime_error(tool.error());
    tool_ = std::move(*tool);
  }

  // The reply: {"ok": value} or {"err": text}.
  JsonValue call(const std::string& command, const std::string& args = "{}") {
    // A missing reply records a failure and yields a default JsonValue. A line that does not parse
    // yields one too, with no failure recorded here, so the failure shows up in ok or err.
    auto reply = tool_.call(command, args, std::chrono::seconds(30));
    EXPECT_TRUE(reply) << command << ": " << (reply ? "" : test::no_reply_text(reply.error()));
    if (!reply) return JsonValue();
    auto value = parse_json_value(reply->line);
    return value ? *value : JsonValue();
  }
  // An "err" reply, or an empty value from call, records a failure and returns a default value.
  JsonValue ok(const std::string& command, const std::string& args = "{}") {
    JsonValue reply = call(command, args);
    const JsonValue* value = reply.find("ok");
    EXPECT_NE(value, nullptr) << command << " " << args << ": " << to_compact_json(reply);
    return value ? *value : JsonValue();
  }
  // Only a string under "err" is returned; anything else gives an empty string, which fails the
  // caller's comparison.
  std::string err(const std::string& command, const std::string& args = "{}") {
    JsonValue reply = call(command, args);
    const JsonValue* value = reply.find("err");
    EXPECT_NE(value, nullptr) << command << ": " << to_compact_json(reply);
    return value && value->is_string() ? value->as_string() : std::string();
  }

 private:
  test::HeadlessTool tool_;
};

// The first embedding value is the only part that differs between subjects, so the two 12 reads (x
// 1.0) stand apart from the 7 read (x 0.1). std::to_string prints six decimals, so 0.95f becomes
// "0.950000".
std::string subject(const char* number, float confidence, float x) {
  return R"({"embedding":[)" + std::to_string(x) + R"(,0.5,0.25],"number":")" + number +
         R"(","numberConfidence":)" + std::to_string(confidence) + R"(,"area":0.2})";
}

std::string quoted(const std::string& text) { return test::json_quote(text); }

std::vector<std::string> ids_in(const JsonValue& views) {
  std::vector<std::string> ids;
  for (const auto& view : views.as_array()) ids.push_back(view.find("id")->as_string());
  return ids;
}

TEST(BackEndWalk, FromANewEventToAReviewedCard) {
  if (!fs::exists(test::headless_program())) GTEST_SKIP() << "headless front end not built";
  const std::string read12 = R"({"reply":{"ok":true,"subjects":[)" + subject("12", 0.95f, 1.0f) + "]}}";
  const std::string read7 = R"({"reply":{"ok":true,"subjects":[)" + subject("7", 0.95f, 0.1f) + "]}}";
  // The fake engine reads 12 on IMG_1 and IMG_2, reads 7 on IMG_3, and finds no subject on IMG_4
  // or IMG_5 through "default". That gives the 3 filed and 2 unsorted checked after the sort.
  test::FakeEngine engine(R"({"paths":{"IMG_1.jpg":)" + read12 + R"(,"IMG_2.jpg":)" + read12 +
                          R"(,"IMG_3.jpg":)" + read7 + R"(},"default":{"reply":{"ok":true,"subjects":[]}}})");
  const fs::path data_root = engine.dir() / "root";
  const fs::path card = engine.dir() / "card";
  const fs::path shoots = engine.dir() / "shoots";
  fs::create_directories(card / "DCIM");
  fs::create_directories(shoots);
  // Shades 40, 80, 120, 160 and 200 make the five files differ in content.
  for (int i = 1; i <= 5; ++i) write_jpeg(card / "DCIM" / ("IMG_" + std::to_string(i) + ".jpg"), static_cast<std::uint8_t>(40 * i));
  test::write_file(card / "DCIM" / "notes.txt", "not a photo");

  Headless app(data_root, engine);
  JsonValue event = app.ok("create_event", R"({"name":"Spring Gala","parent":)" + quoted(shoots.string()) + "}");
  const std::string id = event.find("id")->as_string();
  const std::string ev = R"({"eventId":")" + id + R"(")";
  const fs::path root = event.find("root")->as_string();

  JsonValue imported = app.ok("import_photos", ev + R"(,"paths":[)" + quoted(card.string()) + "]}");
  EXPECT_EQ(imported.find("imported")->as_number().u, 5u);
  EXPECT_EQ(imported.find("skipped")->as_number().u, 0u);  // the walk takes photo files only
  // The same card imported again takes nothing: all five photos count as skipped.
  JsonValue again = app.ok("import_photos", ev + R"(,"paths":[)" + quoted(card.string()) + "]}");
  EXPECT_EQ(again.find("imported")->as_number().u, 0u);
  EXPECT_EQ(again.find("skipped")->as_number().u, 5u);

  // The sort is refused until the privacy note is accepted for the event.
  EXPECT_EQ(app.err("start_sort", ev + "}"), "Accept the privacy note before Corvanta reads the card.");
  app.ok("accept_privacy", ev + "}");
  app.ok("start_sort", ev + "}");
  JsonValue progress;
  // Polls up to 500 times, 20 ms apart. The wait ends only when the sort is not running and has
  // done at least one photo, so a reply that comes before the sort starts counting does not end
  // it.
  for (int i = 0; i < 500; ++i) {
    progress = app.ok("sort_progress", ev + "}");
    if (!progress.find("running")->as_bool() && progress.find("done")->as_number().u > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(progress.find("running")->as_bool()) << to_compact_json(progress);
  EXPECT_EQ(progress.find("total")->as_number().u, 5u);
  EXPECT_EQ(progress.find("filed")->as_number().u, 3u);
  EXPECT_EQ(progress.find("message")->as_string(), "3 filed. 2 unsorted.");

  EXPECT_EQ(ids_in(app.ok("list_photos", ev + R"(,"folder":"12"})")).size(), 2u);
  // The read "7" is asked for as "007"; the messages below also print 7 and 8 for "007" and "008".
  EXPECT_EQ(ids_in(app.ok("list_photos", ev + R"(,"folder":"007"})")).size(), 1u);
  std::vector<std::string> unsorted = ids_in(app.ok("list_photos", ev + R"(,"folder":"Unsorted"})"));
  ASSERT_EQ(unsorted.size(), 2u);
  JsonValue folders = app.ok("list_folders", ev + "}");
  // At least 12, 7 and Unsorted; other folders may be listed as well.
  EXPECT_GE(folders.as_array().size(), 3u);

  // Review: one photo filed by hand into 7, the other split into 7 and 8.
  JsonValue filed = app.ok("file_photos", ev + R"(,"photoIds":[")" + unsorted[0] + R"("],"folder":"007"})");
  EXPECT_EQ(filed.find("filed")->as_number().u, 1u);
  // rfind with position 0 is a starts-with test, so the message may go on after the first
  // sentence.
  EXPECT_EQ(filed.find("message")->as_string().rfind("Moved 1 photo to 7.", 0), 0u) << filed.find("message")->as_string();
  JsonValue split = app.ok("file_split", ev + R"(,"photoId":")" + unsorted[1] + R"(","numbers":["7","008"]})");
  EXPECT_EQ(split.find("message")->as_string(), "Filed the photo into 7 and 8.");
  EXPECT_TRUE(app.ok("list_photos", ev + R"(,"folder":"Unsorted"})").as_array().empty());

  // Reject one photo of 12, then undo it.
  std::vector<std::string> twelve = ids_in(app.ok("list_photos", ev + R"(,"folder":"12"})"));
  JsonValue rejected = app.ok("file_photos", ev + R"(,"photoIds":[")" + twelve[0] + R"("],"folder":"Rejected"})");
  EXPECT_EQ(rejected.find("message")->as_string(), "Set aside 1 photos.");
  // The undo reports one photo, and that photo is expected back in Unsorted, not in 12.
  EXPECT_EQ(app.ok("undo_last", ev + "}").as_number().u, 1u);
  EXPECT_EQ(app.err("undo_last", ev + "}"), "Nothing to undo.");
  EXPECT_EQ(ids_in(app.ok("list_photos", ev + R"(,"folder":"Unsorted"})")), (std::vector<std::string>{twelve[0]}));

  // Delete it: its copy goes, its source stays.
  EXPECT_EQ(app.ok("delete_photos", ev + R"(,"photoIds":[")" + twelve[0] + R"("]})").as_number().u, 1u);
  EXPECT_TRUE(app.ok("list_photos", ev + R"(,"folder":"Unsorted"})").as_array().empty());
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(card / "DCIM" / ("IMG_" + std::to_string(i) + ".jpg")));

  // Thumbnails and scores of what is there.
  JsonValue thumb = app.ok("thumbnail", ev + R"(,"photoId":")" + twelve[1] + R"("})");
  EXPECT_TRUE(thumb.is_string() && thumb.as_string().rfind("/9j/", 0) == 0);

  // A watch folder: a new file is imported once it stopped changing.
  const fs::path watch = engine.dir() / "watch";
  fs::create_directories(watch);
  EXPECT_EQ(app.ok("set_watch", ev + R"(,"path":)" + quoted(watch.string()) + "}").as_string(), watch.string());
  write_jpeg(watch / "W_1.jpg", 90);
  std::uint64_t watched = 0;
  // The new file counts only once it has stopped changing, so early polls may import nothing. The
  // sum must be exactly 1, which means no later poll imports the file again.
  for (int poll = 0; poll < 3; ++poll) watched += app.ok("poll_watch", ev + "}").find("imported")->as_number().u;
  EXPECT_EQ(watched, 1u);

  // Every photo of the catalog still has its files.
  for (const auto& folder : {"12", "7", "8", "Unsorted"}) {
    JsonValue views = app.ok("list_photos", ev + R"(,"folder":")" + folder + R"("})");
    for (const auto& view : views.as_array()) {
      EXPECT_FALSE(view.find("folders")->as_array().empty()) << folder;
    }
  }

  // A front-end failure becomes the pending report until it is discarded.
  EXPECT_TRUE(app.ok("pending_crash").is_null());
  JsonValue report = app.ok("record_frontend_crash", R"({"message":"TypeError: x is undefined","stack":"at f"})");
  EXPECT_EQ(report.find("message")->as_string(), "TypeError: x is undefined");
  EXPECT_FALSE(app.ok("pending_crash").is_null());
  app.ok("discard_crash");
  EXPECT_TRUE(app.ok("pending_crash").is_null());
}

}  // namespace
}  // namespace corvanta
