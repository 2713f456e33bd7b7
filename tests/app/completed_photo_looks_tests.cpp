// A photo imported while its file was still being written, and filed by
// hand, taught its number the look of the part that was there. Once an
// import or a watch poll brings it up to its whole file, that look is
// dropped: the whole picture is read and teaches the number again, as the
// filing did, without holding up the import's reply.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/calls_in_flight.hpp"
#include "app/dispatch.hpp"
#include "app/engine_variables.hpp"
#include "app/headless_client.hpp"
#include "engine/fake_engine.hpp"
#include "library/store.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Answer;
using test::json_quote;

// The engine reads the first picture of the photo (its unfinished part) as
// one look of 12, and every later one (its whole file) as another.
const std::vector<float> kPartLook = {1, 0, 0};
const std::vector<float> kWholeLook = {0, 1, 0};

std::string subject_of_12(const std::vector<float>& look) {
  return R"({"ok":true,"subjects":[{"embedding":[)" + std::to_string(look[0]) + "," + std::to_string(look[1]) + "," +
         std::to_string(look[2]) + R"(],"number":"12","numberConfidence":0.9,"area":0.2}]})";
}

// The compact JSON of one member of an answer's object; empty without it.
std::string member(const Answer& answer, const char* key) {
  const auto parsed = parse_json_value(answer.payload);
  const JsonValue* value = parsed && parsed->is_object() ? parsed->find(key) : nullptr;
  return value != nullptr ? to_compact_json(*value) : std::string();
}

// Stops the runtime, letting its running work finish, before the rest of a
// test's program goes.
struct StopAtEnd {
  CommandRuntime& runtime;
  ~StopAtEnd() { runtime.stop(); }
};

// The commands of a program with one event whose card holds the first half
// of a photo, imported.
class UnfinishedPhoto {
 public:
  UnfinishedPhoto() {
    engine.set_scenario(R"({"request_log":)" + json_quote(requests.string()) + R"(,"paths":{"IMG_0.jpg":{"once":)" +
                        json_quote(engine.path("read-once").string()) + R"(,"reply":)" + subject_of_12(kPartLook) +
                        R"(}},"default":{"reply":)" + subject_of_12(kWholeLook) + "}}");
    fs::create_directories(card);
    fs::create_directories(engine.dir() / "shoots");
    whole = test::sample_jpeg(0, 640, 480);
    write_part(whole.size() / 2);
    const Answer created =
        calls.call("create_event", R"({"name":"Gala","parent":)" + json_quote((engine.dir() / "shoots").string()) + "}");
    EXPECT_TRUE(created.ok) << created.payload;
    if (!created.ok) return;
    const auto summary = parse_json_value(created.payload);
    id = summary->find("id")->as_string();
    event_root = summary->find("root")->as_string();
    ev = R"({"eventId":")" + id + R"(")";
    const Answer imported = calls.call("import_photos", ev + R"(,"paths":[)" + json_quote(card.string()) + "]}");
    EXPECT_TRUE(imported.ok) << imported.payload;
    const auto listed = parse_json_value(calls.call("list_photos", ev + R"(,"folder":"Unsorted"})").payload);
    if (listed && listed->is_array() && listed->as_array().size() == 1) {
      photo = listed->as_array().front().find("id")->as_string();
    }
  }

  void write_part(std::size_t size) {
    test::write_file(card / "IMG_0.jpg", std::string(whole.begin(), whole.begin() + static_cast<long>(size)));
  }

  // The rest of the file arrives; an import, or the watch on the card
  // folder, brings the photo up to it. The reply that completed it.
  Answer complete(bool by_watch) {
    write_part(whole.size());
    if (!by_watch) return calls.call("import_photos", ev + R"(,"paths":[)" + json_quote(card.string()) + "]}");
    const Answer watched = calls.call("set_watch", ev + R"(,"path":)" + json_quote(card.string()) + "}");
    EXPECT_TRUE(watched.ok) << watched.payload;
    // The watch takes a changed file once it has looked the same at two polls.
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const Answer polled = calls.call("poll_watch", ev + "}");
      if (!polled.ok || member(polled, "completed") != "0") return polled;
      if (std::chrono::steady_clock::now() > end) return polled;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits until the engine lane has run everything posted before this call.
  bool engine_lane_done() {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    runtime.post_engine(
        [&] {
          const std::lock_guard lock(mutex);
          reached = true;
          changed.notify_all();
        },
        [] {});
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 120s, [&] { return reached; });
  }

