// Sorts owed to an event in the real window: they never resume a sort the
// user paused, and they outlive the window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/cards.hpp"
#include "e2e/page.hpp"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

const JsonValue* progress_field(WindowHarness& h, const std::string& event_id, const char* key) {
  static thread_local JsonValue last;
  PageReply progress = h.invoke("sort_progress", object({{"eventId", event_id}}));
  if (!progress.ok) return nullptr;
  last = progress.value;
  return last.find(key);
}

bool flag_of(WindowHarness& h, const std::string& event_id, const char* key) {
  const JsonValue* value = progress_field(h, event_id, key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

std::uint64_t done_of(WindowHarness& h, const std::string& event_id) {
  const JsonValue* value = progress_field(h, event_id, "done");
  return value != nullptr && value->is_number() ? value->as_number().u : 0;
}

std::string new_event(WindowHarness& h, const std::string& name) {
  PageReply created = h.invoke("create_event", object({{"name", name}, {"parent", h.events_parent().string()}}));
  EXPECT_TRUE(created.ok) << created.error;
  const std::string id = text_of(created.value.find("id"));
  EXPECT_TRUE(h.invoke("accept_privacy", object({{"eventId", id}})).ok);
  return id;
}

void write_frames(const fs::path& folder, int from, int to) {
  fs::create_directories(folder);
  for (int i = from; i <= to; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F_%04d.jpg", i);
    write_photo(folder / name, i);
  }
}

const char* kFastReads =
    R"({"default":{"reply":{"ok":true,"subjects":[{"embedding":[1,0.5,0.25],"number":"21",)"
    R"("numberConfidence":0.95,"area":0.2}]}}})";

const char* kSlowReads =
    R"({"default":{"delay_ms":1200,"reply":{"ok":true,"subjects":[{"embedding":[1,0.5,0.25],"number":"21",)"
    R"("numberConfidence":0.95,"area":0.2}]}}})";

// The window is closed as its user closes it, and the program started again.
::testing::AssertionResult close_and_start_again(WindowHarness& h) {
  const std::optional<TopWindow> window = wait_for_top_window(h.display(), "Corvanta", kWindowPatience);
  if (!window) return ::testing::AssertionFailure() << "no window to close";
  if (!request_close(h.display(), window->id)) {
    return ::testing::AssertionFailure() << "the window was not asked to close";
  }
  if (!wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) {
    return ::testing::AssertionFailure() << "the window did not end\n" << h.logs();
  }
  return start_and_wait_for_page(h, kSlowReads);
}

// Opens the one event from the Dashboard of a new start: its `count` photos
// end up read, all filed into 21.
void expect_filed_once_opened(WindowHarness& h, const std::string& id, std::uint64_t count) {
  Page page(h, h.dir() / "shots-2");
  ASSERT_TRUE(page.click(page.css(".event-card")));
  ASSERT_FALSE(page.css(".workspace").empty());
  std::map<std::string, std::uint64_t> counts;
  EXPECT_TRUE(wait_until(
      [&] {
        counts = folder_counts(h, id);
        return counts["21"] == count && counts["Unsorted"] == 0u;
      },
      kWindowPatience))
      << "filed into 21: " << counts["21"] << ", unsorted: " << counts["Unsorted"] << "\n" << page.body_text();
}

// X's sort runs and the user pauses it; Y, whose frames came in while X
// ran, is opened and its watch brings in more: X stays where it was for
// several watch ticks, and once the user resumes it and it ends, Y's frames
// are read.
TEST(EndToEnd, AnOwedSortWaitsForASortTheUserPaused) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
  ASSERT_TRUE(start_and_wait_for_page(h, kSlowReads));
  Page page(h, h.dir() / "shots");

  const std::string x = new_event(h, "Heats");
  const std::string y = new_event(h, "Finals");
  const fs::path x_card = h.dir() / "x-card";
  write_frames(x_card, 1, 8);
  ASSERT_TRUE(h.invoke("import_photos", object({{"eventId", x}, {"paths", array({x_card.string()})}})).ok);
  ASSERT_TRUE(h.invoke("start_sort", object({{"eventId", x}})).ok);
  ASSERT_TRUE(wait_until([&] { return done_of(h, x) >= 1; }, kWindowPatience)) << "X's sort never read a photo";
  ASSERT_TRUE(h.invoke("pause_sort", JsonValue::object()).ok);
  ASSERT_TRUE(wait_until([&] { return flag_of(h, x, "paused"); }, kWindowPatience)) << "X never paused";
  const std::uint64_t paused_at = done_of(h, x);

  // Y's frames: some imported while X ran, more through its watch.
  const fs::path y_card = h.dir() / "y-card";
  write_frames(y_card, 20, 22);
  ASSERT_TRUE(h.invoke("import_photos", object({{"eventId", y}, {"paths", array({y_card.string()})}})).ok);
  const fs::path tether = h.dir() / "tether";
  write_frames(tether, 30, 31);
  ASSERT_TRUE(h.invoke("set_watch", object({{"eventId", y}, {"path", tether.string()}})).ok);
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(page.click(page.xpath("//button[contains(concat(' ', @class, ' '), ' event-card ')][contains(., 'Finals')]")));
  ASSERT_FALSE(page.css(".workspace").empty());
  ASSERT_TRUE(wait_until([&] { return folder_counts(h, y)["Unsorted"] == 5u; }, kWindowPatience))
      << "the watch did not import Y's frames\n" << page.body_text();

  // Five watch ticks.
  std::this_thread::sleep_for(10s);
  EXPECT_TRUE(flag_of(h, x, "paused")) << "X's sort was resumed by itself";
  EXPECT_EQ(done_of(h, x), paused_at) << "X's sort went on while paused";
  EXPECT_EQ(folder_counts(h, y)["Unsorted"], 5u);

  ASSERT_TRUE(h.invoke("resume_sort", JsonValue::object()).ok);
  ASSERT_TRUE(wait_until([&] { return !flag_of(h, x, "running"); }, kWindowPatience)) << "X's sort did not end";
  std::map<std::string, std::uint64_t> counts;
  EXPECT_TRUE(wait_until(
      [&] {
        counts = folder_counts(h, y);
        return counts["21"] == 5u && counts["Unsorted"] == 0u;
      },
      kWindowPatience))
      << "Y filed into 21: " << counts["21"] << ", unsorted: " << counts["Unsorted"] << "\n" << page.body_text();
}

// Frames come in through the watch while the event's sort runs; the window
// is closed before that sort ends. At the next start, opening the event
// reads them.
TEST(EndToEnd, FramesOwedASortWhenTheWindowClosedAreReadAtTheNextOpening) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
  ASSERT_TRUE(start_and_wait_for_page(h, kSlowReads));
  {
    Page page(h, h.dir() / "shots");
    const std::string id = new_event(h, "Heats");
    const fs::path tether = h.dir() / "tether";
    fs::create_directories(tether);
    ASSERT_TRUE(h.invoke("set_watch", object({{"eventId", id}, {"path", tether.string()}})).ok);
    ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
    ASSERT_TRUE(page.click(page.css(".event-card")));
    ASSERT_FALSE(page.css(".workspace").empty());
    write_frames(tether, 1, 8);
    ASSERT_TRUE(wait_until([&] { return flag_of(h, id, "running"); }, kWindowPatience))
        << "the watch never started a sort\n" << page.body_text();
    write_frames(tether, 9, 12);
    ASSERT_TRUE(wait_until([&] { return folder_counts(h, id)["Unsorted"] + folder_counts(h, id)["21"] == 12u; },
                           kWindowPatience))
        << "the watch did not import the late frames";
    ASSERT_TRUE(flag_of(h, id, "running")) << "the sort ended before the window could be closed";

    ASSERT_TRUE(close_and_start_again(h));
    EXPECT_GE(folder_counts(h, id)["Unsorted"], 4u) << "the late frames were read before the window closed";
    expect_filed_once_opened(h, id, 12u);
  }
}

