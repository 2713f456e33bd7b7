#pragma once
// Test support: the real window under a virtual display, driven through
// WebKitWebDriver.
//
//   WindowHarness h;                 // temporary folders, no process yet
//   if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();
//   ASSERT_TRUE(h.start());          // Xvfb, the window, the driver, a session
//   auto reply = h.invoke("list_events", JsonValue::object());
//
// The window is our own executable, started by the harness with automation
// allowed and its remote-inspector address (WEBKIT_INSPECTOR_SERVER) on a port
// it has been seen to own; the driver attaches to it (--target). So the
// harness is the window's parent and sees its exit code, and parallel tests
// never reach each other's windows. This process is the child subreaper, so
// every process the test caused (driver, window, web processes, engine) ends
// up as our child and is killed and reaped when the harness goes.

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records/json.hpp"

extern char** environ;

namespace corvanta::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file of /proc whose process ends under the read fails it (ESRCH), and
// the stream's buffer throws for that: it reads as nothing.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

inline void write_text(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// How long a test waits for something the window does (a page rendered, an
// answer, a dialog, a file): only a bound for a failing run, never a guess of
// how long it takes. Generous, for two cores loaded by a build beside us.
inline constexpr std::chrono::milliseconds kWindowPatience = std::chrono::seconds(45);

// Polls `ready` every 20 ms until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The seconds since `start`, for tests that say how long something took.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The program's full path through PATH, or empty.
inline fs::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The process's state letter from /proc ('Z' for a zombie), or 0 when the
// process does not exist.
inline char process_state(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

inline bool process_gone(pid_t pid) {
  char state = process_state(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Whether process `pid` holds the listening socket of 127.0.0.1:`port`.
inline bool process_listens_on(pid_t pid, int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
  std::string inode;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    if (local == wanted && state == "0A") inode = node;  // 0A: LISTEN
  }
  if (inode.empty()) return false;
  const std::string socket = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec).string() == socket) return true;
  }
  return false;
}

// Our direct children right now (orphans we adopted included).
inline std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return children;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    std::string stat = read_text(std::string("/proc/") + entry->d_name + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    long ppid = std::strtol(stat.c_str() + close + 3, nullptr, 10);
    if (ppid == ::getpid()) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return children;
}

// Every process below `root`, with its command name (/proc/PID/comm).
inline std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, ppid
  std::vector<std::pair<pid_t, std::string>> names;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return {};
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    std::string stat = read_text(std::string("/proc/") + entry->d_name + "/stat");
    auto close = stat.rfind(')');
    auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    parents.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(std::strtol(stat.c_str() + close + 3, nullptr, 10)));
    names.emplace_back(static_cast<pid_t>(pid), stat.substr(open + 1, close - open - 1));
  }
  ::closedir(dir);
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid == found[i]) found.push_back(pid);
    }
  }
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& [pid, name] : names) {
    if (pid != root && std::find(found.begin(), found.end(), pid) != found.end()) out.emplace_back(pid, name);
  }
  return out;
}

// Kills and reaps every child of this process, adopted orphans included.
inline void end_all_children() {
  for (int round = 0; round < 250; ++round) {
    auto children = own_children();
    if (children.empty()) return;
    for (pid_t pid : children) {
      if (process_state(pid) != 'Z') ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, WNOHANG);
    }
    std::this_thread::sleep_for(20ms);
  }
}

