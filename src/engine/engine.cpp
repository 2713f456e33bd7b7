#include "engine/engine.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "platform/os.hpp"
#include "platform/text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

void kill_running_engines() noexcept { kill_groups_ending_with_us(); }

// ------------------------------------------------------------ EngineProcess

EngineProcess::EngineProcess(ChildProcess child, UniqueFd stdin_fd, std::shared_ptr<LineQueue> lines,
                             std::shared_ptr<EngineLog> log, std::chrono::milliseconds stop_grace,
                             std::shared_ptr<CopyFinished> errors_copied)
    : child_(std::move(child)),
      stdin_(std::move(stdin_fd)),
      lines_(std::move(lines)),
      log_(std::move(log)),
      stop_grace_(stop_grace),
      errors_copied_(std::move(errors_copied)) {}

EngineProcess& EngineProcess::operator=(EngineProcess&& other) noexcept {
  if (this != &other) {
    stop();
    child_ = std::move(other.child_);
    stdin_ = std::move(other.stdin_);
    lines_ = std::move(other.lines_);
    log_ = std::move(other.log_);
    stop_grace_ = other.stop_grace_;
    errors_copied_ = std::move(other.errors_copied_);
    history_ = std::move(other.history_);
  }
  return *this;
}

EngineProcess::~EngineProcess() { stop(); }

void EngineProcess::stop() noexcept {
  // Kill the whole group (helpers the worker started die with it); a child
  // that does not end within the grace period is left to the background
  // reaper, so the engine lock is never held for long.
  child_.kill_and_reap(stop_grace_);
  stdin_.reset();
  if (lines_) {
    // Wakes a reader still blocked on the output (a helper that escaped the
    // group may hold the pipe open) and drops anything still queued.
    lines_->close_receiver();
    lines_.reset();
  }
  // The receiver's end also tells the copier of the standard error to take
  // what the pipe holds and end: everything the worker wrote before it
  // ended is in the log when the stop returns.
  if (errors_copied_) {
    (void)errors_copied_->wait_for(kErrorsCopyLimit);
    errors_copied_.reset();
  }
}

void engine_stop(EngineSlot& slot) noexcept { slot.reset(); }

// ------------------------------------------------------------------ start

std::expected<void, std::string> engine_start(EngineSlot& slot, const EngineSettings& settings) {
  if (slot) return {};

  const LocateInputs inputs = settings.locate ? *settings.locate : LocateInputs::from_process();
  auto worker = locate_worker(inputs);
  if (!worker) return std::unexpected(worker.error());
  auto python = locate_interpreter(inputs, *worker);
  if (!python) return std::unexpected(python.error());

  // The log: one start line per process, then the engine's standard error.
  auto log = EngineLog::open(settings.data_root, settings.log_limit);
  if (!log) return std::unexpected(log.error());
  (*log)->append("starting " + python->string() + " " + worker->string() + "\n");

  SpawnOptions options;
  options.program = *python;
  options.args = {worker->string()};
  options.working_dir = worker->has_parent_path() ? worker->parent_path() : fs::path(".");
  options.set_env = {{"PYTHONUNBUFFERED", "1"}};
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  // Copied into the log by a thread of ours, which keeps it bounded.
  options.pipe_stderr = true;
  // Ended by the kernel when this program ends, however it ends; its
  // helpers too, however it ends but SIGKILL.
  options.end_with_parent = true;
  auto child = spawn_process(options);
  if (!child) {
    switch (child.error().failure) {
      case SpawnFailure::stdin_pipe:
        return std::unexpected(std::string(kEngineNoInputText));
      case SpawnFailure::stdout_pipe:
      case SpawnFailure::stderr_pipe:
        return std::unexpected(std::string(kEngineNoOutputText));
      case SpawnFailure::create:
        break;
    }
    return std::unexpected(std::string(kEngineStartFailedText));
  }

  UniqueFd input = child->take_stdin();
  // Writes wait for room in the pipe only up to the reply limit.
  ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
  auto output = std::make_shared<UniqueFd>(child->take_stdout());
  auto errors = std::make_shared<UniqueFd>(child->take_stderr());
  std::shared_ptr<LineQueue> queue = LineQueue::create();
  auto start_thread = [&](std::function<void()> body) {
    return settings.start_thread ? settings.start_thread(std::move(body)) : start_detached_thread(std::move(body));
  };
  auto errors_copied = std::make_shared<CopyFinished>();
  bool started = false;
  if (queue) {
    started = start_thread([output, queue, max_line = settings.max_reply_bytes, watch = child->watch()] {
      read_engine_output(std::move(*output), queue, max_line, watch);
    });
    started = started && start_thread([errors, log = *log, queue, errors_copied] {
      copy_engine_errors(std::move(*errors), log, queue, errors_copied);
    });
  }
  if (!started) {
    // Nobody could ever answer, or the engine could block on its errors:
    // the process goes at once (a reader already started ends with it).
    child->kill_and_reap(settings.stop_grace);
    if (queue) queue->close_receiver();
    return std::unexpected(std::string(kEngineNoOutputText));
  }
  slot.emplace(std::move(*child), std::move(input), std::move(queue), std::move(*log), settings.stop_grace,
               std::move(errors_copied));
  return {};
}

