// Closing the real window right after numbers were typed ahead in the review,
// while each filing waits seconds for the engine to learn the look: the
// window finishes the filings before it goes, and what it could not make is
// told at the next start.

#include <gtest/gtest.h>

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
    // The record holds the three filings typed, none made yet.
    const fs::path record = h.data_root() / "typed-filings.json";
    ASSERT_TRUE(wait_until(
        [&] {
          const std::string text = read_text(record);
          std::size_t count = 0;
          for (std::size_t at = text.find("\"eventId\""); at != std::string::npos; at = text.find("\"eventId\"", at + 1)) {
            ++count;
          }
          return count == 3;
        },
        kWindowPatience))
        << read_text(record);
    ASSERT_TRUE(wait_until([&] { return folder_counts(h, event_id)["11"] == 1u; }, kWindowPatience));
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

}  // namespace
}  // namespace corvanta::test
