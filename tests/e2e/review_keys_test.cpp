// The review's keys with the display's own keyboard and pointer: the keys of
// a number entry only ever file, wherever the focus went, and every number
// typed is filed or told, also when the event's drive is pulled right after.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/cards.hpp"
#include "e2e/page.hpp"
#include "e2e/screen_point.hpp"
#include "e2e/x11_pointer.hpp"
#include "shell/x11_connection.hpp"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

// One key as a hand strikes it: an X keysym, with Control held or not.
struct Key {
  unsigned long sym;
  bool control = false;
};

// Strikes `keys` on the window that has the keyboard at a typist's pace
// (the pace is the user's, not a wait for the page).
::testing::AssertionResult strike(WindowHarness& h, const std::vector<Key>& keys) {
  Connection connection(h.display());
  Display* display = connection.display;
  if (!can_fake_input(display)) return ::testing::AssertionFailure() << "no XTest";
  const auto press = [&](unsigned long sym, bool down) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    return true;
  };
  for (const Key& key : keys) {
    if (key.control) press(XK_Control_L, true);
    const bool known = press(key.sym, true) && press(key.sym, false);
    if (key.control) press(XK_Control_L, false);
    XSync(display, False);
    if (!known) return ::testing::AssertionFailure() << "no key for keysym " << key.sym;
    std::this_thread::sleep_for(120ms);
  }
  return ::testing::AssertionSuccess();
}

// The keys of `text`: digits and letters, '\n' Return, '\b' BackSpace, '\t' Tab.
std::vector<Key> keys_of(const std::string& text) {
  std::vector<Key> keys;
  for (char c : text) {
    keys.push_back({c == '\n'   ? XK_Return
                    : c == '\b' ? XK_BackSpace
                    : c == '\t' ? XK_Tab
                                : static_cast<unsigned long>(static_cast<unsigned char>(c))});
  }
  return keys;
}

// The photographer's usual entry once the focus went elsewhere: Ctrl+A, 22,
// Enter, then Backspace and Enter on the next photo.
const std::vector<Key> kEntry = {{XK_a, true}, {XK_2}, {XK_2}, {XK_Return}, {XK_BackSpace}, {XK_Return}};

// The photo under review.
std::string under_review(Page& page) {
  return page.script_text("return (document.querySelector('.review-filename') || {}).innerText || '';");
}

// Clicks the button whose text is `text` with the display's pointer.
::testing::AssertionResult click_button(WindowHarness& h, Page& page, const std::string& text) {
  if (!h.wait_for_script("[...document.querySelectorAll('button')].some((b) => b.innerText.trim() === " +
                         to_compact_json(JsonValue(text)) + " && !b.disabled)")) {
    return ::testing::AssertionFailure() << "no button " << text << ": " << page.body_text();
  }
  (void)h.script("const b = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === " +
                 to_compact_json(JsonValue(text)) + " && !b.disabled); b.dataset.e2e = 'aim'; return 1;");
  if (!click_pointer(h.display(), screen_point(h, page, "[data-e2e='aim']", 12)))
    return ::testing::AssertionFailure() << "no pointer";
  (void)h.script("document.querySelectorAll('[data-e2e]').forEach((b) => delete b.dataset.e2e); return 1;");
  return ::testing::AssertionSuccess();
}

// A question the page asked (the confirmation box), answered as the Enter
// typed next would answer it; "" when none is open.
std::string answer_question(WindowHarness& h) {
  auto shown = h.get("/alert/text");
  if (!shown || !shown->is_string()) return "";
  (void)h.post("/alert/accept", JsonValue::object());
  return shown->as_string();
}