// ---------------------------------------------------------------- request

// The exchange's way to the pipes of the process it talks to.
struct EngineAccess {
  static int input(EngineProcess& engine) { return engine.stdin_.get(); }
  static LineQueue& lines(EngineProcess& engine) { return *engine.lines_; }
  static EngineLog& log(EngineProcess& engine) { return *engine.log_; }
  static ReplyHistory& history(EngineProcess& engine) { return engine.history_; }
};

namespace {

enum class WriteOutcome { written, failed, timed_out };

// Writes all of `bytes` to the non-blocking `fd`, waiting for room until
// `deadline`: a worker that stops reading cannot hold the caller forever.
WriteOutcome write_until(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return WriteOutcome::failed;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WriteOutcome::timed_out;
    pollfd pfd{fd, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return WriteOutcome::failed;
  }
  return WriteOutcome::written;
}

std::optional<std::string> string_member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const JsonValue* member = value.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

// How one exchange with a running engine ended.
struct Exchange {
  std::expected<JsonValue, std::string> reply;
  // The engine was gone before anything answered this request: the write
  // failed, or its output had ended. It may never have seen the request.
  bool found_gone = false;
};

Exchange exchange(EngineSlot& slot, const std::string& text, const WaitingRequest& request,
                  const EngineSettings& settings) {
  EngineProcess& engine = *slot;
  switch (write_until(EngineAccess::input(engine), text, std::chrono::steady_clock::now() + settings.reply_limit)) {
    case WriteOutcome::written:
      break;
    case WriteOutcome::failed:
      engine_stop(slot);
      return {std::unexpected(std::string(kEngineWriteFailedText)), true};
    case WriteOutcome::timed_out:
      engine_stop(slot);
      return {std::unexpected(std::string(kEngineTimeoutText)), false};
  }
  ReplyHistory& history = EngineAccess::history(engine);
  history.remember_sent(request);

  const auto deadline = std::chrono::steady_clock::now() + settings.reply_limit;
  EngineLog& log = EngineAccess::log(engine);
  auto timed_out = [&]() -> Exchange {
    engine_stop(slot);
    return {std::unexpected(std::string(kEngineTimeoutText)), false};
  };
  for (;;) {
    std::optional<EngineOutputItem> item = EngineAccess::lines(engine).pop_until(deadline);
    if (!item) return timed_out();
    if (auto* error = std::get_if<EngineReadError>(&*item)) {
      const bool closed = error->description == kEngineOutputClosed;
      std::string message = "The recognition engine stopped (" + error->description + ").";
      engine_stop(slot);
      return {std::unexpected(std::move(message)), closed};
    }
    if (auto* overlong = std::get_if<EngineOverlongLine>(&*item)) {
      std::string message = engine_overlong_reply_text(overlong->limit);
      engine_stop(slot);
      return {std::unexpected(std::move(message)), false};
    }
    const std::string& line = std::get<EngineLine>(*item).text;
    // Only the request's own reply answers it (`judge_line` says which
    // that is): taking any other line would hand every later request the
    // answer of the one before.
    LineVerdict verdict = judge_line(line, request, history);
    history.learn(request, verdict);
    switch (verdict.role) {
      case LineRole::reply:
        return {std::move(verdict.value), false};
      case LineRole::unreadable: {
        // It may have been this request's reply or not: which request the
        // next line answers is unknown. The request fails and the engine
        // goes, so that no later request takes an answer not its own.
        log.append_stray_line(line);
        std::string message = engine_unreadable_line_text(verdict.parse_error);
        engine_stop(slot);
        return {std::unexpected(std::move(message)), false};
      }
      case LineRole::late:
        // A request that failed before its answer came, or one the worker
        // answered twice.
        log.append_late_reply(line);
        break;
      case LineRole::stray:
        log.append_stray_line(line);
        break;
    }
    // Skipped lines never stretch the wait (a queued line is handed out
    // even after the deadline): a worker that keeps writing them is as
    // hung as a silent one.
    if (std::chrono::steady_clock::now() >= deadline) return timed_out();
  }
}

}  // namespace

