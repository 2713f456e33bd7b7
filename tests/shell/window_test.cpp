// The real window under a virtual display, driven through WebKitWebDriver:
// the page, its bridge and policy, command calls, the page's boxes, and how
// closing the window ends the process.

#include <gtest/gtest.h>

#include "window_harness.hpp"
#include "x11_window.hpp"

namespace corvanta::test {
namespace {

#define START_WINDOW(harness, ...)                                        \
  do {                                                                    \
    if (!(harness).tools_found()) GTEST_SKIP() << (harness).missing_tools(); \
    auto started = (harness).start(__VA_ARGS__);                          \
    ASSERT_TRUE(started.has_value()) << started.error();                  \
    /* A loaded machine can take a while to start the web processes. */  \
    ASSERT_TRUE((harness).wait_for_script("document.readyState === 'complete' && "   \
                                          "document.getElementById('event-folder')", \
                                          kWindowPatience))                       \
        << "the page did not render: "                                  \
        << to_compact_json((harness).script("return [document.readyState, document.body && "  \
                                            "document.body.innerHTML.slice(0, 300)];")      \
                               .value_or(JsonValue()))                    \
        << "\n" << (harness).logs();                                     \
  } while (0)

std::string script_text(const DriverReply& reply) {
  if (!reply) return "driver error: " + reply.error();
  return reply->is_string() ? reply->as_string() : to_compact_json(*reply);
}

TEST(ShellWindow, ServesThePageWithTheBridgeAndItsSecurityPolicy) {
  WindowHarness h;
  START_WINDOW(h);

  // The driver reached our own window and our automation info.
  EXPECT_EQ(text_of(h.capabilities().find("browserName")), "Corvanta");
  auto url = h.get("/url");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(script_text(url), "corvanta://app/index.html");

  // The bridge existed before the page's module ran: the module chose the
  // desktop back end (the browser preview fills in a default folder).
  EXPECT_EQ(script_text(h.script("return [typeof window.__CORVANTA__.invoke, typeof window.__CORVANTA__.dialog.open,"
                                 " document.getElementById('event-folder').value].join(',');")),
            "function,function,");
  // The page cannot replace it.
  EXPECT_EQ(script_text(h.script("try { window.__CORVANTA__ = null; } catch (e) {}"
                                 " return typeof window.__CORVANTA__;")),
            "object");

  // Every asset carries the policy header and its own type; an unknown path
  // fails to load.
  auto headers = h.async_script(
      "const done = arguments[0];"
      "const paths = ['/index.html', '/assets/index.js', '/assets/index.css', '/mark.png'];"
      "Promise.all(paths.map((p) => fetch(p).then((r) => [r.status, r.headers.get('content-type'),"
      "  r.headers.get('content-security-policy')])))"
      ".then(async (rows) => {"
      "  let missing; try { await fetch('/no-such-file.js'); missing = 'loaded'; } catch (e) { missing = 'failed'; }"
      "  done(JSON.stringify({ rows, missing }));"
      "}, (e) => done('error ' + e));");
  const std::string policy = "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(script_text(headers),
            "{\"rows\":[[200,\"text/html; charset=utf-8\",\"" + policy + "\"],[200,\"text/javascript; charset=utf-8\",\"" +
                policy + "\"],[200,\"text/css; charset=utf-8\",\"" + policy + "\"],[200,\"image/png\",\"" + policy +
                "\"]],\"missing\":\"failed\"}");

  // The policy holds: an inline script and eval are blocked, a data: image
  // (thumbnails) is allowed.
  auto blocked = h.async_script(
      "const done = arguments[0];"
      "const seen = [];"
      "document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));"
      "const s = document.createElement('script');"
      "s.textContent = 'window.__inlineRan = true;';"
      "document.head.appendChild(s);"
      "let evalResult; try { eval('1'); evalResult = 'ran'; } catch (e) { evalResult = e.name; }"
      "const img = new Image();"
      "img.onload = () => finish('loaded'); img.onerror = () => finish('blocked');"
      "img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';"
      "function finish(image) { setTimeout(() => done(JSON.stringify({ inline: window.__inlineRan === true,"
      "  evalResult, image, script: seen.includes('script-src-elem') || seen.includes('script-src') })), 50); }");
  EXPECT_EQ(script_text(blocked), "{\"inline\":false,\"evalResult\":\"EvalError\",\"image\":\"loaded\",\"script\":true}");

