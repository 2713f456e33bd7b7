#include "sort/watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "sort/learning.hpp"
#include "quality/fixtures.hpp"
#include "support/held_elsewhere.hpp"
#include "sort_fixture.hpp"

namespace corvanta::sort_test {
namespace {

class Watch : public SortTest {
 protected:
  std::expected<ImportSummary, std::string> poll() { return poll_watch_folder(data_root_, event_id_, *memory_); }

  // Polls and expects success with these counts.
  void expect_poll(std::uint32_t imported, std::uint32_t skipped, std::uint32_t removed) {
    const auto summary = poll();
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->imported, imported);
    EXPECT_EQ(summary->skipped, skipped);
    EXPECT_EQ(summary->removed, removed);
  }

  // Gives the photo a copy in a number folder.
  void file_into(const std::string& id, const std::string& folder, bool keep_unsorted) {
    Catalog c = catalog();
    for (Photo& p : c.photos) {
      if (p.id != id) continue;
      write_bytes(root_ / folder / p.file_name, "copy");
      p.copies[folder] = p.file_name;
      if (!keep_unsorted) {
        fs::remove(root_ / "Unsorted" / p.copies["Unsorted"]);
        p.copies.erase("Unsorted");
      }
      p.placement = "manual";
    }
    if (std::find(c.folders.begin(), c.folders.end(), folder) == c.folders.end()) c.folders.push_back(folder);
    save(c);
  }

  // Polls every `interval` for `span`, as the page does, and at least twice
  // (a file is taken once two polls saw it alike: on a busy machine a poll
  // may outlast the span): what the polls imported in all (and, when asked,
  // what they counted removed).
  std::uint32_t poll_during(std::chrono::milliseconds span, std::chrono::milliseconds interval,
                            std::uint32_t* removed = nullptr) {
    std::uint32_t imported = 0;
    const auto end = std::chrono::steady_clock::now() + span;
    int polls = 0;
    do {
      ++polls;
      const auto summary = poll();
      EXPECT_TRUE(summary.has_value()) << summary.error();
      if (summary) imported += summary->imported;
      if (summary && removed) *removed += summary->removed;
      std::this_thread::sleep_for(interval);
    } while (std::chrono::steady_clock::now() < end || polls < 2);
    return imported;
  }

  // A camera's transfer writing `bytes` under the final name in three parts,
  // each flushed, with `pause` between them while the page polls every
  // `interval`; then the page polls on for `after`. What the polls imported.
  std::uint32_t write_in_three_parts(const fs::path& file, const testing::Bytes& bytes,
                                     std::chrono::milliseconds pause, std::chrono::milliseconds interval,
                                     std::chrono::milliseconds after) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::uint32_t imported = 0;
    const std::size_t third = bytes.size() / 3;
    for (std::size_t part = 0; part < 3; ++part) {
      const std::size_t from = part * third;
      const std::size_t to = part == 2 ? bytes.size() : from + third;
      out.write(reinterpret_cast<const char*>(bytes.data() + from), static_cast<std::streamsize>(to - from));
      out.flush();
      imported += poll_during(part == 2 ? after : pause, interval);
    }
    return imported;
  }

  std::uint32_t write_with_stall(const fs::path& file, const testing::Bytes& bytes, bool reserve,
                                 std::size_t stalled_at, std::chrono::milliseconds stall,
                                 WatchMemory::Clock::time_point& now, bool finish = true);

  fs::path watch_;
  void SetUp() override {
    SortTest::SetUp();
    watch_ = dir_ / "cards" / "watch";
    memory_.emplace();
  }
  // The polls' memory, by default with the real wait for unfinished files.
  std::optional<WatchMemory> memory_;

  // Watches an empty folder with polls whose clock is `now`, which the test
  // moves on itself.
  void watch_an_empty_folder_by(WatchMemory::Clock::time_point& now) {
    memory_.emplace(kWatchPartialQuiet, [&now] { return now; });
    fs::create_directories(watch_);
    ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());
  }
};

