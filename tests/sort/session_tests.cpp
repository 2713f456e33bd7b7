#include "sort/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "crash/panic.hpp"
#include "crash/report.hpp"
#include "assign/confident.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "sort_fixture.hpp"

namespace corvanta::sort_test {
namespace {

using test::json_quote;

std::string scenario(const std::string& ping, const std::string& paths, const std::string& extra = "") {
  std::string out = "{";
  if (!ping.empty()) out += R"("ping":)" + ping + ",";
  if (!extra.empty()) out += extra + ",";
  return out + R"("paths":{)" + paths + "}}";
}

std::string path_reply(const std::string& file_name, const std::string& action) {
  return json_quote(file_name) + ":" + action;
}

std::string reply_action(const std::vector<Subject>& subjects) { return R"({"reply":)" + reply_with(subjects) + "}"; }

using Sort = SortTest;

TEST_F(Sort, ProgressOfAnEventNeverSorted) {
  EXPECT_EQ(to_compact_json(sort_progress(state_, "no-such-event")),
            R"({"running":false,"total":0,"done":0,"filed":0,"leftUnsorted":0,"message":"","error":null,"paused":false})");
}

TEST_F(Sort, WholeSortFilesConfidentPhotosAndHoldsTheRest) {
  // Queue order is capture order, a photo without capture time first.
  add_photo("a", "IMG_3.jpg", "2026:05:01 10:00:03");
  Photo b = add_photo("b", "IMG_1.jpg", "2026:05:01 10:00:01");
  add_photo("c", "IMG_2.jpg", "");
  // Not in the queue: placed by hand, rejected, and no file left anywhere.
  Photo d = add_photo("d", "IMG_4.jpg");
  Photo e = add_photo("e", "IMG_5.jpg");
  Photo f = add_photo("f", "IMG_6.jpg");
  Catalog c = catalog();
  for (Photo& p : c.photos) {
    if (p.id == "d") {
      p.placement = "manual";
      fs::create_directories(root_ / "12");
      fs::rename(root_ / "Unsorted" / "IMG_4.jpg", root_ / "12" / "IMG_4.jpg");
      p.copies = {{"12", "IMG_4.jpg"}};
    } else if (p.id == "e") {
      p.placement = "rejected";
    } else if (p.id == "f") {
      fs::remove(p.source_path);
      fs::remove(root_ / "Unsorted" / "IMG_6.jpg");
    }
  }
  save(c);
  const Photo d_before = *find(catalog(), "d");
  const Photo e_before = *find(catalog(), "e");

  const fs::path requests = fake_.path("requests.log");
  fake_.set_scenario(scenario("", path_reply("IMG_3.jpg", reply_action({person(0, "42", 0.91f)})) + "," +
                                      path_reply("IMG_1.jpg", reply_action({person(1, "7", 0.5f)})) + "," +
                                      path_reply("IMG_2.jpg", reply_action({})),
                              R"("request_log":)" + json_quote(requests.string())));
  // A pause asked for before the start is cleared by it.
  pause_sort(state_);

  const SortProgress end = sort_now();
  EXPECT_EQ(to_compact_json(end),
            R"({"running":false,"total":3,"done":3,"filed":1,"leftUnsorted":2,"message":"1 filed. 2 unsorted.","error":null,"paused":false})");
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{"Starting sort.", "Photo 1 of 3. 2 left.", "Reading costume numbers.",
                                      "Photo 1 of 3. 2 left.", "Photo 2 of 3. 1 left.", "Photo 3 of 3. 0 left.",
                                      "1 filed. 2 unsorted."}));
  for (const auto& entry : log_.entries()) EXPECT_FALSE(entry.paused);
  EXPECT_FALSE(state_.active_sort.lock()->has_value());

  const auto paths = requested_paths(requests);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(fs::path(paths[0]).filename(), "IMG_2.jpg");
  EXPECT_EQ(fs::path(paths[1]).filename(), "IMG_1.jpg");
  EXPECT_EQ(fs::path(paths[2]).filename(), "IMG_3.jpg");
  EXPECT_EQ(fs::path(paths[1]), root_ / "Unsorted" / "IMG_1.jpg");  // the event's own copy, not the card's file