// A card imported in the window: the page starts the owed sort by itself,
// and the window is closed while that sort runs, with no photo brought in
// since. At the next start, opening the event reads every photo the sort
// had not read.
TEST(EndToEnd, PhotosTheOwedSortHadNotReadWhenTheWindowClosedAreReadAtTheNextOpening) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
  ASSERT_TRUE(start_and_wait_for_page(h, kSlowReads));
  Page page(h, h.dir() / "shots");
  const std::string id = new_event(h, "Heats");
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(page.click(page.css(".event-card")));
  ASSERT_FALSE(page.css(".workspace").empty());
  const fs::path card = h.dir() / "card";
  write_frames(card, 1, 8);
  ASSERT_TRUE(page.click(page.button("Import folder")));
  ASSERT_TRUE(page.choose_folder("Import a folder of photos", card));
  ASSERT_TRUE(wait_until([&] { return done_of(h, id) >= 1; }, kWindowPatience))
      << "the page did not sort the card by itself\n" << page.body_text();
  ASSERT_TRUE(flag_of(h, id, "running")) << "the sort ended before the window could be closed";

  ASSERT_TRUE(close_and_start_again(h));
  EXPECT_GE(folder_counts(h, id)["Unsorted"], 1u) << "every photo was read before the window closed";
  expect_filed_once_opened(h, id, 8u);
}

// The list of sorts owed cannot be kept (a folder stands at its path): the
// window says so once, naming it, as the event opens, and a card imported
// then is sorted all the same.
TEST(EndToEnd, AListOfSortsOwedThatCannotBeKeptIsToldAndTheCardIsSortedAllTheSame) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
  const fs::path record = h.data_root() / "sorts-owed.json";
  fs::create_directories(record);
  ASSERT_TRUE(start_and_wait_for_page(h, kFastReads));
  Page page(h, h.dir() / "shots");
  const std::string id = new_event(h, "Heats");
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(page.click(page.css(".event-card")));
  ASSERT_FALSE(page.css(".workspace").empty());
  std::string banner;
  EXPECT_TRUE(wait_until([&] { return (banner = page.banner()).find(record.string()) != std::string::npos; },
                         kWindowPatience))
      << "told: " << banner;
  EXPECT_NE(banner.find("cannot be kept (Is a directory (os error 21))"), std::string::npos) << banner;

  const fs::path card = h.dir() / "card";
  write_frames(card, 1, 4);
  ASSERT_TRUE(page.click(page.button("Import folder")));
  ASSERT_TRUE(page.choose_folder("Import a folder of photos", card));
  std::map<std::string, std::uint64_t> counts;
  EXPECT_TRUE(wait_until(
      [&] {
        counts = folder_counts(h, id);
        return counts["21"] == 4u && counts["Unsorted"] == 0u;
      },
      kWindowPatience))
      << "filed into 21: " << counts["21"] << ", unsorted: " << counts["Unsorted"] << "\n" << page.body_text();
  EXPECT_EQ(page.banner().find(record.string()), std::string::npos) << "told again";
  EXPECT_TRUE(fs::is_directory(record));
}

}  // namespace
}  // namespace corvanta::test
