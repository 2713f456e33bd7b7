#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// ------------------------------------------------- groups that end with us

namespace {

// The process groups of the children started with `end_with_parent` that
// are not reaped yet (0: a free entry). A table of atomics, so that a
// signal handler can read it.
constexpr std::size_t kGroupEntries = 64;
std::atomic<pid_t> g_groups_ending_with_us[kGroupEntries];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The entry taken for `group`, or -1 when the table is full (the kernel
// still ends the child itself with us, though not its helpers).
int hold_group(pid_t group) noexcept {
  for (std::size_t i = 0; i < kGroupEntries; ++i) {
    pid_t free_entry = 0;
    if (g_groups_ending_with_us[i].compare_exchange_strong(free_entry, group)) return static_cast<int>(i);
  }
  return -1;
}

// The entry `entry` (-1: none) is free again.
void let_group_go(int entry) noexcept {
  if (entry >= 0) g_groups_ending_with_us[entry].store(0);
}

// A request to stop: the groups go, then the signal ends the program as
// it would have without this handler (SA_RESETHAND has given it back its
// default action; it arrives once the handler returns).
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  kill_groups_ending_with_us();
  ::raise(sig);
  errno = saved_errno;
}

void at_exit_kill_groups() { kill_groups_ending_with_us(); }

// Every end of this process but SIGKILL ends the groups (see
// `SpawnOptions::end_with_parent`). A stop signal that this program
// ignores or handles itself is left as it is.
void end_groups_with_us() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_stop_signal;
      action.sa_flags = SA_RESETHAND | SA_RESTART;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
    std::atexit(at_exit_kill_groups);
  });
}

}  // namespace

void kill_groups_ending_with_us() noexcept {
  for (const auto& entry : g_groups_ending_with_us) {
    const pid_t group = entry.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

// -------------------------------------------------------------- ChildWatch

ChildWatch::~ChildWatch() { let_group_go(); }

void ChildWatch::let_group_go() noexcept {
  corvanta::let_group_go(group_entry_);
  group_entry_ = -1;
}

void ChildWatch::mark_reaped_locked(int status) noexcept {
  let_group_go();
  reaped_ = true;
  status_ = status;
}

ChildWatch::ChildWatch(pid_t pid) noexcept : pid_(pid) {
#ifdef SYS_pidfd_open
  // While the child is not reaped its pid cannot be reused, so the
  // descriptor is the child's.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) pidfd_.reset(static_cast<int>(fd));
#endif
}

std::optional<int> ChildWatch::try_wait_locked() noexcept {
  if (reaped_) return status_;
  if (handed_on_) return -1;
  if (group_entry_ >= 0) {
    // Looks first without reaping: the group leaves the table before its
    // id can be taken by another process.
    const std::optional<bool> ended = ended_locked();
    if (!ended) return -1;
    if (!*ended) return std::nullopt;
    let_group_go();
  }
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      mark_reaped_locked(status);
      return status;
    }
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    mark_reaped_locked(-1);  // ECHILD: not ours to wait for
    return -1;
  }
}

std::optional<bool> ChildWatch::ended_locked() noexcept {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno == EINTR) continue;
    mark_reaped_locked(-1);  // ECHILD: not ours to wait for
    return std::nullopt;
  }
}

bool ChildWatch::reap_if_ended(bool end_group) noexcept {
  std::lock_guard lock(mutex_);
  if (!live_locked()) return true;
  const std::optional<bool> ended = ended_locked();
  if (!ended) return true;
  if (!*ended) return false;  // still running
  if (end_group) ::kill(-pid_, SIGKILL);
  return try_wait_locked().has_value();
}

void ChildWatch::kill_group(int signal) noexcept {
  std::lock_guard lock(mutex_);
  if (!live_locked()) return;
  // The group id is the child's pid. While the child is not reaped its pid
  // (and so the group id) cannot be reused.
  if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}