  const Catalog after = catalog();
  const Photo& a = *find(after, "a");
  EXPECT_EQ(a.placement, "auto");
  EXPECT_EQ(a.copies, (std::map<std::string, std::string>{{"42", "IMG_3.jpg"}}));
  EXPECT_TRUE(fs::exists(root_ / "42" / "IMG_3.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "Unsorted" / "IMG_3.jpg"));
  EXPECT_NE(std::find(after.folders.begin(), after.folders.end(), "42"), after.folders.end());
  EXPECT_EQ(find(after, "b")->placement, "unsorted");
  EXPECT_EQ(find(after, "b")->hold_reason, "Read 7, but not clearly enough to file.");
  EXPECT_EQ(find(after, "c")->hold_reason, "No number found.");
  EXPECT_TRUE(fs::exists(root_ / "Unsorted" / "IMG_2.jpg"));
  EXPECT_EQ(to_compact_json(*find(after, "d")), to_compact_json(d_before));
  EXPECT_EQ(to_compact_json(*find(after, "e")), to_compact_json(e_before));
  EXPECT_TRUE(find(after, "f")->hold_reason.empty());
}

TEST_F(Sort, WithoutNumberReaderEveryStepSaysSo) {
  add_photo("a", "IMG_1.jpg", "2026:05:01 10:00:01");
  add_photo("b", "IMG_2.jpg", "2026:05:01 10:00:02");
  fake_.set_scenario(scenario(R"({"reply":{"rapidocr":false,"cv2":true}})", ""));
  const SortProgress end = sort_now();
  EXPECT_EQ(end.message, "0 filed. 2 unsorted.");
  EXPECT_EQ(end.error, std::nullopt);
  // The note stays in the step text for the whole run, not just the moment
  // after the engine answered.
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                "Starting sort.", "Photo 1 of 2. 1 left.",
                "The number reader is not installed. Matching uses looks you have already filed.",
                "Photo 1 of 2. 1 left. The number reader is not installed. Matching uses looks you have already filed.",
                "Photo 2 of 2. 0 left. The number reader is not installed. Matching uses looks you have already filed.",
                "0 filed. 2 unsorted."}));
}

