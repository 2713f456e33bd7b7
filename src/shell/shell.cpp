#include "shell/shell.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_version.hpp"
#include "crash/panic.hpp"
#include "records/json.hpp"
#include "shell/assets.hpp"

namespace corvanta::shell {

const Asset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const Asset& asset : embedded_assets()) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

std::string content_type(const Asset& asset) {
  std::string type = asset.mime;
  std::string_view view = type;
  bool text = view.starts_with("text/") || view.starts_with("application/json") ||
              view.starts_with("application/javascript") || view.starts_with("image/svg+xml");
  if (text && view.find("charset=") == std::string_view::npos) type += "; charset=utf-8";
  return type;
}

const char* bridge_script() {
  // Defines window.__CORVANTA__ before any script of the page runs. Each call
  // is a POST to our own scheme whose body is the request; the answer is
  // plain text: the reply's JSON (status 200), or the error sentence (any
  // other status), which becomes the rejection as it is. The page's own
  // fetch and JSON are taken now, so nothing the page does later reroutes a
  // call. The page's close handler is kept here too, and only the shell's
  // `window.__CORVANTA_CLOSE__` runs it.
  return R"JS((function () {
  if (window.__CORVANTA__ || typeof window.fetch !== 'function') return;
  var send = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var base = 'corvanta://app/__bridge__/';
  var closeHandler = null;
  function plain(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  function post(kind, body) {
    return new Promise(function (resolve, reject) {
      send(base + kind, { method: 'POST', body: body, cache: 'no-store',
                          headers: { 'Content-Type': 'text/plain;charset=UTF-8' } })
        .then(function (response) {
          return response.text().then(function (text) {
            if (response.status !== 200) { reject(text); return; }
            try { resolve(parse(text)); } catch (e) { reject(plain(e)); }
          });
        })
        .catch(function (e) { reject(plain(e)); });
    });
  }
  function json(value) {
    var text = stringify(value);
    return text === undefined ? 'null' : text;
  }
  var bridge = {
    invoke: function (command, args) {
      var body;
      try { body = stringify(String(command)) + '\n' + (args === undefined ? '{}' : json(args)); }
      catch (e) { return Promise.reject(plain(e)); }
      return post('invoke', body);
    },
    dialog: Object.freeze({
      open: function (options) {
        var body;
        try { body = json(options || {}); } catch (e) { return Promise.reject(plain(e)); }
        return post('dialog', body);
      }
    }),
    onCloseRequest: function (handler) {
      closeHandler = typeof handler === 'function' ? handler : null;
    }
  };
  Object.defineProperty(window, '__CORVANTA__', { value: Object.freeze(bridge), writable: false, configurable: false });
  Object.defineProperty(window, '__CORVANTA_CLOSE__', {
    value: function () { return closeHandler ? closeHandler() : null; },
    writable: false,
    configurable: false
  });
})();)JS";
}

std::string uri_scheme(std::string_view uri) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(uri.substr(0, colon));
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool ok = g_ascii_isalpha(c) || (i > 0 && (g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme[i] = static_cast<char>(g_ascii_tolower(c));
  }
  return scheme;
}