  // The calls' own path answers with the policy header too, takes calls only
  // as the bridge sends them, and the page cannot reroute the bridge by
  // replacing fetch.
  auto calls = h.async_script(
      "const done = arguments[0];"
      "const at = (path, init) => fetch('corvanta://app/__bridge__/' + path, init)"
      "  .then(async (r) => [r.status, await r.text(), r.headers.get('content-security-policy')]);"
      "Promise.all([at('invoke'), at('other', { method: 'POST', body: '{}' }),"
      "             at('invoke', { method: 'POST', body: '\"list_events\"\\n{}' })])"
      ".then(async (rows) => {"
      "  window.fetch = () => Promise.reject('rerouted');"
      "  const events = await window.__CORVANTA__.invoke('list_events', {});"
      "  done(JSON.stringify({ rows, events }));"
      "}, (e) => done('error ' + e));");
  EXPECT_EQ(script_text(calls), "{\"rows\":[[500,\"Calls are accepted only from Corvanta's own page.\",\"" + policy +
                                    "\"],[500,\"Unknown bridge call.\",\"" + policy + "\"],[200,\"[]\",\"" + policy +
                                    "\"]],\"events\":[]}");
}

TEST(ShellWindow, CommandCallsRoundTripAndRejectionsArriveAsText) {
  WindowHarness h;
  START_WINDOW(h);

  PageReply created =
      h.invoke("create_event", object({{"name", "Spring Gala"}, {"parent", h.events_parent().string()}}));
  ASSERT_TRUE(created.ok) << created.error;
  const std::string id = text_of(created.value.find("id"));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(text_of(created.value.find("name")), "Spring Gala");

  // The window uses the data root of its environment.
  PageReply listed = h.invoke("list_events", JsonValue::object());
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_TRUE(listed.value.is_array());
  ASSERT_EQ(listed.value.as_array().size(), 1u);
  EXPECT_EQ(text_of(listed.value.as_array()[0].find("id")), id);
  EXPECT_TRUE(fs::exists(h.data_root() / "events.json"));

  // Null replies and plain values arrive parsed.
  PageReply accepted = h.invoke("accept_privacy", object({{"eventId", id}}));
  ASSERT_TRUE(accepted.ok) << accepted.error;
  EXPECT_TRUE(accepted.value.is_null());
  PageReply sharing = h.invoke("recognition_sharing", JsonValue::object());
  ASSERT_TRUE(sharing.ok) << sharing.error;
  EXPECT_TRUE(sharing.value.is_bool());

  // Failures reach the page as the plain text, whatever produced them: the
  // command body, the argument reader, or the name lookup.
  struct Case {
    std::string command;
    JsonValue args;
    std::vector<std::string> pieces;  // the text contains each of them
  };
  const std::vector<Case> cases = {
      {"get_event", object({{"eventId", "no-such-event"}}), {"Event not found"}},
      {"create_folder", object({{"eventId", id}, {"number", "12345"}}), {"Enter a competition number up to 4 digits."}},
      {"number_crop", object({{"eventId", id}, {"photoId", "p"}, {"index", -1}}), {"`index`", "`number_crop`"}},
      {"create_event", object({{"name", "No parent"}}), {"`parent`", "`create_event`", "missing required key parent"}},
      {"list_events ", JsonValue::object(), {"command list_events  not found"}},
      {"List_events", JsonValue::object(), {"command List_events not found"}},
  };
  for (const Case& c : cases) {
    PageReply reply = h.invoke(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.error_type, "string") << c.command << ": " << reply.error;
    for (const std::string& piece : c.pieces) {
      EXPECT_NE(reply.error.find(piece), std::string::npos) << c.command << ": " << reply.error;
    }
  }

  // Texts the page cannot send as UTF-8 (a lone UTF-16 surrogate) in a
  // command's name or in an argument: the name lookup, or the argument
  // reader naming the key, rejects them; nothing else answers for them.
  auto lone = h.async_script(
      "const done = arguments[0];"
      "const text = (p) => p.then((v) => 'ok ' + JSON.stringify(v), (e) => typeof e + ' ' + e);"
      "Promise.all([text(window.__CORVANTA__.invoke('list_\\ud800events', {})),"
      "             text(window.__CORVANTA__.invoke('get_event', { eventId: 'a\\ud800b' })),"
      "             text(window.__CORVANTA__.invoke('create_event', { name: 'Gala', parent: '\\udc00' }))])"
      ".then((rows) => done(rows.join('|')));");
  EXPECT_EQ(script_text(lone),
            "string command list_\uFFFDevents not found|"
            "string invalid args `eventId` for command `get_event`: lone leading surrogate in hex escape at line 1 "
            "column 19|"
            "string invalid args `parent` for command `create_event`: lone trailing surrogate in hex escape at line 1 "
            "column 31");

  // After a reload the page lists the event it read through the bridge.
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  EXPECT_TRUE(h.wait_for_script("document.body && document.body.innerText.includes('Spring Gala')"))
      << h.logs();
}

TEST(ShellWindow, RefusesNavigationAwayFromItsOwnPage) {
  WindowHarness h;
  START_WINDOW(h);

  ASSERT_TRUE(h.script("window.__stayed = 'yes'; return 1;").has_value());
  for (const std::string target : {"https://example.com/", "file:///etc/hostname", "data:text/html,<p>away</p>",
                                   "about:blank", "corvanta-other://app/index.html",
                                   // Our scheme, but not the app's own pages.
                                   "corvanta://evil/index.html", "corvanta://app/__bridge__/invoke",
                                   "corvanta://app/__bridge__/dialog"}) {
    auto tried = h.async_script(
        "const [target, done] = arguments;"
        "try { window.location.href = target; } catch (e) {}"
        "setTimeout(() => done(location.href + ' ' + window.__stayed), 300);",
        array({JsonValue(target)}));
    EXPECT_EQ(script_text(tried), "corvanta://app/index.html yes") << target;
  }
  // A form sent elsewhere, or posted to the calls' own path, stays as well.
  for (const auto& [method, action] : {std::pair{"GET", "https://example.com/"},
                                       std::pair{"POST", "corvanta://app/__bridge__/invoke"}}) {
    auto posted = h.async_script(
        "const [method, action, done] = arguments;"
        "const f = document.createElement('form'); f.method = method; f.action = action;"
        "document.body.appendChild(f); try { f.submit(); } catch (e) {}"
        "setTimeout(() => done(location.href + ' ' + window.__stayed), 300);",
        array({JsonValue(method), JsonValue(action)}));
    EXPECT_EQ(script_text(posted), "corvanta://app/index.html yes") << method << " " << action;
  }
  // Our own page may be loaded again.
  ASSERT_TRUE(h.post("/url", object({{"url", "corvanta://app/index.html"}})).has_value());
  EXPECT_TRUE(h.wait_for_script("document.getElementById('event-folder') && window.__stayed === undefined"));
}

TEST(ShellWindow, OpensWebLinksInTheDesktopsDefaultHandler) {
  WindowHarness h;
  // The desktop's default handler for web and mail addresses is a stand-in
  // that writes down what it was given.
  const fs::path opened = h.dir() / "opened.txt";
  fs::create_directories(h.data_home() / "applications");
  fs::create_directories(h.config_home());
  write_text(h.data_home() / "applications" / "stand-in-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in\n"
             "Exec=/bin/sh -c 'echo \"$0\" >> " + opened.string() + "' %u\n"
             "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
             "x-scheme-handler/ftp;x-scheme-handler/sms;\n");
  write_text(h.config_home() / "mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/http=stand-in-browser.desktop\n"
             "x-scheme-handler/https=stand-in-browser.desktop\n"
             "x-scheme-handler/mailto=stand-in-browser.desktop\n"
             "x-scheme-handler/ftp=stand-in-browser.desktop\n"
             "x-scheme-handler/sms=stand-in-browser.desktop\n");
  START_WINDOW(h);

  auto click_link = [&](const std::string& href, const std::string& target) {
    auto added = h.script(
        "const [href, target] = arguments;"
        "document.getElementById('test-link')?.remove();"
        "const a = document.createElement('a'); a.id = 'test-link'; a.href = href; a.textContent = 'link';"
        "if (target) a.target = target;"
        "a.style = 'position:fixed;left:10px;top:10px;z-index:99999;font-size:40px;background:#fff';"
        "document.body.appendChild(a); return 1;",
        array({JsonValue(href), JsonValue(target)}));
    ASSERT_TRUE(added.has_value()) << added.error();
    auto found = h.post("/element", object({{"using", "css selector"}, {"value", "#test-link"}}));
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->is_object() && !found->as_object().empty());
    const std::string element = text_of(&found->as_object().begin()->second);
    auto clicked = h.post("/element/" + element + "/click", JsonValue::object());
    ASSERT_TRUE(clicked.has_value()) << clicked.error();
  };

