// An event on a drive that is unplugged while the program runs: the event's
// folder is gone and the folder the drive was mounted on stays behind,
// empty and writable. Nothing may be made there: a copy put there would be
// hidden under the drive when it comes back, and the photographer, told
// that the card was imported, could format the card.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/headless_session.hpp"
#include "assign/apply.hpp"
#include "assign/confident.hpp"
#include "assign/crops.hpp"
#include "library/events.hpp"
#include "library/folders.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"
#include "platform/base64.hpp"
#include "sort/watch.hpp"
#include "support/files.hpp"
#include "support/pulled_drive.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using Session = test::HeadlessSession;

// Whether the event summary says that the event's folder cannot be found
// (a failure when the summary does not say either way).
bool folder_missing(const JsonValue& summary) {
  const JsonValue* flag = summary.is_object() ? summary.find("folderMissing") : nullptr;
  EXPECT_TRUE(flag != nullptr && flag->is_bool()) << to_compact_json(summary);
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

TEST(UnpluggedDrive, NoCommandMakesTheEventAgainAndTheEventIsWholeWhenTheDriveIsBack) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());
  t.ok("accept_privacy", t.ev_ + "}");
  t.ok("file_photos", t.file_args("12"));
  test::write_bytes(t.card_ / "IMG_0002.JPG", test::sample_jpeg(2));
  t.ok("import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(t.card_ / "IMG_0002.JPG") + "]}");
  const std::string catalog_before = test_support::read_bytes(t.root_ / ".orbeline" / "catalog.json");

  // Unplugged: the event folder goes with the drive.
  const fs::path drive = t.engine_.dir() / "drive";
  fs::rename(t.root_, drive);
  const std::string missing =
      "The event's folder " + t.root_.string() + " cannot be found. Is the drive that holds it connected?";
  test::write_bytes(t.card_ / "IMG_0003.JPG", test::sample_jpeg(3));
  const std::string photo = R"(,"photoIds":[")" + t.photo_id_ + R"("]})";
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(t.card_) + "]}"},
      {"file_photos", t.file_args("13")},
      {"file_photos", t.file_args("Unsorted")},
      {"file_split", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"(","numbers":["14","15"]})"},
      {"delete_photos", t.ev_ + photo},
      {"undo_last", t.ev_ + "}"},
      {"create_folder", t.ev_ + R"(,"number":"16"})"},
      {"reveal_folder", t.ev_ + R"(,"folder":"16"})"},
      {"set_watch", t.ev_ + R"(,"path":)" + Session::quoted(t.card_) + "}"},
      {"set_roster", t.ev_ + R"(,"roster":"12 Anna"})"},
      {"accept_privacy", t.ev_ + "}"},
      {"file_confident", t.ev_ + "}"},
  };
  for (const auto& [command, args] : changes) {
    SCOPED_TRACE(command + " " + args);
    // An import tells too that nothing of the card was taken.
    EXPECT_EQ(t.err(command, args), command == "import_photos" ? missing + " No photo was imported." : missing);
    EXPECT_FALSE(fs::exists(t.root_)) << "made again by " << command;
  }
  // What only reads the event says so too: an event that is away is not an
  // empty one. Nothing is made by these either.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"list_folders", t.ev_ + "}"},
      {"list_photos", t.ev_ + R"(,"folder":"Unsorted"})"},
      {"list_photos", t.ev_ + R"(,"folder":"12"})"},
      {"start_sort", t.ev_ + "}"},
      {"poll_watch", t.ev_ + "}"},
      {"score_missing", t.ev_ + "}"},
      {"thumbnail", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"("})"},
      {"thumbnail", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"(","large":true})"},
      {"number_crop", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"(","index":0})"},
  };
  for (const auto& [command, args] : reads) {
    SCOPED_TRACE(command + " " + args);
    EXPECT_EQ(t.err(command, args), missing);
    EXPECT_FALSE(fs::exists(t.root_)) << "made again by " << command;
  }
  EXPECT_FALSE(t.ok("sort_progress", t.ev_ + "}").find("running")->as_bool());
  // The event is still listed and opened, marked as away.
  const JsonValue listed = t.ok("list_events");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_TRUE(folder_missing(listed.as_array()[0]));
  EXPECT_TRUE(folder_missing(t.ok("get_event", t.ev_ + "}")));
  EXPECT_FALSE(fs::exists(t.root_));

  // Plugged in again: the event is as it was, and takes changes again.
  fs::rename(drive, t.root_);
  EXPECT_EQ(test_support::read_bytes(t.root_ / ".orbeline" / "catalog.json"), catalog_before);
  EXPECT_EQ(t.unsorted_ids().size(), 1u);
  EXPECT_TRUE(fs::exists(t.root_ / "12" / "IMG_0001.JPG"));
  const JsonValue back = t.ok("get_event", t.ev_ + "}");
  EXPECT_FALSE(folder_missing(back));
  EXPECT_EQ(back.find("photoCount")->as_number().u, 2u);
  t.ok("thumbnail", t.ev_ + R"(,"photoId":")" + t.photo_id_ + R"("})");
  t.ok("file_photos", t.file_args("13"));
  EXPECT_TRUE(fs::exists(t.root_ / "13" / "IMG_0001.JPG"));
}