namespace {

// The path with its percent escapes decoded (a malformed one stays as it is).
std::string percent_decoded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && g_ascii_isxdigit(path[i + 1]) && g_ascii_isxdigit(path[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(path[i + 1]) * 16 + g_ascii_xdigit_value(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

}  // namespace

bool navigation_stays_inside(std::string_view uri) {
  if (uri_scheme(uri) != kScheme) return false;
  // "corvanta://app" and then nothing, or a path, query or fragment. The web
  // view keeps an address's host as written, so "APP" is another origin.
  const std::string_view origin = kOrigin;
  const std::string_view after_scheme = origin.substr(std::string_view(kScheme).size());  // "://app"
  std::string_view rest = uri.substr(std::string_view(kScheme).size());
  if (!rest.starts_with(after_scheme)) return false;
  rest.remove_prefix(after_scheme.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return false;
  const std::string path = percent_decoded(rest.substr(0, rest.find_first_of("?#")));
  const std::string_view bridge = kBridgePath;  // "/__bridge__/"
  return !(path.starts_with(bridge) || path == bridge.substr(0, bridge.size() - 1));
}

bool opens_in_default_handler(std::string_view uri) {
  std::string scheme = uri_scheme(uri);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string dialog_start_folder(std::string_view last_chosen, std::string_view home) {
  if (!last_chosen.empty() && g_file_test(std::string(last_chosen).c_str(), G_FILE_TEST_IS_DIR)) {
    return std::string(last_chosen);
  }
  return std::string(home);
}

std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::optional<std::string> bridge_command_name(std::string_view line) {
  std::string text(line);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  auto name = parse_json_value(replace_lone_surrogates(text));
  if (!name || !name->is_string()) return std::nullopt;
  return std::move(name->as_string());
}

namespace {

struct Shell {
  ShellHooks hooks;
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int crash_reloads = 0;
  // The window has been asked to close and waits for the page to finish.
  bool closing = false;
  // The message boxes of the page's alert and confirm calls now open.
  std::vector<GtkWidget*> boxes{};
};

Shell* g_shell = nullptr;

// Every GLib and WebKit callback runs its body through one of these: an
// exception never crosses the C frame that called us; it becomes the crash
// report, and the callback goes on with its fallback.
template <class F>
void guarded(std::string_view unit, F&& body, std::source_location where = std::source_location::current()) {
  (void)run_guarded(unit, std::forward<F>(body), where);
}

template <class R, class F>
R guarded_or(std::string_view unit, R fallback, F&& body,
             std::source_location where = std::source_location::current()) {
  auto result = run_guarded(unit, std::forward<F>(body), where);
  return result ? *result : fallback;
}

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && navigation_stays_inside(uri);
}

// --- answers of our own scheme ----------------------------------------------

// Finishes a request of our scheme with `bytes`, its type and the policy
// header every answer carries. Answers to calls are never kept in a cache.
void finish_request(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& type,
                    GBytes* bytes, bool call = false) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (call) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// --- assets -----------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, bool& finished) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = find_asset(path ? path : "/");
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path ? path : "");
    finished = true;
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_static(asset->data, asset->size);
  finished = true;
  finish_request(request, 200, "OK", content_type(*asset), bytes);
  g_bytes_unref(bytes);
}

// --- replies ------------------------------------------------------------------

// The answer to one call of the page: the reply's JSON with status 200, or
// the error sentence with status 500. Plain text only: the window's process
// makes no script values, so nothing of ours ever touches a JavaScript heap.
void answer_call(WebKitURISchemeRequest* request, bool ok, std::string text) {
  // The page reads text as UTF-8 only: a stray byte (of a file name, say)
  // becomes U+FFFD instead of spoiling the whole reply.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  finish_request(request, ok ? 200 : 500, ok ? "OK" : "Command failed",
                 ok ? "application/json; charset=utf-8" : "text/plain; charset=utf-8", bytes, true);
  g_bytes_unref(bytes);
}

// One pending answer, carried back to the window's thread.
struct PendingReply {
  WebKitURISchemeRequest* request;  // a reference of its own
  bool ok = false;
  std::string payload;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  bool answered = false;
  auto delivered = run_guarded("bridge reply", [&] {
    answered = true;
    answer_call(pending->request, pending->ok, std::move(pending->payload));
  });
  if (!delivered && !answered) fail_request(pending->request, delivered.error().c_str());
  g_object_unref(pending->request);
  return G_SOURCE_REMOVE;
}

Responder make_responder(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  // Exactly one answer: a responder that is dropped unanswered still releases
  // the page's promise with an error.
  struct Slot {
    WebKitURISchemeRequest* request;
    std::atomic<bool> done{false};
    ~Slot() {
      if (!done.exchange(true)) {
        auto* pending = new PendingReply{request, false, "The command ended without a reply."};
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_reply, pending, nullptr);
      }
    }
  };
  auto slot = std::make_shared<Slot>();
  slot->request = request;
  return [slot](bool ok, std::string payload) {
    if (slot->done.exchange(true)) return;
    auto* pending = new PendingReply{slot->request, ok, std::move(payload)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_reply, pending, nullptr);
  };
}

std::string member_text(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

bool member_flag(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// --- native file dialogs -------------------------------------------------------

// The folder chosen last in a file dialog of this session (the folder of
// the files, for a files dialog); empty until one is chosen.
std::string& last_dialog_folder() {
  static auto* folder = new std::string;  // lives until the process ends
  return *folder;
}

struct DialogCall {
  WebKitURISchemeRequest* request;  // a reference of its own
  GtkFileChooserNative* chooser;
  bool multiple;
  bool directory;
};

void add_filters(GtkFileChooser* chooser, const JsonValue& options) {
  const JsonValue* filters = options.find("filters");
  if (filters == nullptr || !filters->is_array()) return;
  for (const JsonValue& filter : filters->as_array()) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, member_text(filter, "name").c_str());
    if (const JsonValue* extensions = filter.find("extensions"); extensions != nullptr && extensions->is_array()) {
      for (const JsonValue& extension : extensions->as_array()) {
        if (extension.is_string()) gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension.as_string()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes ownership
  }
}

// The folders that a folder dialog was told to choose while they were not
// there (a path typed into its location entry), since the dialog opened. GTK's
// own dialog makes such a folder before it answers, whatever its
// create-folders setting says; the answer then takes it away again.
std::vector<std::string>& typed_missing_folders() {
  static auto* folders = new std::vector<std::string>;  // lives until the process ends
  return *folders;
}

// Runs at every dialog's response, before the dialog's own handlers: notes
// the folder a folder dialog is told to choose when it is not there.
gboolean note_typed_missing_folder(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[0]) || !G_VALUE_HOLDS_INT(&values[1])) return TRUE;
  GObject* instance = G_OBJECT(g_value_get_object(&values[0]));
  if (!GTK_IS_FILE_CHOOSER(instance) || g_value_get_int(&values[1]) != GTK_RESPONSE_ACCEPT) return TRUE;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(instance);
  if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) return TRUE;
  if (char* name = gtk_file_chooser_get_filename(chooser); name != nullptr) {
    std::error_code error;
    if (std::filesystem::symlink_status(name, error).type() == std::filesystem::file_type::not_found) {
      typed_missing_folders().emplace_back(name);
    }
    g_free(name);
  }
  return TRUE;  // stays for the next dialog
}

