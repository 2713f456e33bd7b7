// Two accounts of one studio group sort one event folder on a shared disk,
// each with a data root of its own that lists the event. The second
// account's program (the headless tool, run under setpriv) must never
// delete or mend anything in an event whose lock the first account's
// program holds, and must be able to take that lock itself whenever it may
// write the event.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_client.hpp"
#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/manual_filing.hpp"
#include "library/library_fixture.hpp"
#include "library/store.hpp"
#include "support/files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Numeric ids that need no entry in the system's account files.
constexpr uid_t kOtherAccount = 47231;
constexpr gid_t kStudioGroup = 47230;

// Why a second account cannot run the tool here; empty when it can.
std::string why_no_second_account() {
  if (::geteuid() != 0) return "running the tool as a second account (setpriv) needs root";
  if (!fs::exists("/usr/bin/setpriv")) return "setpriv is not installed";
  const fs::path tool = fs::absolute(test::headless_program());
  if (!fs::exists(tool)) return "headless front end not built";
  for (fs::path step = tool;; step = step.parent_path()) {
    struct stat info {};
    if (::stat(step.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      return "another account cannot reach " + step.string();
    }
    if (step == step.root_path()) break;
  }
  return {};
}

// The descriptors of the filing that stops part-way in a child process.
int stopped_signal = -1;
int go_on_signal = -1;

// True when a byte arrived on `fd` within `limit`.
bool byte_within(int fd, seconds limit) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1 &&
         ::read(fd, &byte, 1) == 1;
}

TEST(SharedEvent, AnotherAccountThatOnlyLooksLeavesAFilingUnderWayAlone) {
  if (const std::string why = why_no_second_account(); !why.empty()) GTEST_SKIP() << why;
  test::FakeEngine engine;
  fs::permissions(engine.dir(), fs::perms(0755));
  // The shared disk: a folder of the studio group that its members may write.
  const fs::path shoots = engine.dir() / "shoots";
  fs::create_directories(shoots);
  ASSERT_EQ(::chown(shoots.c_str(), 0, kStudioGroup), 0);
  ASSERT_EQ(::chmod(shoots.c_str(), 02775), 0);
  const fs::path mine = engine.dir() / "mine";
  const fs::path theirs = engine.dir() / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOtherAccount, kStudioGroup), 0);

  // Both accounts work with umask 002, as a studio sharing a disk does.
  const mode_t umask_before = ::umask(002);
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{umask_before};

  // This account makes the event with one photo, whose card is gone.
  auto made = create_event_core(mine, "Gala", shoots.string());
  ASSERT_TRUE(made.has_value()) << made.error();
  const fs::path root = made->root;
  const std::string photo_bytes = "bytes of the photo";
  test_support::write_bytes(root / "Unsorted" / "IMG_0001.JPG", photo_bytes);
  {
    Catalog catalog = default_catalog();
    Photo photo = testing_support::photo("p1", {{"Unsorted", "IMG_0001.JPG"}});
    photo.file_name = "IMG_0001.JPG";
    catalog.photos.push_back(photo);
    const LibraryGuard guard = lock_library(mine);
    ASSERT_TRUE(write_catalog(guard, root, catalog).has_value());
  }
  fs::copy_file(events_path(mine), events_path(theirs));

  // This account files the photo into 12 in a child process that stops once
  // its copy exists and is noted, before the catalog records it.
  int stopped[2];
  int go_on[2];
  ASSERT_EQ(::pipe(stopped), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const pid_t filing = ::fork();
  ASSERT_GE(filing, 0);
  if (filing == 0) {
    stopped_signal = stopped[1];
    go_on_signal = go_on[0];
    filing_journal_probe = [](std::string_view entry) {
      if (entry != "Unsorted/IMG_0001.JPG") return;
      char byte = 1;
      (void)!::write(stopped_signal, &byte, 1);
      (void)!::read(go_on_signal, &byte, 1);
    };
    auto moved = file_photos_core(mine, made->id, {"p1"}, "12");
    ::_exit(moved && *moved == 1 ? 0 : 1);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{filing};
  ASSERT_TRUE(byte_within(stopped[0], seconds(20))) << "the filing did not get to its copy";
  ASSERT_EQ(test_support::read_bytes(root / "12" / "IMG_0001.JPG"), photo_bytes);

  // The other account looks at the event meanwhile.
  const std::string other = std::to_string(kOtherAccount);
  const std::string group = std::to_string(kStudioGroup);
  auto tool = test::HeadlessTool::start(
      theirs, engine, {"/usr/bin/setpriv", "--reuid=" + other, "--regid=" + group, "--clear-groups"});
  ASSERT_TRUE(tool) << tool.error();
  const std::string event = R"({"eventId":)" + test::json_quote(made->id);
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"list_events", "{}"},
           {"list_photos", event + R"(,"folder":"Unsorted"})"},
           {"list_photos", event + R"(,"folder":"12"})"}}) {
    auto reply = tool->call(command, args, seconds(20));
    ASSERT_TRUE(reply) << command << ": " << test::no_reply_text(reply.error());
    EXPECT_TRUE(reply->ok) << command << ": " << reply->line;
  }
  EXPECT_EQ(test_support::read_bytes(root / "12" / "IMG_0001.JPG"), photo_bytes)
      << "the other account deleted the copy of a filing under way";

  // The filing ends: the photo is in 12 and only there.
  char byte = 1;
  ASSERT_EQ(::write(go_on[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(filing, &status, 0), filing);
  reap.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {stopped[0], stopped[1], go_on[0], go_on[1]}) ::close(fd);
  EXPECT_EQ(test_support::read_bytes(root / "12" / "IMG_0001.JPG"), photo_bytes);
  EXPECT_FALSE(fs::exists(root / "Unsorted" / "IMG_0001.JPG"));

  // The other account may write the event, so it takes the lock, also
  // through a lock file that it may only read.
  const fs::path lock = root / ".orbeline" / "event.lock";
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  auto filed = tool->call("file_photos", event + R"(,"photoIds":["p1"],"folder":"7"})", seconds(20));
  ASSERT_TRUE(filed) << test::no_reply_text(filed.error());
  EXPECT_TRUE(filed->ok) << filed->line;
  EXPECT_EQ(test_support::read_bytes(root / "7" / "IMG_0001.JPG"), photo_bytes);
  EXPECT_EQ(test_support::read_bytes(root / "12" / "IMG_0001.JPG"), photo_bytes);
  tool->finish(std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace corvanta