// 40 photos; the focus is taken from the number box in each way the
// photographer's day takes it, and each time Ctrl+A 22 Enter Backspace Enter
// is typed: only the photo under review goes to 22 each time, no question to
// remove photos is asked, and all 40 photos stay in the event.
TEST(EndToEnd, TheKeysOfANumberEntryOnlyFileWhereverTheFocusWent) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
  const int count = 40;
  const fs::path card = write_card(h, count);
  // Each reading takes a while, so the sort is still running when it is paused.
  ASSERT_TRUE(start_and_wait_for_page(h, R"({"default":{"delay_ms":400,"reply":{"ok":true,"subjects":[]}}})"));
  Page page(h, h.dir() / "shots");
  const std::string event_id = open_review_of(h, page, card);
  ASSERT_FALSE(event_id.empty());
  ASSERT_TRUE(h.invoke("accept_privacy", object({{"eventId", event_id}})).ok);
  ASSERT_TRUE(h.wait_for_script("document.activeElement === document.getElementById('review-number')"));

  std::vector<std::string> questions;
  std::vector<std::string> into_22;
  const auto entry = [&](const std::string& name) {
    const std::string photo = under_review(page);
    ASSERT_TRUE(strike(h, kEntry));
    // The Enter of the entry, or the one after it, would answer a question.
    const std::string asked = answer_question(h);
    if (!asked.empty()) questions.push_back(name + ": " + asked);
    into_22.push_back(photo);
    const bool filed = wait_until(
        [&] { return folder_counts(h, event_id)["22"] == into_22.size() || !answer_question(h).empty(); },
        kWindowPatience);
    std::vector<std::string> in_22 = photo_names(h, event_id, "22");
    EXPECT_TRUE(filed && std::find(in_22.begin(), in_22.end(), photo) != in_22.end())
        << name << ": " << photo << " is not in 22; questions asked: " << questions.size()
        << (questions.empty() ? "" : " (" + questions.back() + ")");
  };

  // (a) A number filed, then the toolbar's Undo clicked.
  ASSERT_TRUE(strike(h, keys_of("5\n")));
  ASSERT_TRUE(h.wait_for_script("((document.querySelector('p.banner') || {}).innerText || '').startsWith('Moved 1 photo')"))
      << page.body_text();
  ASSERT_TRUE(click_button(h, page, "Undo"));
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('p.banner') || {}).innerText === 'Put 1 photo back in Unsorted.'"))
      << page.body_text();
  entry("after Undo");

  // (b) A slip sent with Tab, then Enter: refused.
  ASSERT_TRUE(strike(h, keys_of("4x6\t\n")));
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('p.banner') || {}).innerText === 'Enter a competition number.'"))
      << page.body_text();
  entry("after a refused 4x6");

  // (c) "File by number" clicked (it is disabled while the sort runs), then
  // Pause and Resume, each of which goes away once clicked.
  ASSERT_TRUE(click_button(h, page, "File by number"));
  ASSERT_TRUE(click_button(h, page, "Pause"));
  ASSERT_TRUE(h.wait_for_script("[...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Resume')"))
      << page.body_text();
  entry("after Pause");
  ASSERT_TRUE(click_button(h, page, "Resume"));
  entry("after Resume");
  // The sort's end: the filing button is "File by number" again, and can be used.
  ASSERT_TRUE(h.wait_for_script("[...document.querySelectorAll('button')].some((b) => b.innerText.trim() === "
                                "'File by number' && !b.disabled)",
                                2 * kWindowPatience))
      << page.body_text();
  entry("after the sort ended");

  EXPECT_EQ(questions, std::vector<std::string>{}) << "a question to remove photos was asked";
  std::map<std::string, std::uint64_t> counts = folder_counts(h, event_id);
  std::uint64_t total = 0;
  for (const auto& [name, photos] : counts) total += photos;
  EXPECT_EQ(total, static_cast<std::uint64_t>(count)) << "photos were removed from the event";
  std::vector<std::string> in_22 = photo_names(h, event_id, "22");
  std::sort(in_22.begin(), in_22.end());
  std::sort(into_22.begin(), into_22.end());
  EXPECT_EQ(in_22, into_22);
  EXPECT_EQ(counts["5"], 0u) << "the undone filing is back";
}


// The typed filings the records of the running and ended programs hold.
std::size_t typed_in_records(WindowHarness& h) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator it(h.data_root() / "typed-filings", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    const std::string text = read_text(it->path());
    for (std::size_t at = text.find("\"eventId\""); at != std::string::npos; at = text.find("\"eventId\"", at + 1)) ++count;
  }
  return count;
}

// The lines of the notice of numbers not filed, "|"-joined, once it shows.
std::string not_filed_notice(WindowHarness& h, Page& page) {
  if (!h.wait_for_script("document.querySelectorAll('.unmade-filings li').length > 0")) return "";
  return page.script_text("return [...document.querySelectorAll('.unmade-filings li')].map((li) => li.innerText).join('|');");
}