// Takes away a chosen folder that was not there when it was chosen, when the
// dialog made it and it is still empty: a folder to read from is never made.
// True when the folder is not there now.
bool unmake_typed_folder(const std::string& path) {
  const auto& missing = typed_missing_folders();
  if (std::find(missing.begin(), missing.end(), path) == missing.end()) return false;
  std::error_code error;
  const std::filesystem::path folder(path);
  if (std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::not_found) return true;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)) ||
      !std::filesystem::is_empty(folder, error) || error) {
    return false;
  }
  return std::filesystem::remove(folder, error) && !error;
}

void dialog_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  bool answered = false;
  auto done = run_guarded("file dialog", [&] {
    JsonValue value;  // null: nothing picked
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      JsonValue::Array paths;
      for (GSList* item = files; item != nullptr; item = item->next) {
        char* name = static_cast<char*>(item->data);
        // Paths travel to the page as text; a name that is not UTF-8 cannot.
        if (g_utf8_validate(name, -1, nullptr)) paths.emplace_back(std::string(name));
        g_free(name);
      }
      g_slist_free(files);
      bool unmade = false;
      if (call->directory) {
        for (const JsonValue& path : paths) unmade = unmake_typed_folder(path.as_string()) || unmade;
      }
      typed_missing_folders().clear();
      if (!paths.empty()) {
        const std::string& first = paths.front().as_string();
        // A typed folder that is not there: the next dialog opens where it would be.
        last_dialog_folder() =
            call->directory && !unmade ? first : std::filesystem::path(first).parent_path().string();
      }
      if (call->multiple) value = JsonValue(std::move(paths));
      else if (!paths.empty()) value = paths.front();
    }
    answered = true;
    answer_call(call->request, true, to_compact_json(value));
  });
  if (!done && !answered) answer_call(call->request, false, done.error());
  g_object_unref(call->request);
  g_object_unref(call->chooser);
}

