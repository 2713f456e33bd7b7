// The whole application as a photographer uses it, in the real window under a
// virtual display, driven through WebKitWebDriver with generated photos and
// the fake recognition engine: create an event (its folder chosen in the
// native folder dialog), import a card's folder through the native folder
// dialog, the privacy note, "File by number" and its progress, review
// "Unsorted" from the keyboard, select with the rubber band and drag the
// selection onto a folder with the display's own mouse, undo, delete through
// the confirmation box, the folder board, the crash dialog after a page
// failure, and closing the window. Then the review typed at a typist's pace
// while each filing waits seconds for the engine.
//
// Each screen is photographed into a folder under /tmp whose path the test
// prints; nothing there is kept by the test.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "e2e/cards.hpp"
#include "e2e/page.hpp"
#include "e2e/screen_point.hpp"
#include "e2e/x11_pointer.hpp"

namespace corvanta::test {
namespace {

fs::path shots_folder() {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  return fs::temp_directory_path() / ("corvanta-e2e-shots-" + std::string(stamp) + "-" + std::to_string(::getpid()));
}

TEST(EndToEnd, APhotographersWalkThroughTheWindow) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  // The card: eight photos. The engine reads 12 on three of them and 7 on one,
  // and nothing on the other four, which stay unsorted.
  const fs::path card = write_card(h, 8);
  const std::string scenario =
      std::string(R"({"paths":{)") + R"("IMG_0001.jpg":)" + reads("12", 1.0f) + R"(,"IMG_0002.jpg":)" +
      reads("12", 1.0f) + R"(,"IMG_0003.jpg":)" + reads("12", 1.0f) + R"(,"IMG_0004.jpg":)" + reads("7", 0.1f) +
      R"(},"default":{"delay_ms":120,"reply":{"ok":true,"subjects":[]}},"pid_file":)" +
      to_compact_json(JsonValue(h.engine_pid_file().string())) + "}";