TEST_F(Sort, BrokenEngineIsReportedAtTheEnd) {
  // Every analysis fails the same way: the run goes through the photos,
  // changes none of them, and its end says what went wrong.
  struct Case {
    const char* name;
    std::string analyze;       // the fake engine's default analyze action
    std::string engine_text;   // the engine's failure text, as reported
  };
  const std::vector<Case> cases = {
      {"reply that is not UTF-8", R"({"raw_hex":"7bff7d0a"})",
       "The recognition engine stopped (stream did not contain valid UTF-8)."},
      {"reply that is not JSON", R"({"raw":"{Traceback (most recent call last)\n"})", ""},
      {"reply that reports failure", R"({"reply":{"ok":false,"error":"cv2 is missing"}})", "cv2 is missing"},
      {"engine that dies on every photo", R"({"exit":3})", "The recognition engine stopped (closed)."},
  };
  for (int k = 1; k <= 4; ++k) add_photo(std::string(1, char('a' + k - 1)), "IMG_" + std::to_string(k) + ".jpg");
  const std::string before = read_bytes(catalog_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.set_scenario(R"({"default":)" + c.analyze + "}");
    engine_stop(*state_.engine.lock());
    log_.clear();

    const SortProgress end = sort_now();
    EXPECT_FALSE(end.running);
    EXPECT_EQ(end.message, "0 filed. 4 unsorted.");
    EXPECT_EQ(end.total, 4u);
    EXPECT_EQ(end.done, 4u);
    EXPECT_EQ(end.left_unsorted, 4u);
    ASSERT_TRUE(end.error.has_value());
    EXPECT_EQ(end.error->rfind(
                  "0 filed. 4 unsorted. Could not analyse 4 of 4 photos and left them as they were. Last engine error: ",
                  0),
              0u)
        << *end.error;
    if (!c.engine_text.empty()) {
      EXPECT_NE(end.error->find(c.engine_text), std::string::npos) << *end.error;
    }
    // No photo looks as if it had been read.
    EXPECT_EQ(read_bytes(catalog_file()), before);
    write_bytes(catalog_file(), before);
  }
}

class SortFivePhotos : public SortTest {
 protected:
  // Five photos read as 11..15 by a worker that does not echo ids;
  // `before3` and `banner` are extra lines of its output before photo 3's
  // reply and at its start.
  std::string five_photos_scenario(const std::string& before3, const std::string& banner) {
    std::string paths;
    for (int k = 1; k <= 5; ++k) {
      const std::string name = "IMG_000" + std::to_string(k) + ".jpg";
      add_photo("p" + std::to_string(k), name, "2026:05:01 10:00:0" + std::to_string(k));
      const std::string before = k == 3 && !before3.empty() ? R"("before":[)" + json_quote(before3) + "]," : "";
      if (k > 1) paths += ",";
      paths += path_reply(name, R"({"echo_id":false,)" + before + R"("reply":)" +
                                    reply_with({person(static_cast<std::size_t>(k), std::to_string(10 + k), 0.97f)}) +
                                    "}");
    }
    return scenario(R"({"echo_id":false})", paths,
                    banner.empty() ? std::string() : R"("banner":[)" + json_quote(banner) + "]");
  }
};

TEST_F(SortFivePhotos, StrayOutputLineNeverShiftsLaterAnswers) {
  // A worker that does not echo ids writes something on its standard output
  // that answers nothing, before photo 3's reply or at its start: every
  // photo still gets its own answer, and the line goes to "engine.log".
  struct Case {
    const char* name;
    std::string before3;
    std::string banner;
  };
  const std::vector<Case> cases = {
      {"an announcement before photo 3's reply", "Loading number model...", ""},
      {"a JSON log line before photo 3's reply", R"({"level":"warn","msg":"low light"})", ""},
      {"a JSON log line at start-up", "", R"({"level":"warn","msg":"low light"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_event();
    fake_.set_scenario(five_photos_scenario(c.before3, c.banner));
    const SortProgress end = sort_now();
    EXPECT_EQ(end.message, "5 filed. 0 unsorted.");
    EXPECT_EQ(end.error, std::nullopt);
    for (const std::string& message : log_.messages()) {
      EXPECT_EQ(message.find("number reader is not installed"), std::string::npos) << message;
    }
    const Catalog after = catalog();
    for (int k = 1; k <= 5; ++k) {
      const Photo& photo = *find(after, "p" + std::to_string(k));
      EXPECT_EQ(photo.copies, (std::map<std::string, std::string>{{std::to_string(10 + k), photo.file_name}}))
          << photo.file_name;
    }
    const std::string line = c.before3.empty() ? c.banner : c.before3;
    EXPECT_NE(read_bytes(fake_.log()).find(line + "\n"), std::string::npos);
  }
}

TEST_F(SortFivePhotos, UnreadableLineFailsItsPhotoAloneAndTheEngineRestarts) {
  // A line that begins with "{" and cannot be read comes before photo 3's
  // reply: photo 3 is left as it was, and photos 4 and 5 get their own
  // answers from a fresh engine.
  for (const std::string line : {"{progress 50%}", "{'status': 'loading'}"}) {
    SCOPED_TRACE(line);
    fresh_event();
    fake_.set_scenario(five_photos_scenario(line, ""));
    const std::string photo3_before = to_compact_json(*find(catalog(), "p3"));
    const SortProgress end = sort_now();
    EXPECT_EQ(end.message, "4 filed. 1 unsorted.");
    const std::string engine_error = "The recognition engine sent a line that is not JSON (" +
                                     parse_json_value(line).error() + "). It will restart on the next photo.";
    EXPECT_EQ(end.error, std::optional<std::string>("4 filed. 1 unsorted. Could not analyse 1 of 5 photos and left it "
                                                    "as it was. Last engine error: " + engine_error));
    const Catalog after = catalog();
    EXPECT_EQ(to_compact_json(*find(after, "p3")), photo3_before);
    EXPECT_TRUE(fs::exists(root_ / "Unsorted" / "IMG_0003.jpg"));
    for (int k : {1, 2, 4, 5}) {
      const Photo& photo = *find(after, "p" + std::to_string(k));
      EXPECT_EQ(photo.copies, (std::map<std::string, std::string>{{std::to_string(10 + k), photo.file_name}}))
          << photo.file_name;
    }
  }
}

TEST_F(Sort, FailedAnalysesAreToldAtEveryStepFromTheFirst) {
  // An engine that never answers: from the first photo it failed, every
  // step says so; the end reports it as before.
  for (int k = 1; k <= 3; ++k) {
    add_photo(std::string(1, char('a' + k - 1)), "IMG_" + std::to_string(k) + ".jpg",
              "2026:05:01 10:00:0" + std::to_string(k));
  }
  fake_.set_scenario(R"({"default":{"silent":true}})");
  SortSettings s = settings();
  s.engine = fake_.settings(1000ms);
  ASSERT_TRUE(start_sort(state_, data_root_, event_id_, s).has_value());
  join();
  const std::string timeout = "Last engine error: Recognition took too long on one photo and was restarted.";
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{"Starting sort.", "Photo 1 of 3. 2 left.", "Reading costume numbers.",
                                      "Photo 1 of 3. 2 left.",
                                      "Photo 2 of 3. 1 left. Could not analyse 1 of 1 photo so far. " + timeout,
                                      "Photo 3 of 3. 0 left. Could not analyse 2 of 2 photos so far. " + timeout,
                                      "0 filed. 3 unsorted."}));
  const SortProgress end = sort_progress(state_, event_id_);
  EXPECT_EQ(end.error,
            std::optional<std::string>(
                "0 filed. 3 unsorted. Could not analyse 3 of 3 photos and left them as they were. " + timeout));
}

TEST_F(Sort, FailureNoteFollowsTheNumberReaderNote) {
  add_photo("a", "IMG_1.jpg", "2026:05:01 10:00:01");
  add_photo("b", "IMG_2.jpg", "2026:05:01 10:00:02");
  fake_.set_scenario(scenario(R"({"reply":{"rapidocr":false,"cv2":true}})",
                              path_reply("IMG_1.jpg", R"({"reply":{"ok":false,"error":"cv2 is missing"}})")));
  const SortProgress end = sort_now();
  const auto messages = log_.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "Photo 2 of 2. 0 left. The number reader is not installed. Matching uses looks you have already filed. "
            "Could not analyse 1 of 1 photo so far. Last engine error: cv2 is missing.");
  EXPECT_EQ(end.message, "0 filed. 2 unsorted.");
}