  // Refused, and not handed on: other schemes in a new window (though the
  // desktop could open them), a web address in the window itself.
  click_link("ftp://example.com/photos.zip", "_blank");
  click_link("sms:+441234567", "_blank");
  click_link("https://example.com/same-window", "");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(script_text(h.get("/url")), "corvanta://app/index.html");

  // Handed on: web and mail links that open a new window, one at a time.
  for (const std::string href : {"https://example.com/results?id=7", "mailto:office@example.com"}) {
    write_text(opened, "");
    click_link(href, "_blank");
    EXPECT_TRUE(wait_until([&] { return read_text(opened) == href + "\n"; }, kWindowPatience)) << read_text(opened);
  }

  // A web link clicked with Ctrl held goes out as well.
  write_text(opened, "");
  click_link("https://example.com/ctrl-click", "");
  auto found = h.post("/element", object({{"using", "css selector"}, {"value", "#test-link"}}));
  ASSERT_TRUE(found.has_value() && found->is_object() && !found->as_object().empty());
  JsonValue origin = object({{found->as_object().begin()->first, found->as_object().begin()->second}});
  const std::string control = "\xEE\x80\x89";  // WebDriver's Control key, U+E009
  auto pause = object({{"type", "pause"}, {"duration", 0}});
  auto acted = h.post(
      "/actions",
      object({{"actions",
               array({object({{"type", "key"},
                              {"id", "keyboard"},
                              {"actions", array({object({{"type", "keyDown"}, {"value", control}}), pause, pause,
                                                 pause, object({{"type", "keyUp"}, {"value", control}})})}}),
                      object({{"type", "pointer"},
                              {"id", "mouse"},
                              {"parameters", object({{"pointerType", "mouse"}})},
                              {"actions", array({pause,
                                                 object({{"type", "pointerMove"}, {"origin", origin}, {"x", 0},
                                                         {"y", 0}, {"duration", 0}}),
                                                 object({{"type", "pointerDown"}, {"button", 0}}),
                                                 object({{"type", "pointerUp"}, {"button", 0}}), pause})}})})}}));
  ASSERT_TRUE(acted.has_value()) << acted.error();
  EXPECT_TRUE(wait_until([&] { return read_text(opened) == "https://example.com/ctrl-click\n"; }, kWindowPatience))
      << read_text(opened);
  EXPECT_EQ(script_text(h.get("/url")), "corvanta://app/index.html");
}