// Numbers typed at a steady pace while each filing waits for its look to be
// learned, and the event's drive pulled 0.3 s after the last Enter: every
// number is filed or told, once, when the event shows again (the drive
// plugged back while the window runs), or at the next start (the window
// killed while the drive was away). Until then the record keeps it; the
// photo dropped is offered its own number, not one typed for another.
TEST(EndToEnd, NumbersTypedJustBeforeTheDriveIsPulledAreFiledOrTold) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed while the drive was away" : "plugged back while the window runs");
    WindowHarness h;
    if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
    const fs::path card = write_card(h, 6);
    const std::string scenario = R"({"default":{"delay_ms":3000,"reply":{"ok":true,"subjects":[]}}})";
    ASSERT_TRUE(start_and_wait_for_page(h, scenario));
    Page page(h, h.dir() / "shots");
    const std::string event_id = open_review_of(h, page, card);
    ASSERT_FALSE(event_id.empty());
    PageReply event = h.invoke("get_event", object({{"eventId", event_id}}));
    ASSERT_TRUE(event.ok) << event.error;
    const fs::path root = text_of(event.value.find("root"));
    ASSERT_TRUE(h.wait_for_script("document.activeElement === document.getElementById('review-number')"));

    const std::map<std::string, std::string> typed = {
        {"IMG_0001.jpg", "11"}, {"IMG_0002.jpg", "12"}, {"IMG_0003.jpg", "13"}, {"IMG_0004.jpg", "14"}};
    ASSERT_TRUE(strike(h, keys_of("11\n12\n13\n14\n")));
    std::this_thread::sleep_for(300ms);
    const fs::path pulled = h.dir() / "pulled";
    fs::rename(root, pulled);
    ASSERT_TRUE(page.shows("This event's drive is not connected")) << page.body_text();
    // The first filing is made; the others fail as they come, and stay in the record.
    ASSERT_TRUE(page.shows("3 numbers typed were not filed: they are listed as soon as the drive is back."))
        << page.body_text();
    EXPECT_EQ(typed_in_records(h), 3u);
    EXPECT_EQ(page.body_text().find("Some numbers were not filed"), std::string::npos) << "listed while away";

    std::string notice;
    if (killed) {
      ASSERT_EQ(::kill(h.window_pid(), SIGKILL), 0);
      ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience));
      fs::rename(pulled, root);
      ASSERT_TRUE(start_and_wait_for_page(h, scenario));
      Page again(h, h.dir() / "shots-again");
      notice = not_filed_notice(h, again);
    } else {
      fs::rename(pulled, root);
      notice = not_filed_notice(h, page);
      // Each photo dropped offers its own number again, never one typed for
      // another photo: the pile walked with the arrow keys from its start.
      ASSERT_TRUE(page.click(page.button("OK"))) << page.body_text();
      ASSERT_TRUE(strike(h, std::vector<Key>(5, Key{XK_Left})));
      std::map<std::string, std::string> offered;
      for (int i = 0; i < 3; ++i) {
        const std::string photo = under_review(page);
        offered[photo] = page.script_text("return document.getElementById('review-number').value;");
        ASSERT_TRUE(strike(h, {{XK_Right}}));
        ASSERT_TRUE(h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText !== " +
                                      to_compact_json(JsonValue(photo))))
            << page.body_text();
      }
      EXPECT_EQ(offered, (std::map<std::string, std::string>{
                             {"IMG_0002.jpg", "12"}, {"IMG_0003.jpg", "13"}, {"IMG_0004.jpg", "14"}}));
    }
    EXPECT_EQ(notice, "Recital: IMG_0002.jpg \u2192 12|Recital: IMG_0003.jpg \u2192 13|Recital: IMG_0004.jpg \u2192 14");
    EXPECT_TRUE(wait_until([&] { return typed_in_records(h) == 0u; }, kWindowPatience))
        << "still held once told: " << typed_in_records(h);
    EXPECT_EQ(photo_names(h, event_id, "11"), std::vector<std::string>{"IMG_0001.jpg"});
    for (const auto& [photo, number] : typed) {
      if (number == "11") continue;
      EXPECT_EQ(folder_counts(h, event_id)[number], 0u) << photo << " was told and filed";
    }
  }
}

}  // namespace
}  // namespace corvanta::test