  Gallery looks() {
    const LibraryGuard guard = lock_library(data_root);
    auto gallery = read_gallery(guard, event_root);
    EXPECT_TRUE(gallery) << gallery.error();
    return gallery.value_or(Gallery{});
  }

  test::FakeEngine engine;
  test::EngineVariables variables{engine};
  const fs::path requests = engine.path("requests");
  const fs::path card = engine.dir() / "card";
  const fs::path data_root = engine.dir() / "root";
  std::vector<std::uint8_t> whole;
  AppState state;
  CommandRuntime runtime{4};
  CommandContext context{state, runtime, [root = data_root] { return root; }, [] {}};
  test::CallsInFlight calls{context};
  const StopAtEnd stop{runtime};
  std::string id;
  fs::path event_root;
  std::string ev;
  std::string photo;
};

// Filed by hand into 12, the photo taught 12 the look of its part; once
// completed, by an import or by the watch, it teaches 12 the look of its
// whole picture instead. Filed by hand into "Rejected", it teaches nothing
// and the engine does not read it again.
TEST(CompletedPhotoLooks, APhotoFiledByHandIsLearnedAgainFromItsWholeFile) {
  if (!fs::exists(test::fake_worker_program())) GTEST_SKIP() << "fake worker not built";
  struct Case {
    const char* name;
    const char* folder;
    bool by_watch;
    std::vector<std::vector<float>> looks_of_12;  // once completed
  };
  const std::vector<Case> cases = {
      {"filed into 12, completed by an import", "12", false, {kWholeLook}},
      {"filed into 12, completed by the watch", "12", true, {kWholeLook}},
      {"rejected, completed by an import", "Rejected", false, {}},
      {"rejected, completed by the watch", "Rejected", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnfinishedPhoto t;
    ASSERT_FALSE(t.photo.empty());
    const Answer filed =
        t.calls.call("file_photos", t.ev + R"(,"photoIds":[")" + t.photo + R"("],"folder":")" + c.folder + R"("})", 120s);
    ASSERT_TRUE(filed.ok) << filed.payload;
    const bool into_12 = std::string(c.folder) == "12";
    if (into_12) {
      const Gallery learned = t.looks();
      ASSERT_EQ(learned.numbers.count("12"), 1u);
      ASSERT_EQ(learned.numbers.at("12").size(), 1u);
      EXPECT_EQ(learned.numbers.at("12").front().embedding, kPartLook);
    }
    const std::size_t requests_before = test::read_file(t.requests).size();

    const Answer completed = t.complete(c.by_watch);
    ASSERT_TRUE(completed.ok) << completed.payload;
    ASSERT_EQ(member(completed, "completed"), "1") << completed.payload;
    ASSERT_TRUE(t.engine_lane_done());

    const Gallery learned = t.looks();
    std::vector<std::vector<float>> looks_of_12;
    if (auto it = learned.numbers.find("12"); it != learned.numbers.end()) {
      for (const Sample& sample : it->second) looks_of_12.push_back(sample.embedding);
    }
    EXPECT_EQ(looks_of_12, c.looks_of_12);
    if (!into_12) {
      EXPECT_EQ(test::read_file(t.requests).size(), requests_before) << "the engine read the photo";
    }
    // The photo is where it was filed, and carries the report on its whole
    // picture (none when it was not read).
    const LibraryGuard guard = lock_library(t.data_root);
    const auto catalog = read_catalog(guard, t.event_root);
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->photos.size(), 1u);
    const Photo& photo = catalog->photos.front();
    EXPECT_TRUE(photo.copies.contains(c.folder));
    if (into_12) {
      std::vector<std::vector<float>> read;
      for (const Subject& subject : photo.subjects) read.push_back(subject.embedding);
      EXPECT_EQ(read, std::vector<std::vector<float>>{kWholeLook});
    } else {
      EXPECT_TRUE(photo.subjects.empty());
    }
  }
}

}  // namespace
}  // namespace corvanta