TEST_F(Sort, WorkerThatExitsAfterEachReplyMissesNoPhoto) {
  // The engine is found gone when the next photo is sent: that photo has
  // not been seen, so it goes to a fresh engine.
  for (int k = 1; k <= 6; ++k) add_photo(std::string(1, char('a' + k - 1)), "IMG_" + std::to_string(k) + ".jpg",
                                         "2026:05:01 10:00:0" + std::to_string(k));
  const fs::path requests = fake_.path("requests.log");
  fake_.set_scenario(R"({"ping":{"exit":0,"reply":{"rapidocr":true}},
                         "default":{"exit":0,"reply":)" +
                     reply_with({person(0, "42", 0.95f)}) + R"(},"request_log":)" + json_quote(requests.string()) +
                     "}");
  const SortProgress end = sort_now();
  EXPECT_EQ(to_compact_json(end),
            R"({"running":false,"total":6,"done":6,"filed":6,"leftUnsorted":0,"message":"6 filed. 0 unsorted.","error":null,"paused":false})");
  // Each photo was sent once to the engine that answered it.
  const auto paths = requested_paths(requests);
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), 6u);
  for (const Photo& p : catalog().photos) EXPECT_EQ(p.placement, "auto") << p.id;
}

TEST_F(Sort, EmptyUnsortedEndsAtOnceWithoutTheEngine) {
  Photo p = add_photo("a", "IMG_1.jpg");
  Catalog c = catalog();
  c.photos[0].placement = "rejected";
  save(c);
  const SortProgress end = sort_now();
  EXPECT_EQ(to_compact_json(end),
            R"({"running":false,"total":0,"done":0,"filed":0,"leftUnsorted":0,"message":"Unsorted is empty.","error":null,"paused":false})");
  EXPECT_FALSE(fs::exists(fake_.log()));  // never started
  EXPECT_FALSE(state_.active_sort.lock()->has_value());
}

TEST_F(Sort, FailedPingEndsTheRunAndChangesNoPhoto) {
  add_photo("a", "IMG_1.jpg");
  add_photo("b", "IMG_2.jpg");
  fake_.set_scenario(scenario(R"({"exit":1})", ""));
  const std::string before = read_bytes(catalog_file());
  const SortProgress end = sort_now();
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.message, "");
  ASSERT_TRUE(end.error.has_value());
  EXPECT_EQ(end.error->rfind("The recognition engine stopped", 0), 0u) << *end.error;
  EXPECT_EQ(end.total, 2u);
  EXPECT_EQ(end.done, 2u);
  EXPECT_EQ(end.filed, 0u);
  EXPECT_EQ(end.left_unsorted, 2u);
  EXPECT_EQ(read_bytes(catalog_file()), before);
  EXPECT_FALSE(state_.active_sort.lock()->has_value());
}

TEST_F(Sort, FailedAnalysisLeavesThePhotoAsItWasAndTheEngineRestarts) {
  add_photo("a", "IMG_1.jpg", "2026:05:01 10:00:01");
  add_photo("b", "IMG_2.jpg", "2026:05:01 10:00:02");
  add_photo("c", "IMG_3.jpg", "2026:05:01 10:00:03");
  add_photo("d", "IMG_4.jpg", "2026:05:01 10:00:04");
  // a and b were read by an earlier sort.
  Catalog c = catalog();
  for (Photo& p : c.photos) {
    if (p.id == "a" || p.id == "b") {
      p.subjects = {person(3)};
      p.suggestions = {Suggestion{"5", 0.8f}};
      p.hold_reason = "Looks like 5.";
      p.crops = {CropMeta{"5", 0.5f}};
    }
  }
  save(c);
  const Catalog before = catalog();

  const fs::path pids = fake_.path("pids");
  fake_.set_scenario(scenario(
      "",
      // a: a reply that reports failure (the engine keeps running);
      // b: the engine dies without answering, again when b is sent to a
      // fresh engine (which then starts again for c).
      path_reply("IMG_1.jpg", R"({"reply":{"ok":false,"error":"cannot read"}})") + "," +
          path_reply("IMG_2.jpg", R"({"exit":3})") + "," +
          path_reply("IMG_3.jpg", reply_action({person(0, "42", 0.9f)})) + "," +
          path_reply("IMG_4.jpg", reply_action({person(1, "43", 0.9f)})),
      R"("pid_file":)" + json_quote(pids.string())));

  const SortProgress end = sort_now();
  EXPECT_EQ(to_compact_json(end),
            R"({"running":false,"total":4,"done":4,"filed":2,"leftUnsorted":2,"message":"2 filed. 2 unsorted.",)"
            R"("error":"2 filed. 2 unsorted. Could not analyse 2 of 4 photos and left them as they were. Last engine error: The recognition engine stopped (closed).","paused":false})");
  const Catalog after = catalog();
  EXPECT_EQ(to_compact_json(*find(after, "a")), to_compact_json(*find(before, "a")));
  EXPECT_EQ(to_compact_json(*find(after, "b")), to_compact_json(*find(before, "b")));
  EXPECT_EQ(find(after, "c")->placement, "auto");
  EXPECT_EQ(find(after, "d")->placement, "auto");
  const std::string started = read_bytes(pids);
  EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 3) << started;
}