TEST_F(Watch, SetWatchStoresTheTrimmedFolderOrRefuses) {
  fs::create_directories(watch_);
  write_bytes(dir_ / "cards" / "a-file.jpg", "x");
  fs::create_symlink(watch_, dir_ / "cards" / "link-to-watch");
  struct Case {
    std::string given;
    std::optional<std::string> stored;  // none: refused
  };
  const std::vector<Case> cases = {
      {" \t" + watch_.string() + "\u3000 ", watch_.string()},
      {(dir_ / "cards" / "link-to-watch").string(), (dir_ / "cards" / "link-to-watch").string()},
      {(dir_ / "cards" / "a-file.jpg").string(), std::nullopt},
      {(dir_ / "cards" / "missing").string(), std::nullopt},
      {"", ""},
      {watch_.string(), watch_.string()},
      {"   ", ""},
      {watch_.string() + std::string("\0/elsewhere", 11), std::nullopt},  // the system would see watch_
      {fs::relative(watch_, fs::current_path()).string(), std::nullopt},
  };
  std::string previous;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto result = set_watch_core(data_root_, event_id_, c.given);
    if (c.stored) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.stored);
      previous = *c.stored;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Choose a folder to watch.");
    }
    EXPECT_EQ(catalog().watch_path, previous);
  }
  EXPECT_EQ(set_watch_core(data_root_, "no-such-event", "").error(), "Event not found");
}

TEST_F(Watch, PollWithNothingToDoWritesNothing) {
  add_photo("a", "IMG_1.jpg");
  const ino_t before = inode_of(catalog_file());
  expect_poll(0, 0, 0);
  EXPECT_EQ(inode_of(catalog_file()), before);
  EXPECT_EQ(poll_watch_folder(data_root_, "no-such-event").error(), "Event not found");
}

