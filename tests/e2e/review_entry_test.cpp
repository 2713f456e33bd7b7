// The review's number box with the display's own keyboard and pointer: the
// number typed for a photo is what is filed, whatever number the box offered
// and held selected, whatever a double or triple click did between the keys,
// and after a click on the strip's current frame or on the banner.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "e2e/cards.hpp"
#include "e2e/page.hpp"
#include "e2e/screen_point.hpp"
#include "e2e/x11_pointer.hpp"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

// Types on the window with the display's keyboard, one key every 100 ms.
::testing::AssertionResult type_slowly(WindowHarness& h, const std::string& text) {
  std::optional<TopWindow> window = find_top_window(h.display(), "Corvanta");
  if (!window) return ::testing::AssertionFailure() << "no window";
  for (char c : text) {
    if (!type_on(h.display(), window->id, 0, std::string(1, c))) return ::testing::AssertionFailure() << "no keys";
    std::this_thread::sleep_for(100ms);
  }
  return ::testing::AssertionSuccess();
}

TEST(EndToEnd, TheReviewFilesTheNumberTypedWhateverTheBoxOfferedClickedOrNot) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  // One burst of 18 frames a second apart, so that every photo has a strip.
  const int count = 18;
  const fs::path card = write_card(h, count);
  const auto start = fs::file_time_type::clock::now() - std::chrono::minutes(30);
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    fs::last_write_time(card / name, start + std::chrono::seconds(i));
  }
  ASSERT_TRUE(start_and_wait_for_page(h, R"({"default":{"delay_ms":20,"reply":{"ok":true,"subjects":[]}}})"));
  Page page(h, h.dir() / "shots");
  const std::string event_id = open_review_of(h, page, card);
  ASSERT_FALSE(event_id.empty());
  ASSERT_TRUE(h.wait_for_script("document.querySelectorAll('.burst-strip button').length > 1", 10s))
      << "no burst: " << page.body_text();

  const auto on_photo = [&](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", n);
    return h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === " +
                                 to_compact_json(JsonValue(std::string(name))) +
                                 " && document.activeElement === document.getElementById('review-number')",
                             10s);
  };
  const auto box = [&] { return page.script_text("return document.getElementById('review-number').value;"); };
  const auto click_box = [&] { ASSERT_TRUE(click_pointer(h.display(), screen_point(h, page, "#review-number", 8))); };

  // The number each photo's entry should file; the box offers the number
  // filed before (held and selected), nothing on the first photo.
  struct Entry {
    bool click;
    std::string typed;
  };
  const std::vector<Entry> entries = {
      {false, "12"},    // nothing offered
      {false, "1"},     // a prefix of the held 12
      {false, "1"},     // equal to the held 1
      {false, "14"},    // starting with the held 1
      {false, "7"},     // unrelated to the held 14
      {false, "71"},    // starting with the held 7
      {true, "7"},      // a prefix of the held 71, after a click
      {true, "7"},      // equal to the held 7, after a click
      {true, "75"},     // starting with the held 7, after a click
      {false, "175"},   // unrelated to the held 75
      {false, "1751"},  // starting with the held 175
      {true, "42"},     // unrelated to the held 1751, after a click
  };
  std::map<std::string, std::vector<std::string>> wanted;
  int n = 0;
  for (const Entry& entry : entries) {
    ++n;
    ASSERT_TRUE(on_photo(n)) << page.body_text();
    if (entry.click) click_box();
    ASSERT_TRUE(type_slowly(h, entry.typed));
    EXPECT_TRUE(h.wait_for_script("document.getElementById('review-number').value === " +
                                      to_compact_json(JsonValue(entry.typed)),
                                  5s))
        << "IMG " << n << ": " << box() << " for " << entry.typed;
    ASSERT_TRUE(type_slowly(h, "\n"));
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", n);
    wanted[entry.typed].push_back(name);
  }

  // A double and a triple click past the end of the held number whose
  // first press comes before the entry's first digit and the others after
  // it, as a busy page takes them: the next digit runs on from the first.
  for (const auto& [presses, digits] : std::vector<std::pair<int, std::string>>{{2, "64"}, {3, "35"}}) {
    ++n;
    ASSERT_TRUE(on_photo(n)) << page.body_text();
    const ScreenPoint at = screen_point(h, page, "#review-number", 8);
    // The events as the page takes them, told when the box goes wrong.
    ASSERT_TRUE(h.script("window.__entryLog = []; if (!window.__entryLogging) { window.__entryLogging = true;"
                         " for (const type of ['mousedown', 'mouseup', 'dblclick', 'keydown', 'input']) {"
                         "  window.addEventListener(type, (e) => { const b = document.getElementById('review-number');"
                         "   window.__entryLog.push(type + ' ' + (e.key || e.detail || '') + ' [' + b.value + ' '"
                         "    + b.selectionStart + '-' + b.selectionEnd + ']'); }, true); } } return 0;")
                    .has_value());
    ASSERT_TRUE(press_pointer(h.display(), at, true));
    ASSERT_TRUE(strike_keys(h.display(), digits.substr(0, 1)));
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(press_pointer(h.display(), at, false));
    for (int press = 2; press <= presses; ++press) {
      std::this_thread::sleep_for(30ms);
      ASSERT_TRUE(press_pointer(h.display(), at, true));
      std::this_thread::sleep_for(30ms);
      ASSERT_TRUE(press_pointer(h.display(), at, false));
    }
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(strike_keys(h.display(), digits.substr(1)));
    EXPECT_TRUE(h.wait_for_script("document.getElementById('review-number').value === " +
                                      to_compact_json(JsonValue(digits)),
                                  5s))
        << presses << " presses: " << box() << " for " << digits << "\n"
        << page.script_text("return window.__entryLog.join('\\n');");
    ASSERT_TRUE(strike_keys(h.display(), "\n"));
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", n);
    wanted[digits].push_back(name);
  }

  // A digit, a click on the strip's current frame or on the banner, then the
  // number's other digit: the keys stay with the box.
  for (const auto& [selector, digits] :
       std::vector<std::pair<std::string, std::string>>{{".burst-strip button.current", "18"}, {"p.banner", "27"}}) {
    ++n;
    ASSERT_TRUE(on_photo(n)) << page.body_text();
    ASSERT_TRUE(h.wait_for_script("document.querySelector(" + to_compact_json(JsonValue(selector)) + ") !== null", 10s))
        << selector << ": " << page.body_text();
    ASSERT_TRUE(type_slowly(h, digits.substr(0, 1)));
    ASSERT_TRUE(click_pointer(h.display(), screen_point(h, page, selector, 20)));
    ASSERT_TRUE(type_slowly(h, digits.substr(1)));
    EXPECT_TRUE(h.wait_for_script("document.getElementById('review-number').value === " +
                                      to_compact_json(JsonValue(digits)),
                                  5s))
        << selector << ": " << box() << " for " << digits << ", focus on "
        << page.script_text("return document.activeElement.outerHTML.slice(0, 80);");
    ASSERT_TRUE(type_slowly(h, "\n"));
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", n);
    wanted[digits].push_back(name);
  }

  ASSERT_TRUE(wait_until([&] { return folder_counts(h, event_id)["Unsorted"] == static_cast<std::uint64_t>(count - n); },
                         kWindowPatience))
      << page.body_text();
  std::map<std::string, std::vector<std::string>> filed;
  for (const auto& [name, photos] : folder_counts(h, event_id)) {
    if (name == "Unsorted" || photos == 0) continue;
    filed[name] = photo_names(h, event_id, name);
  }
  EXPECT_EQ(filed, wanted);
}

}  // namespace
}  // namespace corvanta::test
