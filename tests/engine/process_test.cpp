// Child processes: redirections, process group, signal state, descriptors,
// reaping.

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/processes.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::process_state;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Output of `program args...` run with a stdout pipe; the child is reaped.
std::string run_capture(SpawnOptions options, int* status = nullptr) {
  options.pipe_stdout = true;
  auto child = spawn_process(options);
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  UniqueFd out = child->take_stdout();
  std::string text = read_all(out.get());
  const int st = child->wait();
  if (status) *status = st;
  return text;
}

// Both ways of starting a child: posix_spawn, and the fork of children that
// end with this process.
constexpr bool kEndingWithUs[] = {false, true};
const char* way(bool end_with_parent) { return end_with_parent ? "ending with us" : "posix_spawn"; }

bool gone_or_zombie_of_someone_else(pid_t pid) {
  const char s = process_state(pid);
  return s == 0 || s == 'Z';
}

// Waits up to `limit` for `pid` to be gone (or a zombie of another parent).
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone_or_zombie_of_someone_else(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  return gone_or_zombie_of_someone_else(pid);
}

// Starts a child that ends with us, which starts a helper writing its pid
// to `file`; a request to stop comes once the helper runs, before the
// start is over.
[[noreturn]] void start_a_child_and_stop(const fs::path& file) {
  static fs::path helper_file;
  helper_file = file;
  child_started_probe = [](pid_t) {
    for (int i = 0; i < 2000 && !fs::exists(helper_file); ++i) std::this_thread::sleep_for(5ms);
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(10s);
  };
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", R"(sleep 300 & echo $! > "$0.tmp" && mv "$0.tmp" "$0"; wait)", file.string()};
  options.end_with_parent = true;
  (void)spawn_process(options);
  std::_Exit(3);
}

// A request to stop that comes while a child that ends with us is being
// started, once it runs its program and has started a helper in its group,
// ends that helper too. (The child of a "threadsafe" death test runs the
// test again from its start in a fresh process: it finds the file where the
// helper's pid goes in the environment.)
TEST(ProcessDeathTest, AStopRequestWhileAChildStartsEndsItsHelpers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kVariable = "CORVANTA_TEST_HELPER_FILE";
  fs::path file;
  if (const char* inherited = std::getenv(kVariable)) {
    file = inherited;
  } else {
    file = fs::temp_directory_path() / ("corvanta-helper-" + std::to_string(::getpid()));
    fs::remove(file);
    ::setenv(kVariable, file.c_str(), 1);
  }
  EXPECT_EXIT(start_a_child_and_stop(file), ::testing::KilledBySignal(SIGTERM), "");
  ::unsetenv(kVariable);
  std::ifstream in(file);
  pid_t helper = 0;
  ASSERT_TRUE(in >> helper) << "the child started no helper";
  fs::remove(file);
  EXPECT_TRUE(gone_within(helper, 5s)) << "the helper outlived the program";
  if (!gone_or_zombie_of_someone_else(helper)) ::kill(helper, SIGKILL);
}

TEST(Process, RunsProgramWithArgumentsEnvironmentAndWorkingFolder) {
  const fs::path dir = fs::temp_directory_path() / ("corvanta-proc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const bool ending : kEndingWithUs) {
    SCOPED_TRACE(way(ending));
    int status = -1;
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "pwd; printf '%s|' \"$1\" \"$CORVANTA_TEST_VAR\"", "sh", "a b\"c"};
    options.working_dir = dir;
    options.set_env = {{"CORVANTA_TEST_VAR", "x=1"}};
    options.end_with_parent = ending;
    EXPECT_EQ(run_capture(options, &status), dir.string() + "\na b\"c|x=1|");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  fs::remove_all(dir);
}

TEST(Process, PipesStandardInputAndError) {
  for (const bool ending : kEndingWithUs) {
    SCOPED_TRACE(way(ending));
    int err_pipe[2];
    ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "read line; echo \"got $line\"; echo oops >&2"};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.stderr_fd = err_write.get();
    options.end_with_parent = ending;
    auto child = spawn_process(options);
    ASSERT_TRUE(child.has_value());
    err_write.reset();
    UniqueFd in = child->take_stdin();
    UniqueFd out = child->take_stdout();
    ASSERT_TRUE(write_all(in.get(), "hello\n").has_value());
    in.reset();
    EXPECT_EQ(read_all(out.get()), "got hello\n");
    EXPECT_EQ(read_all(err_read.get()), "oops\n");
    EXPECT_EQ(child->wait(), 0);
  }
}

