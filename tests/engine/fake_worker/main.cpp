// A scriptable stand-in for the recognition engine worker, for tests.
//
// Started as the engine's "interpreter" with a scenario file (JSON) as its
// one argument (the engine's "worker.py"). It reads one JSON request per
// line on standard input and answers on standard output as the scenario
// says. A small native program, so that tests that start many engines stay
// fast.
//
// Scenario keys (all optional):
//   "banner":      [LINE, ...]   written to standard output at start
//   "stderr":      "text"        written to standard error at start
//   "start_delay_ms": N          sleep before reading the first request
//   "exit_at_start": CODE        exit at once (after banner and stderr)
//   "request_log": "/path"       every request line is appended as received
//   "pid_file":    "/path"       our pid is appended, one line per start
//   "ping":        ACTION        default reply {"cv2":true,"rapidocr":true}
//   "paths":       {"<request path or its file name>": ACTION}
//   "default":     ACTION        for analyze requests not in "paths";
//                                default reply {"ok":true,"subjects":[]}
//   "sequence":    [ACTION|null, ...]  the n-th request of this process
//                                (0-based, ping included) takes sequence[n]
//                                when that is present and not null
//
// ACTION keys (all optional). Candidates in order: sequence[n], then "ping"
// (for a ping) or "paths" then "default" (for anything else):
//   "once": "/marker"    the action applies only while the marker file is
//                        absent, and creates it; otherwise the next candidate
//   "touch": "/path"     created when the request arrives
//   "wait_for": "/path"  the answer waits until this file exists (a latch)
//   "delay_ms": N        sleep before answering
//   "helper_pid_file": "/path"  start a helper process ("sleep 300") in our
//                        process group and write its pid there
//   "stderr": "text"     written to standard error before the answer
//   "before": [LINE, ...]  lines written before the answer
//   "repeat": N          "stderr" and "before" are written N times (default 1)
//   "after_before_ms": N sleep after the "before" lines (a reply split
//                        across two writes: its start in "before")
//   "after": [LINE, ...]   lines written after the answer
//   "reply": JSON        written compact with a line feed; an object reply
//                        gets the request's "id" unless it has one or
//                        "echo_id" is false
//   "echo_id": bool      default true
//   "raw": "text"        written as given instead of "reply", no line feed added
//   "raw_hex": "hex"     bytes written as given instead of "reply"
//   "silent": true       write no answer
//   "exit": CODE         exit after answering (no answer unless one is given)
// An action with none of reply/raw/raw_hex/silent/exit answers with the
// default reply of the request's kind.
//
// LINE: a string (a line feed is appended) or {"hex": "..."} (bytes as given).
// In a LINE string and in "raw", every "$ID" becomes the request's "id".

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/json.hpp"

extern char** environ;

