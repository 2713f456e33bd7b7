// Closing the real window right after numbers were typed ahead in the review,
// while each filing waits seconds for the engine to learn the look: the
// window finishes the filings before it goes, and what it could not make is
// told at the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/cards.hpp"
#include "e2e/page.hpp"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

// The records of typed filings of the running and ended programs (and the
// one record an earlier version kept), as one text.
std::string records_text(WindowHarness& h) {
  std::string text = read_text(h.data_root() / "typed-filings.json");
  std::error_code error;
  for (fs::directory_iterator it(h.data_root() / "typed-filings", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".json") text += read_text(it->path());
  }
  return text;
}

// How many typed filings those records hold.
std::size_t typed_in_records(WindowHarness& h) {
  const std::string text = records_text(h);
  std::size_t count = 0;
  for (std::size_t at = text.find("\"eventId\""); at != std::string::npos; at = text.find("\"eventId\"", at + 1)) ++count;
  return count;
}

// The lines of the notice of filings not made, "|"-joined, once it shows, or
// "" when it does not show within `limit`.
std::string unmade_notice(Page& page, std::chrono::milliseconds limit) {
  if (!page.shows("Some numbers were not filed", limit)) return "";
  return page.script_text("return [...document.querySelectorAll('.unmade-filings li')].map((li) => li.innerText).join('|');");
}

// A busy disk while it lives: a file written and synced over and over.
class DiskLoad {
 public:
  explicit DiskLoad(const fs::path& file)
      : thread_([this, file] {
          const std::string block(1 << 20, 'x');
          while (!stop_.load()) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return;
            for (int i = 0; i < 8 && !stop_.load(); ++i) (void)!::write(fd, block.data(), block.size());
            (void)::fsync(fd);
            ::close(fd);
          }
        }) {}
  ~DiskLoad() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Kills the window (SIGKILL) and waits for it to end.
::testing::AssertionResult kill_window(WindowHarness& h) {
  if (::kill(h.window_pid(), SIGKILL) != 0) return ::testing::AssertionFailure() << "no window to kill";
  if (!wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience))
    return ::testing::AssertionFailure() << "the killed window did not end";
  return ::testing::AssertionSuccess();
}

// Eight numbers typed at a fast pace (the review moves on at each Enter) and
// the window closed by its close button 0.3 s after the last Enter, each
// look learning taking 1.5 s: every photo is in the folder typed for it, and
// the next start has nothing to tell.
TEST(EndToEnd, NumbersTypedJustBeforeTheWindowIsClosedAreAllFiled) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  const fs::path card = write_card(h, 9);
  const std::string scenario = R"({"default":{"delay_ms":1500,"reply":{"ok":true,"subjects":[]}}})";
  ASSERT_TRUE(start_and_wait_for_page(h, scenario));
  Page page(h, h.dir() / "shots");
  const std::string event_id = open_review_of(h, page, card);
  ASSERT_FALSE(event_id.empty());
  const std::optional<TopWindow> window = wait_for_top_window(h.display(), "Corvanta", kWindowPatience);
  ASSERT_TRUE(window.has_value());

  ASSERT_TRUE(page.click(page.css("#review-number")));
  ASSERT_TRUE(page.act(typed_entries(
      {{"11", 120}, {"12", 120}, {"13", 120}, {"14", 120}, {"15", 120}, {"16", 120}, {"17", 120}, {"18", 0}})));
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === 'IMG_0009.jpg'"))
      << page.body_text();
  std::this_thread::sleep_for(300ms);
  ASSERT_LT(folder_counts(h, event_id)["18"], 1u) << "the filings answered before the window was closed";

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(request_close(h.display(), window->id));
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience))
      << "the window did not end\n" << h.logs();
  EXPECT_EQ(*h.window_exit_code(), 0);
  EXPECT_LT(seconds_since(asked), 15.0) << "the window waited for its limit instead of its filings";
  EXPECT_FALSE(fs::exists(h.data_root() / "typed-filings.json"));

  ASSERT_TRUE(start_and_wait_for_page(h, scenario));
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(photo_names(h, event_id, std::to_string(10 + i)),
              std::vector<std::string>{"IMG_000" + std::to_string(i) + ".jpg"})
        << "the number typed for IMG_000" << i;
  }
  EXPECT_EQ(photo_names(h, event_id, "Unsorted"), std::vector<std::string>{"IMG_0009.jpg"});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(page.body_text().find("Some numbers were not filed"), std::string::npos) << page.body_text();
}