// The poll's upkeep mends the catalog after what was deleted on disk; like
// any mending it is done only by the holder of the event's lock. While
// another program holds it, or it cannot be taken at all (a read-only
// drive, a lock file that is not a file), a poll of an event without a
// watch folder has nothing to write: it leaves the upkeep to a later poll
// and reports nothing, instead of a failure every two seconds.
TEST_F(Watch, APollLeavesTheUpkeepOfAnEventItCannotLockToALaterPoll) {
  struct WaitSet {
    EventLockWait before = event_lock_wait();
    ~WaitSet() { set_event_lock_wait(before); }
  } restore;
  set_event_lock_wait({std::chrono::milliseconds(200), std::chrono::milliseconds(5)});
  const fs::path lock = root_ / ".orbeline" / kEventLockFileName;
  struct Case {
    const char* what;
    std::function<std::function<void()>()> take;  // gives what lets the lock go again
  };
  const Case cases[] = {
      {"held by another program",
       [&] {
         auto holder = std::make_shared<test_support::HeldElsewhere>(lock);
         EXPECT_TRUE(holder->held());
         return [holder] { holder->release(); };
       }},
      {"its lock file is a folder",
       [&] {
         fs::remove(lock);
         fs::create_directories(lock);
         return [lock] { fs::remove(lock); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Photo a = add_photo("a", "IMG_1.jpg");
    fs::remove(root_ / "Unsorted" / "IMG_1.jpg");  // the upkeep drops the photo
    const std::string before = read_bytes(catalog_file());
    const auto let_go = c.take();
    expect_poll(0, 0, 0);
    EXPECT_EQ(read_bytes(catalog_file()), before);
    let_go();
    expect_poll(0, 0, 1);
    EXPECT_TRUE(catalog().photos.empty());
  }
}

TEST_F(Watch, PhotoWithNoCopyLeftIsDroppedAndItsSourceRetired) {
  const Photo a = add_photo("a", "IMG_1.jpg");
  add_photo("b", "IMG_2.jpg");
  Catalog c = catalog();
  c.undo_ids = {"a", "b"};
  save(c);
  fs::remove(root_ / "Unsorted" / "IMG_1.jpg");  // deleted in the file manager

  expect_poll(0, 0, 1);
  c = catalog();
  EXPECT_EQ(find(c, "a"), nullptr);
  ASSERT_NE(find(c, "b"), nullptr);
  EXPECT_EQ(c.retired_sources, std::vector<std::string>{a.source_path});
  EXPECT_EQ(c.undo_ids, std::vector<std::string>{"b"});

  // The card is the watch folder: its retired file is not taken back (and
  // counts as skipped), however often it is polled.
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, (dir_ / "cards").string()).has_value());
  expect_poll(0, 2, 0);
  expect_poll(0, 2, 0);
  EXPECT_EQ(catalog().photos.size(), 1u);

  // A manual import takes it back.
  const auto imported = import_files(data_root_, event_id_, {a.source_path}, false, 1);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(imported->imported, 1u);
  EXPECT_TRUE(catalog().retired_sources.empty());
}

TEST_F(Watch, RetiredSourceIsForgottenOnceItsFileIsGone) {
  const Photo a = add_photo("a", "IMG_1.jpg");
  fs::remove(root_ / "Unsorted" / "IMG_1.jpg");
  expect_poll(0, 0, 1);
  EXPECT_EQ(catalog().retired_sources.size(), 1u);
  fs::remove(a.source_path);
  expect_poll(0, 0, 0);
  EXPECT_TRUE(catalog().retired_sources.empty());
}

TEST_F(Watch, VanishedCopiesLeaveThePhotoWithTheRest) {
  add_photo("two-numbers", "IMG_1.jpg");
  file_into("two-numbers", "12", false);
  file_into("two-numbers", "15", false);
  add_photo("unsorted-too", "IMG_2.jpg");
  file_into("unsorted-too", "20", true);
  fs::remove(root_ / "15" / "IMG_1.jpg");
  fs::remove(root_ / "20" / "IMG_2.jpg");

  expect_poll(0, 0, 2);
  const Catalog c = catalog();
  const Photo& two = *find(c, "two-numbers");
  EXPECT_EQ(two.copies, (std::map<std::string, std::string>{{"12", "IMG_1.jpg"}}));
  EXPECT_EQ(two.placement, "manual");
  const Photo& back = *find(c, "unsorted-too");
  EXPECT_EQ(back.copies, (std::map<std::string, std::string>{{"Unsorted", "IMG_2.jpg"}}));
  EXPECT_EQ(back.placement, "unsorted");
  // The number folders still exist on disk, so they stay listed.
  EXPECT_EQ(c.folders, (std::vector<std::string>{"Unsorted", "12", "15", "20"}));
}

TEST_F(Watch, DeletedNumberFolderDropsItsPhotosAndLeavesTheList) {
  for (int i = 1; i <= 3; ++i) {
    add_photo("p" + std::to_string(i), "IMG_" + std::to_string(i) + ".jpg");
    file_into("p" + std::to_string(i), "20", false);
  }
  add_photo("kept", "IMG_9.jpg");
  fs::remove_all(root_ / "20");
  expect_poll(0, 0, 4);  // three photos, plus one for the folders
  Catalog c = catalog();
  EXPECT_EQ(c.photos.size(), 1u);
  EXPECT_EQ(c.folders, std::vector<std::string>{"Unsorted"});
  EXPECT_EQ(c.retired_sources.size(), 3u);

  // An empty number folder deleted on disk.
  fs::create_directories(root_ / "30");
  c.folders.push_back("30");
  save(c);
  fs::remove(root_ / "30");
  expect_poll(0, 0, 1);
  EXPECT_EQ(catalog().folders, std::vector<std::string>{"Unsorted"});
}

TEST_F(Watch, NewFilesAreImportedOnceTheyStopChanging) {
  write_bytes(watch_ / "A.JPG", "first photo");
  write_bytes(watch_ / "sub" / "B.jpg", "second photo");
  write_bytes(watch_ / "notes.txt", "not a photo");
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());

  expect_poll(0, 0, 0);  // first seen
  write_bytes(watch_ / "C.jpg", "still being");
  expect_poll(2, 0, 0);  // A and B unchanged since: taken; C new
  std::ofstream(watch_ / "C.jpg", std::ios::app) << " written by the camera";
  expect_poll(0, 2, 0);  // C grew: not yet
  expect_poll(1, 2, 0);  // C unchanged: taken, whole
  expect_poll(0, 3, 0);

  const Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 3u);
  EXPECT_EQ(c.photos[0].file_name, "A.JPG");
  EXPECT_EQ(c.photos[1].file_name, "B.jpg");
  EXPECT_EQ(c.photos[2].file_name, "C.jpg");
  EXPECT_EQ(c.photos[2].source_path, (watch_ / "C.jpg").string());
  EXPECT_EQ(read_bytes(root_ / "Unsorted" / "C.jpg"), "still being written by the camera");
}