std::string engine_overlong_reply_text(std::size_t limit) {
  return "The recognition engine sent a reply longer than " + engine_size_text(limit) +
         ". It will restart on the next photo.";
}

std::string engine_unreadable_line_text(std::string_view parse_error) {
  return "The recognition engine sent a line that is not JSON (" + std::string(parse_error) +
         "). It will restart on the next photo.";
}

std::expected<JsonValue, std::string> engine_request(EngineSlot& slot, JsonValue request, RequestKind kind,
                                                     const EngineSettings& settings) {
  const bool was_running = slot.has_value();
  if (!slot) {
    if (auto started = engine_start(slot, settings); !started) return std::unexpected(started.error());
  }
  const WaitingRequest waiting{kind, string_member(request, "id").value_or(std::string())};
  std::string text = to_compact_json(request);
  text.push_back('\n');
  if (!slot) return std::unexpected(std::string(kEngineNotRunningText));

  Exchange result = exchange(slot, text, waiting, settings);
  // An engine that had served earlier requests and is found gone now (it
  // ended after its last reply, or was ended from outside) tells nothing
  // about this request: a fresh engine gets it once. One started for this
  // very request gets no second try, so a photo that kills the worker costs
  // one restart, never a loop.
  if (!result.reply && result.found_gone && was_running) {
    if (auto started = engine_start(slot, settings); !started) return std::unexpected(started.error());
    if (!slot) return std::unexpected(std::string(kEngineNotRunningText));
    result = exchange(slot, text, waiting, settings);
  }
  return std::move(result.reply);
}

// ------------------------------------------------------------ ping, analyze

namespace {

bool flag(const JsonValue& reply, std::string_view key) {
  if (!reply.is_object()) return false;
  const JsonValue* member = reply.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

JsonValue make_request(std::initializer_list<std::pair<const char*, std::string>> members) {
  JsonValue request = JsonValue::object();
  for (const auto& [key, value] : members) request.set(key, JsonValue(value));
  return request;
}

}  // namespace

std::expected<EngineAbilities, std::string> engine_ping(EngineSlot& slot, const EngineSettings& settings) {
  auto reply = engine_request(slot, make_request({{"cmd", "ping"}, {"id", "ping"}}), RequestKind::ping, settings);
  if (!reply) return std::unexpected(reply.error());
  return EngineAbilities{flag(*reply, "rapidocr"), flag(*reply, "cv2")};
}

std::expected<std::vector<Subject>, std::string> engine_analyze(EngineSlot& slot, const fs::path& photo,
                                                                const EngineSettings& settings) {
  JsonValue request =
      make_request({{"cmd", "analyze"}, {"id", new_uuid_v4()}, {"path", utf8_lossy(photo.native())}});
  auto reply = engine_request(slot, std::move(request), RequestKind::analyze, settings);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object()) return std::vector<Subject>{};

  if (const JsonValue* ok = reply->find("ok"); ok != nullptr && ok->is_bool() && !ok->as_bool()) {
    if (auto error = string_member(*reply, "error")) return std::unexpected(*error);
    return std::unexpected(std::string(kRecognitionFailedText));
  }
  const JsonValue* subjects = reply->find("subjects");
  if (subjects == nullptr) return std::vector<Subject>{};
  return subjects_from_value(*subjects);
}

}  // namespace corvanta