TEST(ShellWindow, LeavesThePageBoxesToTheDriver) {
  WindowHarness h;
  START_WINDOW(h);

  for (const bool accept : {true, false}) {
    ASSERT_TRUE(h.script("window.__answer = 'none';"
                         "setTimeout(() => { window.__answer = String(confirm('Delete 3 photos?')); }, 0);"
                         "return 1;")
                    .has_value());
    std::string text;
    ASSERT_TRUE(wait_until(
        [&] {
          auto shown = h.get("/alert/text");
          if (shown && shown->is_string()) text = shown->as_string();
          return shown.has_value();
        },
        kWindowPatience));
    EXPECT_EQ(text, "Delete 3 photos?");
    ASSERT_TRUE(h.post(accept ? "/alert/accept" : "/alert/dismiss", JsonValue::object()).has_value());
    EXPECT_TRUE(h.wait_for_script(std::string("window.__answer === '") + (accept ? "true" : "false") + "'"));
  }
}

// Opens the shell's file dialog from the page with `options` (a script
// object); the page keeps its answer in window.__picked.
bool open_file_dialog(WindowHarness& h, const std::string& options) {
  return h
      .script("window.__picked = 'pending';"
              "window.__CORVANTA__.dialog.open(" + options + ").then("
              "  (v) => { window.__picked = JSON.stringify(v); },"
              "  (e) => { window.__picked = 'error ' + e; });"
              "return 1;")
      .has_value();
}

// What the page got from the dialog: the answer's JSON, "error ..." for a
// rejection, "pending" before it came.
std::string dialog_answer(WindowHarness& h) { return script_text(h.script("return window.__picked;")); }

// Waits for the dialog titled `title`, types Ctrl+`control_key` (when not 0)
// and `text` on it until it goes (a busy display may drop keys sent before
// the dialog takes the keyboard), then gives the page's answer; a sentence
// saying what went wrong otherwise.
std::string type_into_dialog(WindowHarness& h, const std::string& title, char control_key, const std::string& text) {
  const std::optional<TopWindow> dialog = wait_for_top_window(h.display(), title, kWindowPatience);
  if (!dialog) return "the dialog did not open";
  const bool closed = wait_until(
      [&] {
        if (!find_top_window(h.display(), title)) return true;
        if (!type_on(h.display(), dialog->id, control_key, text)) return false;
        return wait_until([&] { return !find_top_window(h.display(), title); }, 3s);
      },
      kWindowPatience);
  if (!closed) {
    (void)request_close(h.display(), dialog->id);
    return "the dialog stayed open";
  }
  if (!h.wait_for_script("window.__picked !== 'pending'")) return "the dialog never answered\n" + h.logs();
  return dialog_answer(h);
}

TEST(ShellWindow, FileDialogsAreNativeAndAnswerThePage) {
  WindowHarness h;
  START_WINDOW(h);
  const fs::path card = h.dir() / "card";
  fs::create_directories(card);
  write_text(card / "LOUD.JPG", "x");

  // A dismissed dialog answers null.
  ASSERT_TRUE(open_file_dialog(h, "{ directory: true, multiple: false, title: 'Choose where to save the event', filters: [] }"));
  const std::optional<TopWindow> dialog = wait_for_top_window(h.display(), "Choose where to save the event", kWindowPatience);
  ASSERT_TRUE(dialog.has_value());
  ASSERT_TRUE(request_close(h.display(), dialog->id));
  ASSERT_TRUE(h.wait_for_script("window.__picked !== 'pending'"));
  EXPECT_EQ(dialog_answer(h), "null");

  // A file picked in a several-files dialog arrives as a list of paths: its
  // path typed into the location entry, then Return.
  ASSERT_TRUE(open_file_dialog(h, "{ directory: false, multiple: true, title: 'Import photos',"
                                  "  filters: [{ name: 'Photos', extensions: ['jpg', 'png'] }] }"));
  EXPECT_EQ(type_into_dialog(h, "Import photos", 'l', (card / "LOUD.JPG").string() + "\n"),
            to_compact_json(array({JsonValue((card / "LOUD.JPG").string())})));
}