TEST(Process, PipesStandardError) {
  for (const bool ending : kEndingWithUs) {
    SCOPED_TRACE(way(ending));
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "echo said; echo oops >&2"};
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    options.end_with_parent = ending;
    auto child = spawn_process(options);
    ASSERT_TRUE(child.has_value());
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    EXPECT_EQ(read_all(out.get()), "said\n");
    EXPECT_EQ(read_all(err.get()), "oops\n");
    EXPECT_EQ(child->wait(), 0);
  }
}

TEST(Process, ChildGetsCleanSignalStateAndNoStrayDescriptors) {
  ignore_sigpipe();
  // Block a signal in this thread and leave a descriptor without O_CLOEXEC.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaky = ::dup2(opened, 77);
  ::close(opened);
  ASSERT_EQ(leaky, 77);

  for (const bool ending : kEndingWithUs) {
    SCOPED_TRACE(way(ending));
    SpawnOptions options;
    options.program = "/bin/cat";
    options.args = {"/proc/self/status"};
    options.end_with_parent = ending;
    const std::string status = run_capture(options);
    SpawnOptions fds;
    fds.program = "/bin/ls";
    fds.args = {"/proc/self/fd"};
    fds.end_with_parent = ending;
    const std::string listing = run_capture(fds);

    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    // No standard signal (SIGPIPE included) is ignored in the child; glibc's
    // own real-time signals 32 and 33 may be.
    const auto ign = status.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    const unsigned long long ignored = std::stoull(status.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << status;
    // ls sees 0, 1, 2 and the descriptor of the folder it lists.
    std::istringstream in(listing);
    int count = 0;
    for (std::string entry; in >> entry;) ++count;
    EXPECT_LE(count, 4) << listing;
    EXPECT_EQ(listing.find("77"), std::string::npos) << listing;
  }
  ::close(leaky);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A child whose program starts a helper in its group, with the helper's
// pid (which it reads from the child's output).
struct ChildWithHelper {
  ChildProcess child;
  pid_t helper = 0;
};
std::optional<ChildWithHelper> start_child_with_helper(bool end_with_parent) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "sleep 300 & echo $!; wait"};
  options.pipe_stdout = true;
  options.end_with_parent = end_with_parent;
  auto child = spawn_process(options);
  if (!child) return std::nullopt;
  UniqueFd out = child->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  return ChildWithHelper{std::move(*child), std::stoi(line)};
}

TEST(Process, OwnProcessGroupAndKillingItEndsHelpers) {
  for (const bool ending : kEndingWithUs) {
    SCOPED_TRACE(way(ending));
    auto started = start_child_with_helper(ending);
    ASSERT_TRUE(started.has_value());
    ChildProcess& child = started->child;
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_NE(::getpgid(child.pid()), ::getpgrp());
    const pid_t pid = child.pid();
    child.kill_and_reap(2000ms);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(process_state(pid), 0) << "the child is reaped";
    EXPECT_TRUE(gone_within(started->helper, 5s));
  }
}

TEST(Process, GroupsOfChildrenThatEndWithUsCanAllBeKilledAtOnce) {
  // Each child starts a helper in its group; only the groups of the
  // children that end with us go.
  std::vector<ChildProcess> children;
  std::vector<pid_t> helpers;
  for (const bool ending : kEndingWithUs) {
    auto started = start_child_with_helper(ending);
    ASSERT_TRUE(started.has_value());
    children.push_back(std::move(started->child));
    helpers.push_back(started->helper);
  }
  kill_groups_ending_with_us();
  EXPECT_TRUE(children[1].wait_for(5s).has_value()) << "the child that ends with us is gone";
  EXPECT_TRUE(gone_within(helpers[1], 5s)) << "and its helper";
  EXPECT_TRUE(children[0].running());
  EXPECT_FALSE(gone_or_zombie_of_someone_else(helpers[0]));
  kill_groups_ending_with_us();  // a reaped child's group is not signalled again
  EXPECT_TRUE(children[0].running());
  children[0].kill_and_reap(2000ms);
}