// An event on a drive with a card of eight photos; the drive can be pulled
// in the middle of an operation, and plugged in again.
class DriveEvent {
 public:
  static constexpr int kPhotos = 8;

  DriveEvent() {
    char pattern[] = "/tmp/corvanta-drive-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    drive_.emplace(dir_ / "drive", dir_ / "media");
    skip_ = drive_->plug();
    if (!skip_.empty()) return;
    data_ = dir_ / "data";
    card_ = dir_ / "card";
    const fs::path shoots = drive_->mount_point() / "shoots";
    fs::create_directories(shoots);
    auto made = create_event_core(data_, "Gala", shoots.string());
    EXPECT_TRUE(made) << made.error();
    if (!made) return;
    id_ = made->id;
    root_ = made->root;
    for (int i = 1; i <= kPhotos; ++i) {
      const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
      // Big enough that a copy is not one write.
      card(name, std::string(std::size_t{200} * 1024, static_cast<char>('a' + i)) + name);
    }
  }
  ~DriveEvent() {
    drive_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Puts a file on the card and what its copies are to hold.
  void card(const std::string& name, const std::string& bytes) {
    test_support::write_bytes(card_ / name, bytes);
    bytes_[name] = bytes;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> ids;
    for (const Photo& photo : catalog().photos) ids.push_back(photo.id);
    return ids;
  }
  Catalog catalog() {
    const LibraryGuard guard = lock_library(data_);
    auto read = read_catalog(guard, root_);
    EXPECT_TRUE(read) << read.error();
    return read.value_or(Catalog{});
  }
  void save(const Catalog& catalog) {
    const LibraryGuard guard = lock_library(data_);
    auto written = write_catalog(guard, root_, catalog);
    EXPECT_TRUE(written) << written.error();
  }
  std::string catalog_bytes() const { return test_support::read_bytes(catalog_path(root_)); }
  void import_card() {
    auto imported = import_files(data_, id_, {card_.string()}, false, 1);
    ASSERT_TRUE(imported) << imported.error();
    ASSERT_EQ(imported->imported, static_cast<std::uint32_t>(kPhotos));
  }

  // With the drive in: once the next operation has finished what a pulled
  // one left, the folders hold exactly the copies that the catalog lists,
  // each with its photo's bytes.
  void expect_whole() {
    {
      const LibraryGuard guard = lock_library(data_);
      auto opened = open_event(guard, data_, id_, EventUse::write);
      ASSERT_TRUE(opened) << opened.error();
    }
    std::set<std::string> listed;
    for (const Photo& photo : catalog().photos) {
      for (const auto& [folder, stored] : photo.copies) {
        listed.insert(folder + "/" + stored);
        EXPECT_EQ(test_support::read_bytes(root_ / folder / stored), bytes_[photo.file_name])
            << folder << "/" << stored;
      }
    }
    std::set<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".orbeline") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) found.insert(it->path().lexically_relative(root_).string());
    }
    EXPECT_EQ(found, listed);
  }

  fs::path dir_;
  std::optional<test_support::PulledDrive> drive_;
  std::string skip_;
  fs::path data_;
  fs::path card_;
  fs::path root_;
  std::string id_;
  std::map<std::string, std::string> bytes_;  // by file name
  WatchMemory watch_{std::chrono::milliseconds(0)};
};

