#pragma once
// The desktop window: a GTK window with a WebKitGTK web view showing the
// embedded front end, and the bridge that carries the page's command calls
// to the back end. The only code that touches GTK.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::shell {

// The default of `ShellOptions::finish_limit`: long enough for a photographer's
// numbers typed ahead while each filing waits for the engine (a filing made
// while closing answers once its photos are moved), short enough that a
// window asked to close never seems to hang.
inline constexpr std::chrono::milliseconds kFinishLimit{20'000};

// Sends the one reply of a command call. `ok` true: `payload` is the reply
// as compact JSON. `ok` false: `payload` is the error sentence. May be called
// from any thread; the shell carries the reply back to the window's thread.
using Responder = std::function<void(bool ok, std::string payload)>;

struct ShellHooks {
  // Runs one command call of the page. Called on the window's thread; must not
  // block: the work runs elsewhere and answers through the responder.
  std::function<void(std::string command, std::string args_json, Responder reply)> invoke;
  // Called on the window's thread when the user (or the page, or a driver)
  // first asks the window to close, before the page is asked to finish what
  // it has sent: the back end stops waiting for what need not hold the close.
  std::function<void()> on_close_requested;
  // Called on the window's thread when the window closes, just before the
  // process ends with exit code 0.
  std::function<void()> on_close;
};

struct ShellOptions {
  // Lets WebKitWebDriver drive this window (tests only).
  bool automation = false;
  // Context menu and developer tools (debug builds).
  bool developer = false;
  // How long a close request waits for the page to finish the filings it has
  // sent or queued (and for an answer at all) before the window ends anyway.
  std::chrono::milliseconds finish_limit{kFinishLimit};
};

// The page's address inside the custom scheme.
inline constexpr const char* kScheme = "corvanta";
inline constexpr const char* kStartUri = "corvanta://app/index.html";
// The page's origin, and the path under it that carries the page's calls
// (POST only; the rest of the path names the kind of call).
inline constexpr const char* kOrigin = "corvanta://app";
inline constexpr const char* kBridgePath = "/__bridge__/";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'";

// The bridge script injected at document start. Besides `invoke` and
// `dialog.open`, the page's bridge offers `onCloseRequest(handler)`: when the
// window is asked to close, the shell calls the handler (through
// `window.__CORVANTA_CLOSE__`) and waits, up to `finish_limit`, for the
// promise it returns; without a handler the window closes at once.
const char* bridge_script();

// The script the shell runs in the page when the window is asked to close.
inline constexpr const char* kCloseScript = "return await window.__CORVANTA_CLOSE__();";

// The scheme of an address in lower case; empty when it has none.
std::string uri_scheme(std::string_view uri);

// Whether the page may go to `uri`: only the app's own pages, addresses of
// our scheme with the host "app" (no user, no port) whose path is not the
// calls' path (`kBridgePath`, percent-encoded or not).
bool navigation_stays_inside(std::string_view uri);

// The command's name on the first line of a call (a JSON string). A lone
// UTF-16 surrogate or a byte that is not UTF-8 in it becomes U+FFFD, so the
// name lookup rejects the name as it was sent. None when the line is no JSON
// string.
std::optional<std::string> bridge_command_name(std::string_view line);

// Whether a link the page opens in a new window (or with Ctrl or Shift held)
// goes to the desktop's default handler: http, https, mailto and tel.
bool opens_in_default_handler(std::string_view uri);

// A file-chooser pattern for one extension that matches it in any letter
// case ("jpg" gives "*.[jJ][pP][gG]"); GTK's patterns are case-sensitive.
// Glob characters in the extension match only themselves.
std::string any_case_pattern(std::string_view extension);

// The folder a file dialog opens in: the folder chosen last in a dialog
// (empty when none was) while it is still a folder, else `home`. Never
// "Recent", where a typed path cannot be chosen.
std::string dialog_start_folder(std::string_view last_chosen, std::string_view home);

// Opens the display. False when there is none (or GTK cannot start).
bool init_display(int* argc, char*** argv);

// Builds the window and runs the main loop. Never returns: the process ends
// with exit code 0 when the window closes.
[[noreturn]] void run_window(ShellHooks hooks, ShellOptions options);

}  // namespace corvanta::shell