TEST_F(Sort, FailedApplyEndsTheRunWithItsText) {
  add_photo("a", "IMG_1.jpg");
  add_photo("b", "IMG_2.jpg");
  fake_.set_scenario(scenario("", path_reply("IMG_1.jpg", reply_action({person(0, "42", 0.9f)}))));
  // A folder that is not empty where the catalog's temporary file goes.
  write_bytes(temporary_path(catalog_file()) / "in-the-way", "x");
  const SortProgress end = sort_now();
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.message, "");
  ASSERT_TRUE(end.error.has_value());
  EXPECT_FALSE(end.error->empty());
  EXPECT_EQ(end.total, 2u);
  EXPECT_EQ(end.done, 2u);
  EXPECT_EQ(end.filed, 0u);
  EXPECT_EQ(end.left_unsorted, 2u);
  fs::remove_all(temporary_path(catalog_file()));
  EXPECT_EQ(find(catalog(), "a")->placement, "unsorted");
  EXPECT_FALSE(fs::exists(root_ / "42" / "IMG_1.jpg"));
}

TEST_F(Sort, PhotoWhoseCardWasPulledIsReadFromTheEventsCopy) {
  add_photo("a", "IMG_1.jpg", "2026:05:01 10:00:01");
  const Photo b = add_photo("b", "IMG_2.jpg", "2026:05:01 10:00:02");
  const fs::path requests = fake_.path("requests.log");
  const fs::path reading = fake_.path("reading-a");
  const fs::path latch = fake_.path("latch");
  fake_.set_scenario(scenario(
      "",
      path_reply("IMG_1.jpg", R"({"touch":)" + json_quote(reading.string()) + R"(,"wait_for":)" +
                                  json_quote(latch.string()) + "}") +
          "," + path_reply("IMG_2__2.jpg", reply_action({person(0, "42", 0.9f)})),
      R"("request_log":)" + json_quote(requests.string())));

  ASSERT_TRUE(start_sort(state_, data_root_, event_id_, settings()).has_value());
  ASSERT_TRUE(wait_for_file(reading));
  // While photo 1 is read the card is pulled out, and photo 2 was filed
  // and taken back meanwhile: its "Unsorted" copy now has another name, and
  // its old name belongs to a photo imported since.
  fs::remove(b.source_path);
  Catalog c = catalog();
  for (Photo& p : c.photos) {
    if (p.id == "b") p.copies["Unsorted"] = "IMG_2__2.jpg";
  }
  fs::rename(root_ / "Unsorted" / "IMG_2.jpg", root_ / "Unsorted" / "IMG_2__2.jpg");
  Photo newcomer;
  newcomer.id = "newcomer";
  newcomer.source_path = (dir_ / "second card" / "IMG_2.jpg").string();
  newcomer.file_name = "IMG_2.jpg";
  newcomer.copies["Unsorted"] = "IMG_2.jpg";
  newcomer.placement = "unsorted";
  write_bytes(root_ / "Unsorted" / "IMG_2.jpg", "another photo");
  c.photos.push_back(newcomer);
  save(c);
  write_bytes(latch, "");
  join();

  const auto paths = requested_paths(requests);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(fs::path(paths[1]), root_ / "Unsorted" / "IMG_2__2.jpg");
  EXPECT_EQ(find(catalog(), "b")->placement, "auto");
  EXPECT_EQ(sort_progress(state_, event_id_).message, "1 filed. 1 unsorted.");
}

class PausedSort : public SortTest {
 protected:
  // Five photos; the request for the second waits for the latch, and the
  // test pauses while it is being read.
  void start_and_pause_during_photo_2() {
    for (int i = 1; i <= 5; ++i) {
      add_photo("p" + std::to_string(i), "IMG_" + std::to_string(i) + ".jpg",
                "2026:05:01 10:00:0" + std::to_string(i));
    }
    fake_.set_scenario(scenario("", path_reply("IMG_2.jpg", R"({"touch":)" + json_quote(reading_.string()) +
                                                                R"(,"wait_for":)" + json_quote(latch_.string()) +
                                                                "}")));
    ASSERT_TRUE(start_sort(state_, data_root_, event_id_, settings()).has_value());
    ASSERT_TRUE(wait_for_file(reading_));
    pause_sort(state_);
    write_bytes(latch_, "");
    // Photo 2 is applied; the run then waits in pause, polling the flag.
    ASSERT_TRUE(log_.wait_for([](const SortProgress& p) { return p.paused; }));
    ASSERT_TRUE(log_.wait_for([](const SortProgress& p) { return p.paused; }, 5));
    const SortProgress now = sort_progress(state_, event_id_);
    EXPECT_TRUE(now.running);
    EXPECT_TRUE(now.paused);
    EXPECT_EQ(now.message, "Paused. The unsorted pile is ready to review.");
    EXPECT_EQ(now.done, 2u);
  }

