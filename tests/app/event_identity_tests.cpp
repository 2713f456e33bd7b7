// An event is known by its id, not by its path. The path of an event folder
// can name another folder than the event's: another drive mounted at the
// same point, holding another event folder of the same name, or the bare
// folder that a drive mounted on the event folder itself leaves when it is
// unplugged. The event then reads as away, for listings and writes alike,
// and nothing is written into the other event or onto the bare folder.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "assign/apply.hpp"
#include "library/events.hpp"
#include "library/folders.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"
#include "library/views.hpp"
#include "sort/watch.hpp"
#include "support/files.hpp"
#include "support/loop_drive.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using test_support::LoopDrive;

// A failure as text, or "done".
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
  return result ? std::string("done") : result.error();
}

// Every file below `dir` with its bytes, and every folder (as "name/").
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(dir).string();
    if (it->is_directory()) {
      found[name + "/"] = "";
    } else if (it->path().filename() != "lost+found") {
      found[name] = test_support::read_bytes(it->path());
    }
  }
  return found;
}

// Puts `count` photos named from `first` on a card folder.
fs::path card(const fs::path& dir, int first, int count) {
  fs::create_directories(dir);
  for (int i = first; i < first + count; ++i) {
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
    test_support::write_bytes(dir / name, std::string(4096, static_cast<char>('a' + i % 26)) + name);
  }
  return dir;
}

std::vector<std::string> photo_ids(const fs::path& data, const std::string& id) {
  std::vector<std::string> ids;
  auto photos = list_photos_core(data, id, "Unsorted");
  EXPECT_TRUE(photos) << photos.error();
  if (photos) {
    for (const PhotoView& photo : *photos) ids.push_back(photo.id);
  }
  return ids;
}

// What the listing and the event's own summary say of the event.
struct Seen {
  bool away = false;
  std::uint32_t photos = 0;
};
Seen seen(const fs::path& data, const std::string& id) {
  auto listed = list_events_core(data);
  EXPECT_TRUE(listed) << listed.error();
  auto got = get_event_core(data, id);
  EXPECT_TRUE(got) << got.error();
  if (!listed || !got) return {};
  for (const EventSummary& summary : *listed) {
    if (summary.id != id) continue;
    EXPECT_EQ(summary.folder_missing, got->folder_missing);
    EXPECT_EQ(summary.photo_count, got->photo_count);
  }
  return Seen{got->folder_missing, got->photo_count};
}

// Each operation on an event, as its outcome's text.
struct Operation {
  const char* name;
  std::function<std::string(const fs::path& data, const std::string& id, const std::vector<std::string>& ids,
                            const fs::path& card)>
      run;
  bool imports;
};
const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"import",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path& card) {
         return outcome(import_files(data, id, {card.string()}, false, 1));
       },
       true},
      {"set_roster",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path&) {
         return outcome(set_start_list(data, id, "43 Anna, 44 Ben"));
       },
       false},
      {"file_photos",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>& ids, const fs::path&) {
         return outcome(file_photos_core(data, id, ids, "43"));
       },
       false},
      {"delete_photos",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>& ids, const fs::path&) {
         return outcome(delete_photos_core(data, id, ids));
       },
       false},
      {"create_folder",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path&) {
         return outcome(create_folder_core(data, id, "44"));
       },
       false},
      {"accept_privacy",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path&) {
         return outcome(accept_privacy_core(data, id));
       },
       false},
      {"set_watch",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path& card) {
         return outcome(set_watch_core(data, id, card.string()));
       },
       false},
      {"watch poll",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path&) {
         WatchMemory memory{std::chrono::milliseconds(0)};
         return outcome(poll_watch_folder(data, id, memory));
       },
       false},
      {"list_folders",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path&) {
         return outcome(list_folders_core(data, id));
       },
       false},
      {"list_photos",
       [](const fs::path& data, const std::string& id, const std::vector<std::string>&, const fs::path&) {
         return outcome(list_photos_core(data, id, "Unsorted"));
       },
       false},
  };
  return all;
}

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/corvanta-identity-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

