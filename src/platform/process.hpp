#pragma once
// Child processes: spawning with redirected standard streams, process
// groups, reaping (also in the background), and owned descriptors.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying after interruptions and short
// writes. On failure: the errno value.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Ignores SIGPIPE for the whole process (idempotent). A write to a pipe whose
// reader is gone then fails with EPIPE instead of ending the program.
// `spawn_process` calls it before the first child is created.
void ignore_sigpipe();

// Starts `body` on a new detached thread. False when no thread can be made.
bool start_detached_thread(std::function<void()> body) noexcept;

struct SpawnOptions {
  // The program to run. Give an absolute path: a relative one would be
  // resolved after the change into `working_dir`.
  std::filesystem::path program;
  // Arguments after the program name (argv[1]...). argv[0] is the program path.
  std::vector<std::string> args;
  // The child's working folder; unset keeps ours.
  std::optional<std::filesystem::path> working_dir;
  // Variables set (or replaced) on top of our own environment.
  std::vector<std::pair<std::string, std::string>> set_env;
  // A new pipe for standard input / output; otherwise the child reads
  // /dev/null and writes to our own standard output.
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  // A new pipe for standard error (taken with `take_stderr`); otherwise
  // `stderr_fd`.
  bool pipe_stderr = false;
  // Descriptor that becomes the child's standard error; -1 keeps ours.
  int stderr_fd = -1;
  // The kernel ends the child (SIGKILL) when this process ends, however it
  // ends, and a child whose parent is already gone when it starts ends at
  // once. Such children are forked from one thread of ours that lives as
  // long as the process: the kernel sends that signal when the thread that
  // forked the child ends, not the process.
  //
  // The helpers such a child starts in its process group end too, with
  // every end of this process but SIGKILL: the first such child installs
  // handlers of SIGTERM, SIGINT, SIGHUP and SIGQUIT (where they still have
  // their default action) and an exit handler that call
  // `kill_groups_ending_with_us`; a program that ends through _exit, or a
  // crash handler, calls it itself. The child's group is known to that
  // call before the child's program runs.
  bool end_with_parent = false;
};

// Kills (SIGKILL) the process group of every child started with
// `end_with_parent` that is not yet reaped nor handed to the background
// reaper. Async-signal-safe: it reads a fixed table of atomics and sends
// signals, and takes no lock. (A child's entry is cleared before the child
// is reaped, so its group id cannot belong to another group yet, unless
// the pids went round all values between this call's look at the table and
// its signal.)
void kill_groups_ending_with_us() noexcept;

// Why spawning failed.
enum class SpawnFailure {
  stdin_pipe,   // the standard input pipe could not be made
  stdout_pipe,  // the standard output pipe could not be made
  stderr_pipe,  // the standard error pipe could not be made
  create,       // the process could not be created (exec failure included)
};

struct SpawnError {
  SpawnFailure failure;
  int error;  // errno value
};

class ChildProcess;