// The environment of this process with some variables replaced or removed
// (an empty value removes).
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** item = environ; *item != nullptr; ++item) {
    std::string entry = *item;
    std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

struct SpawnOptions {
  std::vector<std::string> env;
  fs::path output;         // standard output and error go here when set
  bool own_group = false;  // a process group of its own
  std::vector<int> keep_fds;  // descriptors the child keeps (by number)
};

inline pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : options.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(),
                         options.env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits for a child's exit; its exit code, 128 + signal, or none on timeout.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

// A loopback TCP port that was free a moment ago.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// One WebDriver reply: the "value" member, or the error's name and message.
using DriverReply = std::expected<JsonValue, std::string>;

inline DriverReply http_json(const std::string& method, const std::string& url, const std::string* body,
                             std::chrono::milliseconds limit = 20s) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("curl_easy_init failed"));
  std::string received;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(std::string("HTTP: ") + curl_easy_strerror(rc));
  auto parsed = parse_json_value(received);
  if (!parsed) return std::unexpected("not JSON: " + received);
  const JsonValue* value = parsed->find("value");
  if (value == nullptr) return std::unexpected("no value: " + received);
  if (const JsonValue* error = value->find("error"); error != nullptr && error->is_string()) {
    const JsonValue* message = value->find("message");
    return std::unexpected(error->as_string() + ": " +
                           (message && message->is_string() ? message->as_string() : std::string()));
  }
  return *value;
}

inline JsonValue object(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  return JsonValue(JsonValue::Object(members));
}

inline JsonValue array(std::initializer_list<JsonValue> elements) { return JsonValue(JsonValue::Array(elements)); }