// ------------------------------------------------------------ ChildProcess

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : watch_(std::move(other.watch_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap(std::chrono::milliseconds(200));
    watch_ = std::move(other.watch_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(std::chrono::milliseconds(200)); }

void ChildProcess::clear() noexcept {
  watch_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

bool ChildProcess::running() const noexcept {
  if (!watch_) return false;
  std::lock_guard lock(watch_->mutex_);
  return watch_->live_locked();
}

void ChildProcess::kill_group(int signal) noexcept {
  if (watch_) watch_->kill_group(signal);
}

std::optional<int> ChildProcess::try_wait() noexcept {
  if (!watch_) return -1;
  std::lock_guard lock(watch_->mutex_);
  return watch_->try_wait_locked();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (auto status = try_wait()) return status;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    if (watch_->fd() >= 0) {
      // Woken when the child ends.
      pollfd pfd{watch_->fd(), POLLIN, 0};
      const auto wait = std::min<std::chrono::microseconds>(left, std::chrono::seconds(1));
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
      (void)::poll(&pfd, 1, static_cast<int>(ms.count()));
      continue;
    }
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

int ChildProcess::wait() noexcept {
  if (!watch_) return -1;
  for (;;) {
    if (auto status = wait_for(std::chrono::hours(1))) return *status;
  }
}

void ChildProcess::kill_and_reap(std::chrono::milliseconds grace) noexcept {
  if (running()) {
    kill_group(SIGKILL);
    if (!wait_for(grace)) reap_in_background();
  }
  clear();
}

void ChildProcess::reap_in_background() noexcept {
  if (watch_) {
    std::lock_guard lock(watch_->mutex_);
    if (watch_->live_locked()) {
      watch_->let_group_go();
      watch_->handed_on_ = true;
      reap_pid_in_background(watch_->pid_);
    }
  }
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

// ------------------------------------------------ children that end with us

namespace {

// The one thread of ours that lives as long as the process. The kernel
// sends a child's parent-death signal when the thread that forked it ends,
// so children that must end with the process, not with the thread that
// asked for them (a sort thread ends after each sort), are forked here.
class LifelongThread {
 public:
  // Never destroyed: the process ends with it.
  static LifelongThread& instance() {
    static LifelongThread* const thread = new LifelongThread;
    return *thread;
  }

  // Runs `work` there and waits for it. False when no thread can be made.
  bool run(const std::function<void()>& work) {
    Job job{&work};
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
      } catch (...) {
        return false;
      }
      started_ = true;
    }
    jobs_.push_back(&job);
    ready_.notify_one();
    done_.wait(lock, [&] { return job.done; });
    return true;
  }

 private:
  struct Job {
    const std::function<void()>* work;
    bool done = false;
  };

  void loop() {
    // No signal handler of ours ever runs here, nor in a child between its
    // fork and its exec: the child starts with this mask and sets its own.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*job->work)();
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
  bool started_ = false;
};

// Everything the forked child needs, made before the fork: between the fork
// and the exec the child may only make system calls.
struct ForkPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // null: keep ours
  int stdin_fd;             // -1: /dev/null
  int stdout_fd;            // -1: keep ours
  int stderr_fd;            // -1: keep ours
  int report_fd;            // the exec's failure (an errno value) goes here
  int go_fd;                // one byte here lets the child go on to its exec
  int max_fd;               // for closing descriptors one by one
  pid_t parent;
};

[[noreturn]] void child_fail(int report_fd, int error) noexcept {
  [[maybe_unused]] const ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

void close_from_3_except(int keep, int max_fd) noexcept {
  const unsigned k = static_cast<unsigned>(keep);
  bool closed = k == 3 || ::close_range(3, k - 1, 0) == 0;
  closed = closed && ::close_range(k + 1, ~0U, 0) == 0;
  if (closed) return;
  for (int fd = 3; fd < max_fd; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// The child between fork and exec: system calls only.
[[noreturn]] void run_forked_child(const ForkPlan& plan) noexcept {
  const int report = plan.report_fd;
  if (::setpgid(0, 0) != 0) child_fail(report, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report, errno);
  // A parent that ended before the line above has no signal to send: the
  // child would run on as an orphan.
  if (::getppid() != plan.parent) ::_exit(127);
  if (plan.stdin_fd >= 0) {
    if (::dup2(plan.stdin_fd, 0) < 0) child_fail(report, errno);
  } else {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) child_fail(report, errno);
    if (null_fd != 0) {
      if (::dup2(null_fd, 0) < 0) child_fail(report, errno);
      ::close(null_fd);
    }
  }
  if (plan.stdout_fd >= 0 && ::dup2(plan.stdout_fd, 1) < 0) child_fail(report, errno);
  if (plan.stderr_fd >= 0 && plan.stderr_fd != 2 && ::dup2(plan.stderr_fd, 2) < 0) child_fail(report, errno);
  // Nothing of the program runs before its group is among those that end
  // with us: a helper it starts cannot outlive a stop request that comes
  // while the start is not over. (A parent gone meanwhile has killed this
  // child: its parent-death signal is set.)
  char go = 0;
  if (::read(plan.go_fd, &go, 1) != 1) ::_exit(127);
  close_from_3_except(report, plan.max_fd);
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) child_fail(report, errno);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_fail(report, errno);
}

// A child forked to end with us: its pid, and its entry in the table of
// groups that end with us (-1: none).
struct Forked {
  pid_t pid;
  int group_entry;
};

// Forks the child on the lifelong thread, whose group takes its entry in
// the table before the child may go on to its exec; the child's pid, or the
// errno value of the fork or of anything the child did before its exec.
std::expected<Forked, int> fork_ending_with_us(ForkPlan plan) {
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  auto go = make_pipe();
  if (!go) return std::unexpected(go.error());
  plan.report_fd = report->second.get();
  plan.go_fd = go->first.get();
  plan.parent = ::getpid();
  rlimit limit{};
  plan.max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536))
                    : 65536;
  Forked forked{-1, -1};
  int fork_error = 0;
  const bool ran = LifelongThread::instance().run([&] {
    forked.pid = ::_Fork();
    if (forked.pid == 0) run_forked_child(plan);
    if (forked.pid < 0) {
      fork_error = errno;
      return;
    }
    // No handler of ours runs on this thread: the group is in the table
    // before anything can look for it there.
    forked.group_entry = hold_group(forked.pid);
    const char byte = 1;
    while (::write(go->second.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  });
  if (!ran) return std::unexpected(EAGAIN);
  if (forked.pid < 0) return std::unexpected(fork_error);
  report->second.reset();
  // Closed by the exec, or holding the child's failure.
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report->first.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    let_group_go(forked.group_entry);
    int status = 0;
    while (::waitpid(forked.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_error);
  }
  return forked;
}

}  // namespace

std::expected<ChildProcess, SpawnError> spawn_process(const SpawnOptions& options) {
  ignore_sigpipe();

  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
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
  if (options.pipe_stderr) {
    auto p = make_pipe();
    if (!p) return std::unexpected(SpawnError{SpawnFailure::stderr_pipe, p.error()});
    err_read = std::move(p->first);
    err_write = std::move(p->second);
  }
  const int stderr_fd = options.pipe_stderr ? err_write.get() : options.stderr_fd;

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
  int group_entry = -1;
  if (options.end_with_parent) {
    end_groups_with_us();
    ForkPlan plan{};
    plan.program = options.program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.working_dir = options.working_dir ? options.working_dir->c_str() : nullptr;
    plan.stdin_fd = options.pipe_stdin ? in_read.get() : -1;
    plan.stdout_fd = options.pipe_stdout ? out_write.get() : -1;
    plan.stderr_fd = stderr_fd;
    auto forked = fork_ending_with_us(plan);
    if (!forked) return std::unexpected(SpawnError{SpawnFailure::create, forked.error()});
    pid = forked->pid;
    group_entry = forked->group_entry;
  } else {
    FileActions fa;
    int rc = 0;
    if (options.pipe_stdin) {
      rc = posix_spawn_file_actions_adddup2(&fa.actions, in_read.get(), 0);
    } else {
      rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (rc == 0 && options.pipe_stdout) rc = posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), 1);
    if (rc == 0 && stderr_fd >= 0 && stderr_fd != 2) {
      rc = posix_spawn_file_actions_adddup2(&fa.actions, stderr_fd, 2);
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

    rc = ::posix_spawn(&pid, options.program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(SpawnError{SpawnFailure::create, rc});
  }

  if (options.end_with_parent && child_started_probe != nullptr) child_started_probe(pid);
  ChildProcess child;
  child.watch_ = std::make_shared<ChildWatch>(pid);
  child.watch_->group_entry_ = group_entry;
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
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
