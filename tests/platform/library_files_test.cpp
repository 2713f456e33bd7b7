/*
 * Exercises the platform file helpers against a fresh temporary folder per test. The helpers cover
 * reads that tell a missing file from an unreadable one, lstat-based kinds, folder creation
 * confined to a base or an open folder, exclusive creation, batch syncing, copies that never
 * overwrite, opens limited to regular files, removal checks and path containment. Some helpers
 * report errors as os_error_text strings, others as raw errno values or an index with text, and
 * each test compares the form its helper returns. Tests that need mounts skip themselves when the
 * process may not mount.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/os.hpp"
#include "support/processes.hpp"
#include "support/temp_folder.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

class FilesTest : public test_support::TempFolderTest {
 protected:
  FilesTest() : TempFolderTest("corvanta-files") {}
};

TEST_F(FilesTest, ReadTellsMissingApartFromUnreadable) {
  put(dir_ / "a.json", "[1]");
  put(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  // The link points at its own name, so following it loops until the system gives up with ELOOP.
  fs::create_symlink("loop", dir_ / "loop");

  EXPECT_EQ(read_file_if_exists(dir_ / "a.json").value(), std::optional<std::string>("[1]"));
  // Only "does not exist" reads as missing.
  EXPECT_EQ(read_file_if_exists(dir_ / "none.json").value(), std::nullopt);
  // Reading through a regular file as if it were a folder fails with ENOTDIR, which is treated as
  // missing just like ENOENT.
  EXPECT_EQ(read_file_if_exists(dir_ / "file" / "x.json").value(), std::nullopt);  // ENOTDIR
  // Any other failure comes back as message text plus the error number, here EISDIR.
  EXPECT_EQ(read_file_if_exists(dir_ / "folder").error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_if_exists(dir_ / "loop").error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(dir_ / "none.json").error(), "No such file or directory (os error 2)");

  std::string big(300000, 'q');
  // The NUL byte in the middle checks that the read returns the full length and is not cut at a
  // zero byte.
  big[123456] = '\0';
  put(dir_ / "big", big);
  EXPECT_EQ(read_file(dir_ / "big").value(), big);
}

TEST_F(FilesTest, LstatKindDoesNotFollowLinks) {
  put(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("folder", dir_ / "link");
  fs::create_symlink("nowhere", dir_ / "dangling");

  EXPECT_EQ(lstat_kind(dir_ / "file").value(), FileKind::file);
  EXPECT_EQ(lstat_kind(dir_ / "folder").value(), FileKind::folder);
  EXPECT_EQ(lstat_kind(dir_ / "link").value(), FileKind::link);
  // A dangling link is still reported as a link, because lstat never looks at the target.
  EXPECT_EQ(lstat_kind(dir_ / "dangling").value(), FileKind::link);
  EXPECT_EQ(lstat_kind(dir_ / "none").value(), std::nullopt);
  EXPECT_EQ(lstat_kind(dir_ / "file" / "below").value(), std::nullopt);
  // A 300-byte name exceeds the usual 255-byte limit, so ENAMETOOLONG is an error rather than
  // "absent".
  EXPECT_EQ(lstat_kind(dir_ / std::string(300, 'n')).error(), "File name too long (os error 36)");

  // Unlike lstat_kind, is_existing_folder follows the link to the folder, and is_existing_file is
  // false for the dangling link because its target is missing.
  EXPECT_TRUE(is_existing_folder(dir_ / "link"));
  EXPECT_FALSE(is_existing_folder(dir_ / "file"));
  EXPECT_TRUE(is_existing_file(dir_ / "file"));
  EXPECT_FALSE(is_existing_file(dir_ / "dangling"));
}

TEST_F(FilesTest, CreateFoldersMakesParentsAndReportsWhatIsInTheWay) {
  EXPECT_TRUE(create_folders(dir_ / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));
  // Asking again for folders that already exist succeeds.
  EXPECT_TRUE(create_folders(dir_ / "a" / "b").has_value());  // already there
  put(dir_ / "file", "x");
  // An existing file at the leaf is EEXIST; it is not accepted as a folder.
  EXPECT_EQ(create_folders(dir_ / "file").error(), "File exists (os error 17)");
  EXPECT_EQ(create_folders(dir_ / "file" / "sub").error(), "Not a directory (os error 20)");
}

// Folders made below a base are made only there: a base that went away
// (a drive unplugged from under it) is never made again, nor its parents.
TEST_F(FilesTest, FoldersBelowABaseNeverMakeTheBase) {
  fs::create_directory(dir_ / "base");
  EXPECT_TRUE(make_folders_below(dir_ / "base", dir_ / "base" / ".orbeline" / "thumbs").has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "base" / ".orbeline" / "thumbs"));
  EXPECT_TRUE(make_folders_below(dir_ / "base", dir_ / "base" / ".orbeline").has_value());  // already there
  // A target equal to the base makes nothing and succeeds.
  EXPECT_TRUE(make_folders_below(dir_ / "base", dir_ / "base").has_value());

  // This helper returns a raw errno. The base is missing, so nothing is created, not even the
  // parent "gone", as the next line checks.
  EXPECT_EQ(make_folders_below(dir_ / "gone" / "base", dir_ / "gone" / "base" / "12").error(), ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  // A target outside the base is refused with EINVAL before anything is made.
  EXPECT_EQ(make_folders_below(dir_ / "base", dir_ / "elsewhere").error(), EINVAL);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));

  // One level inside an open folder, never its parents.
  const int at = ::open((dir_ / "base").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  EXPECT_TRUE(make_folder_at(at, "12").has_value());
  // A second call succeeds because an existing folder with that name is accepted.
  EXPECT_TRUE(make_folder_at(at, "12").has_value());
  // "7" does not exist, so the nested name fails with ENOENT instead of creating 7.
  EXPECT_EQ(make_folder_at(at, "7/a").error(), ENOENT);
  put(dir_ / "base" / "file", "x");
  // An existing regular file with the name gives EEXIST, unlike an existing folder.
  EXPECT_EQ(make_folder_at(at, "file").error(), EEXIST);
  ::close(at);
}

TEST_F(FilesTest, CreateExclusiveNeverReplacesOrFollows) {
  put(dir_ / "taken", "old");
  // The link's target does not exist yet, so a create that followed the link would bring "target"
  // into being.
  fs::create_symlink(dir_ / "target", dir_ / "link");

  EXPECT_EQ(create_exclusive(dir_ / "taken").error(), "File exists (os error 17)");
  EXPECT_EQ(get(dir_ / "taken"), "old");
  EXPECT_EQ(create_exclusive(dir_ / "link").error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(dir_ / "target"));

  // The result owns the descriptor, and close() returns a result checked here separately from the
  // writes.
  auto made = create_exclusive(dir_ / "new");
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(write_fully(made->get(), "fresh").has_value());
  EXPECT_TRUE(sync_fd(made->get()).has_value());
  EXPECT_TRUE(made->close().has_value());
  EXPECT_EQ(get(dir_ / "new"), "fresh");
  // Syncing the folder makes the new entry's name durable, not only the file's bytes.
  EXPECT_TRUE(sync_folder(dir_).has_value());
}

// Each item is put on disk, many at once; the first one that cannot be is
// told by its place in the list and the system's words.
TEST_F(FilesTest, MakeAllDurableSyncsEachItemAndTellsTheFirstFailure) {
  put(dir_ / "a", "a");
  put(dir_ / "sub" / "b", "b");
  fs::create_symlink(dir_ / "a", dir_ / "link");
  std::vector<DurableItem> many;
  // Three times as many files as worker threads, so the items outnumber the threads.
  for (int i = 0; i < 3 * static_cast<int>(kDurableThreads); ++i) {
    put(dir_ / "many" / std::to_string(i), std::to_string(i));
    many.push_back(DurableItem::file(dir_ / "many" / std::to_string(i)));
  }
  many.push_back(DurableItem::folder(dir_ / "many"));
  // An already open descriptor holding unsynced appended bytes; the open_file item syncs it by
  // descriptor, and the last check expects "amore".
  FileHandle open_file(::open((dir_ / "a").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(open_file);
  ASSERT_TRUE(write_fully(open_file.get(), "more").has_value());

  struct Case {
    const char* what;
    std::vector<DurableItem> items;
    std::optional<std::size_t> failed;  // the item told
    int error = 0;
  };
  // Failure indexes count from zero in each list. A link given as a file fails with ELOOP, so file
  // items are opened without following links. The descriptor 1 << 20 is not open, so it gives
  // EBADF at index 1, and that index is reported even though "gone" later in the list also fails.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"files by path, an open file, folders",
       {DurableItem::file(dir_ / "sub" / "b"), DurableItem::open_file(open_file.get()), DurableItem::folder(dir_ / "sub"),
        DurableItem::folder(dir_)},
       std::nullopt},
      {"more items than threads", many, std::nullopt},
      {"a file gone", {DurableItem::folder(dir_), DurableItem::file(dir_ / "gone")}, 1, ENOENT},
      {"a link where a file is expected", {DurableItem::file(dir_ / "link")}, 0, ELOOP},
      {"a folder gone", {DurableItem::file(dir_ / "a"), DurableItem::folder(dir_), DurableItem::folder(dir_ / "gone")}, 2,
       ENOENT},
      {"a file where a folder is expected", {DurableItem::folder(dir_ / "a")}, 0, ENOTDIR},
      {"two failures: the first in the list",
       {DurableItem::file(dir_ / "a"), DurableItem::open_file(1 << 20), DurableItem::file(dir_ / "gone")}, 1, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto done = make_all_durable(c.items);
    // The call succeeds exactly when no failure is expected; otherwise the error carries the
    // item's index and os_error_text of its errno.
    ASSERT_EQ(done.has_value(), !c.failed.has_value());
    if (!c.failed) continue;
    EXPECT_EQ(done.error().index, *c.failed);
    EXPECT_EQ(done.error().error, os_error_text(c.error));
  }
  EXPECT_EQ(get(dir_ / "a"), "amore");
}

TEST_F(FilesTest, CopyToNewFileCopiesOnceAndNeverOverwrites) {
  std::string photo(200000, '\0');
  // i * 7 truncated to char gives a repeating byte pattern that includes zero bytes, so the copy
  // must treat the content as raw bytes.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7);
  put(dir_ / "source.jpg", photo);
  put(dir_ / "taken.jpg", "keep me");

  // true means a copy was made; false means the destination already existed and was left as it
  // was.
  EXPECT_EQ(copy_to_new_file(dir_ / "source.jpg", dir_ / "copy.jpg").value(), true);
  EXPECT_EQ(get(dir_ / "copy.jpg"), photo);
  EXPECT_EQ(copy_to_new_file(dir_ / "source.jpg", dir_ / "taken.jpg").value(), false);
  EXPECT_EQ(get(dir_ / "taken.jpg"), "keep me");
  EXPECT_EQ(get(dir_ / "source.jpg"), photo);

  EXPECT_EQ(copy_to_new_file(dir_ / "missing.jpg", dir_ / "out.jpg").error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));
  // A missing destination folder gives ENOENT; the copy does not create folders.
  EXPECT_EQ(copy_to_new_file(dir_ / "source.jpg", dir_ / "no" / "out.jpg").error(),
            "No such file or directory (os error 2)");
}

TEST_F(FilesTest, CopyOnFullDiskRemovesThePartialFile) {
  if (!tiny_disk(64)) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // The 256 KiB source is written to mount_, and the write fails there with ENOSPC; the next line
  // checks that the partial file was removed.
  put(dir_ / "source.jpg", std::string(256 * 1024, 'p'));
  EXPECT_EQ(copy_to_new_file(dir_ / "source.jpg", mount_ / "copy.jpg").error(),
            "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(mount_ / "copy.jpg"));
}

// A named pipe without a writer, a socket and a device in place of a file:
// whole-file reads and copies refuse them at once (a plain open of the pipe
// would wait for a writer for ever), and a copy leaves no file behind.
TEST_F(FilesTest, ReadsAndCopiesRefuseWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.jpg").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_ / "socket.jpg").string();
  // sun_path has a fixed size; a longer temporary path could not be bound, so the test stops
  // instead of truncating the path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const fs::path& special : {dir_ / "pipe.jpg", fs::path(socket_path), fs::path("/dev/null")}) {
    SCOPED_TRACE(special.string());
    // answer_within gives up after 3 seconds, so an open that blocks on the pipe shows as "no
    // answer in time" instead of hanging the run.
    const auto answer = test_support::answer_within(std::chrono::seconds(3), [&] {
      auto read = read_file_if_exists(special);
      auto whole = read_file(special);
      auto copied = copy_to_new_file(special, dir_ / "copy.jpg");
      return (read ? std::string("read") : read.error()) + "|" + (whole ? std::string("read") : whole.error()) +
             "|" + (copied ? std::string("copied") : copied.error());
    });
    // The two reads name the path in their refusal, while copy_to_new_file reports only "Not a
    // regular file".
    const std::string refused = special.string() + " is not a regular file";
    EXPECT_EQ(answer.value_or("no answer in time"), refused + "|" + refused + "|Not a regular file");
    EXPECT_FALSE(fs::exists(dir_ / "copy.jpg"));
  }
  ::close(listener);
}

TEST_F(FilesTest, OpenRegularKeepsOnlyARegularFileAndItsDescriptorBlocking) {
  put(dir_ / "file", "content");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  fs::create_symlink("file", dir_ / "link");

  for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND}) {
    auto file = open_regular(dir_ / "file", flags);
    ASSERT_TRUE(file) << open_failure_text(file.error());
    // Although the open itself is non-blocking, the returned descriptor must have O_NONBLOCK
    // cleared and keep the access mode that was asked for.
    EXPECT_EQ(::fcntl(file->get(), F_GETFL) & (O_NONBLOCK | O_ACCMODE), flags & O_ACCMODE);
    // Close-on-exec is set even though the flags did not ask for it.
    EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_TRUE(open_regular(dir_ / "link", O_RDONLY));
  // Links are followed unless the caller passes O_NOFOLLOW, in which case the link gives ELOOP.
  EXPECT_EQ(open_regular(dir_ / "link", O_RDONLY | O_NOFOLLOW).error(), ELOOP);
  EXPECT_EQ(open_regular(dir_ / "folder", O_RDONLY).error(), EISDIR);
  EXPECT_EQ(open_regular(dir_ / "folder", O_WRONLY).error(), EISDIR);
  EXPECT_EQ(open_regular(dir_ / "none", O_RDONLY).error(), ENOENT);
  // A pipe opened to write has no reader: the non-blocking open fails
  // (ENXIO), which is the same refusal.
  EXPECT_EQ(open_regular(dir_ / "pipe", O_RDONLY).error(), kNotRegularFile);
  // O_CREAT on an existing pipe neither replaces the pipe nor opens it.
  EXPECT_EQ(open_regular(dir_ / "pipe", O_WRONLY | O_CREAT | O_APPEND).error(), kNotRegularFile);
  EXPECT_EQ(open_regular("/dev/null", O_WRONLY).error(), kNotRegularFile);
  // kNotRegularFile is not a system errno, so its text carries no "(os error" suffix. Given a
  // path, only this code names the path; other codes ignore it.
  EXPECT_EQ(open_failure_text(kNotRegularFile), "Not a regular file");
  EXPECT_EQ(open_failure_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(open_failure_text(dir_ / "pipe", kNotRegularFile), (dir_ / "pipe").string() + " is not a regular file");
  EXPECT_EQ(open_failure_text(dir_ / "pipe", EISDIR), "Is a directory (os error 21)");

  // The mode applies when the file is created; 0600 leaves the group without read permission, as
  // the last check shows.
  auto made = open_regular(dir_ / "new", O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(made);
  EXPECT_TRUE(write_fully(made->get(), "made").has_value());
  EXPECT_EQ(get(dir_ / "new"), "made");
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::group_read, fs::perms::none);
}

TEST_F(FilesTest, RemoveIfExists) {
  put(dir_ / "file", "x");
  fs::create_directories(dir_ / "full" / "inside");
  EXPECT_TRUE(remove_if_exists(dir_ / "file").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "file"));
  // Removing a file that is already gone succeeds.
  EXPECT_TRUE(remove_if_exists(dir_ / "file").has_value());
  // A non-empty folder is refused rather than removed recursively.
  EXPECT_EQ(remove_if_exists(dir_ / "full").error(), "Directory not empty (os error 39)");
}

// What a deletion would meet, told before it is tried: a missing file is
// fine; a read-only disk refuses.
TEST_F(FilesTest, CheckRemovableTellsWhatTheDeletionWouldMeet) {
  put(dir_ / "folder" / "file", "x");
  EXPECT_TRUE(check_removable(dir_ / "folder" / "file").has_value());
  EXPECT_TRUE(check_removable(dir_ / "folder" / "none").has_value());
  // A missing parent folder is also acceptable, and nothing is removed by the check.
  EXPECT_TRUE(check_removable(dir_ / "none" / "file").has_value());
  EXPECT_TRUE(fs::exists(dir_ / "folder" / "file"));

  const fs::path disk = dir_ / "read-only";
  fs::create_directory(disk);
  // The folder is bind-mounted onto "read-only" and then remounted read-only, so the same file
  // sits on a read-only mount.
  if (::mount((dir_ / "folder").c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts need root";
  }
  const bool read_only =
      ::mount(nullptr, disk.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  // The check runs before the unmount, and the unmount happens before any skip, so the mount never
  // outlives the test.
  const auto refused = check_removable(disk / "file");
  ::umount2(disk.c_str(), MNT_DETACH);
  if (!read_only) GTEST_SKIP() << "a bind mount cannot be made read-only here";
  EXPECT_EQ(refused.error(), EROFS);
}

TEST_F(FilesTest, StaysInsideFollowsEveryLinkOnTheWay) {
  const fs::path root = dir_ / "event";
  fs::create_directories(root / "real" / "deeper");
  fs::create_directories(dir_ / "outside");
  fs::create_symlink(root / "real", root / "inner-link");
  fs::create_symlink(dir_ / "outside", root / "outer-link");
  fs::create_symlink("../outside", root / "relative-out");
  fs::create_symlink(root / "gone", root / "dangling");
  fs::create_symlink(dir_ / "event", dir_ / "event-link");
  struct Case {
    fs::path root;
    fs::path target;
    bool inside;
  };
  // Links anywhere on the target's path are resolved, including relative ones from the link's own
  // folder. A tail that does not exist yet counts as inside. A dangling link counts as outside,
  // even though it points below root. The root itself is also resolved, so a root that is a link,
  // or a root that does not exist, still works.
  const Case cases[] = {
      {root, root, true},
      {root, root / "real" / "deeper", true},
      {root, root / "not-yet" / "made", true},
      {root, root / "inner-link" / "deeper", true},
      {root, root / "outer-link", false},
      {root, root / "outer-link" / "not-yet", false},
      {root, root / "relative-out", false},
      {root, root / "dangling", false},
      {dir_ / "event-link", dir_ / "event-link" / "real", true},  // the event folder itself may be a link
      {dir_ / "missing", dir_ / "missing" / "12", true},          // nothing there yet
  };
  for (const Case& c : cases) EXPECT_EQ(stays_inside(c.root, c.target), c.inside) << c.target;
}

TEST(PathText, NoNulAndAbsolute) {
  EXPECT_TRUE(is_path_text("relative/x"));
  // A NUL anywhere is refused, since the path would end there at the system call.
  EXPECT_FALSE(is_path_text(std::string("/a\0/b", 5)));
  EXPECT_TRUE(is_absolute_path_text("/a"));
  // Empty, bare and "./"-relative text are not absolute; "/a\0" fails because of its NUL.
  for (std::string text : {std::string(""), std::string("a"), std::string("./a"), std::string("/a\0", 3)}) {
    EXPECT_FALSE(is_absolute_path_text(text)) << text;
  }
}

TEST(PlainComponent, OnlyOneEntryOfAFolder) {
  struct Case {
    std::string name;
    bool plain;
  };
  // A plain component is one non-empty name with no slash or NUL that is neither "." nor "..";
  // names such as "..jpg" or ".orbeline" are allowed.
  const Case cases[] = {
      {"IMG_0001.jpg", true}, {"12", true},   {".orbeline", true}, {"..jpg", true},
      {"a b", true},          {"", false},    {".", false},        {"..", false},
      {"a/b", false},         {"/", false},   {"../x", false},     {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_component(c.name), c.plain) << c.name;
    // join_plain refuses exactly the names that is_plain_component rejects.
    EXPECT_EQ(join_plain("/event", c.name).has_value(), c.plain) << c.name;
  }
  EXPECT_EQ(join_plain("/event", "Unsorted").value(), std::filesystem::path("/event/Unsorted"));
}

}  // namespace
}  // namespace corvanta