  // The first change after the pause.
  void expect_goes_on_with_photo_3() {
    join();
    const auto entries = log_.entries();
    auto last_paused = std::find_if(entries.rbegin(), entries.rend(), [](const auto& p) { return p.paused; });
    ASSERT_NE(last_paused, entries.rend());
    const SortProgress& next = *(last_paused.base());
    EXPECT_FALSE(next.paused);
    EXPECT_EQ(next.message, "Photo 3 of 5. 2 left.");
    EXPECT_EQ(next.done, 2u);
    const SortProgress end = sort_progress(state_, event_id_);
    EXPECT_EQ(end.done, 5u);
    EXPECT_EQ(end.message, "0 filed. 5 unsorted.");
  }

  fs::path reading_ = fake_.path("reading-2");
  fs::path latch_ = fake_.path("latch");
};

TEST_F(PausedSort, ResumeGoesOnWithTheNextPhoto) {
  start_and_pause_during_photo_2();
  resume_sort(state_);
  expect_goes_on_with_photo_3();
}

TEST_F(PausedSort, StartWhilePausedIsRefusedButResumes) {
  const std::string unaccepted = other_event("Unaccepted", false);
  const std::string other = other_event("Other", true);
  start_and_pause_during_photo_2();

  // The privacy check comes first: the sort stays paused.
  auto refused = start_sort(state_, data_root_, unaccepted, settings());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Accept the privacy note before Corvanta reads the card.");
  EXPECT_TRUE(state_.paused.load());
  EXPECT_FALSE(sort_progress(state_, unaccepted).running);

  refused = start_sort(state_, data_root_, other, settings());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "A sort is already running.");
  EXPECT_EQ(to_compact_json(sort_progress(state_, other)), to_compact_json(SortProgress{}));
  expect_goes_on_with_photo_3();
}

TEST_F(Sort, UnknownEventIsRefusedWithTheLibrarysText) {
  pause_sort(state_);
  auto refused = start_sort(state_, data_root_, "no-such-event", settings());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Event not found");
  EXPECT_TRUE(state_.paused.load());
  EXPECT_FALSE(state_.active_sort.lock()->has_value());
}

TEST_F(Sort, ThreadThatCannotStartReleasesTheSort) {
  add_photo("a", "IMG_1.jpg");
  SortSettings s = settings();
  s.start_thread = [](std::function<void()>) { return false; };
  auto refused = start_sort(state_, data_root_, event_id_, s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not start the sort.");
  EXPECT_EQ(to_compact_json(sort_progress(state_, event_id_)),
            R"({"running":false,"total":0,"done":0,"filed":0,"leftUnsorted":0,"message":"","error":"Could not start the sort.","paused":false})");
  EXPECT_FALSE(state_.active_sort.lock()->has_value());
  // Nothing is left claimed: the next start runs.
  EXPECT_EQ(sort_now().message, "0 filed. 1 unsorted.");
}

TEST_F(Sort, PanicStopsTheSortWithACrashReportAndFreesIt) {
  install_crash_hook(data_root_);
  add_photo("a", "IMG_1.jpg", "2026:05:01 10:00:01");
  add_photo("b", "IMG_2.jpg", "2026:05:01 10:00:02");
  add_photo("c", "IMG_3.jpg", "2026:05:01 10:00:03");
  fake_.set_scenario(scenario("", path_reply("IMG_1.jpg", reply_action({person(0, "42", 0.9f)}))));
  SortSettings s = settings();
  s.before_apply = [](std::string_view id) {
    if (id == "b") throw std::runtime_error("kaboom in the sort");
  };
  ASSERT_TRUE(start_sort(state_, data_root_, event_id_, s).has_value());
  join();

  const SortProgress stopped = sort_progress(state_, event_id_);
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.error, std::optional<std::string>("Sorting stopped unexpectedly."));
  EXPECT_EQ(stopped.message, "Photo 2 of 3. 1 left.");  // kept as it was
  EXPECT_EQ(stopped.done, 1u);
  EXPECT_EQ(stopped.filed, 1u);
  EXPECT_FALSE(state_.active_sort.lock()->has_value());
  const auto report = read_pending_crash(data_root_);
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->message.find("kaboom in the sort"), std::string::npos) << report->message;

  // A new sort starts, and its entry replaces the stopped one.
  log_.clear();
  const SortProgress end = sort_now();
  ASSERT_FALSE(log_.entries().empty());
  EXPECT_EQ(to_compact_json(log_.entries().front()),
            R"({"running":true,"total":0,"done":0,"filed":0,"leftUnsorted":0,"message":"Starting sort.","error":null,"paused":false})");
  EXPECT_EQ(end.message, "0 filed. 2 unsorted.");
  EXPECT_FALSE(end.error.has_value());
}