// One child as a thread other than its owner sees it: it learns when the
// child has ended and reaps it then, or signals the child's group. Every
// reap and every signal takes the watch's lock and looks first whether the
// child was reaped, or handed to the background reaper, by anyone: such a
// child's pid may belong to another process by then, so it is never waited
// for or signalled again.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid) noexcept;
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // A descriptor that becomes readable once the child has ended (a pidfd),
  // or -1 when the system offers none.
  int fd() const noexcept { return pidfd_.get(); }
  // Once the child has ended: reaps it, after ending (SIGKILL) what is left
  // of its process group when `end_group`. True when it is reaped, handed
  // on, or not ours; false while it runs.
  bool reap_if_ended(bool end_group) noexcept;
  // Sends `signal` to the child's whole process group, unless it is reaped
  // or handed on.
  void kill_group(int signal) noexcept;

 private:
  friend class ChildProcess;
  friend std::expected<ChildProcess, SpawnError> spawn_process(const SpawnOptions&);
  bool live_locked() const noexcept { return !reaped_ && !handed_on_; }
  // Reaps the child if it has ended: its wait status; nothing while it runs.
  std::optional<int> try_wait_locked() noexcept;
  // Whether the child has ended, looked at without reaping it: while it is a
  // zombie its pid, and so its group id, cannot be taken by another process.
  // A child that is not ours to wait for is marked reaped: nullopt.
  std::optional<bool> ended_locked() noexcept;
  // The child is reaped (with `status`), or found not to be ours.
  void mark_reaped_locked(int status) noexcept;
  // The child's group leaves the table of `kill_groups_ending_with_us`.
  void let_group_go() noexcept;

  mutable std::mutex mutex_;
  const pid_t pid_;
  bool reaped_ = false;    // reaped here; `status_` holds its wait status
  bool handed_on_ = false;  // given to the background reaper
  int status_ = -1;
  UniqueFd pidfd_;
  int group_entry_ = -1;  // its entry in that table, for a child that ends with us
};

// A child process in its own process group (the group id is its pid). Every
// child is reaped: by `wait`/`try_wait`, by `reap_in_background`, by its
// watch, or by the destructor (which kills the group first). Movable, not
// copyable.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child not yet reaped is killed with its group (SIGKILL), waited for up
  // to 200 ms, and otherwise handed to the background reaper.
  ~ChildProcess();

  pid_t pid() const noexcept { return watch_ ? watch_->pid() : -1; }
  // Not yet reaped (by anyone) nor handed to the background reaper.
  bool running() const noexcept;
  // The shared watch of this child (none once the object is empty).
  std::shared_ptr<ChildWatch> watch() const noexcept { return watch_; }

  // Pipe ends taken out of the child (empty when not requested or taken).
  UniqueFd take_stdin() noexcept { return std::move(stdin_); }
  UniqueFd take_stdout() noexcept { return std::move(stdout_); }
  UniqueFd take_stderr() noexcept { return std::move(stderr_); }

  // Sends `signal` to the child's whole process group; nothing once reaped.
  void kill_group(int signal) noexcept;

  // Reaps the child if it has ended; its wait status, or nothing while it
  // runs. A child that its watch reaped gives the status found then.
  std::optional<int> try_wait() noexcept;
  // Waits up to `limit` (polling) for the child to end.
  std::optional<int> wait_for(std::chrono::milliseconds limit) noexcept;
  // Waits for the child to end; its wait status (-1 when no child).
  int wait() noexcept;

  // Kills the group, waits up to `grace`, and hands a child that is still
  // there to the background reaper. The object is empty afterwards.
  void kill_and_reap(std::chrono::milliseconds grace) noexcept;
  // Hands the child to the background reaper without killing it (a program
  // that is left to run and end by itself). The object is empty afterwards.
  void reap_in_background() noexcept;

 private:
  friend std::expected<ChildProcess, SpawnError> spawn_process(const SpawnOptions&);
  void clear() noexcept;

  std::shared_ptr<ChildWatch> watch_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts a child: posix_spawn (or, to end with us, a fork on our lifelong
// thread) with O_CLOEXEC pipes, every descriptor above 2 closed in the
// child, its own process group, an empty signal mask, and default
// dispositions for every signal (SIGPIPE included).
std::expected<ChildProcess, SpawnError> spawn_process(const SpawnOptions& options);

// For tests: when set, called by `spawn_process` with the pid of a child
// that ends with us, once the child runs its program and before the call
// returns.
inline void (*child_started_probe)(pid_t pid) = nullptr;

// Hands `pid` (a child of ours) to the background reaper thread, which waits
// for it without blocking the caller.
void reap_pid_in_background(pid_t pid) noexcept;

// Children handed to the background reaper and not yet reaped (for tests).
std::size_t background_reaper_pending() noexcept;

}  // namespace corvanta