// The card reader of the watch folder is pulled out: every poll names the
// folder as missing instead of reading as a camera that sends nothing, and
// once it is back the polls import from it again.
TEST_F(Watch, AWatchFolderThatIsGoneIsNamedByEveryPollUntilItIsBack) {
  write_bytes(watch_ / "A.JPG", "first photo");
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());
  const fs::path away = dir_ / "cards" / "away";
  fs::rename(watch_, away);
  for (int i = 0; i < 2; ++i) {
    const auto summary = poll();
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->missing, std::vector<std::string>{watch_.string()});
    EXPECT_EQ(summary->imported, 0u);
  }
  fs::rename(away, watch_);
  const auto back = poll();
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(back->missing.empty());
  expect_poll(1, 0, 0);
}

// A tethered session starts its names over: a known name that now holds
// another picture is a new photo, taken once it stops changing; a retired
// name is skipped only while it holds the dropped photo.
TEST_F(Watch, AKnownNameHoldingAnotherPictureIsANewPhoto) {
  const fs::path capture = watch_ / "CAP_0001.JPG";
  write_bytes(capture, "session one");
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());
  expect_poll(0, 0, 0);
  expect_poll(1, 0, 0);
  expect_poll(0, 1, 0);

  write_bytes(capture, "session two, another picture");
  expect_poll(0, 0, 0);  // seen changed: taken once it stops changing
  expect_poll(1, 0, 0);
  expect_poll(0, 1, 0);
  Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 2u);
  EXPECT_EQ(c.photos[1].source_path, capture.string());
  EXPECT_EQ(read_bytes(root_ / "Unsorted" / c.photos[0].copies.at("Unsorted")), "session one");
  EXPECT_EQ(read_bytes(root_ / "Unsorted" / c.photos[1].copies.at("Unsorted")), "session two, another picture");

  // The second photo deleted in the file manager: dropped, its source
  // retired, and the file it left is not taken back.
  fs::remove(root_ / "Unsorted" / c.photos[1].copies.at("Unsorted"));
  expect_poll(0, 1, 1);
  expect_poll(0, 1, 0);
  EXPECT_EQ(catalog().retired_sources, std::vector<std::string>{capture.string()});

  write_bytes(capture, "session three");
  expect_poll(0, 0, 0);
  expect_poll(1, 0, 0);
  c = catalog();
  ASSERT_EQ(c.photos.size(), 2u);
  EXPECT_EQ(read_bytes(root_ / "Unsorted" / c.photos[1].copies.at("Unsorted")), "session three");
}

testing::Bytes camera_jpeg() {
  testing::JpegSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.pixel = testing::noise(31);
  spec.app1 = {testing::exif_payload("2026:03:04 10:11:12")};
  return testing::make_jpeg(spec);
}

std::string as_text(const testing::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A camera's wireless transfer stalls while it writes under the final name:
// the page polls every interval and the stalls last several intervals. The
// photo is imported once, whole.
TEST_F(Watch, AFileThatPausesWhileWrittenIsImportedOnceWhole) {
  fs::create_directories(watch_);
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());
  const testing::Bytes jpeg = camera_jpeg();
  const std::uint32_t imported = write_in_three_parts(watch_ / "CAP_0001.JPG", jpeg, 150ms, 20ms, 150ms);

  EXPECT_EQ(imported, 1u);
  const Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 1u);
  EXPECT_TRUE(read_bytes(root_ / "Unsorted" / c.photos[0].copies.at("Unsorted")) == as_text(jpeg))
      << "the copy is not the whole file";
  EXPECT_EQ(c.photos[0].captured_at, "2026:03:04 10:11:12");
  EXPECT_TRUE(c.photos[0].sharpness.has_value());
}

// The same with the page's own interval and the stalls seen with a real
// camera; about 15 seconds, so run on demand.
TEST_F(Watch, DISABLED_AFileThatPausesWhileWrittenIsImportedOnceWholeAtThePagesPace) {
  fs::create_directories(watch_);
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());
  const testing::Bytes jpeg = camera_jpeg();
  EXPECT_EQ(write_in_three_parts(watch_ / "CAP_0001.JPG", jpeg, 4500ms, 2000ms, 4500ms), 1u);
  const Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 1u);
  EXPECT_TRUE(read_bytes(root_ / "Unsorted" / c.photos[0].copies.at("Unsorted")) == as_text(jpeg))
      << "the copy is not the whole file";
}