// A folder dialog opens in a real folder: the one chosen last in a dialog,
// at first the home folder. There a path typed into the location entry can
// be chosen, and Return alone chooses the folder the dialog shows.
TEST(ShellWindow, FolderDialogsOpenInTheLastFolderChosenWhereATypedPathCanBeChosen) {
  WindowHarness h;
  START_WINDOW(h);
  const fs::path card = h.dir() / "media" / "CARD";
  fs::create_directories(card);
  const std::string chosen = to_compact_json(JsonValue(card.string()));

  ASSERT_TRUE(open_file_dialog(h, "{ directory: true, multiple: false, title: 'Import a folder of photos', filters: [] }"));
  EXPECT_EQ(type_into_dialog(h, "Import a folder of photos", 'l', card.string() + "\n"), chosen);
  // The next one opens where the last one chose: Return takes that folder.
  ASSERT_TRUE(open_file_dialog(h, "{ directory: true, multiple: false, title: 'Watch a folder for new photos', filters: [] }"));
  EXPECT_EQ(type_into_dialog(h, "Watch a folder for new photos", 0, "\n"), chosen);
}

// A folder dialog picks a folder to read from: a mistyped path, typed into
// the location entry and taken with Return, is never made. The page gets the
// path as typed, so the import can say that it cannot be found.
TEST(ShellWindow, FolderDialogsNeverMakeATypedFolderThatIsNotThere) {
  WindowHarness h;
  START_WINDOW(h);
  const fs::path media = h.dir() / "media";
  fs::create_directories(media / "CARD");
  for (const char* title : {"Import a folder of photos", "Watch a folder for new photos", "Choose where to save the event"}) {
    SCOPED_TRACE(title);
    const fs::path mistyped = media / (std::string("CRAD ") + title);
    ASSERT_TRUE(open_file_dialog(h, std::string("{ directory: true, multiple: false, title: '") + title + "', filters: [] }"));
    EXPECT_EQ(type_into_dialog(h, title, 'l', mistyped.string() + "\n"), to_compact_json(JsonValue(mistyped.string())));
    EXPECT_FALSE(fs::exists(mistyped)) << "the dialog made " << mistyped;
  }
  // The next dialog opens where the mistyped folder would have been.
  ASSERT_TRUE(open_file_dialog(h, "{ directory: true, multiple: false, title: 'Import a folder of photos', filters: [] }"));
  EXPECT_EQ(type_into_dialog(h, "Import a folder of photos", 0, "\n"), to_compact_json(JsonValue(media.string())));
  EXPECT_EQ(std::distance(fs::directory_iterator(media), fs::directory_iterator()), 1) << "only CARD is in " << media;
}

// The Dashboard shown while an event's drive goes and comes back: it sees
// both by itself, and while the event is away it never says that every photo
// is filed. (The event's folder taken away stands for the pulled drive.)
TEST(ShellWindow, TheDashboardSeesAnEventsDriveGoAndComeBackWhileItIsShown) {
  WindowHarness h;
  START_WINDOW(h);
  const fs::path card = h.dir() / "card";
  fs::create_directories(card);
  write_text(card / "IMG_0001.JPG", "not really a photo");
  write_text(card / "IMG_0002.JPG", "not really a photo either");
  PageReply created = h.invoke("create_event", object({{"name", "Gala"}, {"parent", h.events_parent().string()}}));
  ASSERT_TRUE(created.ok) << created.error;
  const std::string id = text_of(created.value.find("id"));
  const fs::path root = text_of(created.value.find("root"));
  PageReply imported =
      h.invoke("import_photos", object({{"eventId", id}, {"paths", array({JsonValue(card.string())})}}));
  ASSERT_TRUE(imported.ok) << imported.error;

  const std::string counts = "[...document.querySelectorAll('.attention-row .counts')].map((el) => el.textContent).join('|')";
  const std::string all_filed = "document.body.textContent.includes('Every photo is filed.')";
  // Made after the Dashboard loaded: it shows once the Dashboard reads again.
  EXPECT_TRUE(h.wait_for_script(counts + " === '2 unsorted'")) << script_text(h.script("return " + counts + ";"));

  const fs::path away = root.string() + ".away";
  fs::rename(root, away);
  EXPECT_TRUE(h.wait_for_script(counts + " === 'Drive not connected' && !(" + all_filed + ")"))
      << script_text(h.script("return " + counts + ";"));
  EXPECT_TRUE(h.wait_for_script("document.querySelector('.event-card .counts')?.textContent === 'Drive not connected'"));

  fs::rename(away, root);
  EXPECT_TRUE(h.wait_for_script(counts + " === '2 unsorted'")) << script_text(h.script("return " + counts + ";"));
}