// The page stops answering with three filings typed ahead, the first one's
// look learning held by the engine: the window waits for the page up to its
// limit (a second click on the close button changes nothing), then ends; the
// engine ends with it, and the next start tells the two filings not made.
TEST(EndToEnd, TheNextStartTellsTheTypedFilingsAWindowThatStoppedAnsweringCouldNotMake) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  const fs::path card = write_card(h, 4);
  const std::string never = (h.dir() / "never").string();
  const std::string held = R"({"pid_file":)" + to_compact_json(JsonValue(h.engine_pid_file().string())) +
                           R"(,"default":{"wait_for":)" + to_compact_json(JsonValue(never)) +
                           R"(,"reply":{"ok":true,"subjects":[]}}})";
  std::string event_id;
  {
    const FinishLimit limit(3s);
    ASSERT_TRUE(start_and_wait_for_page(h, held));
    Page page(h, h.dir() / "shots");
    event_id = open_review_of(h, page, card);
    ASSERT_FALSE(event_id.empty());
    const std::optional<TopWindow> window = wait_for_top_window(h.display(), "Corvanta", kWindowPatience);
    ASSERT_TRUE(window.has_value());

    ASSERT_TRUE(page.click(page.css("#review-number")));
    ASSERT_TRUE(page.act(typed_entries({{"11", 100}, {"12", 100}, {"13", 0}})));
    ASSERT_TRUE(wait_until([&] { return folder_counts(h, event_id)["11"] == 1u; }, kWindowPatience));
    // The record holds the two filings typed and not made yet.
    ASSERT_TRUE(wait_until([&] { return typed_in_records(h) == 2u; }, kWindowPatience)) << records_text(h);
    const auto engine = WindowHarness::pids_in(h.engine_pid_file());
    ASSERT_EQ(engine.size(), 1u);

    // The page's script runs on for ever from 0.3 s on.
    ASSERT_TRUE(h.script("setTimeout(() => { for (;;) {} }, 300); return 1;").has_value());
    std::this_thread::sleep_for(800ms);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(request_close(h.display(), window->id));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(request_close(h.display(), window->id));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(h.window_exit_code().has_value()) << "the window did not wait for its page";
    ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience))
        << "the window did not end at its limit";
    EXPECT_EQ(*h.window_exit_code(), 0);
    EXPECT_GT(seconds_since(asked), 2.5);
    EXPECT_TRUE(wait_until([&] { return process_gone(engine[0]); }, 10s)) << "the engine outlived the window";
  }

  ASSERT_TRUE(start_and_wait_for_page(h, R"({"default":{"reply":{"ok":true,"subjects":[]}}})"));
  Page page(h, h.dir() / "shots");
  ASSERT_TRUE(page.shows("Some numbers were not filed")) << page.body_text();
  EXPECT_EQ(page.script_text("return [...document.querySelectorAll('.unmade-filings li')].map((li) => li.innerText).join('|');"),
            "Recital: IMG_0002.jpg \u2192 12|Recital: IMG_0003.jpg \u2192 13");
  EXPECT_EQ(photo_names(h, event_id, "11"), std::vector<std::string>{"IMG_0001.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "Unsorted"),
            (std::vector<std::string>{"IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg"}));
  // Told once.
  ASSERT_TRUE(page.click(page.button("OK")));
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(h.wait_for_script("document.readyState === 'complete' && !!document.querySelector('.event-card')"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(page.body_text().find("Some numbers were not filed"), std::string::npos);
}

// Eight numbers typed fast on a busy disk, each look learning taking 2 s,
// and the window killed (SIGKILL) 0.3 s after the last Enter: each photo is in the folder
// typed for it, or the next start tells it, once; none is lost.
TEST(EndToEnd, ANumberTypedJustBeforeAKillIsFiledOrToldAtTheNextStart) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  const fs::path card = write_card(h, 9);
  const std::string scenario = R"({"default":{"delay_ms":2000,"reply":{"ok":true,"subjects":[]}}})";
  ASSERT_TRUE(start_and_wait_for_page(h, scenario));
  std::string event_id;
  {
    Page page(h, h.dir() / "shots");
    event_id = open_review_of(h, page, card);
    ASSERT_FALSE(event_id.empty());
    ASSERT_TRUE(page.click(page.css("#review-number")));
    const DiskLoad load(h.dir() / "disk-load");
    const DiskLoad more_load(h.dir() / "more-disk-load");
    // The page keeps the back end's command thread busy, as its reloads and
    // polls do on a busy machine.
    ASSERT_TRUE(h.script("const args = { eventId: arguments[0], folder: 'Unsorted' };"
                         "for (let i = 0; i < 3; i++) {"
                         "  const later = () => setTimeout(again, 2);"
                         "  const again = () => window.__CORVANTA__.invoke('list_photos', args).then(later, later);"
                         "  again();"
                         "}"
                         "return 1;",
                         array({JsonValue(event_id)}))
                    .has_value());
    ASSERT_TRUE(page.act(typed_entries(
        {{"11", 60}, {"12", 60}, {"13", 60}, {"14", 60}, {"15", 60}, {"16", 60}, {"17", 60}, {"18", 0}})));
    ASSERT_TRUE(h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === 'IMG_0009.jpg'"))
        << page.body_text();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(kill_window(h)) << h.logs();
  }

  ASSERT_TRUE(start_and_wait_for_page(h, R"({"default":{"reply":{"ok":true,"subjects":[]}}})"));
  Page page(h, h.dir() / "shots");
  const std::string notice = unmade_notice(page, kWindowPatience);
  std::size_t told = 0;
  for (int i = 1; i <= 8; ++i) {
    const std::string number = std::to_string(10 + i);
    const std::string name = "IMG_000" + std::to_string(i) + ".jpg";
    const bool filed = photo_names(h, event_id, number) == std::vector<std::string>{name};
    const bool in_notice = notice.find("Recital: " + name + " \u2192 " + number) != std::string::npos;
    EXPECT_NE(filed, in_notice) << name << " typed for " << number << ": filed " << filed << ", notice: " << notice;
    told += in_notice ? 1 : 0;
  }
  EXPECT_GE(told, 1u) << "the kill came after every filing was made: it shows nothing";
  // Told once.
  ASSERT_TRUE(page.click(page.button("OK")));
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(h.wait_for_script("document.readyState === 'complete' && !!document.querySelector('.event-card')"));
  EXPECT_EQ(unmade_notice(page, 1500ms), "");
}

// Two windows of one user on one data root: the second's start tells none
// of the first's filings on their way, its own filing leaves the first's
// record whole, and once the first is killed, the next start of the second's
// page tells the first's filings not made, once.
TEST(EndToEnd, TwoWindowsKeepTheirOwnTypedFilingsAndEachIsToldOnceAfterItsWindowEnded) {
  WindowHarness first;
  WindowHarness second;
  if (!first.tools_found()) GTEST_SKIP() << first.missing_tools();
  // One user: the second window's data folder is the first's.
  fs::remove_all(second.data_home());
  fs::create_directory_symlink(first.data_home(), second.data_home());

  const fs::path card = write_card(first, 4);
  const std::string never = (first.dir() / "never").string();
  const std::string held = R"({"default":{"wait_for":)" + to_compact_json(JsonValue(never)) +
                           R"(,"reply":{"ok":true,"subjects":[]}}})";
  ASSERT_TRUE(start_and_wait_for_page(first, held));
  Page page_one(first, first.dir() / "shots");
  const std::string event_id = open_review_of(first, page_one, card);
  ASSERT_FALSE(event_id.empty());
  ASSERT_TRUE(page_one.click(page_one.css("#review-number")));
  ASSERT_TRUE(page_one.act(typed_entries({{"11", 100}, {"12", 100}, {"13", 0}})));
  ASSERT_TRUE(wait_until([&] { return folder_counts(first, event_id)["11"] == 1u; }, kWindowPatience));
  // The filings of 12 and 13 are not made; the record holds them (and 11's, as
  // long as its look is being learned, where the record keeps a filing until
  // its command answers).
  ASSERT_TRUE(wait_until([&] { return typed_in_records(first) >= 2u; }, kWindowPatience)) << records_text(first);
  std::this_thread::sleep_for(500ms);
  const std::size_t held_by_first = typed_in_records(first);

  // The second window starts while the first's filings are on their way.
  ASSERT_TRUE(start_and_wait_for_page(second, R"({"default":{"reply":{"ok":true,"subjects":[]}}})"));
  Page page_two(second, second.dir() / "shots");
  EXPECT_EQ(unmade_notice(page_two, 2s), "") << "the second window told the first's filings";
  // It files a photo of an event of its own, as its review does.
  const fs::path other_card = write_card(second, 1);
  PageReply created =
      second.invoke("create_event", object({{"name", "Gala"}, {"parent", second.events_parent().string()}}));
  ASSERT_TRUE(created.ok) << created.error;
  const std::string gala = text_of(created.value.find("id"));
  ASSERT_TRUE(second.invoke("import_photos", object({{"eventId", gala}, {"paths", array({JsonValue(other_card.string())})}})).ok);
  PageReply listed = second.invoke("list_photos", object({{"eventId", gala}, {"folder", "Unsorted"}}));
  ASSERT_TRUE(listed.ok && listed.value.is_array() && listed.value.as_array().size() == 1u) << listed.error;
  const JsonValue photo = JsonValue(text_of(listed.value.as_array()[0].find("id")));
  const JsonValue filing = object({{"eventId", JsonValue(gala)}, {"photoIds", array({photo})},
                                   {"numbers", array({JsonValue("44")})}, {"key", JsonValue("second-page/1")}});
  ASSERT_TRUE(second.invoke("note_typed_filing", object({{"filing", filing}})).ok);
  PageReply filed = second.invoke(
      "file_photos", object({{"eventId", JsonValue(gala)}, {"photoIds", array({photo})}, {"folder", JsonValue("44")},
                             {"typed", filing}}));
  ASSERT_TRUE(filed.ok) << filed.error;
  EXPECT_EQ(typed_in_records(first), held_by_first) << "the first window's record lost filings: " << records_text(first);

  // The first window is killed with its two filings not made.
  ASSERT_TRUE(kill_window(first)) << first.logs();
  ASSERT_TRUE(second.post("/refresh", JsonValue::object()).has_value());
  EXPECT_EQ(unmade_notice(page_two, kWindowPatience), "Recital: IMG_0002.jpg \u2192 12|Recital: IMG_0003.jpg \u2192 13");
  ASSERT_TRUE(page_two.click(page_two.button("OK")));
  ASSERT_TRUE(second.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(second.wait_for_script("document.readyState === 'complete' && !!document.querySelector('.event-card')"));
  EXPECT_EQ(unmade_notice(page_two, 1500ms), "") << "told twice";
  EXPECT_EQ(typed_in_records(second), 0u) << records_text(second);
}

}  // namespace
}  // namespace corvanta::test