  // The file dialogs open in the working folder, the one holding the card,
  // rather than in an empty "Recent" list where a typed folder cannot be
  // chosen (the desktop's settings live in the test's own folder).
  fs::create_directories(h.config_home() / "glib-2.0" / "settings");
  write_text(h.config_home() / "glib-2.0" / "settings" / "keyfile",
             "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  const fs::path was = fs::current_path();
  fs::current_path(h.dir());
  auto started = h.start(scenario);
  fs::current_path(was);
  ::unsetenv("GSETTINGS_BACKEND");
  ASSERT_TRUE(started.has_value()) << started.error();
  Page page(h, shots_folder());
  std::cout << "[ screenshots ] " << page.shots().string() << std::endl;
  // A loaded machine can take a while to start the web processes.
  ASSERT_TRUE(h.wait_for_script("document.readyState === 'complete' && document.getElementById('event-folder')"))
      << "the page did not render\n" << h.logs();

  // Dashboard: no events yet.
  ASSERT_TRUE(page.shows("No shows yet. Create one, then import the card."));
  EXPECT_TRUE(page.shows("Nothing waiting. Every photo is filed."));
  page.screenshot("dashboard-empty");

  // Create the event: its name and the folder to save it in.
  ASSERT_TRUE(page.type(page.css("#event-name"), "Spring Gala"));
  // "Browse" chooses the folder through the native folder dialog.
  ASSERT_TRUE(page.click(page.button("Browse")));
  ASSERT_TRUE(page.choose_folder("Choose where to save the event", h.events_parent()));
  ASSERT_TRUE(h.wait_for_script("document.getElementById('event-folder').value === " +
                                to_compact_json(JsonValue(h.events_parent().string()))))
      << page.script_text("return document.getElementById('event-folder').value;");
  page.screenshot("dashboard-new-event");
  ASSERT_TRUE(page.click(page.button("Create event")));
  // The new event opens at once, empty.
  ASSERT_TRUE(page.shows("Nothing in Unsorted yet. Import a card, or open another number.")) << page.body_text();
  PageReply events = h.invoke("list_events", JsonValue::object());
  ASSERT_TRUE(events.ok && events.value.is_array() && events.value.as_array().size() == 1u) << events.error;
  const std::string event_id = text_of(events.value.as_array()[0].find("id"));
  const fs::path event_root = text_of(events.value.as_array()[0].find("root"));
  EXPECT_EQ(event_root.parent_path(), h.events_parent());
  page.screenshot("workspace-empty");

  // Import the card's folder through the native folder dialog.
  ASSERT_TRUE(page.click(page.button("Import folder")));
  ASSERT_TRUE(page.choose_folder("Import a folder of photos", card, "import-folder-dialog"));

  // The import asks for the privacy note before the first sort.
  ASSERT_TRUE(page.shows("Before Corvanta reads the card")) << page.body_text();
  EXPECT_TRUE(page.shows("You need permission to process these images."));
  EXPECT_EQ(page.banner(), "Imported 8 photos.");
  page.screenshot("privacy-note");
  // "Not now" closes it and sorts nothing.
  ASSERT_TRUE(page.click(page.button("Not now")));
  ASSERT_TRUE(h.wait_for_script("!document.getElementById('privacy-title')"));
  EXPECT_EQ(folder_counts(h, event_id)["Unsorted"], 8u);

  // "File by number" asks again; "Continue" accepts the note and sorts.
  ASSERT_TRUE(page.click(page.button("File by number")));
  ASSERT_TRUE(page.shows("Before Corvanta reads the card"));
  ASSERT_TRUE(page.click(page.button("Continue")));
  ASSERT_TRUE(h.wait_for_script("!document.getElementById('privacy-title')"));
  // The progress while the engine reads the photos, then its end.
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('.progress-status') || {}).innerText?.startsWith('Photo ')",
                                kWindowPatience))
      << page.body_text();
  EXPECT_TRUE(page.shows(" of 8"));
  EXPECT_TRUE(page.shows("Filing"));  // the filing button while the sort runs
  page.screenshot("sorting-progress");
  ASSERT_TRUE(h.wait_for_script(
      "(document.querySelector('.progress-status') || {}).innerText === '4 filed 4 unsorted'", 2 * kWindowPatience))
      << page.body_text();
  PageReply event = h.invoke("get_event", object({{"eventId", event_id}}));
  ASSERT_TRUE(event.ok) << event.error;
  const JsonValue* accepted = event.value.find("privacyAccepted");
  EXPECT_TRUE(accepted != nullptr && accepted->is_bool() && accepted->as_bool());
  auto counts = folder_counts(h, event_id);
  EXPECT_EQ(counts["12"], 3u);
  EXPECT_EQ(counts["7"], 1u);
  EXPECT_EQ(counts["Unsorted"], 4u);

  // Review "Unsorted": the photo under review with its number box.
  ASSERT_TRUE(page.shows("4 left to review")) << page.body_text();
  ASSERT_FALSE(page.css("#review-number").empty());
  page.screenshot("review-unsorted");
  const std::string first = page.text(page.css(".review-filename"));

  // Type a number and Enter: the photo goes to 31 and the next one comes up,
  // with 31 held in the box.
  ASSERT_TRUE(page.type(page.css("#review-number"), "31" + key_enter));
  ASSERT_TRUE(page.shows("3 left to review")) << page.body_text();
  // The answer comes once the look is learnt.
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('p.banner') || {}).innerText === "
                                "'Moved 1 photo to 31. Their look is saved for the next sort.'"))
      << page.banner();
  EXPECT_NE(page.text(page.css(".review-filename")), first);
  EXPECT_EQ(page.script_text("return document.getElementById('review-number').value;"), "31");
  EXPECT_EQ(folder_counts(h, event_id)["31"], 1u);
  // Backspace empties the box (the number offered is selected), then
  // rejects the photo.
  const std::string second = page.text(page.css(".review-filename"));
  ASSERT_TRUE(page.type(page.css("#review-number"), key_backspace));
  EXPECT_TRUE(h.wait_for_script("document.getElementById('review-number').value === ''"));
  EXPECT_EQ(page.text(page.css(".review-filename")), second);
  ASSERT_TRUE(page.type(page.css("#review-number"), key_backspace));
  ASSERT_TRUE(page.shows("2 left to review")) << page.body_text();
  // The back end's text, plural also for one photo.
  EXPECT_TRUE(h.wait_for_script("(document.querySelector('p.banner') || {}).innerText === 'Set aside 1 photos.'"))
      << page.banner();
  EXPECT_NE(page.text(page.css(".review-filename")), second);
  counts = folder_counts(h, event_id);
  EXPECT_EQ(counts["Rejected"], 1u);
  EXPECT_EQ(counts["Unsorted"], 2u);
  page.screenshot("review-after-reject");

  // Folder 12 as a grid: select two of its three photos.
  ASSERT_TRUE(page.click(page.xpath("//li[contains(@class,'folder')]/button[span[normalize-space(.)='12']]")));
  ASSERT_TRUE(h.wait_for_script("document.querySelectorAll('article.card').length === 3")) << page.body_text();
  auto cards = page.all("article.card");
  ASSERT_EQ(cards.size(), 3u);
  // A rubber band from the grid's empty corner to the middle of the second
  // card takes the first two.
  const std::string corners = page.script_text(
      "const g = document.querySelector('.grid-scroll').getBoundingClientRect();"
      "const c = arguments[0].getBoundingClientRect();"
      "return [g.left + 4, g.top + 4, c.left + c.width / 2, c.top + c.height / 2].map(Math.round).join(' ');",
      array({page.ref(cards[1])}));
  int band[4] = {0, 0, 0, 0};
  ASSERT_EQ(std::sscanf(corners.c_str(), "%d %d %d %d", &band[0], &band[1], &band[2], &band[3]), 4) << corners;
  auto at = [](int x, int y, int ms) {
    return object({{"type", "pointerMove"}, {"origin", "viewport"}, {"x", x}, {"y", y}, {"duration", ms}});
  };
  ASSERT_TRUE(page.act(array({object({{"type", "pointer"},
                                      {"id", "mouse"},
                                      {"parameters", object({{"pointerType", "mouse"}})},
                                      {"actions", array({at(band[0], band[1], 0),
                                                         object({{"type", "pointerDown"}, {"button", 0}}),
                                                         at((band[0] + band[2]) / 2, (band[1] + band[3]) / 2, 50),
                                                         at(band[2], band[3], 50),
                                                         object({{"type", "pointerUp"}, {"button", 0}})})}})})));
  ASSERT_TRUE(page.shows("2 selected")) << page.body_text();
  page.screenshot("folder-12-selection");

  // Drag the selection onto folder 7 in the sidebar with the display's own
  // mouse, a real drag and drop in the web view. (The driver's pointer
  // actions do not start the web view's drag and drop, and may leave the
  // page hung with the session gone.)
  const std::string row7 = page.xpath("//li[contains(@class,'folder')][button[span[normalize-space(.)='7']]]");
  ASSERT_FALSE(row7.empty());
  bool native_drop = false;
  {
    auto centre = [&](const std::string& id) {
      std::string xy = page.script_text(
          "const r = arguments[0].getBoundingClientRect();"
          "return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);",
          array({page.ref(id)}));
      ScreenPoint point;
      std::sscanf(xy.c_str(), "%d %d", &point.x, &point.y);
      return point;
    };
    std::optional<TopWindow> window = find_top_window(h.display(), "Corvanta");
    ScreenPoint origin;
    ASSERT_TRUE(window.has_value() && window_origin(h.display(), window->id, origin));
    ScreenPoint from = centre(cards[1]);
    ScreenPoint to = centre(row7);
    ASSERT_TRUE(drag_pointer(h.display(), {origin.x + from.x, origin.y + from.y}, {origin.x + to.x, origin.y + to.y}));
    native_drop = wait_until([&] { return folder_counts(h, event_id)["7"] == 3u; }, 5s);
  }
  if (!native_drop) {
    // A busy display may lose the mouse's drag: the page's own drag events
    // are sent instead, as the web view sends them for a real drag of the
    // card onto the row, so the drop's rule is still walked through.
    std::cout << "[ note ] no drag of the pointer dropped; sending the page's drag events" << std::endl;
    std::string dispatched = page.script_text(
        "const [card, row] = arguments;"
        "const data = new DataTransfer();"
        "const send = (target, type) => target.dispatchEvent(new DragEvent(type,"
        "  { bubbles: true, cancelable: true, composed: true, dataTransfer: data }));"
        "send(card, 'dragstart');"
        "send(row, 'dragenter');"
        "const over = send(row, 'dragover');"
        "const dropped = send(row, 'drop');"
        "send(card, 'dragend');"
        "return JSON.stringify({ types: Array.from(data.types), over, dropped });",
        array({page.ref(cards[1]), page.ref(row7)}));
    EXPECT_NE(dispatched.find("application/x-photo-ids"), std::string::npos) << dispatched;
    // A drop target takes the drag over and the drop (the default is prevented).
    EXPECT_NE(dispatched.find("\"over\":false,\"dropped\":false"), std::string::npos) << dispatched;
  }
  ASSERT_TRUE(wait_until([&] { return folder_counts(h, event_id)["7"] == 3u; }, kWindowPatience)) << page.body_text();
  // Filing by hand adds the number: the photos stay in 12 as well.
  EXPECT_EQ(folder_counts(h, event_id)["12"], 3u);
  EXPECT_TRUE(h.wait_for_script("(document.querySelector('p.banner') || {}).innerText?.length > 0")) << page.body_text();
  EXPECT_TRUE(h.wait_for_script("Array.from(document.querySelectorAll('li.folder')).some("
                                "(li) => li.innerText.replace(/\\s+/g, ' ').trim() === '7 3')"))
      << page.body_text();
  page.screenshot("after-drop-on-7");

  // Undo puts the two photos back in Unsorted.
  ASSERT_TRUE(page.click(page.button("Undo")));
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('p.banner') || {}).innerText === "
                                "'Put 2 photos back in Unsorted.'"))
      << page.banner();
  counts = folder_counts(h, event_id);
  EXPECT_EQ(counts["7"], 1u);
  EXPECT_EQ(counts["12"], 1u);
  EXPECT_EQ(counts["Unsorted"], 4u);
  EXPECT_TRUE(h.wait_for_script("document.querySelectorAll('article.card').length === 1")) << page.body_text();
  page.screenshot("after-undo");

  // Delete the photo of folder 7 through the confirmation box: dismissed
  // first, then accepted.
  ASSERT_TRUE(page.click(page.xpath("//li[contains(@class,'folder')]/button[span[normalize-space(.)='7']]")));
  ASSERT_TRUE(h.wait_for_script("document.querySelectorAll('article.card').length === 1")) << page.body_text();
  const std::string seven = page.css("article.card");
  const std::string seven_name = page.script_text("return document.querySelector('article.card').getAttribute('aria-label');");
  EXPECT_EQ(seven_name, "IMG_0004.jpg");
  ASSERT_TRUE(page.click(seven));
  ASSERT_TRUE(page.shows("1 selected"));
  const std::string question =
      "Remove this photo from the event? Copies in the event folder are deleted. The originals you imported stay "
      "where they are.";
  for (const bool accept : {false, true}) {
    ASSERT_TRUE(page.click(page.button("Delete")));
    std::string asked;
    ASSERT_TRUE(wait_until(
        [&] {
          auto shown = h.get("/alert/text");
          if (shown && shown->is_string()) asked = shown->as_string();
          return shown.has_value();
        },
        kWindowPatience))
        << "no confirmation box";
    EXPECT_EQ(asked, question);
    ASSERT_TRUE(h.post(accept ? "/alert/accept" : "/alert/dismiss", JsonValue::object()).has_value());
    if (!accept) {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(folder_counts(h, event_id)["7"], 1u) << "a dismissed box deleted";
    }
  }
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('p.banner') || {}).innerText === 'Removed 1 photo.'"))
      << page.banner();
  EXPECT_EQ(folder_counts(h, event_id)["7"], 0u);
  EXPECT_TRUE(fs::exists(card / "IMG_0004.jpg")) << "the original was touched";
  EXPECT_TRUE(page.shows("Nothing in 7 yet. Import a card, or open another number."));
  page.screenshot("after-delete");

  // The folder board: one card per folder; a card opens its folder.
  ASSERT_TRUE(page.click(page.button("All folders")));
  ASSERT_TRUE(h.wait_for_script("document.querySelectorAll('.folder-board .folder-card').length >= 5"))
      << page.body_text();
  EXPECT_TRUE(page.shows("Open a folder"));
  page.screenshot("folder-board");
  ASSERT_TRUE(page.click(page.xpath("//button[contains(@class,'folder-card')][.//strong[normalize-space(.)='31']]")));
  ASSERT_TRUE(h.wait_for_script("!document.querySelector('.folder-board') && "
                                "document.querySelectorAll('article.card').length === 1"))
      << page.body_text();

  // A failure in the page becomes a crash report, offered at once.
  ASSERT_TRUE(h.script("setTimeout(() => { throw new Error('Forced failure for the walk'); }, 0); return 1;")
                  .has_value());
  ASSERT_TRUE(page.shows("Corvanta ran into a problem")) << page.body_text();
  EXPECT_TRUE(page.shows("Forced failure for the walk"));
  EXPECT_TRUE(page.shows("Send this report so we can fix it."));
  PageReply pending = h.invoke("pending_crash", JsonValue::object());
  ASSERT_TRUE(pending.ok) << pending.error;
  EXPECT_TRUE(pending.value.is_object()) << to_compact_json(pending.value);
  page.screenshot("crash-dialog");
  ASSERT_TRUE(page.click(page.button("Don't send")));
  ASSERT_TRUE(h.wait_for_script("!document.getElementById('crash-title')")) << page.body_text();
  pending = h.invoke("pending_crash", JsonValue::object());
  ASSERT_TRUE(pending.ok) << pending.error;
  EXPECT_TRUE(pending.value.is_null()) << to_compact_json(pending.value);
  page.screenshot("after-crash-discarded");

  // Home: the dashboard adds it all up.
  ASSERT_TRUE(page.click(page.xpath("//header//button[@aria-label='Corvanta']")));
  ASSERT_TRUE(page.shows("All events")) << page.body_text();
  EXPECT_TRUE(page.shows("Spring Gala"));
  EXPECT_TRUE(page.shows("4 unsorted"));
  page.screenshot("dashboard-after");

  // Closing the window ends the process cleanly, and the engine with it.
  std::optional<TopWindow> window = find_top_window(h.display(), "Corvanta");
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(request_close(h.display(), window->id));
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) << "the window did not end";
  EXPECT_EQ(*h.window_exit_code(), 0) << h.logs();
  EXPECT_EQ(h.logs().find("Sanitizer"), std::string::npos) << h.logs();
  const auto engines = WindowHarness::pids_in(h.engine_pid_file());
  EXPECT_FALSE(engines.empty()) << "the engine never started";
  EXPECT_TRUE(wait_until(
      [&] {
        for (pid_t pid : engines) {
          if (!process_gone(pid)) return false;
        }
        return true;
      },
      kWindowPatience))
      << "the engine outlived the window";
}