// Where the held sort's engine marks that it has a photo.
fs::path held_sort_analysing(WindowHarness& h) { return h.dir() / "analysing"; }

// The engine of a sort that holds the engine lock throughout: the worker
// starts a helper in its process group at the ping, and never answers a
// photo's analysis (it touches `analysing` when it gets one).
std::string held_sort_engine(WindowHarness& h) {
  return "{\"pid_file\": " + to_compact_json(JsonValue(h.engine_pid_file().string())) +
         ", \"ping\": {\"helper_pid_file\": " + to_compact_json(JsonValue(h.helper_pid_file().string())) + "}" +
         ", \"default\": {\"touch\": " + to_compact_json(JsonValue(held_sort_analysing(h).string())) +
         ", \"wait_for\": " + to_compact_json(JsonValue((h.dir() / "never").string())) + "}}";
}

// A sort of a one-photo event that the `held_sort_engine` holds: the event's
// id, and the engine and its helper, running.
struct HeldSort {
  std::string event_id;
  pid_t engine = -1;
  pid_t helper = -1;
};

// Makes an event named `name`, imports one photo and starts its sort; done
// once the engine has the photo.
::testing::AssertionResult start_held_sort(WindowHarness& h, const std::string& name, HeldSort& sort) {
  fs::create_directories(h.dir() / "card");
  write_text(h.dir() / "card" / "IMG_0001.JPG", "not really a photo");
  PageReply created = h.invoke("create_event", object({{"name", name}, {"parent", h.events_parent().string()}}));
  if (!created.ok) return ::testing::AssertionFailure() << created.error;
  sort.event_id = text_of(created.value.find("id"));
  for (auto [command, args] : {
           std::pair{"accept_privacy", object({{"eventId", sort.event_id}})},
           std::pair{"import_photos", object({{"eventId", sort.event_id},
                                              {"paths", array({JsonValue((h.dir() / "card").string())})}})},
           std::pair{"start_sort", object({{"eventId", sort.event_id}})},
       }) {
    PageReply reply = h.invoke(command, std::move(args));
    if (!reply.ok) return ::testing::AssertionFailure() << command << ": " << reply.error;
  }
  if (!wait_until([&] { return fs::exists(held_sort_analysing(h)); }, kWindowPatience)) {
    return ::testing::AssertionFailure() << "the engine never got the photo\n" << read_text(h.data_root() / "engine.log");
  }
  const auto engine = WindowHarness::pids_in(h.engine_pid_file());
  const auto helper = WindowHarness::pids_in(h.helper_pid_file());
  if (engine.size() != 1 || helper.size() != 1 || process_gone(engine[0]) || process_gone(helper[0])) {
    return ::testing::AssertionFailure() << "not one engine and one helper running";
  }
  sort.engine = engine[0];
  sort.helper = helper[0];
  return ::testing::AssertionSuccess();
}

TEST(ShellWindow, ClosingTheWindowEndsTheProcessWithZeroAndKillsTheEngine) {
  WindowHarness h;
  START_WINDOW(h, held_sort_engine(h));

  // The window as a window manager sees it.
  const std::optional<TopWindow> window = wait_for_top_window(h.display(), "Corvanta", kWindowPatience);
  ASSERT_TRUE(window.has_value());
  // The desktop entry's StartupWMClass and icon name match this window.
  EXPECT_EQ(window->class_name, "corvanta");
  EXPECT_EQ(window->class_kind, "Corvanta");
  EXPECT_GE(window->icon_sizes, 1);
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 840);
  EXPECT_EQ(window->min_width, 1024);
  EXPECT_EQ(window->min_height, 680);

  // The sort holds the engine lock throughout.
  HeldSort sort;
  ASSERT_TRUE(start_held_sort(h, "Closing night", sort));

  // The window stays responsive while the sort waits for the engine.
  PageReply progress = h.invoke("sort_progress", object({{"eventId", sort.event_id}}));
  ASSERT_TRUE(progress.ok) << progress.error;
  const JsonValue* running = progress.value.find("running");
  EXPECT_TRUE(running != nullptr && running->is_bool() && running->as_bool()) << to_compact_json(progress.value);

  ASSERT_TRUE(request_close(h.display(), window->id));
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) << "the window did not end";
  EXPECT_EQ(*h.window_exit_code(), 0);
  EXPECT_TRUE(wait_until([&] { return process_gone(sort.engine) && process_gone(sort.helper); }, 10s))
      << "the engine outlived the window";
}

