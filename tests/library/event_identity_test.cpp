// Whose event a folder holds, what an event that cannot be read reads as,
// and which folders a new event may take.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/folders.hpp"
#include "library/import.hpp"
#include "library/store.hpp"
#include "library/thumbnail.hpp"
#include "library/views.hpp"
#include "platform/explorer.hpp"
#include "platform/os.hpp"
#include "quality/fixtures.hpp"
#include "support/files.hpp"
#include "support/loop_drive.hpp"
#include "support/read_fault.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFault;

template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
  return result ? std::string("done") : result.error();
}

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/corvanta-identity-XXXXXX";
    dir = ::mkdtemp(pattern);
    data = dir / "data";
    card = dir / "card";
    fs::create_directories(card);
    test_support::write_bytes(card / "IMG_0001.JPG", std::string(4096, 'x'));
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  EventSummary event(const std::string& name = "Gala") {
    auto made = create_event_core(data, name, dir.string());
    EXPECT_TRUE(made) << made.error();
    return made.value_or(EventSummary{});
  }
  fs::path dir;
  fs::path data;
  fs::path card;
};

std::string record_text(const std::string& id) {
  EventRecord record;
  record.id = id;
  record.name = "Gala";
  record.root = "/somewhere/Gala";
  record.created_at = "2026-12-01T10:00:00+00:00";
  return event_record_to_pretty_json(record);
}

// Every file below `dir` with its bytes, and every folder (as "name/").
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(dir).string();
    if (it->path().filename() == "lost+found") {
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      found[name + "/"] = "";
    } else {
      found[name] = test_support::read_bytes(it->path());
    }
  }
  return found;
}

// Whether a folder is the event's, by what its hidden folder holds: the
// event reads as away and takes no import unless its folder is the event's;
// its own record is never changed.
TEST(EventIdentity, AFolderIsTheEventsOnlyWhenItsRecordNamesTheEvent) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const std::string& id)> shape;
    bool ours;
  };
  const Case cases[] = {
      {"its own record", [](const fs::path&, const std::string&) {}, true},
      {"another event's record",
       [](const fs::path& root, const std::string&) {
         test_support::write_bytes(root / ".orbeline" / "event.json",
                                   record_text("0b1c7c1e-7e0a-4b8e-9d43-5f0f7a0f1a11"));
       },
       false},
      {"a record whose id differs in letter case",
       [](const fs::path& root, const std::string& id) {
         std::string upper = id;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         test_support::write_bytes(root / ".orbeline" / "event.json", record_text(upper));
       },
       false},
      {"no record, the event's catalog (its record file lost)",
       [](const fs::path& root, const std::string&) { fs::remove(root / ".orbeline" / "event.json"); }, true},
      {"a record that does not parse, the event's catalog",
       [](const fs::path& root, const std::string&) {
         test_support::write_bytes(root / ".orbeline" / "event.json", "");
       },
       true},
      {"a record that does not parse, no catalog",
       [](const fs::path& root, const std::string&) {
         test_support::write_bytes(root / ".orbeline" / "event.json", "{\"id\":");
         fs::remove(root / ".orbeline" / "catalog.json");
       },
       false},
      {"a bare folder",
       [](const fs::path& root, const std::string&) {
         fs::remove_all(root);
         fs::create_directories(root);
       },
       false},
      {"a folder with the event's photo folders but no hidden folder",
       [](const fs::path& root, const std::string&) { fs::remove_all(root / ".orbeline"); }, false},
      {"a link in place of the record, to the event's own record",
       [](const fs::path& root, const std::string& id) {
         test_support::write_bytes(root / "elsewhere.json", record_text(id));
         fs::remove(root / ".orbeline" / "event.json");
         fs::create_symlink(root / "elsewhere.json", root / ".orbeline" / "event.json");
         fs::remove(root / ".orbeline" / "catalog.json");
       },
       false},
      {"a folder in place of the record, no catalog",
       [](const fs::path& root, const std::string&) {
         fs::remove(root / ".orbeline" / "event.json");
         fs::remove(root / ".orbeline" / "catalog.json");
         fs::create_directories(root / ".orbeline" / "event.json");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const EventSummary gala = scratch.event();
    const fs::path root = gala.root;
    c.shape(root, gala.id);
    const auto before = fs::exists(root / ".orbeline" / "event.json") && fs::is_regular_file(root / ".orbeline" / "event.json")
                            ? test_support::read_bytes(root / ".orbeline" / "event.json")
                            : std::string("-");
    auto got = get_event_core(scratch.data, gala.id);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->folder_missing, !c.ours);
    auto listed = list_events_core(scratch.data);
    ASSERT_TRUE(listed && listed->size() == 1u);
    EXPECT_EQ(listed->front().folder_missing, !c.ours);
    auto imported = import_files(scratch.data, gala.id, {scratch.card.string()}, false, 1);
    if (c.ours) {
      EXPECT_EQ(outcome(imported), "done");
    } else {
      EXPECT_EQ(outcome(imported), missing_event_folder_text(root) + " " + kNothingImportedText);
      EXPECT_FALSE(fs::exists(root / "Unsorted" / "IMG_0001.JPG"));
      EXPECT_EQ(outcome(accept_privacy_core(scratch.data, gala.id)), missing_event_folder_text(root));
    }
    const auto after = fs::exists(root / ".orbeline" / "event.json") && fs::is_regular_file(root / ".orbeline" / "event.json")
                           ? test_support::read_bytes(root / ".orbeline" / "event.json")
                           : std::string("-");
    EXPECT_EQ(after, before) << "the event's record was changed";
  }
}