namespace {

using corvanta::JsonValue;

void write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::_Exit(70);  // our reader is gone
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_whole(const char* path) {
  std::string data;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

void append_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_bytes(fd, bytes);
  ::close(fd);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void sleep_ms(double ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

const JsonValue* member(const JsonValue& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::string text_of(const JsonValue& v, std::string_view key) {
  const JsonValue* m = member(v, key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

double number_of(const JsonValue& v, std::string_view key, double fallback = 0) {
  const JsonValue* m = member(v, key);
  return m != nullptr && m->is_number() ? m->as_f64() : fallback;
}

// `text` with every "$ID" replaced by `id`.
std::string with_id(std::string text, const std::string& id) {
  for (auto at = text.find("$ID"); at != std::string::npos; at = text.find("$ID", at + id.size())) {
    text.replace(at, 3, id);
  }
  return text;
}

void write_line_item(const JsonValue& item, const std::string& id) {
  if (item.is_string()) {
    write_bytes(1, with_id(item.as_string(), id) + "\n");
  } else if (const JsonValue* hex = member(item, "hex"); hex != nullptr && hex->is_string()) {
    write_bytes(1, from_hex(hex->as_string()));
  }
}

const JsonValue& choose_action(const JsonValue& scenario, const JsonValue& request, std::size_t index) {
  static const JsonValue empty = JsonValue::object();
  std::vector<const JsonValue*> candidates;
  if (const JsonValue* seq = member(scenario, "sequence"); seq != nullptr && seq->is_array()) {
    if (index < seq->as_array().size() && !seq->as_array()[index].is_null()) {
      candidates.push_back(&seq->as_array()[index]);
    }
  }
  if (text_of(request, "cmd") == "ping") {
    if (const JsonValue* ping = member(scenario, "ping")) candidates.push_back(ping);
  } else {
    if (const JsonValue* paths = member(scenario, "paths"); paths != nullptr && paths->is_object()) {
      const std::string path = text_of(request, "path");
      if (const JsonValue* exact = paths->find(path)) {
        candidates.push_back(exact);
      } else {
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (const JsonValue* by_name = paths->find(name)) candidates.push_back(by_name);
      }
    }
    if (const JsonValue* fallback = member(scenario, "default")) candidates.push_back(fallback);
  }
  for (const JsonValue* action : candidates) {
    const std::string marker = text_of(*action, "once");
    if (!marker.empty()) {
      if (exists(marker)) continue;
      append_file(marker, "");
    }
    return *action;
  }
  return empty;
}

void start_helper(const std::string& pid_file) {
  char sleep_name[] = "sleep";
  char seconds[] = "300";
  char* argv[] = {sleep_name, seconds, nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (::posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ) == 0) {
    append_file(pid_file, std::to_string(pid));
  }
  posix_spawn_file_actions_destroy(&actions);
}

void answer(const JsonValue& scenario, const JsonValue& request, std::size_t index) {
  const JsonValue& action = choose_action(scenario, request, index);
  const bool ping = text_of(request, "cmd") == "ping";
  const std::string id = text_of(request, "id");
  if (const std::string t = text_of(action, "touch"); !t.empty()) append_file(t, "");
  if (const std::string latch = text_of(action, "wait_for"); !latch.empty()) {
    while (!exists(latch)) sleep_ms(2);
  }
  sleep_ms(number_of(action, "delay_ms"));
  if (const std::string f = text_of(action, "helper_pid_file"); !f.empty()) start_helper(f);
  const auto repeat = static_cast<long>(number_of(action, "repeat", 1));
  const std::string errors = text_of(action, "stderr");
  const JsonValue* before = member(action, "before");
  for (long n = 0; n < repeat; ++n) {
    if (!errors.empty()) write_bytes(2, errors);
    if (before != nullptr && before->is_array()) {
      for (const JsonValue& item : before->as_array()) write_line_item(item, id);
    }
  }

  sleep_ms(number_of(action, "after_before_ms"));

  const JsonValue* silent = member(action, "silent");
  const bool explicit_answer = member(action, "reply") || member(action, "raw") || member(action, "raw_hex") ||
                               silent != nullptr || member(action, "exit");
  if (const JsonValue* raw = member(action, "raw"); raw != nullptr && raw->is_string()) {
    write_bytes(1, with_id(raw->as_string(), id));
  } else if (const JsonValue* hex = member(action, "raw_hex"); hex != nullptr && hex->is_string()) {
    write_bytes(1, from_hex(hex->as_string()));
  } else if (silent != nullptr && silent->is_bool() && silent->as_bool()) {
    // no answer
  } else if (member(action, "reply") != nullptr || !explicit_answer) {
    JsonValue reply;
    if (const JsonValue* given = member(action, "reply")) {
      reply = *given;
    } else if (ping) {
      reply = JsonValue::object();
      reply.set("rapidocr", true);
      reply.set("cv2", true);
    } else {
      reply = JsonValue::object();
      reply.set("ok", true);
      reply.set("subjects", JsonValue::array());
    }
    const JsonValue* echo = member(action, "echo_id");
    const bool echo_id = echo == nullptr || !echo->is_bool() || echo->as_bool();
    if (echo_id && reply.is_object() && reply.find("id") == nullptr) {
      if (const JsonValue* request_id = member(request, "id")) reply.set("id", *request_id);
    }
    write_bytes(1, corvanta::to_compact_json(reply) + "\n");
  }
  if (const JsonValue* after = member(action, "after"); after != nullptr && after->is_array()) {
    for (const JsonValue& item : after->as_array()) write_line_item(item, id);
  }
  if (const JsonValue* code = member(action, "exit"); code != nullptr && code->is_number()) {
    std::_Exit(static_cast<int>(code->as_f64()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    write_bytes(2, "usage: fake_worker SCENARIO\n");
    return 2;
  }
  const std::string text = read_whole(argv[1]);
  JsonValue scenario = JsonValue::object();
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto parsed = corvanta::parse_json_value(text);
    if (!parsed) {
      write_bytes(2, "fake worker: bad scenario: " + parsed.error() + "\n");
      return 2;
    }
    scenario = std::move(*parsed);
  }

  if (const std::string f = text_of(scenario, "pid_file"); !f.empty()) {
    append_file(f, std::to_string(::getpid()) + "\n");
  }
  if (const JsonValue* banner = member(scenario, "banner"); banner != nullptr && banner->is_array()) {
    for (const JsonValue& item : banner->as_array()) write_line_item(item, "");
  }
  if (const std::string e = text_of(scenario, "stderr"); !e.empty()) write_bytes(2, e);
  if (const JsonValue* code = member(scenario, "exit_at_start"); code != nullptr && code->is_number()) {
    std::_Exit(static_cast<int>(code->as_f64()));
  }
  sleep_ms(number_of(scenario, "start_delay_ms"));

  const std::string log = text_of(scenario, "request_log");
  std::string pending;
  std::size_t index = 0;
  char buf[8192];
  for (;;) {
    std::size_t nl;
    while ((nl = pending.find('\n')) == std::string::npos) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // our standard input ended: the client is gone
      pending.append(buf, static_cast<std::size_t>(n));
    }
    const std::string line = pending.substr(0, nl + 1);
    pending.erase(0, nl + 1);
    if (!log.empty()) append_file(log, line);
    auto request = corvanta::parse_json_value(std::string_view(line).substr(0, line.size() - 1));
    answer(scenario, request ? *request : JsonValue(), index);
    ++index;
  }
}