// A failure as text, or "done".
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
  return result ? std::string("done") : result.error();
}

// The drive is pulled part-way through each operation that writes an event:
// the operation fails with the drive's text, telling for an import that
// nothing was imported, makes nothing on the bare mount point, and records
// nothing; with the drive back, the event is whole, and the operation
// works again.
TEST(UnpluggedDrive, AnOperationWhoseDriveIsPulledPartWayFailsAndMakesNothingOnTheMountPoint) {
  using Prepare = std::function<void(DriveEvent&)>;
  using Run = std::function<std::string(DriveEvent&)>;
  const auto import_all = [](DriveEvent& event) { event.import_card(); };
  struct Case {
    const char* name;
    Prepare prepare;
    const char* entry;  // the journal entry before which the drive goes
    int nth;
    Run run;
    bool imports;
  };
  const Case cases[] = {
      {"import", [](DriveEvent&) {}, "+Unsorted/", 6,
       [](DriveEvent& event) { return outcome(import_files(event.data_, event.id_, {event.card_.string()}, false, 1)); },
       true},
      {"watch poll",
       [](DriveEvent& event) {
         ASSERT_TRUE(set_watch_core(event.data_, event.id_, event.card_.string()));
         auto first = poll_watch_folder(event.data_, event.id_, event.watch_);  // sees the files settle
         ASSERT_TRUE(first) << first.error();
         ASSERT_EQ(first->imported, 0u);
       },
       "+Unsorted/", 6, [](DriveEvent& event) { return outcome(poll_watch_folder(event.data_, event.id_, event.watch_)); },
       true},
      {"a watch poll completing a photo",
       [](DriveEvent& event) {
         const std::string whole = event.bytes_["IMG_0001.JPG"];
         event.card("IMG_0001.JPG", whole.substr(0, whole.size() / 2));
         event.import_card();
         event.bytes_["IMG_0001.JPG"] = whole.substr(0, whole.size() / 2);
         test_support::write_bytes(event.card_ / "IMG_0001.JPG", whole);  // the transfer went on
         ASSERT_TRUE(set_watch_core(event.data_, event.id_, event.card_.string()));
         ASSERT_TRUE(poll_watch_folder(event.data_, event.id_, event.watch_));
       },
       "+Unsorted/.replacing-", 1,
       [](DriveEvent& event) {
         auto polled = poll_watch_folder(event.data_, event.id_, event.watch_);
         if (polled) event.bytes_["IMG_0001.JPG"] = test_support::read_bytes(event.card_ / "IMG_0001.JPG");
         return outcome(polled);
       },
       true},
      {"filing into 12", import_all, "+12/", 3,
       [](DriveEvent& event) { return outcome(file_photos_core(event.data_, event.id_, event.ids(), "12")); }, false},
      {"reject", import_all, "+Rejected/", 3,
       [](DriveEvent& event) { return outcome(file_photos_core(event.data_, event.id_, event.ids(), "Rejected")); },
       false},
      {"delete", import_all, "Unsorted/", 3,
       [](DriveEvent& event) { return outcome(delete_photos_core(event.data_, event.id_, event.ids())); }, false},
      {"undo",
       [](DriveEvent& event) {
         event.import_card();
         ASSERT_TRUE(file_photos_core(event.data_, event.id_, event.ids(), "12"));
       },
       "+Unsorted/", 3, [](DriveEvent& event) { return outcome(undo_last_core(event.data_, event.id_)); }, false},
      {"split", import_all, "+13/", 1,
       [](DriveEvent& event) {
         return outcome(file_split_core(event.data_, event.id_, event.ids().front(), {"12", "13"}));
       },
       false},
      {"file confident",
       [](DriveEvent& event) {
         event.import_card();
         Catalog catalog = event.catalog();
         for (Photo& photo : catalog.photos) photo.suggestions = {Suggestion{"12", 0.97f}};
         event.save(catalog);
       },
       "+12/", 3, [](DriveEvent& event) { return outcome(file_confident_core(event.data_, event.id_)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveEvent event;
    if (!event.skip_.empty()) GTEST_SKIP() << event.skip_;
    c.prepare(event);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string catalog_before = event.catalog_bytes();
    std::string result;
    {
      test_support::UnplugAtJournalEntry pull(*event.drive_, c.entry, c.nth);
      result = c.run(event);
      ASSERT_TRUE(pull.done()) << "the drive was not pulled: " << result;
    }
    const std::string missing = missing_event_folder_text(event.root_);
    EXPECT_EQ(result, c.imports ? missing + " No photo was imported." : missing);
    EXPECT_TRUE(event.drive_->mount_point_is_bare()) << "the event was made again on the mount point";
    // Whatever comes next makes nothing there either.
    EXPECT_EQ(outcome(file_photos_core(event.data_, event.id_, {}, "12")), missing);
    EXPECT_TRUE(event.drive_->mount_point_is_bare());

    ASSERT_EQ(event.drive_->plug(), "");
    EXPECT_EQ(event.catalog_bytes(), catalog_before) << "a pulled operation was recorded";
    event.expect_whole();
    EXPECT_EQ(c.run(event), "done");
    event.expect_whole();
  }
}

// Writes that only touch the event's files (a start list, a new number
// folder, its looks, its own record) with the drive pulled after the
// operation took the event: they fail with the drive's text and make
// nothing on the bare mount point, whether the drive was mounted above the
// event folder or on the event folder itself.
TEST(UnpluggedDrive, AWriteAfterTheDriveWentMakesNothingWhereverTheDriveWasMounted) {
  for (const bool on_the_event_folder : {false, true}) {
    SCOPED_TRACE(on_the_event_folder ? "mounted on the event folder" : "mounted above the event folder");
    char pattern[] = "/tmp/corvanta-drive-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path data = dir / "data";
    std::string id;
    fs::path root;
    {
      // The event is made on the drive's own folder, then the drive is
      // mounted where the program knows it.
      auto made = create_event_core(data, "Gala", dir.string());
      ASSERT_TRUE(made) << made.error();
      id = made->id;
      root = made->root;
    }
    const fs::path content = dir / "drive";
    const fs::path mount_point = on_the_event_folder ? root : dir / "media";
    if (!on_the_event_folder) fs::create_directories(content);
    fs::rename(root, on_the_event_folder ? content : content / "Gala");
    if (!on_the_event_folder) {
      // The index points at the mount point's path.
      const LibraryGuard guard = lock_library(data);
      auto events = read_events(guard, data);
      ASSERT_TRUE(events);
      root = mount_point / "Gala";
      events->front().root = root.string();
      ASSERT_TRUE(write_events(guard, data, *events));
    }
    {
      test_support::PulledDrive drive(content, mount_point);
      if (const std::string why = drive.plug(); !why.empty()) {
        fs::remove_all(dir);
        GTEST_SKIP() << why;
      }
      const std::string missing = missing_event_folder_text(root);
      const std::vector<std::pair<const char*, std::function<std::string(const LibraryGuard&)>>> writes = {
          {"catalog", [&](const LibraryGuard& guard) { return outcome(write_catalog(guard, root, default_catalog())); }},
          {"looks", [&](const LibraryGuard& guard) { return outcome(write_gallery(guard, root, Gallery{})); }},
          {"event file",
           [&](const LibraryGuard& guard) {
             EventRecord record;
             record.id = id;
             return outcome(write_event_file(guard, root, record));
           }},
          {"number folder", [&](const LibraryGuard& guard) { return outcome(make_filing_folder(guard, root, "12")); }},
          {"copy",
           [&](const LibraryGuard& guard) {
             Catalog catalog = default_catalog();
             FilingTransaction tx(guard, root, catalog);
             test_support::write_bytes(dir / "IMG_0001.JPG", "bytes");
             auto placed = tx.place_copy("Unsorted", dir / "IMG_0001.JPG", "IMG_0001.JPG");
             return placed ? std::string("done") : placed.error();
           }},
      };
      for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        ASSERT_EQ(drive.plug(), "");
        const LibraryGuard guard = lock_library(data);
        ASSERT_TRUE(guard.hold_event_to_write(root));
        drive.unplug();
        EXPECT_EQ(write(guard), missing);
        EXPECT_TRUE(drive.mount_point_is_bare());
      }
      {
        // The crops a sort or a look learning stages aside, in the hidden
        // folder, are left out.
        SCOPED_TRACE("crops");
        ASSERT_EQ(drive.plug(), "");
        const LibraryGuard guard = lock_library(data);
        ASSERT_TRUE(guard.hold_event_to_write(root));
        drive.unplug();
        Subject read;
        read.number = "12";
        read.number_confidence = 0.9f;
        read.number_crop = base64_encode(std::string_view("crop"));
        StagedCrops staged = StagedCrops::stage(guard, root, "p1", {read});
        EXPECT_TRUE(staged.install().empty());
        staged.commit();
        EXPECT_TRUE(drive.mount_point_is_bare());
      }
      // Whole commands, once the drive is out. (A bare folder at the event
      // folder's own path cannot be told from an event made before events
      // had a hidden folder: only within an operation is it known to be
      // another folder.)
      if (!on_the_event_folder) {
        EXPECT_EQ(outcome(set_start_list(data, id, "12 Anna")), missing);
        EXPECT_EQ(outcome(create_folder_core(data, id, "12")), missing);
        EXPECT_EQ(outcome(reveal_folder_core(data, id, "12")), missing);
        EXPECT_TRUE(drive.mount_point_is_bare());
      }
    }
    fs::remove_all(dir);
  }
}

// A program started while the drive is away has never seen the event's
// catalog: it lists the event as away, not as an event without photos, and
// shows its photos once the drive is back.
TEST(UnpluggedDrive, AProgramStartedWithTheDriveAwayListsTheEventAsAwayUntilItIsBack) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());
  t.tool_.kill();
  const fs::path drive = t.engine_.dir() / "drive";
  fs::rename(t.root_, drive);
  auto tool = test::HeadlessTool::start(t.data_root_, t.engine_);
  ASSERT_TRUE(tool.has_value()) << tool.error();
  t.tool_ = std::move(*tool);

  const JsonValue away = t.ok("list_events");
  ASSERT_TRUE(away.is_array());
  ASSERT_EQ(away.as_array().size(), 1u);
  EXPECT_TRUE(folder_missing(away.as_array()[0]));
  EXPECT_EQ(t.err("list_folders", t.ev_ + "}"),
            "The event's folder " + t.root_.string() + " cannot be found. Is the drive that holds it connected?");

  fs::rename(drive, t.root_);
  const JsonValue back = t.ok("list_events");
  ASSERT_TRUE(back.is_array());
  ASSERT_EQ(back.as_array().size(), 1u);
  EXPECT_FALSE(folder_missing(back.as_array()[0]));
  EXPECT_EQ(back.as_array()[0].find("photoCount")->as_number().u, 1u);
  EXPECT_EQ(t.unsorted_ids().size(), 1u);
}

}  // namespace
}  // namespace corvanta