// The watch completed a photo (its copy brought up to the whole file) while
// the engine read the unfinished one: that report is about other bytes, so
// it is not stored and the photo waits, whole and unanalysed, for the next
// sort.
TEST_F(Sort, AReportOnAFileReplacedDuringItsAnalysisIsNotStored) {
  const Photo a = add_photo("a", "IMG_1.jpg");
  fake_.set_scenario(scenario("", path_reply("IMG_1.jpg", reply_action({person(0, "42", 0.9f)}))));
  SortSettings s = settings();
  s.before_apply = [&](std::string_view) {
    write_bytes(a.source_path, read_bytes(a.source_path) + " and the rest of the photo");
    const auto completed = import_files(data_root_, event_id_, {a.source_path}, false, 1);
    ASSERT_TRUE(completed.has_value()) << completed.error();
  };
  ASSERT_TRUE(start_sort(state_, data_root_, event_id_, s).has_value());
  join();

  EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 1 unsorted.");
  const Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 1u);
  EXPECT_EQ(c.photos[0].placement, "unsorted");
  EXPECT_TRUE(c.photos[0].subjects.empty());
  EXPECT_EQ(c.photos[0].copies, (std::map<std::string, std::string>{{"Unsorted", "IMG_1.jpg"}}));
  EXPECT_EQ(read_bytes(root_ / "Unsorted" / "IMG_1.jpg"), "JPEG bytes of IMG_1.jpg and the rest of the photo");
  EXPECT_FALSE(fs::exists(root_ / "42"));
}