// A transfer that stalls for longer than the wait for unfinished files: the
// photo is taken as it stands, later (a camera file that lacks its end is
// not left out), and the rest of the file, when it comes, completes it.
TEST_F(Watch, AnUnfinishedFileIsTakenLaterAndCompletedWhenTheRestComes) {
  WatchMemory::Clock::time_point now{};
  ASSERT_NO_FATAL_FAILURE(watch_an_empty_folder_by(now));
  const testing::Bytes jpeg = camera_jpeg();
  const fs::path capture = watch_ / "CAP_0001.JPG";
  const std::string whole = as_text(jpeg);
  write_bytes(capture, whole.substr(0, jpeg.size() / 2));
  expect_poll(0, 0, 0);
  now += 2s;
  expect_poll(0, 0, 0);  // unchanged, but unfinished
  now += kWatchPartialQuiet - 3s;
  expect_poll(0, 0, 0);  // and not quiet for long enough
  now += 1s;
  expect_poll(1, 0, 0);
  Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 1u);
  const std::string id = c.photos[0].id;
  EXPECT_TRUE(read_bytes(root_ / "Unsorted" / "CAP_0001.JPG") == whole.substr(0, jpeg.size() / 2));

  write_bytes(capture, whole);
  expect_poll(0, 0, 0);
  now += 2s;
  expect_poll(0, 1, 1);  // completed, not added; the page shows the photo again
  expect_poll(0, 1, 0);
  c = catalog();
  ASSERT_EQ(c.photos.size(), 1u);
  EXPECT_EQ(c.photos[0].id, id);
  EXPECT_EQ(c.photos[0].copies, (std::map<std::string, std::string>{{"Unsorted", "CAP_0001.JPG"}}));
  EXPECT_TRUE(read_bytes(root_ / "Unsorted" / "CAP_0001.JPG") == whole) << "the copy is not the whole file";
  EXPECT_EQ(c.photos[0].captured_at, "2026:03:04 10:11:12");
}

// The sort files a photo imported unfinished by the number it read there
// and teaches the number that look. When the rest of the file arrives the
// look leaves the looks file with the report it came from (the number's
// other looks stay), and the photo goes back to "Unsorted" for the next
// sort.
TEST_F(Watch, CompletingAPhotoTakesBackTheLookItsUnfinishedPictureTaughtTheSort) {
  WatchMemory::Clock::time_point now{};
  ASSERT_NO_FATAL_FAILURE(watch_an_empty_folder_by(now));
  const testing::Bytes jpeg = camera_jpeg();
  const fs::path capture = watch_ / "CAP_0001.JPG";
  const std::string whole = as_text(jpeg);
  write_bytes(capture, whole.substr(0, jpeg.size() * 6 / 10));
  expect_poll(0, 0, 0);
  now += kWatchPartialQuiet;
  expect_poll(1, 0, 0);
  Gallery looks;
  looks.numbers["42"] = {Sample{person(1).embedding, std::nullopt}};
  save(looks);
  fake_.set_scenario(R"({"default":{"reply":)" + reply_with({person(2, "42", 0.9f)}) + "}}");
  EXPECT_EQ(sort_now().message, "1 filed. 0 unsorted.");
  ASSERT_EQ(gallery().numbers.at("42").size(), 2u);

  write_bytes(capture, whole);
  expect_poll(0, 0, 0);
  now += 2s;
  expect_poll(0, 1, 1);
  EXPECT_EQ(to_compact_json(gallery()), to_compact_json(looks));
  const Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 1u);
  EXPECT_EQ(c.photos[0].placement, "unsorted");
  EXPECT_TRUE(c.photos[0].subjects.empty());
  EXPECT_EQ(c.photos[0].copies, (std::map<std::string, std::string>{{"Unsorted", "CAP_0001.JPG"}}));
  EXPECT_TRUE(read_bytes(root_ / "Unsorted" / "CAP_0001.JPG") == whole) << "the copy is not the whole file";
  EXPECT_FALSE(fs::exists(root_ / "42" / "CAP_0001.JPG"));
}