// The rule holds as well for whatever reads or writes an event's files
// without looking the event up first: the event that the index lists at
// that folder is the one expected there.
TEST(EventIdentity, TheRuleHoldsForWhatReachesAnEventFolderWithoutItsEvent) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& root)> shape;
    bool ours;
  };
  const Case cases[] = {
      {"its own folder", [](const fs::path&, const fs::path&) {}, true},
      {"the bare folder an unplugged drive leaves",
       [](const fs::path& dir, const fs::path& root) {
         fs::rename(root, dir / "drive");
         fs::create_directories(root);
       },
       false},
      {"another event's folder at its path",
       [](const fs::path& dir, const fs::path& root) {
         fs::rename(root, dir / "drive");
         fs::create_directories(dir / "elsewhere");
         auto other = create_event_core(dir / "other-data", "Gala", (dir / "elsewhere").string());
         ASSERT_TRUE(other) << other.error();
         fs::rename(other->root, root);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const EventSummary gala = scratch.event();
    const fs::path root = gala.root;
    ASSERT_EQ(outcome(import_files(scratch.data, gala.id, {scratch.card.string()}, false, 1)), "done");
    c.shape(scratch.dir, root);
    const auto before = tree(root);
    const LibraryGuard guard = lock_library(scratch.data);
    const auto catalog = read_catalog(guard, root);
    if (c.ours) {
      ASSERT_TRUE(catalog) << catalog.error();
      EXPECT_EQ(catalog->photos.size(), 1u);
      EXPECT_EQ(outcome(read_gallery(guard, root)), "done");
      EXPECT_EQ(outcome(write_catalog(guard, root, *catalog)), "done");
    } else {
      const std::string missing = missing_event_folder_text(root);
      EXPECT_EQ(outcome(catalog), missing);
      EXPECT_EQ(outcome(read_gallery(guard, root)), missing);
      EXPECT_EQ(outcome(write_catalog(guard, root, default_catalog())), missing);
      EXPECT_EQ(outcome(write_gallery(guard, root, Gallery{})), missing);
      EXPECT_EQ(tree(root), before) << "written into a folder that is not the event's";
    }
  }
}

// A new event never takes a folder that a listed event uses, whether that
// event's drive is connected or not, however the index writes the path.
TEST(EventIdentity, ANewEventNeverTakesAListedEventsFolder) {
  const std::vector<std::string> forms = {"{}/Gala", "{}/Gala/", "{}//Gala", "{}/./Gala", "{}/x/../Gala"};
  for (const std::string& form : forms) {
    for (const bool connected : {false, true}) {
      SCOPED_TRACE(form + (connected ? ", drive connected" : ", drive away"));
      Scratch scratch;
      const EventSummary gala = scratch.event();
      const fs::path root = gala.root;
      ASSERT_EQ(root, scratch.dir / "Gala");
      {
        // The index as another program (or a hand) wrote the path.
        const LibraryGuard guard = lock_library(scratch.data);
        auto events = read_events(guard, scratch.data);
        ASSERT_TRUE(events);
        std::string text = form;
        text.replace(text.find("{}"), 2, scratch.dir.string());
        events->front().root = text;
        ASSERT_TRUE(write_events(guard, scratch.data, *events));
      }
      fs::create_directories(scratch.dir / "x");
      const fs::path drive = scratch.dir / "drive";
      if (!connected) fs::rename(root, drive);
      auto made = create_event_core(scratch.data, "Gala", scratch.dir.string());
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(fs::path(made->root), scratch.dir / "Gala 2");
      if (!connected) {
        EXPECT_FALSE(fs::exists(root)) << "the away event's folder was made for another event";
        auto got = get_event_core(scratch.data, gala.id);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->folder_missing);
        fs::rename(drive, root);
      }
      auto got = get_event_core(scratch.data, gala.id);
      ASSERT_TRUE(got);
      EXPECT_FALSE(got->folder_missing);
    }
  }
}