void open_dialog(const JsonValue& options, WebKitURISchemeRequest* request) {
  bool directory = member_flag(options, "directory");
  bool multiple = member_flag(options, "multiple");
  std::string title = member_text(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? (directory ? "Choose a folder" : "Choose files") : title.c_str(),
      GTK_WINDOW(g_shell->window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // A folder is picked to be read from or to hold an event: a path typed that
  // is not there is never made (GTK would make it and answer it as chosen).
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), FALSE);
  static const gulong response_hook = g_signal_add_emission_hook(
      g_signal_lookup("response", GTK_TYPE_DIALOG), 0, note_typed_missing_folder, nullptr, nullptr);
  (void)response_hook;
  typed_missing_folders().clear();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!directory) add_filters(GTK_FILE_CHOOSER(chooser), options);
  const std::string start = dialog_start_folder(last_dialog_folder(), g_get_home_dir());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  auto* call =
      new DialogCall{static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), chooser, multiple, directory};
  g_signal_connect(chooser, "response", G_CALLBACK(dialog_answered), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// --- the bridge ------------------------------------------------------------------

std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[64 * 1024];
  while (true) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Whether a call comes from our own page: the request of our one view, while
// it shows our scheme, sent by our own origin.
bool call_from_own_page(WebKitURISchemeRequest* request) {
  Shell& shell = *g_shell;
  if (webkit_uri_scheme_request_get_web_view(request) != shell.view || !is_own_page(shell.view)) return false;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin == nullptr || std::string_view(origin) == kOrigin;
}

// Handles one call of the page; `answered` turns true once the answer is
// given or handed on to something that gives it.
void handle_call(WebKitURISchemeRequest* request, std::string_view kind, bool& answered) {
  Shell& shell = *g_shell;
  // Only the page loaded from our own scheme may call the back end.
  if (!call_from_own_page(request)) {
    answered = true;
    answer_call(request, false, "Calls are accepted only from Corvanta's own page.");
    return;
  }
  std::string body = request_body(request);
  if (kind == "dialog") {
    auto options = parse_json_value(body);
    answered = true;
    if (options && options->is_object()) open_dialog(*options, request);
    else answer_call(request, false, "The dialog options are not an object.");
    return;
  }
  if (kind != "invoke") {
    answered = true;
    answer_call(request, false, "Unknown bridge call.");
    return;
  }
  // The command's name as a JSON string on the first line, then the
  // arguments' JSON as the page wrote it.
  std::size_t line_end = body.find('\n');
  std::optional<std::string> name;
  if (line_end != std::string::npos) name = bridge_command_name(std::string_view(body).substr(0, line_end));
  if (!name) {
    answered = true;
    answer_call(request, false, "Unknown bridge call.");
    return;
  }
  std::string command = std::move(*name);
  std::string args_json = body.substr(line_end + 1);
  Responder responder = make_responder(request);
  answered = true;  // from here on the responder answers, or its slot does
  if (!shell.hooks.invoke) {
    responder(false, "command " + command + " not found");
    return;
  }
  // A hook that throws has the call rejected with the panic's text (unless
  // it answered before throwing: the responder answers once).
  Responder on_panic = responder;
  auto ran = run_guarded("bridge call", [&] {
    shell.hooks.invoke(std::move(command), std::move(args_json), std::move(responder));
  });
  if (!ran) on_panic(false, ran.error());
}

// Every request of our scheme: the page's calls under kBridgePath, the
// embedded assets everywhere else.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  bool finished = false;
  auto served = run_guarded("scheme request", [&] {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path ? raw_path : "/";
    if (path.starts_with(kBridgePath)) {
      handle_call(request, path.substr(std::string_view(kBridgePath).size()), finished);
      return;
    }
    serve_asset(request, finished);
  });
  // A request left unfinished would keep the page waiting for ever.
  if (!served && !finished) fail_request(request, served.error().c_str());
}