// A transfer writing `bytes` under the final name, the file truncated
// first and, with `reserve`, set to its whole size (zero bytes) before it is
// filled in from the start, stalling after `stalled_at` bytes for `stall`
// while the page polls every 2 s (on the memory's clock `now`), then, with
// `finish`, writing the rest, polled twice more. What the polls imported.
std::uint32_t Watch::write_with_stall(const fs::path& file, const testing::Bytes& bytes, bool reserve,
                                      std::size_t stalled_at, std::chrono::milliseconds stall,
                                      WatchMemory::Clock::time_point& now, bool finish) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  const auto write_part = [&](std::size_t from, std::size_t to) {
    const auto n = static_cast<ssize_t>(to - from);
    EXPECT_EQ(::pwrite(fd, bytes.data() + from, to - from, static_cast<off_t>(from)), n);
  };
  if (reserve) {
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  }
  write_part(0, stalled_at);
  std::uint32_t imported = 0;
  for (std::chrono::milliseconds waited{}; waited <= stall + 4s; waited += 2s) {
    if (finish && waited > stall && stalled_at < bytes.size()) {
      write_part(stalled_at, bytes.size());
      stalled_at = bytes.size();
    }
    const auto summary = poll();
    EXPECT_TRUE(summary.has_value()) << summary.error();
    if (summary) imported += summary->imported;
    now += 2s;
  }
  ::close(fd);
  return imported;
}

// Some transfer tools and cameras reserve a file's whole size first (zero
// bytes) and then fill it in from the start. Wherever such a transfer
// stalls, for a few seconds or for longer than the wait for unfinished
// files, the photo is imported once and ends up whole.
TEST_F(Watch, AFileWhoseSizeIsReservedFirstIsImportedOnceWhole) {
  WatchMemory::Clock::time_point now{};
  ASSERT_NO_FATAL_FAILURE(watch_an_empty_folder_by(now));
  const testing::Bytes jpeg = camera_jpeg();
  const testing::Bytes raw = testing::camera_raw(jpeg, 3 * jpeg.size());
  std::size_t photos = 0;
  for (const auto& [extension, bytes] : {std::pair{".JPG", &jpeg}, {".CR2", &raw}}) {
    for (std::size_t stalled_at : {std::size_t{0}, std::size_t{40}, bytes->size() / 2}) {
      for (const std::chrono::milliseconds stall : {6000ms, kWatchPartialQuiet + 10s}) {
        const fs::path file = watch_ / ("CAP_" + std::to_string(photos) + extension);
        SCOPED_TRACE(file.filename().string() + " stalled after " + std::to_string(stalled_at) + " bytes for " +
                     std::to_string(stall.count()) + " ms");
        EXPECT_EQ(write_with_stall(file, *bytes, true, stalled_at, stall, now), 1u);
        const Catalog c = catalog();
        ASSERT_EQ(c.photos.size(), ++photos);
        EXPECT_EQ(c.photos.back().source_path, file.string());
        EXPECT_TRUE(read_bytes(root_ / "Unsorted" / c.photos.back().copies.at("Unsorted")) == as_text(*bytes))
            << "the copy is not the whole file";
      }
    }
  }
}

// A transfer sent again (the camera did not hear that the first one ended)
// truncates the photo's file and writes it again; when it stalls for longer
// than the wait, or stops, the file holds only the photo's start. That is no
// new photo: the event keeps the one whole photo.
TEST_F(Watch, AFileWrittenAgainUnderItsNameStaysOnePhoto) {
  WatchMemory::Clock::time_point now{};
  ASSERT_NO_FATAL_FAILURE(watch_an_empty_folder_by(now));
  const testing::Bytes jpeg = camera_jpeg();
  std::size_t photos = 0;
  for (bool reserve : {false, true}) {
    for (std::size_t stalled_at : {std::size_t{0}, jpeg.size() / 2}) {
      const fs::path file = watch_ / ("CAP_" + std::to_string(photos) + ".JPG");
      SCOPED_TRACE(file.filename().string() + (reserve ? " reserved," : "") + " stalled after " +
                   std::to_string(stalled_at) + " bytes");
      EXPECT_EQ(write_with_stall(file, jpeg, reserve, jpeg.size(), 0ms, now), 1u);
      ASSERT_EQ(catalog().photos.size(), ++photos);
      EXPECT_EQ(write_with_stall(file, jpeg, reserve, stalled_at, kWatchPartialQuiet + 10s, now), 0u);
      // Sent again and stopped for good.
      EXPECT_EQ(write_with_stall(file, jpeg, reserve, stalled_at, kWatchPartialQuiet + 10s, now, false), 0u);
      const Catalog c = catalog();
      ASSERT_EQ(c.photos.size(), photos);
      EXPECT_TRUE(read_bytes(root_ / "Unsorted" / c.photos.back().copies.at("Unsorted")) == as_text(jpeg))
          << "the copy is not the whole file";
    }
  }
}