// A new event whose folder would be a listed event's through a link: its
// parent is a link to the listed event's parent (or to a folder above it),
// or the index names the listed event's folder through a link. With the
// listed event's drive away as with it connected, the new event takes
// another folder.
TEST(EventIdentity, ANewEventNeverTakesAListedEventsFolderThroughALink) {
  struct Case {
    const char* name;
    const char* listed_parent;  // below the scratch folder
    const char* new_parent;
  };
  // "media" is a folder; "link" and "other-link" are links to it, "up" a
  // link to the scratch folder itself.
  const Case cases[] = {
      {"the new event's parent is a link to the listed event's", "media", "link"},
      {"the index names the listed event's folder through a link", "link", "media"},
      {"both through links", "link", "other-link"},
      {"a link to a folder above the parent", "media", "up/media"},
  };
  for (const Case& c : cases) {
    for (const bool connected : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (connected ? ", drive connected" : ", drive away"));
      Scratch scratch;
      fs::create_directories(scratch.dir / "media");
      fs::create_directory_symlink(scratch.dir / "media", scratch.dir / "link");
      fs::create_directory_symlink(scratch.dir / "media", scratch.dir / "other-link");
      fs::create_directory_symlink(scratch.dir, scratch.dir / "up");
      auto gala = create_event_core(scratch.data, "Gala", (scratch.dir / c.listed_parent).string());
      ASSERT_TRUE(gala) << gala.error();
      const fs::path folder = scratch.dir / "media" / "Gala";
      ASSERT_TRUE(fs::equivalent(gala->root, folder));
      const fs::path drive = scratch.dir / "drive";
      if (!connected) fs::rename(folder, drive);
      auto made = create_event_core(scratch.data, "Gala", (scratch.dir / c.new_parent).string());
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(fs::path(made->root), scratch.dir / c.new_parent / "Gala 2");
      if (!connected) {
        ASSERT_FALSE(fs::exists(folder)) << "the away event's folder was made for another event";
        fs::rename(drive, folder);
      }
      auto got = get_event_core(scratch.data, gala->id);
      ASSERT_TRUE(got);
      EXPECT_FALSE(got->folder_missing);
      EXPECT_FALSE(fs::equivalent(made->root, gala->root));
    }
  }
}