// --- navigation, new windows, dialogs ---------------------------------------------

void open_in_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(g_shell->window), uri.c_str(), GDK_CURRENT_TIME, &error)) {
    if (error) g_error_free(error);  // nothing to tell the page: the link simply does not open
  }
}

// Navigation stays on our own scheme. A link opened in a new window, or
// clicked with Ctrl or Shift held, goes to the desktop's default handler
// when it is an http, https, mailto or tel address.
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, bool& decided) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw_uri = webkit_uri_request_get_uri(request);
  std::string uri = raw_uri ? raw_uri : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool link_with_modifier =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action) &&
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if ((new_window || link_with_modifier) && opens_in_default_handler(uri)) {
    decided = true;
    webkit_policy_decision_ignore(decision);
    open_in_default_handler(uri);
    return TRUE;
  }
  if (!new_window && navigation_stays_inside(uri)) return FALSE;
  decided = true;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  bool decided = false;
  auto result = run_guarded("navigation policy", [&] { return decide_policy(decision, type, decided); });
  if (result) return *result;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Refused when in doubt.
  if (!decided) webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // The page never gets a second window.
  return guarded_or<GtkWidget*>("new window", nullptr, []() -> GtkWidget* { return nullptr; });
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return guarded_or<gboolean>("context menu", TRUE, [] { return g_shell->options.developer ? FALSE : TRUE; });
}

void forget_box(GtkDialog* box) {
  auto& boxes = g_shell->boxes;
  boxes.erase(std::remove(boxes.begin(), boxes.end(), GTK_WIDGET(box)), boxes.end());
}

void confirm_answered(GtkDialog* box, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  forget_box(box);
  guarded("confirm box", [&] {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
  });
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

void alert_answered(GtkDialog* box, gint, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  forget_box(box);
  guarded("alert box", [&] { webkit_script_dialog_close(dialog); });
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean show_script_dialog(WebKitScriptDialog* dialog) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Under automation the driver answers the page's boxes.
  if (g_shell->options.automation) return FALSE;
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(g_shell->window), GTK_DIALOG_MODAL,
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "Corvanta");
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(confirm ? confirm_answered : alert_answered), dialog);
  g_shell->boxes.push_back(box);
  gtk_widget_show(box);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  return guarded_or<gboolean>("script dialog", FALSE, [&] { return show_script_dialog(dialog); });
}

// The one window goes: the engine's process group is killed (without waiting
// for the engine lock) and the process ends at once with exit code 0.
[[noreturn]] void end_window() {
  guarded("window close", [] {
    if (g_shell->hooks.on_close) g_shell->hooks.on_close();
  });
  _exit(0);
}

gboolean finish_limit_reached(gpointer) { end_window(); }

#ifdef GDK_WINDOWING_X11
// The toolkit's own handler of a lost display (a logout, an X server that
// ends) ends the process with _exit, which no exit handler sees: the
// engine's process group is killed first.
XIOErrorHandler g_toolkit_io_error = nullptr;

int on_display_lost(Display* display) {
  guarded("display lost", [] {
    if (g_shell->hooks.on_close) g_shell->hooks.on_close();
  });
  if (g_toolkit_io_error != nullptr) return g_toolkit_io_error(display);
  _exit(1);
}
#endif

// The page's answer to the close request: it has finished, failed, or is
// gone; the window ends either way.
void page_finished(GObject* view, GAsyncResult* result, gpointer) {
  guarded("close answer", [&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
  });
  end_window();
}