// Event "Gala" on drive A at <mnt>/shoots/Gala, with two photos; A is
// pulled while idle, and drive B plugged at the same point holds another
// event folder shoots/Gala, made by another data root: another event with
// three photos. Gala reads as away, every command on it fails with the
// drive text, and B's event keeps every byte; with A back, Gala is whole.
TEST(EventIdentity, AnotherDriveAtTheSamePointIsNotTakenForTheEvent) {
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  LoopDrive a(dir / "a.img");
  LoopDrive b(dir / "b.img");
  if (const std::string why = a.format(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = b.format(); !why.empty()) GTEST_SKIP() << why;
  const fs::path mnt = dir / "media";
  const fs::path data = dir / "data";
  const fs::path other_data = dir / "other-data";
  if (const std::string why = a.plug(mnt); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(mnt / "shoots");
  auto gala = create_event_core(data, "Gala", (mnt / "shoots").string());
  ASSERT_TRUE(gala) << gala.error();
  const fs::path root = gala->root;
  ASSERT_EQ(root, mnt / "shoots" / "Gala");
  ASSERT_EQ(outcome(import_files(data, gala->id, {card(dir / "card-a", 0, 2).string()}, false, 1)), "done");
  const std::vector<std::string> gala_ids = photo_ids(data, gala->id);
  ASSERT_EQ(gala_ids.size(), 2u);
  const auto gala_tree = tree(root);
  a.pull();

  ASSERT_EQ(b.plug(mnt), "");
  fs::create_directories(mnt / "shoots");
  auto other = create_event_core(other_data, "Gala", (mnt / "shoots").string());
  ASSERT_TRUE(other) << other.error();
  ASSERT_EQ(fs::path(other->root), root) << "the other event is at the same path";
  ASSERT_EQ(outcome(import_files(other_data, other->id, {card(dir / "card-b", 10, 3).string()}, false, 1)), "done");
  const auto other_tree = tree(root);

  const Seen away = seen(data, gala->id);
  EXPECT_TRUE(away.away) << "another event's folder listed as Gala's";
  EXPECT_EQ(away.photos, 0u);
  const std::string missing = missing_event_folder_text(root);
  const fs::path gala_card = card(dir / "card-gala", 20, 5);
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.run(data, gala->id, gala_ids, gala_card),
              op.imports ? missing + " " + kNothingImportedText : missing);
    EXPECT_EQ(tree(root), other_tree) << "written into the other event";
  }
  EXPECT_EQ(seen(other_data, other->id).photos, 3u);
  EXPECT_FALSE(seen(other_data, other->id).away);

  b.pull();
  ASSERT_EQ(a.plug(mnt), "");
  EXPECT_EQ(tree(root), gala_tree);
  const Seen back = seen(data, gala->id);
  EXPECT_FALSE(back.away);
  EXPECT_EQ(back.photos, 2u);
  EXPECT_EQ(outcome(file_photos_core(data, gala->id, gala_ids, "43")), "done");
  EXPECT_TRUE(fs::exists(root / "43"));
}

// A drive mounted on the event folder itself, pulled while idle, leaves the
// bare folder at the event's path: it holds no event. Gala reads as away,
// and nothing is made on the bare folder; with the drive back, Gala is whole.
TEST(EventIdentity, TheBareFolderOfADriveMountedOnTheEventFolderHoldsNoEvent) {
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  LoopDrive drive(dir / "a.img");
  if (const std::string why = drive.format(); !why.empty()) GTEST_SKIP() << why;
  const fs::path data = dir / "data";
  fs::create_directories(dir / "shoots");
  auto gala = create_event_core(data, "Gala", (dir / "shoots").string());
  ASSERT_TRUE(gala) << gala.error();
  const fs::path root = gala->root;
  // The event's files move onto the drive, which is then mounted on the
  // event folder.
  const fs::path made = dir / "made";
  fs::rename(root, made);
  if (const std::string why = drive.plug(root); !why.empty()) GTEST_SKIP() << why;
  fs::copy(made, root, fs::copy_options::recursive);
  ASSERT_EQ(outcome(import_files(data, gala->id, {card(dir / "card-a", 0, 2).string()}, false, 1)), "done");
  const std::vector<std::string> gala_ids = photo_ids(data, gala->id);
  ASSERT_EQ(gala_ids.size(), 2u);
  const auto gala_tree = tree(root);
  drive.pull();
  ASSERT_TRUE(fs::is_directory(root));
  ASSERT_TRUE(fs::is_empty(root));

  const Seen away = seen(data, gala->id);
  EXPECT_TRUE(away.away) << "the bare folder listed as the event";
  EXPECT_EQ(away.photos, 0u);
  const std::string missing = missing_event_folder_text(root);
  const fs::path gala_card = card(dir / "card-gala", 20, 5);
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.run(data, gala->id, gala_ids, gala_card),
              op.imports ? missing + " " + kNothingImportedText : missing);
    EXPECT_TRUE(fs::is_empty(root)) << "made on the bare folder";
  }

  ASSERT_EQ(drive.plug(root), "");
  EXPECT_EQ(tree(root), gala_tree);
  const Seen back = seen(data, gala->id);
  EXPECT_FALSE(back.away);
  EXPECT_EQ(back.photos, 2u);
  EXPECT_EQ(outcome(import_files(data, gala->id, {gala_card.string()}, false, 1)), "done");
  EXPECT_EQ(seen(data, gala->id).photos, 7u);
}

}  // namespace
}  // namespace corvanta
