#pragma once
// Test support: drives the headless front end (tool/headless.cpp) as a child
// process, one request line in and one reply line out, with a deadline on
// every read so that no test waits forever, and with a hard kill for the
// crash tests. Also small photo fixtures for the tests that import.
//
//   auto tool = corvanta::test::HeadlessTool::start(data_root, engine);
//   auto reply = tool->call("list_events", "{}", std::chrono::seconds(10));
//   // reply->ok / reply->value / reply->error

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/fake_engine.hpp"
#include "platform/process.hpp"
#include "quality/image.hpp"
#include "records/json.hpp"

namespace corvanta::test {

// The headless front end of the build (CTest sets CORVANTA_BINARY_DIR).
inline std::filesystem::path headless_program() {
  const char* root = std::getenv("CORVANTA_BINARY_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / "corvanta_headless";
}

// A small JPEG whose pixels depend on `seed`: two photos of different seeds
// never have the same bytes.
inline std::vector<std::uint8_t> sample_jpeg(std::uint32_t seed, std::uint32_t width = 64,
                                             std::uint32_t height = 48) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const auto x = static_cast<std::uint32_t>((i / 3) % width);
    image.pixels[i] = static_cast<std::uint8_t>((seed * 37 + x * 3 + (state >> 28)) & 0xff);
  }
  auto bytes = encode_jpeg(image);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// One reply of the headless front end.
struct HeadlessReply {
  bool ok = false;
  JsonValue value;    // the "ok" value
  std::string error;  // the "err" text
  std::string line;   // the reply as received
};

class HeadlessTool {
 public:
  // Why a call got no reply.
  enum class NoReply { ended, timed_out, unreadable };

  // Starts the tool on `data_root` with the fake engine (the worker program
  // and its scenario) found through the usual environment variables.
  // `run_through`, when given, is a program and its first arguments that
  // run the tool (setpriv, say): the tool's path comes after them.
  static std::expected<HeadlessTool, std::string> start(const std::filesystem::path& data_root,
                                                        const FakeEngine& engine,
                                                        const std::vector<std::string>& run_through = {}) {
    SpawnOptions options;
    options.program = headless_program();
    if (!run_through.empty()) {
      options.args.assign(run_through.begin() + 1, run_through.end());
      options.args.push_back(options.program.string());
      options.program = run_through.front();
    }
    options.set_env = {{"CORVANTA_DATA_ROOT", data_root.string()},
                       {"ORBELINE_ENGINE", engine.scenario().string()},
                       {"ORBELINE_PYTHON", engine.program().string()}};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    auto child = spawn_process(options);
    if (!child) return std::unexpected("cannot start " + options.program.string() + " (errno " +
                                       std::to_string(child.error().error) + ")");
    HeadlessTool tool;
    tool.in_ = child->take_stdin();
    tool.out_ = child->take_stdout();
    tool.child_.emplace(std::move(*child));
    return tool;
  }

  HeadlessTool() = default;
  HeadlessTool(HeadlessTool&&) noexcept = default;
  HeadlessTool& operator=(HeadlessTool&&) noexcept = default;
  ~HeadlessTool() { kill(); }

  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Writes one request line; false when the tool is gone.
  bool send(std::string_view command, std::string_view args = "{}") {
    std::string line = "{\"command\":";
    line += json_quote(command);
    line += ",\"args\":";
    line += args;
    line += "}\n";
    return in_.valid() && write_all(in_.get(), line).has_value();
  }

  // The next reply line, waiting at most until `deadline`.
  std::expected<HeadlessReply, NoReply> receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        HeadlessReply reply;
        reply.line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        auto parsed = parse_json_value(reply.line);
        if (!parsed || !parsed->is_object()) return std::unexpected(NoReply::unreadable);
        if (const JsonValue* value = parsed->find("ok")) {
          reply.ok = true;
          reply.value = *value;
        } else if (const JsonValue* error = parsed->find("err"); error && error->is_string()) {
          reply.error = error->as_string();
        } else {
          return std::unexpected(NoReply::unreadable);
        }
        return reply;
      }
      if (!out_.valid()) return std::unexpected(NoReply::ended);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(NoReply::timed_out);
      pollfd fd{out_.get(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) return std::unexpected(NoReply::ended);
      if (ready <= 0) continue;
      char chunk[1 << 16];
      const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out_.reset();
        return std::unexpected(NoReply::ended);
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // One call: the request, then its reply within `limit`.
  std::expected<HeadlessReply, NoReply> call(std::string_view command, std::string_view args = "{}",
                                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!send(command, args)) return std::unexpected(NoReply::ended);
    return receive(std::chrono::steady_clock::now() + limit);
  }

  // SIGKILL, then the tool is reaped (its own process group only: the
  // engine worker it started lives in a group of its own).
  void kill() {
    in_.reset();
    out_.reset();
    if (child_) {
      child_->kill_group(SIGKILL);
      (void)child_->wait_for(std::chrono::seconds(5));
      child_.reset();
    }
  }

  // Closes the tool's input (it then ends by itself) and reaps it; a tool
  // still there after `limit` is killed. Its exit status when it ended.
  std::optional<int> finish(std::chrono::milliseconds limit) {
    in_.reset();
    return reap(limit);
  }

  // Reaps the tool once it has ended by itself (its input stays open); a
  // tool still there after `limit` is killed. Its exit status when it ended.
  std::optional<int> reap(std::chrono::milliseconds limit) {
    std::optional<int> status;
    if (child_) {
      status = child_->wait_for(limit);
      if (!status) {
        child_->kill_group(SIGKILL);
        (void)child_->wait_for(std::chrono::seconds(5));
      }
      child_.reset();
    }
    out_.reset();
    return status;
  }

 private:
  std::optional<ChildProcess> child_;
  UniqueFd in_;
  UniqueFd out_;
  std::string buffer_;
};

inline const char* no_reply_text(HeadlessTool::NoReply why) {
  switch (why) {
    case HeadlessTool::NoReply::ended: return "the tool ended";
    case HeadlessTool::NoReply::timed_out: return "no reply in time";
    case HeadlessTool::NoReply::unreadable: return "an unreadable reply";
  }
  return "?";
}

}  // namespace corvanta::test