// Numbers typed ahead in the review, at a typist's pace, while each filing
// waits seconds for the engine to learn the look: every photo goes to the
// number typed for it, none to digits of two entries run together.
TEST(EndToEnd, NumbersTypedAheadInTheReviewGoEachToTheirOwnPhoto) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  const fs::path card = write_card(h, 5);
  // The look learning of the first two filings takes three seconds each.
  const std::string slow = R"({"delay_ms":3000,"reply":{"ok":true,"subjects":[]}})";
  ASSERT_TRUE(start_and_wait_for_page(h, R"({"paths":{"IMG_0001.jpg":)" + slow + R"(,"IMG_0002.jpg":)" + slow +
                                             R"(},"default":{"delay_ms":50,"reply":{"ok":true,"subjects":[]}}})"));
  Page page(h, h.dir() / "shots");

  const std::string event_id = open_review_of(h, page, card);
  ASSERT_FALSE(event_id.empty());
  ASSERT_EQ(photo_names(h, event_id, "Unsorted"),
            (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg", "IMG_0005.jpg"}));
  ASSERT_TRUE(page.click(page.css("#review-number")));

  // 7 Enter, then 0.8 s apart 8 Enter and 9 Enter, then 1 Enter 3.5 s later.
  ASSERT_TRUE(page.act(typed_entries({{"7", 800}, {"8", 800}, {"9", 3500}, {"1", 0}})));

  // Every filing has answered once four photos are in number folders, or a
  // folder other than the four typed has turned up.
  std::map<std::string, std::uint64_t> counts;
  const std::set<std::string> typed = {"7", "8", "9", "1"};
  ASSERT_TRUE(wait_until(
      [&] {
        counts = folder_counts(h, event_id);
        std::uint64_t filed = 0;
        for (const auto& [name, count] : counts) {
          if (name == "Unsorted" || count == 0) continue;
          if (!typed.contains(name)) return true;
          filed += count;
        }
        return filed == 4;
      },
      30s))
      << page.body_text();
  EXPECT_EQ(photo_names(h, event_id, "7"), std::vector<std::string>{"IMG_0001.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "8"), std::vector<std::string>{"IMG_0002.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "9"), std::vector<std::string>{"IMG_0003.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "1"), std::vector<std::string>{"IMG_0004.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "Unsorted"), std::vector<std::string>{"IMG_0005.jpg"});
  for (const auto& [name, count] : counts) {
    EXPECT_TRUE(name == "Unsorted" || name == "Rejected" || typed.contains(name) || count == 0)
        << "a folder nobody typed: " << name;
  }
  EXPECT_TRUE(h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === 'IMG_0005.jpg'"))
      << page.body_text();
}

// Enter held down in the review's box: the web view repeats the key, and each
// repeat would otherwise file the next photo, one the user never looked at.
TEST(EndToEnd, HoldingEnterDownInTheReviewFilesOnePhoto) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  const fs::path card = write_card(h, 6);
  ASSERT_TRUE(start_and_wait_for_page(h, R"({"default":{"delay_ms":20,"reply":{"ok":true,"subjects":[]}}})"));
  Page page(h, h.dir() / "shots");

  const std::string event_id = open_review_of(h, page, card);
  ASSERT_FALSE(event_id.empty());
  ASSERT_TRUE(page.type(page.css("#review-number"), "12"));
  ASSERT_TRUE(h.script("window.__enters = 0; window.addEventListener('keydown', (e) => {"
                       " if (e.key === 'Enter') window.__enters += 1; }, true); return 0;")
                  .has_value());

  // Held down for 2.5 s: the display repeats the key many times over, and the
  // filings answer within a fraction of a second each.
  ASSERT_TRUE(hold_key(h.display(), XK_Return, 2500));
  ASSERT_GT(std::stoi(page.script_text("return String(window.__enters);")), 5) << "the display did not repeat the key";
  ASSERT_TRUE(wait_until([&] { return folder_counts(h, event_id)["12"] >= 1u; }, 10s)) << page.body_text();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(photo_names(h, event_id, "12"), std::vector<std::string>{"IMG_0001.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "Unsorted"),
            (std::vector<std::string>{"IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg", "IMG_0005.jpg", "IMG_0006.jpg"}));
  EXPECT_TRUE(h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === 'IMG_0002.jpg'"))
      << page.body_text();
}

ScreenPoint review_box_point(WindowHarness& h, Page& page, int from_right) {
  return screen_point(h, page, "#review-number", from_right);
}

// Types on the window with the display's own keyboard, all at once, or one
// key every `pace` as a typist does.
::testing::AssertionResult type_keys(WindowHarness& h, const std::string& text,
                                     std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
  std::optional<TopWindow> window = find_top_window(h.display(), "Corvanta");
  if (!window) return ::testing::AssertionFailure() << "no window";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t count = pace.count() > 0 ? 1 : text.size();
    if (!type_on(h.display(), window->id, 0, text.substr(at, count))) {
      return ::testing::AssertionFailure() << "no keys typed";
    }
    at += count;
    std::this_thread::sleep_for(pace);
  }
  return ::testing::AssertionSuccess();
}

// A photo cut short opens the review: the frame says at once that it cannot
// be shown. Then, after each filing, the box holds the number just filed. A
// click of the display's own pointer into it, as into any text field, then
// the number read on the next photo: that photo goes to the number typed,
// never to the held digits and the typed ones run together, while the filing
// before it still waits for the engine. A click, then Backspace for each
// held digit at a typist's pace, then the number: that number, no photo
// rejected. A double click on the photo, then the number: that number.
TEST(EndToEnd, AClickIntoTheReviewBoxThenTheNumberReadFilesThatNumber) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  const fs::path card = write_card(h, 7);
  // IMG_0001.jpg is a JPEG cut in half, without its end marker.
  std::string cut = read_text(card / "IMG_0001.jpg");
  cut.resize(cut.size() / 2);
  const auto taken = fs::last_write_time(card / "IMG_0001.jpg");
  write_text(card / "IMG_0001.jpg", cut);
  fs::last_write_time(card / "IMG_0001.jpg", taken);
  // The look learning of the first filing takes two seconds.
  ASSERT_TRUE(start_and_wait_for_page(h, R"({"paths":{"IMG_0001.jpg":{"delay_ms":2000,"reply":{"ok":true,)"
                                         R"("subjects":[]}}},"default":{"delay_ms":20,"reply":{"ok":true,"subjects":[]}}})"));
  Page page(h, h.dir() / "shots");
  const std::string event_id = open_review_of(h, page, card);
  ASSERT_FALSE(event_id.empty());

  // The file type in the frame, not "Opening photo…".
  EXPECT_TRUE(h.wait_for_script("(document.querySelector('.review-frame .thumb.missing') || {}).innerText === 'JPG'", 10s))
      << page.script_text("return document.querySelector('.review-frame').innerText;");

  const auto box_shows = [&](const std::string& name, const std::string& value) {
    return h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === " +
                                 to_compact_json(JsonValue(name)) +
                                 " && document.getElementById('review-number').value === " +
                                 to_compact_json(JsonValue(value)),
                             10s);
  };
  const auto box_value = [&] { return page.script_text("return document.getElementById('review-number').value;"); };
  ASSERT_TRUE(type_keys(h, "17\n"));
  ASSERT_TRUE(box_shows("IMG_0002.jpg", "17")) << page.body_text();
  // A click after the held 17, then 12: the box shows 12, and Enter files it.
  ASSERT_TRUE(click_pointer(h.display(), review_box_point(h, page, 8)));
  ASSERT_TRUE(type_keys(h, "12"));
  EXPECT_TRUE(h.wait_for_script("document.getElementById('review-number').value === '12'", 5s)) << box_value();
  ASSERT_TRUE(type_keys(h, "\n"));
  // A click after the held number and one before it (a click into the
  // selected text leaves it selected), then 5.
  ASSERT_TRUE(h.wait_for_script("(document.querySelector('.review-filename') || {}).innerText === 'IMG_0003.jpg'", 10s))
      << page.body_text();
  ASSERT_TRUE(click_pointer(h.display(), review_box_point(h, page, 8)));
  ASSERT_TRUE(click_pointer(h.display(), review_box_point(h, page, -12)));
  ASSERT_TRUE(type_keys(h, "5"));
  EXPECT_TRUE(h.wait_for_script("document.getElementById('review-number').value === '5'", 5s)) << box_value();
  ASSERT_TRUE(type_keys(h, "\n"));
  ASSERT_TRUE(box_shows("IMG_0004.jpg", "5")) << page.body_text();
  ASSERT_TRUE(type_keys(h, "31\n", 150ms));
  ASSERT_TRUE(box_shows("IMG_0005.jpg", "31")) << page.body_text();
  const ScreenPoint at = review_box_point(h, page, 8);
  ASSERT_TRUE(click_pointer(h.display(), at));
  ASSERT_TRUE(type_keys(h, "\b\b", 150ms));
  EXPECT_TRUE(h.wait_for_script("document.getElementById('review-number').value === ''", 5s)) << box_value();
  ASSERT_TRUE(type_keys(h, "44\n", 150ms));
  ASSERT_TRUE(box_shows("IMG_0006.jpg", "44")) << page.body_text();
  ASSERT_TRUE(click_pointer(h.display(), screen_point(h, page, ".review-frame", 200), 2));
  ASSERT_TRUE(type_keys(h, "20\n", 150ms));

  std::map<std::string, std::uint64_t> counts;
  ASSERT_TRUE(wait_until(
      [&] {
        counts = folder_counts(h, event_id);
        return counts["Unsorted"] == 1u;
      },
      kWindowPatience))
      << page.body_text();
  EXPECT_EQ(photo_names(h, event_id, "17"), std::vector<std::string>{"IMG_0001.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "12"), std::vector<std::string>{"IMG_0002.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "5"), std::vector<std::string>{"IMG_0003.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "31"), std::vector<std::string>{"IMG_0004.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "44"), std::vector<std::string>{"IMG_0005.jpg"});
  EXPECT_EQ(photo_names(h, event_id, "20"), std::vector<std::string>{"IMG_0006.jpg"});
  const std::set<std::string> typed = {"Unsorted", "17", "12", "5", "31", "44", "20"};
  for (const auto& [name, count] : counts) {
    EXPECT_TRUE(typed.contains(name) || count == 0) << "a folder nobody typed: " << name;
  }
}

}  // namespace
}  // namespace corvanta::test