inline std::string text_of(const JsonValue* value) {
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// A command call's outcome as the page sees it.
struct PageReply {
  bool ok = false;
  JsonValue value;         // when ok
  std::string error_type;  // typeof the rejection
  std::string error;       // String(rejection)
};

class WindowHarness {
 public:
  WindowHarness() {
    std::string pattern = (fs::temp_directory_path() / "corvanta-window-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    fs::create_directories(data_home());
    fs::create_directories(dir_ / "events");
    xvfb_ = find_program("Xvfb");
    driver_program_ = find_program("WebKitWebDriver");
    // Orphans of the window (web processes, the engine) become ours.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }

  ~WindowHarness() {
    if (!session_.empty()) (void)http_json("DELETE", session_url(""), nullptr, 3s);
    if (driver_ > 0) ::kill(-driver_, SIGKILL);
    if (window_ > 0 && !window_code_) ::kill(-window_, SIGKILL);
    if (xvfb_pid_ > 0) ::kill(xvfb_pid_, SIGTERM);
    end_all_children();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  bool tools_found() const { return !xvfb_.empty() && !driver_program_.empty(); }
  std::string missing_tools() const {
    std::string missing;
    if (xvfb_.empty()) missing += " Xvfb";
    if (driver_program_.empty()) missing += " WebKitWebDriver";
    return "not installed:" + missing;
  }

  const fs::path& dir() const { return dir_; }
  fs::path data_home() const { return dir_ / "xdg"; }
  fs::path data_root() const { return data_home() / "Tarnwick"; }
  fs::path events_parent() const { return dir_ / "events"; }
  fs::path engine_scenario() const { return dir_ / "engine" / "worker.py"; }
  fs::path engine_pid_file() const { return dir_ / "engine.pid"; }
  fs::path helper_pid_file() const { return dir_ / "engine-helper.pid"; }
  fs::path config_home() const { return dir_ / "config"; }
  const std::string& display() const { return display_; }

  // The window's exit code (128 + signal) once the window process has ended.
  std::optional<int> window_exit_code() {
    if (!window_code_ && window_ > 0) window_code_ = wait_exit(window_, 0ms);
    return window_code_;
  }

  pid_t window_pid() const { return window_; }
  // The X server the window shows on: killing it takes the display away, as
  // a logout or a crashed server does.
  pid_t display_pid() const { return xvfb_pid_; }

  // The logs of the driver and the window, for failure messages.
  std::string logs() const { return read_text(dir_ / "driver.log") + read_text(dir_ / "window.log"); }

  static std::vector<pid_t> pids_in(const fs::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    long pid = 0;
    while (in >> pid) {
      if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
  }

  // Starts the virtual display, the driver and a session with our window.
  // The engine is our fake worker with `scenario` (see
  // tests/engine/fake_worker/main.cpp).
  std::expected<void, std::string> start(const std::string& engine_scenario_json = "{}",
                                         const std::string& window_program = CORVANTA_EXECUTABLE) {
    fs::create_directories(engine_scenario().parent_path());
    write_text(engine_scenario(), engine_scenario_json);
    if (auto shown = start_display(); !shown) return shown;
    // A port taken by someone else between our look and the window's bind,
    // or the driver's own port taken: try again with other ports.
    std::expected<void, std::string> ready;
    for (int attempt = 0; attempt < 3; ++attempt) {
      ready = start_window(window_program);
      if (ready) ready = start_driver();
      if (ready) break;
    }
    if (!ready) return ready;
    return new_session();
  }

  // Runs a script in the page (WebDriver "execute sync").
  DriverReply script(const std::string& body, JsonValue args = JsonValue::array()) {
    return post("/execute/sync", object({{"script", body}, {"args", std::move(args)}}));
  }

  // Runs a script whose last argument is the callback that ends it.
  DriverReply async_script(const std::string& body, JsonValue args = JsonValue::array()) {
    return post("/execute/async", object({{"script", body}, {"args", std::move(args)}}));
  }

  // One command call through the page's bridge.
  PageReply invoke(const std::string& command, JsonValue args) {
    auto reply = async_script(
        "const [name, args, done] = arguments;"
        "window.__CORVANTA__.invoke(name, args).then("
        "  (value) => done({ ok: true, value: value === undefined ? null : value }),"
        "  (e) => done({ ok: false, kind: typeof e, text: String(e) }));",
        array({JsonValue(command), std::move(args)}));
    PageReply out;
    if (!reply) {
      out.error_type = "driver";
      out.error = reply.error();
      return out;
    }
    const JsonValue* ok = reply->find("ok");
    out.ok = ok != nullptr && ok->is_bool() && ok->as_bool();
    if (const JsonValue* value = reply->find("value")) out.value = *value;
    out.error_type = text_of(reply->find("kind"));
    out.error = text_of(reply->find("text"));
    return out;
  }

  DriverReply post(const std::string& path, const JsonValue& body) {
    std::string text = to_compact_json(body);
    return http_json("POST", session_url(path), &text);
  }
  DriverReply get(const std::string& path) { return http_json("GET", session_url(path), nullptr); }
  DriverReply remove(const std::string& path) { return http_json("DELETE", session_url(path), nullptr); }

  // Waits until a script returns true.
  bool wait_for_script(const std::string& condition, std::chrono::milliseconds limit = kWindowPatience) {
    return wait_until(
        [&] {
          auto reply = script("return !!(" + condition + ");");
          return reply && reply->is_bool() && reply->as_bool();
        },
        limit);
  }

  const JsonValue& capabilities() const { return capabilities_; }

 private:
  std::string session_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_ + path;
  }

  std::expected<void, std::string> start_display() {
    int fds[2];
    if (::pipe(fds) != 0) return std::unexpected(std::string("pipe failed"));
    SpawnOptions options;
    options.output = dir_ / "xvfb.log";
    options.own_group = true;
    xvfb_pid_ = spawn({xvfb_.string(), "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24",
                       "-nolisten", "tcp", "-noreset"},
                      options);
    ::close(fds[1]);
    if (xvfb_pid_ <= 0) {
      ::close(fds[0]);
      return std::unexpected(std::string("Xvfb did not start"));
    }
    // Xvfb picks a free display number and writes it once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return std::unexpected("Xvfb gave no display: " + read_text(dir_ / "xvfb.log"));
    display_ = ":" + number;
    return {};
  }

  std::vector<std::string> window_environment(int inspector_port) const {
    return environment_with({{"DISPLAY", display_},
                             {"WAYLAND_DISPLAY", ""},
                             {"XDG_DATA_HOME", data_home().string()},
                             {"XDG_CONFIG_HOME", config_home().string()},
                             {"ORBELINE_ENGINE", engine_scenario().string()},
                             {"ORBELINE_PYTHON", CORVANTA_FAKE_WORKER},
                             {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector_port)},
                             {"NO_AT_BRIDGE", "1"},
                             {"GTK_A11Y", "none"},
                             {"GIO_USE_VFS", "local"}});
  }

  void stop_window() {
    if (window_ > 0) {
      ::kill(-window_, SIGKILL);
      (void)wait_exit(window_, 5s);
    }
    window_ = -1;
    window_code_.reset();
  }

  std::expected<void, std::string> start_window(const std::string& program) {
    stop_window();
    inspector_port_ = free_port();
    SpawnOptions options;
    options.output = dir_ / "window.log";
    options.own_group = true;
    options.env = window_environment(inspector_port_);
    window_ = spawn({program, "--automation"}, options);
    if (window_ <= 0) return std::unexpected(std::string("the window did not start"));
    // The driver may attach only once this window, and no other process,
    // listens on the inspector port.
    bool owns = wait_until([&] { return process_gone(window_) || process_listens_on(window_, inspector_port_); }, 30s);
    if (!owns || process_gone(window_)) {
      stop_window();
      return std::unexpected("the window did not open its inspector port: " + logs());
    }
    return {};
  }

  std::expected<void, std::string> start_driver() {
    if (driver_ > 0) {
      ::kill(-driver_, SIGKILL);
      (void)wait_exit(driver_, 2s);
    }
    port_ = free_port();
    SpawnOptions options;
    options.output = dir_ / "driver.log";
    options.own_group = true;
    driver_ = spawn({driver_program_.string(), "--port=" + std::to_string(port_),
                     "--target=127.0.0.1:" + std::to_string(inspector_port_)},
                    options);
    if (driver_ <= 0) return std::unexpected(std::string("WebKitWebDriver did not start"));
    bool up = wait_until(
        [&] {
          if (process_gone(driver_)) return true;
          return http_json("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", nullptr, 1s).has_value();
        },
        30s);
    if (!up || process_gone(driver_)) {
      ::kill(-driver_, SIGKILL);
      (void)wait_exit(driver_, 2s);
      driver_ = -1;
      return std::unexpected("WebKitWebDriver is not answering: " + logs());
    }
    return {};
  }

  std::expected<void, std::string> new_session() {
    JsonValue body = object(
        {{"capabilities",
          object({{"alwaysMatch", object({{"timeouts", object({{"script", 45000}, {"pageLoad", 45000}})}})}})}});
    std::string text = to_compact_json(body);
    auto reply = http_json("POST", "http://127.0.0.1:" + std::to_string(port_) + "/session", &text, 30s);
    if (!reply) return std::unexpected("no session: " + reply.error() + "\n" + logs());
    session_ = text_of(reply->find("sessionId"));
    if (const JsonValue* caps = reply->find("capabilities")) capabilities_ = *caps;
    if (session_.empty()) return std::unexpected(std::string("no session id"));
    return {};
  }

  fs::path dir_;
  fs::path xvfb_;
  fs::path driver_program_;
  pid_t xvfb_pid_ = -1;
  pid_t driver_ = -1;
  pid_t window_ = -1;
  std::optional<int> window_code_;
  int port_ = -1;
  int inspector_port_ = -1;
  std::string display_;
  std::string session_;
  JsonValue capabilities_;
};

// How long the window waits for its page when asked to close
// (CORVANTA_FINISH_LIMIT_MS), for windows started during the life of the
// object.
class FinishLimit {
 public:
  explicit FinishLimit(std::chrono::milliseconds limit) {
    ::setenv("CORVANTA_FINISH_LIMIT_MS", std::to_string(limit.count()).c_str(), 1);
  }
  ~FinishLimit() { ::unsetenv("CORVANTA_FINISH_LIMIT_MS"); }
  FinishLimit(const FinishLimit&) = delete;
  FinishLimit& operator=(const FinishLimit&) = delete;
};

}  // namespace corvanta::test