// The window is asked to close (its close button, the page, a driver). The
// page first finishes the filings it has sent or queued, showing that it
// does; the window ends when the page says it is done, when the page is gone,
// or after the finish limit, whichever comes first. Asked again meanwhile,
// the first request stands. A message box of the page still open is answered
// as dismissed, so the page is free to finish.
void request_close() {
  Shell& shell = *g_shell;
  if (shell.closing) return;
  shell.closing = true;
  guarded("close request", [&] {
    if (shell.hooks.on_close_requested) shell.hooks.on_close_requested();
  });
  guarded("close request", [&] {
    for (GtkWidget* box : std::vector<GtkWidget*>(shell.boxes)) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  });
  auto limit = std::max<std::chrono::milliseconds::rep>(shell.options.finish_limit.count(), 0);
  g_timeout_add(static_cast<guint>(std::min<std::chrono::milliseconds::rep>(limit, G_MAXUINT)), finish_limit_reached,
                nullptr);
  guarded("close request", [&] {
    webkit_web_view_call_async_javascript_function(shell.view, kCloseScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   page_finished, nullptr);
  });
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  guarded("window close", [] { request_close(); });
  return TRUE;  // the window stays until the page has finished
}

// window.close() of the page, or a driver closing the window.
void on_view_close(WebKitWebView*, gpointer) {
  guarded("window close", [] { request_close(); });
}

// A crashed web process leaves a blank window: load the page again (the page
// keeps no state of its own; what it had typed ahead and not filed is in the
// back end's record, which the page loaded again tells). A page that keeps
// crashing is left alone.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A page gone while the window closes finishes nothing more.
  if (g_shell->closing) end_window();
  guarded("web process ended", [&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (++g_shell->crash_reloads > 3) return;
    webkit_web_view_load_uri(view, kStartUri);
  });
}

// The web view's script engine takes SIGXCPU, one of the crash hook's
// signals, for messages between its own threads when the first page starts
// to load: every step of a page load takes the hook's signals back (the
// engine still gets its own messages).
void hold_crash_signals() {
  guarded("crash signals", [] { (void)reclaim_fatal_signals(); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer) { hold_crash_signals(); }

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) {
  return guarded_or<WebKitWebView*>("automation view", nullptr, [] { return g_shell->view; });
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  guarded("automation session", [&] {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Corvanta");
    unsigned version[3] = {0, 0, 0};
    std::sscanf(kAppVersion, "%u.%u.%u", &version[0], &version[1], &version[2]);
    webkit_application_info_set_version(info, static_cast<guint64>(version[0]), static_cast<guint64>(version[1]),
                                        static_cast<guint64>(version[2]));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
  });
}

// The window's icon: the installed theme icon, else the front end's mark
// embedded in the executable (a build that runs where it was built).
void set_window_icon(GtkWindow* window) {
  guarded("window icon", [&] {
    gtk_window_set_icon_name(window, "corvanta");
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "corvanta")) return;
    GList* icons = nullptr;
    for (const char* path : {"/favicon-32.png", "/mark.png", "/apple-touch.png"}) {
      const Asset* asset = find_asset(path);
      if (asset == nullptr) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (loader == nullptr) continue;
      if (gdk_pixbuf_loader_write(loader, asset->data, asset->size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
      } else {
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    if (icons != nullptr) {
      gtk_window_set_icon_list(window, icons);
      g_list_free_full(icons, g_object_unref);
    }
  });
}

}  // namespace

bool init_display(int* argc, char*** argv) {
  g_set_prgname("corvanta");
  g_set_application_name("Corvanta");
  return gtk_init_check(argc, argv) != FALSE;
}

void run_window(ShellHooks hooks, ShellOptions options) {
  g_shell = new Shell{std::move(hooks), options};
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) g_toolkit_io_error = XSetIOErrorHandler(on_display_lost);
#endif

  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                            nullptr));
  g_shell->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options.developer ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  hold_crash_signals();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_shell->window = window;
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Corvanta");
  set_window_icon(GTK_WINDOW(window));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GdkGeometry geometry{};
  geometry.min_width = 1024;
  geometry.min_height = 680;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

  webkit_web_view_load_uri(view, kStartUri);
  gtk_widget_show_all(window);
  gtk_main();
  _exit(0);
}

}  // namespace corvanta::shell