// A photo imported by hand while its file was still being written is the
// same photo when the watch sees the rest: its copy is brought up to the
// whole file and no photo is added.
TEST_F(Watch, AKnownFileThatGrewCompletesItsPhoto) {
  const testing::Bytes jpeg = camera_jpeg();
  const fs::path capture = watch_ / "CAP_0001.JPG";
  write_bytes(capture, as_text(jpeg).substr(0, jpeg.size() / 2));
  const auto first = import_files(data_root_, event_id_, {capture.string()}, false, 1);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->imported, 1u);
  const std::string id = catalog().photos[0].id;

  write_bytes(capture, as_text(jpeg));
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());
  std::uint32_t imported = 0;
  std::uint32_t removed = 0;
  std::uint32_t completed = 0;
  for (int i = 0; i < 4; ++i) {
    const auto summary = poll();
    ASSERT_TRUE(summary.has_value()) << summary.error();
    imported += summary->imported;
    removed += summary->removed;
    completed += summary->completed;
  }
  EXPECT_EQ(imported, 0u);
  EXPECT_EQ(removed, 1u);
  // Said apart, so that the page has it read again.
  EXPECT_EQ(completed, 1u);
  const Catalog c = catalog();
  ASSERT_EQ(c.photos.size(), 1u);
  EXPECT_EQ(c.photos[0].id, id);
  EXPECT_EQ(c.photos[0].copies, (std::map<std::string, std::string>{{"Unsorted", "CAP_0001.JPG"}}));
  EXPECT_TRUE(read_bytes(root_ / "Unsorted" / "CAP_0001.JPG") == as_text(jpeg)) << "the copy is not the whole file";
}

TEST_F(Watch, EveryPollWithAWatchFolderRewritesTheCatalog) {
  fs::create_directories(watch_);
  ASSERT_TRUE(set_watch_core(data_root_, event_id_, watch_.string()).has_value());
  const ino_t before = inode_of(catalog_file());
  expect_poll(0, 0, 0);
  EXPECT_NE(inode_of(catalog_file()), before);

  // A watch folder deleted later stays stored; polls import nothing.
  fs::remove(watch_);
  expect_poll(0, 0, 0);
  EXPECT_EQ(catalog().watch_path, watch_.string());
}