// The watch completed a photo while the sort waited its turn at the engine
// (a filing's look learning held it): the engine reads the whole file, so
// its report is about the bytes it read and is stored.
TEST_F(Sort, AFileCompletedWhileTheSortWaitsForTheEngineIsAnalysedWhole) {
  const Photo a = add_photo("a", "IMG_1.jpg");
  fake_.set_scenario(scenario("", path_reply("IMG_1.jpg", reply_action({person(0, "42", 0.9f)}))));
  // Once the run is at its photo's step, a look learning takes the engine
  // before the sort does.
  std::promise<void> taken;
  std::promise<void> done_learning;
  std::thread learning;
  struct EndLearning {  // also when an assertion ends the test early
    std::promise<void>& done;
    std::thread& thread;
    ~EndLearning() {
      if (!thread.joinable()) return;
      try {
        done.set_value();
      } catch (const std::future_error&) {
      }
      thread.join();
    }
  } end_learning{done_learning, learning};
  SortSettings s = settings();
  std::atomic<bool> at_the_door{false};
  int steps = 0;  // the run's first text names the step before the engine is pinged
  s.on_progress = [&, logged = s.on_progress](const SortProgress& p) {
    logged(p);
    if (p.message.rfind("Photo 1 of 1.", 0) != 0 || ++steps != 2) return;
    learning = std::thread([&] {
      auto engine = state_.engine.lock();
      taken.set_value();
      done_learning.get_future().wait();
    });
    taken.get_future().wait();
    at_the_door = true;
  };
  ASSERT_TRUE(start_sort(state_, data_root_, event_id_, s).has_value());
  ASSERT_TRUE(log_.wait_for([](const SortProgress& p) { return p.message.rfind("Photo 1 of 1.", 0) == 0; }));
  for (int waited = 0; waited < 500 && !at_the_door; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(at_the_door);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the sort waits for the engine
  write_bytes(a.source_path, read_bytes(a.source_path) + " and the rest of the photo");
  const auto completed = import_files(data_root_, event_id_, {a.source_path}, false, 1);
  ASSERT_TRUE(completed.has_value()) << completed.error();
  done_learning.set_value();
  join();

  EXPECT_EQ(sort_progress(state_, event_id_).message, "1 filed. 0 unsorted.");
  EXPECT_EQ(read_bytes(root_ / "42" / "IMG_1.jpg"), "JPEG bytes of IMG_1.jpg and the rest of the photo");
}

// The user places photos while the sort works through Unsorted. A photo
// that no longer waits there when its turn comes is not sent to the engine,
// whether it was placed while the engine read the photo before it or while
// a filing's look learning held the engine and the sort waited at its door;
// the placement stands. A photo that waits in Unsorted again is read.
TEST_F(Sort, APhotoPlacedDuringTheSortIsNeverSentToTheEngine) {
  struct Way {
    const char* name;
    std::function<void(const fs::path& data_root, const std::string& event_id)> place;
    bool read;  // still a sort candidate at its turn
    const char* placement;  // afterwards; "" when the photo is gone
  };
  const std::vector<std::string> ids = {"p2"};
  const std::vector<Way> ways = {
      {"filed by hand into 50",
       [&](const fs::path& root, const std::string& event) { ASSERT_TRUE(file_photos_core(root, event, ids, "50")); },
       false, "manual"},
      {"rejected",
       [&](const fs::path& root, const std::string& event) {
         ASSERT_TRUE(file_photos_core(root, event, ids, "Rejected"));
       },
       false, "rejected"},
      {"deleted",
       [&](const fs::path& root, const std::string& event) { ASSERT_TRUE(delete_photos_core(root, event, ids)); },
       false, ""},
      {"split into 7 and 8",
       [&](const fs::path& root, const std::string& event) {
         ASSERT_TRUE(file_split_core(root, event, "p2", {"7", "8"}));
       },
       false, "manual"},
      {"filed by hand into 50 and taken back to Unsorted",
       [&](const fs::path& root, const std::string& event) {
         ASSERT_TRUE(file_photos_core(root, event, ids, "50"));
         ASSERT_TRUE(file_photos_core(root, event, ids, "Unsorted"));
       },
       true, "unsorted"},
      {"left alone", [](const fs::path&, const std::string&) {}, true, "unsorted"},
  };
  for (const bool at_the_door : {false, true}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.name) +
                   (at_the_door ? " while a look learning held the engine" : " while photo 1 was read"));
      fresh_event();
      for (int i = 1; i <= 3; ++i) {
        add_photo("p" + std::to_string(i), "IMG_" + std::to_string(i) + ".jpg",
                  "2026:05:01 10:00:0" + std::to_string(i));
      }
      const fs::path requests = fake_.path(std::string("requests-") + (at_the_door ? "door-" : "read-") + way.name);
      const fs::path reading = fake_.path("reading");
      const fs::path latch = fake_.path("latch");
      fs::remove(reading);
      fs::remove(latch);
      fake_.set_scenario(scenario(
          "",
          path_reply("IMG_1.jpg", at_the_door ? std::string("{}")
                                              : R"({"touch":)" + json_quote(reading.string()) +
                                                    R"(,"wait_for":)" + json_quote(latch.string()) + "}"),
          R"("request_log":)" + json_quote(requests.string())));
      SortSettings s = settings();
      // At photo 2's step a look learning takes the engine before the sort.
      std::promise<void> learning_has_engine;
      std::promise<void> learning_done;
      std::thread learning;
      int steps = 0;
      if (at_the_door) {
        s.on_progress = [&, logged = s.on_progress](const SortProgress& p) {
          logged(p);
          if (p.message.rfind("Photo 2 of 3.", 0) != 0 || ++steps != 1) return;
          learning = std::thread([&] {
            auto engine = state_.engine.lock();
            learning_has_engine.set_value();
            learning_done.get_future().wait();
          });
          learning_has_engine.get_future().wait();
        };
      }
      ASSERT_TRUE(start_sort(state_, data_root_, event_id_, s).has_value());
      if (at_the_door) {
        ASSERT_TRUE(log_.wait_for([](const SortProgress& p) { return p.message.rfind("Photo 2 of 3.", 0) == 0; }));
        std::this_thread::sleep_for(300ms);  // the sort waits for the engine
      } else {
        ASSERT_TRUE(wait_for_file(reading));
      }
      way.place(data_root_, event_id_);
      if (at_the_door) {
        learning_done.set_value();
        learning.join();
      } else {
        write_bytes(latch, "");
      }
      join();

      std::vector<std::string> read;
      for (const auto& path : requested_paths(requests)) read.push_back(fs::path(path).filename().string());
      EXPECT_EQ(read, way.read ? (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"})
                               : (std::vector<std::string>{"IMG_1.jpg", "IMG_3.jpg"}));
      const SortProgress end = sort_progress(state_, event_id_);
      EXPECT_FALSE(end.running);
      EXPECT_EQ(end.done, 3u);
      EXPECT_EQ(end.message, "0 filed. 3 unsorted.");
      const Catalog after = catalog();
      const Photo* placed = find(after, "p2");
      EXPECT_EQ(placed != nullptr ? placed->placement : std::string(), way.placement);
    }
  }
}

TEST(SortAnalysisFailureText, OnePhotoAndAnEngineTextWithoutFullStop) {
  EXPECT_EQ(sort_analysis_failure_text(2, 3, 1, "Could not read the recognition engine"),
            "2 filed. 1 unsorted. Could not analyse 1 of 3 photos and left it as it was. Last engine error: Could not read the "
            "recognition engine.");
  EXPECT_EQ(sort_analysis_failure_text(0, 1, 1, "cv2 is missing"),
            "0 filed. 1 unsorted. Could not analyse 1 of 1 photo and left it as it was. Last engine error: cv2 is missing.");
}

TEST(SortPanicText, TextOfThePayloadElseTheStopText) {
  EXPECT_EQ(sort_panic_text(std::make_exception_ptr(std::runtime_error("bad"))), "bad");
  EXPECT_EQ(sort_panic_text(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(sort_panic_text(std::make_exception_ptr("borrowed")), "borrowed");
  EXPECT_EQ(sort_panic_text(std::make_exception_ptr(42)), "Sorting stopped unexpectedly.");
}

}  // namespace
}  // namespace corvanta::sort_test