TEST(ShellWindow, LoadsThePageAgainWhenItsWebProcessDies) {
  WindowHarness h;
  START_WINDOW(h);
  ASSERT_TRUE(h.script("window.__before = 1; return 1;").has_value());
  pid_t web = -1;
  for (const auto& [pid, name] : descendants(h.window_pid())) {
    if (name.rfind("WebKitWebProces", 0) == 0 && !process_gone(pid)) web = pid;
  }
  ASSERT_GT(web, 0) << "no web process found";
  ASSERT_EQ(::kill(web, SIGKILL), 0);
  // The page comes back on its own in a new web process (the driver's
  // session ends with the old one).
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& [pid, name] : descendants(h.window_pid())) {
          if (pid != web && name.rfind("WebKitWebProces", 0) == 0 && !process_gone(pid)) return true;
        }
        return false;
      },
      kWindowPatience))
      << "no new web process";
  EXPECT_TRUE(find_top_window(h.display(), "Corvanta").has_value());
  EXPECT_FALSE(h.window_exit_code().has_value());
}

TEST(ShellWindow, TheBridgeSurvivesAThrowingHookAndRepliesThatAreNotUtf8) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
  auto started = h.start("{}", CORVANTA_THROWING_WINDOW);
  ASSERT_TRUE(started.has_value()) << started.error();
  // The page cannot make sense of this window's answers (each is its
  // command's name) and may not get as far as its dashboard: only the bridge
  // is waited for.
  ASSERT_TRUE(h.wait_for_script("document.readyState === 'complete' && !!window.__CORVANTA__"))
      << "the page did not load\n" << h.logs();
  // The exception becomes the pending crash report and the call's rejection.
  PageReply thrown = h.invoke("throw", JsonValue::object());
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.error_type, "string");
  EXPECT_EQ(thrown.error, "bridge call panicked with message the hook gave up");
  auto report = parse_json_value(read_text(h.data_root() / "crash-pending.json"));
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_NE(text_of(report->find("message")).find("the hook gave up"), std::string::npos);
  // The window goes on serving calls.
  PageReply next = h.invoke("after", JsonValue::object());
  ASSERT_TRUE(next.ok) << next.error;
  EXPECT_EQ(text_of(&next.value), "after");

  // A reply that is not UTF-8 still arrives, with U+FFFD for what cannot be read.
  PageReply bytes = h.invoke("bad-bytes", JsonValue::object());
  ASSERT_TRUE(bytes.ok) << bytes.error;
  EXPECT_EQ(text_of(&bytes.value), "caf\uFFFD \uFFFD");
  PageReply error = h.invoke("bad-error", JsonValue::object());
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(error.error, "No photo at /card/caf\uFFFD.jpg");
}

// A processor time limit (SIGXCPU) sent to the window ends it with a pending
// report, although the web view's script engine takes that signal for
// messages between its own threads.
TEST(ShellWindow, AFatalSignalEndsTheWindowWithAPendingReport) {
  WindowHarness h;
  START_WINDOW(h);
  ASSERT_EQ(::kill(h.window_pid(), SIGXCPU), 0);
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience))
      << "the window did not end";
  EXPECT_EQ(*h.window_exit_code(), 128 + SIGXCPU);
  auto report = parse_json_value(read_text(h.data_root() / "crash-pending.json"));
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(text_of(report->find("message")), "fatal signal SIGXCPU (processor time limit)");
}

// Which claimed signals the web view takes, and that the crash hook holds
// every one of them once the page has loaded, and again after a reload.
TEST(ShellWindow, TheCrashHookHoldsEverySignalItClaimsBesideTheWebView) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
  auto started = h.start("{}", CORVANTA_THROWING_WINDOW);
  ASSERT_TRUE(started.has_value()) << started.error();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first load" : "after a reload");
    ASSERT_TRUE(h.wait_for_script("document.readyState === 'complete' && !!window.__CORVANTA__"))
        << "the page did not load\n" << h.logs();
    PageReply signals = h.invoke("signals", JsonValue::object());
    ASSERT_TRUE(signals.ok) << signals.error;
    // Not held: none. Shared: the script engine's thread messages, which
    // still reach it.
    EXPECT_EQ(to_compact_json(signals.value), R"({"notHeld":[],"shared":["XCPU"]})");
    ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  }
}

// The page's close handler as a test sets it: `body` is the handler's body,
// which gives the promise the window waits for (kept by the page: a promise
// nothing holds is collected, and the window then closes at once).
::testing::AssertionResult set_close_handler(WindowHarness& h, const std::string& body) {
  // The page hands the shell its own handler once it has mounted; a handler
  // set before then would be replaced by it.
  if (!h.wait_for_script("document.querySelector('.topbar') !== null")) {
    return ::testing::AssertionFailure() << "the page never mounted";
  }
  auto set = h.script("window.__CORVANTA__.onCloseRequest(() => { window.__closing = (() => { " + body +
                      " })(); return window.__closing; }); return 1;");
  if (!set) return ::testing::AssertionFailure() << set.error();
  return ::testing::AssertionSuccess();
}