// Only a photo imported unfinished is completed when its source grows. A
// photo whose copy was whole keeps its copy, its subjects and the looks it
// taught, whatever happens to its source later (a trailer written after the
// picture's end, the file written again), wherever it was placed, and
// whether the watch or the user's import sees the change.
TEST_F(Watch, OnlyAPhotoImportedUnfinishedIsCompletedWhenItsSourceGrows) {
  const testing::Bytes jpeg = camera_jpeg();
  const std::string whole = as_text(jpeg);
  enum class Change { trailer, completed, unchanged };
  enum class Place { unsorted, by_hand, by_sort };
  for (const bool by_watch : {true, false}) {
    for (const bool unfinished : {true, false}) {
      for (const Change change : {Change::trailer, Change::completed, Change::unchanged}) {
        for (const Place place : {Place::unsorted, Place::by_hand, Place::by_sort}) {
          SCOPED_TRACE(std::string(unfinished ? "an unfinished" : "a whole") + " copy, its source " +
                       (change == Change::trailer     ? "grown by bytes after its end"
                        : change == Change::completed ? "written whole"
                                                      : "unchanged") +
                       (place == Place::unsorted ? ", in Unsorted" : place == Place::by_hand ? ", filed by hand"
                                                                                              : ", filed by the sort") +
                       (by_watch ? ", seen by the watch" : ", imported by hand"));
          fresh_event();
          WatchMemory::Clock::time_point now{};
          ASSERT_NO_FATAL_FAILURE(watch_an_empty_folder_by(now));
          const fs::path capture = watch_ / "CAP_0001.JPG";
          const std::string first = unfinished ? whole.substr(0, whole.size() * 6 / 10) : whole;
          write_bytes(capture, first);
          std::uint32_t imported = 0;
          std::uint32_t completed = 0;
          // The page's polls, on the memory's clock, past the wait for
          // unfinished files; or the user's import.
          const auto see = [&] {
            if (by_watch) {
              for (const auto step : {0s, 2s, std::chrono::seconds(kWatchPartialQuiet / 1s), 2s}) {
                now += step;
                const auto summary = poll();
                ASSERT_TRUE(summary.has_value()) << summary.error();
                imported += summary->imported;
                completed += summary->completed;
              }
            } else {
              const auto summary = import_files(data_root_, event_id_, {capture.string()}, false, 1);
              ASSERT_TRUE(summary.has_value()) << summary.error();
              imported += summary->imported;
              completed += summary->completed;
            }
          };
          ASSERT_NO_FATAL_FAILURE(see());
          ASSERT_EQ(imported, 1u);
          ASSERT_EQ(catalog().photos.size(), 1u);
          const std::string id = catalog().photos[0].id;

          Gallery looks;
          looks.numbers["42"] = {Sample{person(1).embedding, std::nullopt}};
          save(looks);
          const Gallery untaught = gallery();
          if (place == Place::by_hand) {
            fake_.set_scenario(R"({"default":{"reply":)" + reply_with({person(3, "18", 0.9f)}) + "}}");
            ASSERT_TRUE(file_photos_core(data_root_, event_id_, {id}, "18").has_value());
            const auto learned = learn_looks(state_, data_root_, event_id_, {id}, "18", fake_.settings());
            ASSERT_TRUE(learned.has_value()) << learned.error();
          } else {
            const float confidence = place == Place::by_sort ? 0.9f : 0.5f;
            fake_.set_scenario(R"({"default":{"reply":)" + reply_with({person(2, "42", confidence)}) + "}}");
            EXPECT_EQ(sort_now().message, place == Place::by_sort ? "1 filed. 0 unsorted." : "0 filed. 1 unsorted.");
          }
          const Photo placed = catalog().photos.at(0);
          ASSERT_FALSE(placed.subjects.empty());
          const Gallery taught = gallery();
          if (place != Place::unsorted) {
            ASSERT_NE(to_compact_json(taught), to_compact_json(untaught));
          }

          std::string later = first;
          if (change != Change::unchanged) {
            later = change == Change::trailer ? whole + "TRAILER written by the phone" : whole;
            write_bytes(capture, later);
            fs::last_write_time(capture, fs::last_write_time(capture) + 1s);
          }
          imported = 0;
          ASSERT_NO_FATAL_FAILURE(see());
          EXPECT_EQ(imported, 0u);
          const Catalog c = catalog();
          ASSERT_EQ(c.photos.size(), 1u);
          const Photo& photo = c.photos[0];
          EXPECT_EQ(photo.id, id);
          if (unfinished && change != Change::unchanged) {
            EXPECT_EQ(completed, 1u);
            EXPECT_TRUE(photo.subjects.empty());
            EXPECT_EQ(to_compact_json(gallery()), to_compact_json(untaught));
            EXPECT_EQ(photo.placement, place == Place::by_hand ? "manual" : "unsorted");
            EXPECT_EQ(photo.copies.size(), 1u);
            for (const auto& [folder, stored] : photo.copies) {
              EXPECT_EQ(folder, place == Place::by_hand ? "18" : "Unsorted");
              EXPECT_TRUE(read_bytes(root_ / folder / stored) == later) << "the copy is not the whole file";
            }
          } else {
            EXPECT_EQ(completed, 0u);
            EXPECT_EQ(to_compact_json(photo), to_compact_json(placed));
            EXPECT_EQ(to_compact_json(gallery()), to_compact_json(taught));
            for (const auto& [folder, stored] : photo.copies) {
              EXPECT_TRUE(read_bytes(root_ / folder / stored) == first) << "the copy changed in " << folder;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvanta::sort_test