// Events on a drive whose file system ignores letter case (exFAT). With the
// drive away, a new event made in the folder the drive is mounted on, named
// as a listed event in another case, takes another folder: its own would
// be the listed event's once the drive is back. With the drive connected,
// the drive itself finds the name taken.
TEST(EventIdentity, ANewEventNeverTakesAListedEventsFolderInAnotherLetterCase) {
  Scratch scratch;
  test_support::LoopDrive drive(scratch.dir / "exfat.img", test_support::LoopDrive::Kind::exfat_fuse);
  if (const std::string why = drive.format(); !why.empty()) GTEST_SKIP() << why;
  const fs::path mnt = scratch.dir / "media";
  if (const std::string why = drive.plug(mnt); !why.empty()) GTEST_SKIP() << why;
  std::map<std::string, EventSummary> listed;
  for (const char* name : {"Gala", "\u00c9t\u00e9"}) {  // "Été"
    auto made = create_event_core(scratch.data, name, mnt.string());
    ASSERT_TRUE(made) << made.error();
    listed[name] = *made;
  }
  struct Case {
    const char* listed;
    const char* name;
    bool connected;
    const char* folder;  // the new event's
  };
  const Case cases[] = {
      {"Gala", "gala", false, "gala 2"},
      {"Gala", "GALA", false, "GALA 2"},
      {"Gala", "gAlA", false, "gAlA 2"},
      {"Gala", "Gala", false, "Gala 2"},
      {"\u00c9t\u00e9", "\u00c9T\u00c9", false, "\u00c9T\u00c9 2"},  // "ÉTÉ"
      {"\u00c9t\u00e9", "\u00e9t\u00e9", false, "\u00e9t\u00e9 2"},  // "été"
      {"Gala", "gala", true, "gala 2"},
      {"\u00c9t\u00e9", "\u00c9T\u00c9", true, "\u00c9T\u00c9 2"},
  };
  std::vector<std::pair<fs::path, std::string>> made_away;  // each new root, and the listed event's name
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.connected ? ", drive connected" : ", drive away"));
    // Each case with the index alone, as another data root would list it.
    const fs::path data = scratch.dir / ("data-" + std::to_string(round++));
    fs::create_directories(data);
    fs::copy_file(scratch.data / "events.json", data / "events.json");
    if (c.connected) {
      ASSERT_EQ(drive.plug(mnt), "");
    } else {
      drive.pull();
    }
    auto made = create_event_core(data, c.name, mnt.string());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(fs::path(made->root), mnt / c.folder);
    if (!c.connected) {
      made_away.emplace_back(made->root, c.listed);
      // What is made on the bare folder would be hidden under the drive once
      // it is back; the drive's file system cannot even be mounted over it.
      fs::remove_all(made->root);
    }
  }
  ASSERT_EQ(drive.plug(mnt), "");
  for (const auto& [root, name] : made_away) {
    SCOPED_TRACE(root.string());
    std::error_code error;
    EXPECT_FALSE(fs::equivalent(root, listed[name].root, error)) << "the new event's folder is " << name << "'s";
  }
  for (const auto& [name, event] : listed) {
    auto got = get_event_core(scratch.data, event.id);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->folder_missing) << name;
  }
  drive.pull();
}

// Event "Gala" whose folder is the mount point of an ext4 drive that holds
// the event's files, with one photo imported; and a second drive that holds
// another event's folder (of another data root), to be plugged in its place.
struct EventOnItsDrive {
  // Empty once made; else why it cannot be (for GTEST_SKIP).
  std::string make() {
    for (test_support::LoopDrive* d : {&drive, &other}) {
      if (std::string why = d->format(); !why.empty()) return why;
    }
    fs::create_directories(scratch.dir / "shoots");
    auto made = create_event_core(scratch.data, "Gala", (scratch.dir / "shoots").string());
    if (!made) return made.error();
    id = made->id;
    root = made->root;
    // The other event's files go onto the other drive, mounted on the event
    // folder while its own drive is away.
    fs::create_directories(scratch.dir / "elsewhere");
    auto another = create_event_core(scratch.dir / "other-data", "Gala", (scratch.dir / "elsewhere").string());
    if (!another) return another.error();
    fs::rename(root, scratch.dir / "made");
    if (std::string why = other.plug(root); !why.empty()) return why;
    fs::copy(another->root, root, fs::copy_options::recursive);
    other_tree = tree(root);
    other.pull();
    // The event's files move onto its drive, mounted on the event folder.
    if (std::string why = drive.plug(root); !why.empty()) return why;
    fs::copy(scratch.dir / "made", root, fs::copy_options::recursive);
    testing::JpegSpec spec;
    spec.width = 640;
    spec.height = 480;
    const testing::Bytes jpeg = testing::make_jpeg(spec);
    test_support::write_bytes(scratch.card / "IMG_0001.JPG", std::string(jpeg.begin(), jpeg.end()));
    auto imported = import_files(scratch.data, id, {(scratch.card / "IMG_0001.JPG").string()}, false, 1);
    if (!imported || imported->imported != 1) return "the photo was not imported";
    auto photos = list_photos_core(scratch.data, id, "Unsorted");
    if (!photos || photos->size() != 1) return "the photo is not listed";
    photo = photos->front().id;
    return {};
  }
  // The event's drive back in place.
  void plug_back() {
    other.pull();
    ASSERT_EQ(drive.plug(root), "");
  }
  // Whether what lies at the event's path is as the pull left it: the bare
  // folder, or the other drive's event, unchanged.
  void expect_untouched(bool other_plugged) {
    if (other_plugged) {
      EXPECT_EQ(tree(root), other_tree) << "written into the other event";
    } else {
      EXPECT_TRUE(fs::is_empty(root)) << "made on the bare folder";
    }
  }

