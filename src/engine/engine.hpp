#pragma once
// The recognition engine client: a worker script run by a Python interpreter,
// started on first use and spoken to by one compact JSON request per line on
// its standard input and one JSON reply per line on its standard output.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_log.hpp"
#include "engine/line_queue.hpp"
#include "engine/locate.hpp"
#include "engine/reply_rule.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"
#include "records/records.hpp"

namespace corvanta {

// How the client finds, starts and waits for the engine. The app passes
// `app_data_dir()` as `data_root`; tests shorten the waits.
struct EngineSettings {
  // Folder of "engine.log" (created when missing).
  std::filesystem::path data_root;
  // The size "engine.log" is kept under (see `EngineLog::append`).
  std::uint64_t log_limit = kEngineLogLimit;
  // Longest wait for one reply.
  std::chrono::milliseconds reply_limit{90'000};
  // After the kill, how long a stop waits for the process before handing it
  // to the background reaper.
  std::chrono::milliseconds stop_grace{100};
  // Where to look for the worker and interpreter; unset reads them from this
  // process (environment, working folder, executable).
  std::optional<LocateInputs> locate;
  // Longest reply line, in bytes (its line feed not counted). A longer one,
  // or output that grows past it without a line feed, fails the request and
  // stops the engine; the line is never held whole.
  std::size_t max_reply_bytes = kEngineMaxLineBytes;
  // Starts the reader thread; false when no thread could be started.
  // Unset: a detached std::thread. (A seam for tests.)
  std::function<bool(std::function<void()>)> start_thread;
};

// The running engine, owned by the engine slot. Destroying it stops the
// process: its group is killed, it is waited for briefly (then reaped in the
// background), its input pipe is closed and its line queue discarded.
class EngineProcess {
 public:
  EngineProcess(ChildProcess child, UniqueFd stdin_fd, std::shared_ptr<LineQueue> lines,
                std::shared_ptr<EngineLog> log, std::chrono::milliseconds stop_grace,
                std::shared_ptr<CopyFinished> errors_copied = nullptr);
  EngineProcess(EngineProcess&&) noexcept = default;
  EngineProcess& operator=(EngineProcess&&) noexcept;
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess();

  pid_t pid() const noexcept { return child_.pid(); }

  // The longest a stop waits for the worker's last diagnostics to reach
  // the log (only a log on a stalled disk takes long).
  static constexpr std::chrono::milliseconds kErrorsCopyLimit{5'000};

 private:
  friend struct EngineAccess;
  void stop() noexcept;

  ChildProcess child_;
  UniqueFd stdin_;
  std::shared_ptr<LineQueue> lines_;
  std::shared_ptr<EngineLog> log_;
  std::chrono::milliseconds stop_grace_{100};
  // Set once everything the process wrote to its standard error is in the
  // log: a stop waits for it, up to `kErrorsCopyLimit`.
  std::shared_ptr<CopyFinished> errors_copied_;
  // The ids sent to this process, and whether it echoes them.
  ReplyHistory history_;
};

// The engine slot: empty when no engine runs. Held in `AppState::engine`.
using EngineSlot = std::optional<EngineProcess>;

// Texts of the client's failures.
inline constexpr const char* kEngineStartFailedText =
    "Could not start the recognition engine. Install Python, then run pip install -r engine/requirements.txt.";
inline constexpr const char* kEngineNoInputText = "Could not talk to the recognition engine";
inline constexpr const char* kEngineNoOutputText = "Could not read the recognition engine";
inline constexpr const char* kEngineNotRunningText = "Recognition engine is not running";
inline constexpr const char* kEngineWriteFailedText =
    "The recognition engine stopped. It will restart on the next photo.";
inline constexpr const char* kEngineTimeoutText = "Recognition took too long on one photo and was restarted.";
inline constexpr const char* kRecognitionFailedText = "Recognition failed";
// "The recognition engine sent a reply longer than 64 MiB. It will restart
// on the next photo." with the bound of `EngineSettings::max_reply_bytes`.
std::string engine_overlong_reply_text(std::size_t limit);
// "The recognition engine sent a line that is not JSON ({parse error}). It
// will restart on the next photo."
std::string engine_unreadable_line_text(std::string_view parse_error);

// Starts the engine into an empty slot (locate, "engine.log", spawn, the
// thread that reads its output and the one that copies its standard error
// into the log). Does nothing when the slot already holds one.
std::expected<void, std::string> engine_start(EngineSlot& slot, const EngineSettings& settings);

// The one exchange: starts the engine when the slot is empty, writes
// `request` (a request of `kind`) as one compact JSON line, and returns its
// reply: the first line of output that `judge_line` takes as the request's
// own. Any other line answers nothing: it is written to "engine.log" (a
// late reply to an earlier request as such) and skipped; the wait goes on
// within the same limit. A line that begins with "{" and is not exactly one
// JSON value fails the request and stops the engine: whether it was the
// reply or not, the next line could be an answer to this request. When an
// engine that was already running is found gone (the write fails, or its
// output has ended before any reply), the request goes once to a fresh
// engine. The caller holds the engine lock for the whole call.
std::expected<JsonValue, std::string> engine_request(EngineSlot& slot, JsonValue request, RequestKind kind,
                                                     const EngineSettings& settings);

struct EngineAbilities {
  bool rapidocr = false;  // the number reader is available
  bool cv2 = false;       // the image library is available
};

// {"cmd":"ping","id":"ping"}; each flag is true only when the reply's key of that
// name holds true.
std::expected<EngineAbilities, std::string> engine_ping(EngineSlot& slot, const EngineSettings& settings);

// {"cmd":"analyze","id":<new uuid>,"path":<photo path>}; the reply's
// subjects in order.
std::expected<std::vector<Subject>, std::string> engine_analyze(EngineSlot& slot,
                                                                const std::filesystem::path& photo,
                                                                const EngineSettings& settings);

// Empties the slot, stopping a running engine. An empty slot stays empty.
void engine_stop(EngineSlot& slot) noexcept;

// Kills the process group of every running engine at once, without the
// engine lock: for an end of the program that skips the exit handlers (the
// window's close, the end of the headless tool's input), right before it.
// Async-signal-safe. (The kernel ends each engine process itself when this
// process ends; this also ends the helpers it started. A stop signal, exit
// and a crash call it through `kill_groups_ending_with_us`.)
void kill_running_engines() noexcept;

}  // namespace corvanta