TEST(Process, FailuresNameTheirStep) {
  for (const bool ending : kEndingWithUs) {
    SCOPED_TRACE(way(ending));
    SpawnOptions options;
    options.program = "/nonexistent/program";
    options.end_with_parent = ending;
    auto child = spawn_process(options);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().failure, SpawnFailure::create);
    EXPECT_EQ(child.error().error, ENOENT);

    SpawnOptions bad_dir;
    bad_dir.program = "/bin/true";
    bad_dir.working_dir = "/nonexistent/folder";
    bad_dir.end_with_parent = ending;
    auto child2 = spawn_process(bad_dir);
    ASSERT_FALSE(child2.has_value());
    EXPECT_EQ(child2.error().failure, SpawnFailure::create);
    EXPECT_EQ(child2.error().error, ENOENT);
  }
}

// The kernel sends a child's parent-death signal when the thread that
// forked it ends: a child asked for by a thread that then ends (a sort
// thread, say) must live on, with the death signal set.
TEST(Process, ChildThatEndsWithUsOutlivesTheThreadThatAskedForIt) {
  std::optional<ChildProcess> child;
  std::thread asker([&] {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"300"};
    options.end_with_parent = true;
    auto spawned = spawn_process(options);
    if (spawned) child.emplace(std::move(*spawned));
  });
  asker.join();
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(gone_or_zombie_of_someone_else(pid));
  EXPECT_TRUE(child->running());
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string text((std::istreambuf_iterator<char>(status)), {});
  EXPECT_NE(text.find("PPid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos) << text;
  child->kill_and_reap(2000ms);
  EXPECT_EQ(process_state(pid), 0);
}

// A watch reaps a child that ended, with what is left of its group, and the
// owner then neither waits for it nor signals it again.
TEST(Process, WatchReapsAnEndedChildForItsOwner) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "sleep 300 & echo $!; exit 3"};
  options.pipe_stdout = true;
  auto child = spawn_process(options);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  UniqueFd out = child->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t helper = std::stoi(line);
  const std::shared_ptr<ChildWatch> watch = child->watch();
  ASSERT_GE(watch->fd(), 0);
  pollfd pfd{watch->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
  EXPECT_TRUE(watch->reap_if_ended(true));
  EXPECT_EQ(process_state(pid), 0);
  EXPECT_FALSE(child->running());
  const auto status = child->try_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!gone_or_zombie_of_someone_else(helper) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone_or_zombie_of_someone_else(helper));
}

TEST(Process, BackgroundReaperLeavesNoZombie) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"0.05"};
  auto child = spawn_process(options);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  child->reap_in_background();
  EXPECT_FALSE(child->running());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((background_reaper_pending() != 0 || process_state(pid) != 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(process_state(pid), 0);

  // A destroyed child object kills and reaps its process.
  pid_t killed = -1;
  {
    SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"300"};
    auto c = spawn_process(sleeper);
    ASSERT_TRUE(c.has_value());
    killed = c->pid();
  }
  const auto deadline2 = std::chrono::steady_clock::now() + 5s;
  while (process_state(killed) != 0 && std::chrono::steady_clock::now() < deadline2) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(process_state(killed), 0);
}

TEST(Process, ChildNotGoneAfterTheGraceIsReapedInTheBackground) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"300"};
  auto child = spawn_process(options);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  const auto before = std::chrono::steady_clock::now();
  child->kill_and_reap(0ms);
  // Not the child's 300 s: a bound that holds on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_FALSE(child->running());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((background_reaper_pending() != 0 || process_state(pid) != 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(process_state(pid), 0);
}

TEST(Process, WritingToAGonePipeFailsInsteadOfEndingUs) {
  SpawnOptions options;
  options.program = "/bin/true";
  options.pipe_stdin = true;
  auto child = spawn_process(options);
  ASSERT_TRUE(child.has_value());
  UniqueFd in = child->take_stdin();
  child->wait();
  auto written = write_all(in.get(), "data\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), EPIPE);
}

}  // namespace
}  // namespace corvanta