  Scratch scratch;
  test_support::LoopDrive drive{scratch.dir / "a.img"};
  test_support::LoopDrive other{scratch.dir / "b.img"};
  fs::path root;
  std::string id;
  std::string photo;
  std::map<std::string, std::string> other_tree;
};

// What a test runs at a seam that takes a plain function.
std::function<void()>& at_seam() {
  static std::function<void()> run;
  return run;
}

// A thumbnail is drawn without the library lock: the event's drive pulled
// meanwhile (or another drive's event plugged in its place) fails the
// request with the drive text, and the cache file is made nowhere; with
// the drive back, the thumbnail is drawn and cached on it.
TEST(EventIdentity, AThumbnailDrawnWhileTheDriveGoesIsCachedNowhere) {
  EventOnItsDrive event;
  if (const std::string why = event.make(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    bool large;
    bool other_plugged;
  };
  const Case cases[] = {
      {"small, the drive pulled", false, false},
      {"large, the drive pulled", true, false},
      {"small, another drive's event plugged in its place", false, true},
      {"large, another drive's event plugged in its place", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool pulled = false;
    at_seam() = [&] {
      event.drive.pull();
      if (c.other_plugged) {
        EXPECT_EQ(event.other.plug(event.root), "");
      }
      pulled = true;
    };
    thumbnail_drawn_probe = [] { at_seam()(); };
    const auto drawn = make_thumbnail(event.scratch.data, event.id, event.photo, c.large);
    thumbnail_drawn_probe = nullptr;
    ASSERT_TRUE(pulled);
    EXPECT_EQ(outcome(drawn), missing_event_folder_text(event.root));
    event.expect_untouched(c.other_plugged);
    event.plug_back();
    EXPECT_FALSE(fs::exists(*thumbnail_path(event.root, event.photo, c.large)));
  }
  for (const bool large : {false, true}) {
    EXPECT_EQ(outcome(make_thumbnail(event.scratch.data, event.id, event.photo, large)), "done");
    EXPECT_TRUE(fs::is_regular_file(*thumbnail_path(event.root, event.photo, large)));
  }
}

// While set, the event's drive is pulled as the event's own record is about
// to be read, and no stamp is trusted, so that every look at the event
// reads its record.
class PullAtRecordRead {
 public:
  explicit PullAtRecordRead(EventOnItsDrive& event, bool other_plugged) {
    record() = event_file_path(event.root);
    at_seam() = [&event, other_plugged] {
      event.drive.pull();
      if (other_plugged) {
        EXPECT_EQ(event.other.plug(event.root), "");
      }
    };
    library_read_fault = [](const fs::path& path) {
      if (path == record() && at_seam()) std::exchange(at_seam(), nullptr)();
      return 0;
    };
    file_stamp_probe = test_support::distrust_stamp;
  }
  PullAtRecordRead(const PullAtRecordRead&) = delete;
  PullAtRecordRead& operator=(const PullAtRecordRead&) = delete;
  ~PullAtRecordRead() {
    library_read_fault = nullptr;
    file_stamp_probe = nullptr;
    at_seam() = nullptr;
  }
  bool pulled() const { return !at_seam(); }

 private:
  static fs::path& record() {
    static fs::path path;
    return path;
  }
};

// A stand-in file manager that notes the folder it is asked to show.
class NotedExplorer {
 public:
  explicit NotedExplorer(const fs::path& dir) : saved_(explorer_program()), noted_(dir / "shown") {
    const fs::path script = dir / "fake-open";
    test_support::write_bytes(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + noted_.string() + ".tmp\"\n/bin/mv \"" +
                                          noted_.string() + ".tmp\" \"" + noted_.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    set_explorer_program(script.string());
  }
  NotedExplorer(const NotedExplorer&) = delete;
  NotedExplorer& operator=(const NotedExplorer&) = delete;
  ~NotedExplorer() { set_explorer_program(saved_); }
  // The folder shown since the last call (the stand-in runs on its own).
  std::string shown() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(noted_) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text = test_support::read_bytes(noted_);
    fs::remove(noted_);
    return text;
  }

 private:
  std::string saved_;
  fs::path noted_;
};

// A folder is shown, or made to be shown, only in the event's own folder:
// with its drive pulled (while idle, or as the reveal looks at the event),
// or another drive's event in its place, every reveal says so, shows
// nothing and makes nothing there. With the drive back, each is shown.
TEST(EventIdentity, ARevealShowsAndMakesNothingButInTheEventsOwnFolder) {
  EventOnItsDrive event;
  if (const std::string why = event.make(); !why.empty()) GTEST_SKIP() << why;
  NotedExplorer explorer(event.scratch.dir);
  enum class Pull { idle, as_the_record_is_read };
  struct Case {
    const char* name;
    Pull pull;
    bool other_plugged;
  };
  const Case cases[] = {
      {"the drive pulled while idle", Pull::idle, false},
      {"the drive pulled as the reveal looks at the event", Pull::as_the_record_is_read, false},
      {"another drive's event plugged in its place", Pull::idle, true},
      {"another drive's event plugged in its place as the reveal looks", Pull::as_the_record_is_read, true},
  };
  const std::string missing = missing_event_folder_text(event.root);
  for (const Case& c : cases) {
    for (const char* folder : {"", "12", "Unsorted"}) {
      SCOPED_TRACE(std::string(c.name) + ", folder \"" + folder + "\"");
      std::string said;
      if (c.pull == Pull::idle) {
        event.drive.pull();
        if (c.other_plugged) {
          ASSERT_EQ(event.other.plug(event.root), "");
        }
        said = outcome(reveal_folder_core(event.scratch.data, event.id, folder));
      } else {
        PullAtRecordRead pull(event, c.other_plugged);
        said = outcome(reveal_folder_core(event.scratch.data, event.id, folder));
        EXPECT_TRUE(pull.pulled()) << "the reveal did not look at the event";
      }
      EXPECT_EQ(said, missing);
      event.expect_untouched(c.other_plugged);
      event.plug_back();
    }
  }
  for (const char* folder : {"", "12", "Rejected"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(outcome(reveal_folder_core(event.scratch.data, event.id, folder)), "done");
    EXPECT_EQ(explorer.shown(), (*folder == '\0' ? event.root : event.root / folder).string());
    EXPECT_TRUE(fs::is_directory(event.root / folder));
  }
}

// An event whose catalog or own record cannot be read, for any reason a
// read can fail with, reads as not readable (away), never as an existing
// empty event; its commands fail with the system's reason and change nothing.
TEST(EventIdentity, AnEventThatCannotBeReadIsNoEmptyEvent) {
  const int errors[] = {EIO, ENOTCONN, EACCES, EPERM, ESTALE, ENODEV, ENXIO, ETIMEDOUT, EHOSTDOWN, ENOMEM, EMFILE,
                        ENFILE, EOVERFLOW, EAGAIN, EINTR, EFBIG, ELOOP, ENAMETOOLONG, ENOLINK, EREMOTEIO};
  for (const char* file : {"catalog.json", "event.json"}) {
    for (const int err : errors) {
      SCOPED_TRACE(std::string(file) + ": " + os_error_text(err));
      Scratch scratch;
      const EventSummary gala = scratch.event();
      const fs::path root = gala.root;
      ASSERT_EQ(outcome(import_files(scratch.data, gala.id, {scratch.card.string()}, false, 1)), "done");
      const std::string catalog_before = test_support::read_bytes(root / ".orbeline" / "catalog.json");
      {
        ReadFault fault(file, err);
        auto got = get_event_core(scratch.data, gala.id);
        ASSERT_TRUE(got) << got.error();
        EXPECT_TRUE(got->folder_missing) << "read as an event with " << got->photo_count << " photos";
        EXPECT_EQ(got->photo_count, 0u);
        auto listed = list_events_core(scratch.data);
        ASSERT_TRUE(listed && listed->size() == 1u);
        EXPECT_TRUE(listed->front().folder_missing);
        EXPECT_EQ(outcome(list_photos_core(scratch.data, gala.id, "Unsorted")), os_error_text(err));
        test_support::write_bytes(scratch.card / "IMG_0002.JPG", std::string(4096, 'y'));
        const std::string imported = outcome(import_files(scratch.data, gala.id, {scratch.card.string()}, false, 1));
        EXPECT_NE(imported, "done");
        EXPECT_NE(imported.find(os_error_text(err)), std::string::npos) << imported;
        EXPECT_FALSE(fs::exists(root / "Unsorted" / "IMG_0002.JPG"));
      }
      EXPECT_EQ(test_support::read_bytes(root / ".orbeline" / "catalog.json"), catalog_before);
      auto back = get_event_core(scratch.data, gala.id);
      ASSERT_TRUE(back);
      EXPECT_FALSE(back->folder_missing);
      EXPECT_EQ(back->photo_count, 1u);
    }
  }
}

// The same with a real file system that died: an exFAT drive through FUSE
// whose daemon is killed with the mount left in place.
TEST(EventIdentity, AnEventOnAFileSystemThatDiedIsNoEmptyEvent) {
  Scratch scratch;
  test_support::LoopDrive drive(scratch.dir / "exfat.img", test_support::LoopDrive::Kind::exfat_fuse);
  if (const std::string why = drive.format(); !why.empty()) GTEST_SKIP() << why;
  const fs::path mnt = scratch.dir / "media";
  if (const std::string why = drive.plug(mnt); !why.empty()) GTEST_SKIP() << why;
  auto gala = create_event_core(scratch.data, "Gala", mnt.string());
  ASSERT_TRUE(gala) << gala.error();
  ASSERT_EQ(outcome(import_files(scratch.data, gala->id, {scratch.card.string()}, false, 1)), "done");
  ASSERT_TRUE(drive.kill_daemon()) << "the FUSE daemon was not found";
  const std::string dead = os_error_text(ENOTCONN);
  for (int round = 0; round < 2; ++round) {
    auto got = get_event_core(scratch.data, gala->id);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->folder_missing);
    EXPECT_EQ(got->photo_count, 0u);
    auto listed = list_events_core(scratch.data);
    ASSERT_TRUE(listed && listed->size() == 1u);
    EXPECT_TRUE(listed->front().folder_missing);
    EXPECT_EQ(outcome(list_folders_core(scratch.data, gala->id)), dead);
    EXPECT_EQ(outcome(list_photos_core(scratch.data, gala->id, "Unsorted")), dead);
    const std::string imported = outcome(import_files(scratch.data, gala->id, {scratch.card.string()}, false, 1));
    EXPECT_NE(imported.find(dead), std::string::npos) << imported;
  }
  drive.pull();
}

// A folder check that fails because the event folder is gone, or cannot be
// examined, says so, not that the folder leads outside the event.
TEST(EventIdentity, AFolderCheckOfAnEventFolderThatWentSaysSo) {
  Scratch scratch;
  const fs::path outside = scratch.dir / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& dir)> root;  // the event folder, shaped
    bool gone;
  };
  const Case cases[] = {
      {"a link to an event folder that went",
       [](const fs::path& dir) {
         fs::create_symlink(dir / "went", dir / "a");
         return dir / "a";
       },
       true},
      {"an event folder whose number folder is a link outside",
       [&](const fs::path& dir) {
         fs::create_directories(dir / "c");
         fs::create_symlink(outside, dir / "c" / "12");
         return dir / "c";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = c.root(scratch.dir);
    const std::string said = outcome(check_event_folder(root, root / "12"));
    if (c.gone) {
      EXPECT_EQ(said, missing_event_folder_text(root));
    } else {
      EXPECT_EQ(said, "The folder \"12\" leads outside the event folder, so nothing is written to it or deleted from it.");
    }
  }
  // Within an operation: the event folder is replaced by another one
  // whose number folder leads outside; the lock held tells it went.
  const EventSummary gala = scratch.event();
  const fs::path root = gala.root;
  const LibraryGuard guard = lock_library(scratch.data);
  ASSERT_TRUE(guard.hold_event_to_write(root));
  fs::rename(root, scratch.dir / "drive");
  fs::create_directories(root);
  fs::create_symlink(outside, root / "12");
  EXPECT_EQ(outcome(check_event_folder(guard, root, root / "12")), missing_event_folder_text(root));
}

}  // namespace
}  // namespace corvanta
