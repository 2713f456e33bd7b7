#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvanta {

// ---------------------------------------------------------------- UniqueFd

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

// --------------------------------------------------------- background reaper

namespace {

struct Reaper {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<pid_t> pids;
  bool thread_running = false;
};

// Never destroyed: children may still be handed over while the process ends.
Reaper& reaper() {
  static Reaper* const instance = new Reaper;
  return *instance;
}

// True when `pid` is gone (reaped now, or not our child any more).
bool reap_now(pid_t pid) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return true;  // ECHILD: nothing left to reap
  }
}

void reaper_loop() {
  Reaper& r = reaper();
  std::unique_lock lock(r.mutex);
  for (;;) {
    r.wake.wait(lock, [&] { return !r.pids.empty(); });
    std::erase_if(r.pids, [](pid_t pid) { return reap_now(pid); });
    if (!r.pids.empty()) r.wake.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace

void reap_pid_in_background(pid_t pid) noexcept {
  if (pid <= 0) return;
  if (reap_now(pid)) return;
  Reaper& r = reaper();
  std::unique_lock lock(r.mutex);
  r.pids.push_back(pid);
  if (!r.thread_running) {
    try {
      std::thread(reaper_loop).detach();
      r.thread_running = true;
    } catch (...) {
      // No thread to spare: reap here rather than leave a zombie behind.
      r.pids.pop_back();
      lock.unlock();
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
  }
  r.wake.notify_all();
}

std::size_t background_reaper_pending() noexcept {
  Reaper& r = reaper();
  std::lock_guard lock(r.mutex);
  return r.pids.size();
}

// ------------------------------------------------------------ ChildProcess

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap(std::chrono::milliseconds(200));
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(std::chrono::milliseconds(200)); }

void ChildProcess::clear() noexcept {
  pid_ = -1;
  reaped_ = false;
  stdin_.reset();
  stdout_.reset();
}

void ChildProcess::kill_group(int signal) noexcept {
  if (!running()) return;
  // The group id is the child's pid. While the child is not reaped its pid
  // (and so the group id) cannot be reused.
  if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::try_wait() noexcept {
  if (pid_ <= 0) return -1;
  if (reaped_) return -1;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    reaped_ = true;
    return -1;
  }
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (auto status = try_wait()) return status;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

int ChildProcess::wait() noexcept {
  if (pid_ <= 0 || reaped_) return -1;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 && errno == EINTR) continue;
    reaped_ = true;
    return -1;
  }
}

void ChildProcess::kill_and_reap(std::chrono::milliseconds grace) noexcept {
  if (running()) {
    kill_group(SIGKILL);
    if (!wait_for(grace)) reap_pid_in_background(pid_);
  }
  clear();
}

void ChildProcess::reap_in_background() noexcept {
  if (running()) reap_pid_in_background(pid_);
  clear();
}

// --------------------------------------------------------------- spawning

namespace {

// Moves a descriptor that landed on 0, 1 or 2 (our own standard streams were
// closed) above them, so the child's redirections cannot clobber each other.
bool raise_above_std(UniqueFd& fd) {
  if (fd.get() > 2) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  if (!raise_above_std(read_end) || !raise_above_std(write_end)) return std::unexpected(errno);
  return std::pair{std::move(read_end), std::move(write_end)};
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set_env) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    const bool replaced = std::any_of(set_env.begin(), set_env.end(),
                                      [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : set_env) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

std::expected<ChildProcess, SpawnError> spawn_process(const SpawnOptions& options) {
  ignore_sigpipe();

  UniqueFd in_read, in_write, out_read, out_write;
  if (options.pipe_stdin) {
    auto p = make_pipe();
    if (!p) return std::unexpected(SpawnError{SpawnFailure::stdin_pipe, p.error()});
    in_read = std::move(p->first);
    in_write = std::move(p->second);
  }
  if (options.pipe_stdout) {
    auto p = make_pipe();
    if (!p) return std::unexpected(SpawnError{SpawnFailure::stdout_pipe, p.error()});
    out_read = std::move(p->first);
    out_write = std::move(p->second);
  }

  FileActions fa;
  int rc = 0;
  if (options.pipe_stdin) {
    rc = posix_spawn_file_actions_adddup2(&fa.actions, in_read.get(), 0);
  } else {
    rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0 && options.pipe_stdout) rc = posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), 1);
  if (rc == 0 && options.stderr_fd >= 0 && options.stderr_fd != 2) {
    rc = posix_spawn_file_actions_adddup2(&fa.actions, options.stderr_fd, 2);
  }
  // Nothing of ours beyond the three standard streams reaches the child,
  // whatever flags other code opened its descriptors with.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc == 0 && options.working_dir) {
    rc = posix_spawn_file_actions_addchdir_np(&fa.actions, options.working_dir->c_str());
  }
  if (rc != 0) return std::unexpected(SpawnError{SpawnFailure::create, rc});

  SpawnAttr sa;
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t all_signals;
  sigfillset(&all_signals);
  rc = posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&sa.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sa.attr, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sa.attr, &all_signals);
  if (rc != 0) return std::unexpected(SpawnError{SpawnFailure::create, rc});

  std::vector<std::string> args;
  args.reserve(options.args.size() + 1);
  args.push_back(options.program.string());
  for (const auto& a : options.args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env = child_environment(options.set_env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, options.program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(SpawnError{SpawnFailure::create, rc});

  ChildProcess child;
  child.pid_ = pid;
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  // The child's ends close here; the child holds its own copies.
  return child;
}

bool start_detached_thread(std::function<void()> body) noexcept {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace corvanta