// Asked to close, the window waits for its page to finish; a page that never
// does holds it up to the finish limit, and a second click on the close
// button changes nothing.
TEST(ShellWindow, AWindowAskedToCloseWaitsForItsPageUpToItsLimit) {
  WindowHarness h;
  const FinishLimit limit(4s);
  START_WINDOW(h);
  const std::optional<TopWindow> window = wait_for_top_window(h.display(), "Corvanta", kWindowPatience);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(set_close_handler(h, "window.__asked = (window.__asked || 0) + 1; return new Promise(() => {});"));

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(request_close(h.display(), window->id));
  ASSERT_TRUE(h.wait_for_script("window.__asked === 1"));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(request_close(h.display(), window->id));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(script_text(h.script("return String(window.__asked);")), "1") << "the page was asked twice";
  EXPECT_FALSE(h.window_exit_code().has_value()) << "the window did not wait for its page";
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience))
      << "the window did not end at its limit";
  EXPECT_EQ(*h.window_exit_code(), 0);
  EXPECT_GT(seconds_since(asked), 3.5);
}

// A page that finishes lets the window go at once, long before the limit.
TEST(ShellWindow, AWindowClosesAsSoonAsItsPageHasFinished) {
  WindowHarness h;
  START_WINDOW(h);
  ASSERT_TRUE(set_close_handler(h, "return new Promise((done) => setTimeout(done, 1500));"));
  const auto asked = std::chrono::steady_clock::now();
  (void)h.remove("/window");  // the web view's own close request
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) << "the window did not end";
  EXPECT_EQ(*h.window_exit_code(), 0);
  EXPECT_GT(seconds_since(asked), 1.2) << "the window did not wait for its page";
  EXPECT_LT(seconds_since(asked), 12.0) << "the window waited for its limit";
}

// The page's web process dies while the window waits for it: the window
// ends at once instead of loading the page again or waiting for the limit.
TEST(ShellWindow, AWebProcessThatDiesWhileTheWindowClosesEndsItAtOnce) {
  WindowHarness h;
  const FinishLimit limit(60s);
  START_WINDOW(h);
  const std::optional<TopWindow> window = wait_for_top_window(h.display(), "Corvanta", kWindowPatience);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(set_close_handler(h, "window.__asked = true; return new Promise(() => {});"));
  ASSERT_TRUE(request_close(h.display(), window->id));
  ASSERT_TRUE(h.wait_for_script("window.__asked === true"));
  pid_t web = -1;
  for (const auto& [pid, name] : descendants(h.window_pid())) {
    if (name.rfind("WebKitWebProces", 0) == 0 && !process_gone(pid)) web = pid;
  }
  ASSERT_GT(web, 0) << "no web process found";
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(web, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) << "the window did not end";
  EXPECT_EQ(*h.window_exit_code(), 0);
  EXPECT_LT(seconds_since(killed), 15.0) << "the window waited for its limit";
}

TEST(ShellWindow, AWindowClosedByThePageEndsTheProcessWithZero) {
  WindowHarness h;
  START_WINDOW(h);
  // The driver closing the window is the web view's own close request.
  (void)h.remove("/window");
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) << "the window did not end";
  EXPECT_EQ(*h.window_exit_code(), 0);
}

TEST(ShellWindow, ARequestToStopTheWindowEndsTheEngineAndItsHelpers) {
  WindowHarness h;
  START_WINDOW(h, held_sort_engine(h));
  HeldSort sort;
  ASSERT_TRUE(start_held_sort(h, "Late night", sort));

  ASSERT_EQ(::kill(h.window_pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) << "the window did not end";
  EXPECT_EQ(*h.window_exit_code(), 128 + SIGTERM);
  EXPECT_TRUE(wait_until([&] { return process_gone(sort.engine) && process_gone(sort.helper); }, 10s))
      << "the engine or its helper outlived the window";
}

// The display goes away under the window (a logout, an X server that ends):
// the toolkit ends the process at once, and the engine's helpers go too.
TEST(ShellWindow, ADisplayThatGoesAwayEndsTheEngineAndItsHelpers) {
  WindowHarness h;
  START_WINDOW(h, held_sort_engine(h));
  HeldSort sort;
  ASSERT_TRUE(start_held_sort(h, "Late night", sort));

  ASSERT_EQ(::kill(h.display_pid(), SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return h.window_exit_code().has_value(); }, kWindowPatience)) << "the window did not end";
  EXPECT_TRUE(wait_until([&] { return process_gone(sort.engine) && process_gone(sort.helper); }, 10s))
      << "the engine or its helper outlived the window";
}

}  // namespace
}  // namespace corvanta::test
