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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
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

// A shared disk: a folder of the studio group that its members may write,
// a data root for each account that lists the event made there, and the
// umask of both accounts (002, as a studio sharing a disk has) while this
// lives.
class SharedDisk {
 public:
  SharedDisk() : shoots_(engine_.dir() / "shoots"), mine_(engine_.dir() / "mine"), theirs_(engine_.dir() / "theirs") {
    fs::permissions(engine_.dir(), fs::perms(0755));
    fs::create_directories(shoots_);
    EXPECT_EQ(::chown(shoots_.c_str(), 0, kStudioGroup), 0);
    EXPECT_EQ(::chmod(shoots_.c_str(), 02775), 0);
    fs::create_directories(theirs_);
    EXPECT_EQ(::chown(theirs_.c_str(), kOtherAccount, kStudioGroup), 0);
    umask_before_ = ::umask(002);
  }
  ~SharedDisk() { ::umask(umask_before_); }
  SharedDisk(const SharedDisk&) = delete;
  SharedDisk& operator=(const SharedDisk&) = delete;

  struct PhotoFile {
    std::string id;
    std::string name;
    std::string bytes;
  };
  // This account makes the event "Gala" with `photos` in "Unsorted", then
  // the other account's data root lists it too. The event, or why not.
  std::expected<EventSummary, std::string> make_event(const std::vector<PhotoFile>& photos) {
    auto made = create_event_core(mine_, "Gala", shoots_.string());
    if (!made) return std::unexpected(made.error());
    Catalog catalog = default_catalog();
    for (const auto& [id, name, bytes] : photos) {
      test_support::write_bytes(fs::path(made->root) / "Unsorted" / name, bytes);
      Photo photo = testing_support::photo(id, {{"Unsorted", name}});
      photo.file_name = name;
      catalog.photos.push_back(photo);
    }
    {
      const LibraryGuard guard = lock_library(mine_);
      if (auto written = write_catalog(guard, made->root, catalog); !written) return std::unexpected(written.error());
    }
    fs::copy_file(events_path(mine_), events_path(theirs_));
    return made;
  }

  // The headless tool run by the other account, on its own data root.
  std::expected<test::HeadlessTool, std::string> other_account() {
    return test::HeadlessTool::start(theirs_, engine_,
                                     {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherAccount),
                                      "--regid=" + std::to_string(kStudioGroup), "--clear-groups"});
  }

  const fs::path& mine() const { return mine_; }

 private:
  test::FakeEngine engine_;
  fs::path shoots_;
  fs::path mine_;
  fs::path theirs_;
  mode_t umask_before_ = 0;
};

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
  SharedDisk disk;
  const fs::path mine = disk.mine();
  // This account makes the event with one photo, whose card is gone.
  const std::string photo_bytes = "bytes of the photo";
  auto made = disk.make_event({{"p1", "IMG_0001.JPG", photo_bytes}});
  ASSERT_TRUE(made.has_value()) << made.error();
  const fs::path root = made->root;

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
      if (entry != "12/IMG_0001.JPG") return;  // made (still empty) and noted as ours
      char byte = 1;
      (void)!::write(stopped_signal, &byte, 1);
      (void)!::read(go_on_signal, &byte, 1);
    };
    auto moved = file_photos_core(mine, made->id, {"p1"}, "12");
    ::_exit(moved && moved->count == 1 ? 0 : 1);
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
  ASSERT_TRUE(fs::is_regular_file(root / "12" / "IMG_0001.JPG"));

  // The other account looks at the event meanwhile.
  auto tool = disk.other_account();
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
  EXPECT_TRUE(fs::is_regular_file(root / "12" / "IMG_0001.JPG"))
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

// The other account rejects, returns, undoes and deletes photos of a number
// folder that this account made with umask 022 (2755): it may make copies
// elsewhere, but not delete the ones in that folder. Each command fails
// with the system's reason, the photos stay listed where their copies lie,
// and no folder holds a copy that the catalog does not list there.
TEST(SharedEvent, ACopyTheOtherAccountMayNotDeleteFailsItsCommandAndStaysListed) {
  if (const std::string why = why_no_second_account(); !why.empty()) GTEST_SKIP() << why;
  SharedDisk disk;
  const fs::path mine = disk.mine();
  // The event is made at umask 002, with three photos in "Unsorted".
  std::vector<SharedDisk::PhotoFile> photos;
  std::map<std::string, std::string> bytes;  // by file name
  for (const std::string id : {"p1", "p2", "p3"}) {
    photos.push_back({id, "IMG_" + id + ".JPG", "bytes of " + id});
    bytes[photos.back().name] = photos.back().bytes;
  }
  auto made = disk.make_event(photos);
  ASSERT_TRUE(made.has_value()) << made.error();
  const fs::path root = made->root;
  // Later this account works at umask 022: the folder "3" it makes is 2755.
  const mode_t shared_umask = ::umask(022);
  auto filed = file_photos_core(mine, made->id, {"p1", "p2", "p3"}, "3");
  ASSERT_TRUE(filed) << filed.error();
  ::umask(shared_umask);
  struct stat three {};
  ASSERT_EQ(::stat((root / "3").c_str(), &three), 0);
  ASSERT_EQ(three.st_mode & 07777, 02755u);

  auto tool = disk.other_account();
  ASSERT_TRUE(tool) << tool.error();
  const std::string event = R"({"eventId":)" + test::json_quote(made->id);
  const auto denied = [&](const char* name) {
    return "Could not remove " + (root / "3" / name).string() + " (Permission denied (os error 13))";
  };
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"file_photos", event + R"(,"photoIds":["p1"],"folder":"Unsorted"})", denied("IMG_p1.JPG")},
      {"delete_photos", event + R"(,"photoIds":["p2"]})", denied("IMG_p2.JPG")},
      {"file_photos", event + R"(,"photoIds":["p3"],"folder":"Rejected"})", denied("IMG_p3.JPG")},
      {"undo_last", event + "}", denied("IMG_p1.JPG")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto reply = tool->call(c.command, c.args, seconds(20));
    ASSERT_TRUE(reply) << test::no_reply_text(reply.error());
    EXPECT_FALSE(reply->ok) << reply->line;
    EXPECT_EQ(reply->error, c.error);
  }
  tool->finish(std::chrono::milliseconds(5000));

  // Every photo is in 3 and only there, on disk and in the catalog, with its
  // bytes; no other folder holds a copy.
  const LibraryGuard guard = lock_library(mine);
  auto catalog = read_catalog(guard, root);
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->photos.size(), 3u);
  for (const Photo& photo : catalog->photos) {
    EXPECT_EQ(photo.copies, (std::map<std::string, std::string>{{"3", photo.file_name}})) << photo.id;
    EXPECT_EQ(test_support::read_bytes(root / "3" / photo.file_name), bytes[photo.file_name]);
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path relative = entry.path().lexically_relative(root);
    if (*relative.begin() != ".orbeline" && entry.is_regular_file()) files.push_back(relative.string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"3/IMG_p1.JPG", "3/IMG_p2.JPG", "3/IMG_p3.JPG"}));
}

}  // namespace
}  // namespace corvanta
