// Filing primitives, manual filing, delete and undo: every path keeps the
// promise that a photo is never lost and disk and catalog agree.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "event_fixture.hpp"
#include "library/event_lock.hpp"
#include "library/filing.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "library/upkeep.hpp"
#include "library/store.hpp"
#include "support/files.hpp"
#include "support/held_elsewhere.hpp"

namespace corvanta {
namespace {

using testing::EventFixture;
using testing::read_bytes;
using testing::write_bytes;
using test_support::set_immutable;
namespace fs = std::filesystem;

TEST(CopyNames, NumberedNamesFollowTheExtensionRule) {
  struct Case {
    const char* wanted;
    const char* expected;
  };
  const Case cases[] = {
      {"IMG_1.JPG", "IMG_1__2.JPG"}, {"scan", "scan__2"},   {"name.", "name__2"},
      {".jpg", ".jpg__2"},           {"a.b.c", "a.b__2.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_copy_name(c.wanted, "2"), c.expected) << c.wanted;
  EXPECT_EQ(wanted_copy_name(""), "photo.jpg");
  EXPECT_EQ(wanted_copy_name("dir/.."), "photo.jpg");
  EXPECT_EQ(wanted_copy_name("card/DCIM/IMG_7.JPG"), "IMG_7.JPG");
}

TEST(PlaceCopy, TakesTheNextFreeNameAndNeverOverwrites) {
  EventFixture event;
  Catalog catalog;
  Photo a = event.photo("a", "IMG_1.JPG");
  catalog.photos.push_back(a);
  write_bytes(event.root / "12" / "IMG_1.JPG", "someone else's file");
  // A name another photo still records in that folder is taken even when
  // its file is gone.
  Photo other;
  other.id = "b";
  other.copies["12"] = "IMG_1__2.JPG";
  catalog.photos.push_back(other);

  const LibraryGuard guard = lock_library(event.data_root);
  FilingTransaction tx(guard, event.root, catalog);
  auto name = tx.place_copy("12", a.source_path, a.file_name);
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "IMG_1__3.JPG");
  tx.place_pending();
  EXPECT_TRUE(tx.take_unplaced().empty());
  EXPECT_EQ(read_bytes(event.root / "12" / "IMG_1.JPG"), "someone else's file");
  EXPECT_EQ(read_bytes(event.root / "12" / "IMG_1__3.JPG"), "bytes of a");
  tx.commit();
}

TEST(PlaceCopy, FailedCopyReportsTheErrorAndLeavesNoFile) {
  EventFixture event;
  Catalog catalog;
  const LibraryGuard guard = lock_library(event.data_root);
  FilingTransaction tx(guard, event.root, catalog);
  auto name = tx.place_copy("12", event.card / "gone.jpg", "gone.jpg");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "Could not copy " + (event.card / "gone.jpg").string() +
                              " (No such file or directory (os error 2))");
  EXPECT_FALSE(fs::exists(event.root / "12" / "gone.jpg"));
}


// What keeps the filing journal from being written is named, with the
// system's description, instead of being reported as a failed copy of the
// photo; nothing is copied.
TEST(FilingJournal, AJournalThatCannotBeWrittenIsNamedAndNothingIsCopied) {
  struct Case {
    const char* name;
    // Spoils the event; false when that cannot be done here.
    std::function<bool(const EventFixture&)> spoil;
    std::function<std::string(const EventFixture&)> expected;
  };
  const auto journal_text = [](const EventFixture& event, const std::string& why) {
    return "Could not write the event's filing journal " + filing_journal_path(event.root).string() + " (" + why + ")";
  };
  const Case cases[] = {
      {"a folder in the journal's place",
       [](const EventFixture& event) { return fs::create_directories(filing_journal_path(event.root)); },
       [&](const EventFixture& event) { return journal_text(event, "Is a directory (os error 21)"); }},
      {"an immutable hidden folder",
       [](const EventFixture& event) { return set_immutable(event.root / ".orbeline", true); },
       [&](const EventFixture& event) { return journal_text(event, "Operation not permitted (os error 1)"); }},
      {"a file in the hidden folder's place",
       [](const EventFixture& event) {
         fs::remove_all(event.root / ".orbeline");
         write_bytes(event.root / ".orbeline", "not a folder");
         return true;
       },
       [](const EventFixture& event) {
         return "Could not create the event's hidden folder " + (event.root / ".orbeline").string() +
                " (File exists (os error 17))";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventFixture event;
    Catalog catalog = event.load();
    catalog.photos = {event.photo("a", "IMG_0002.JPG")};
    event.save(catalog);
    if (!c.spoil(event)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": not possible on this file system\n";
      continue;
    }
    std::string error;
    {
      const LibraryGuard guard = lock_library(event.data_root);
      FilingTransaction tx(guard, event.root, catalog);
      auto name = tx.place_copy("12", event.root / "Unsorted" / "IMG_0002.JPG", "IMG_0002.JPG");
      error = name ? "copied as " + *name : name.error();
    }
    std::string filed;
    if (fs::is_directory(event.root / ".orbeline")) {
      auto moved = file_photos_core(event.data_root, event.event_id, {"a"}, "12");
      filed = moved ? "moved" : moved.error();
    }
    // An import copies nothing either, and says why instead of counting
    // every photo skipped.
    write_bytes(event.card / "IMG_0003.JPG", "bytes of a new photo");
    auto imported = import_files(event.data_root, event.event_id, {(event.card / "IMG_0003.JPG").string()}, false, 1);
    set_immutable(event.root / ".orbeline", false);
    EXPECT_EQ(error, c.expected(event));
    if (fs::is_directory(event.root / ".orbeline")) {
      EXPECT_EQ(filed, c.expected(event));
    }
    EXPECT_EQ(imported ? "imported " + std::to_string(imported->imported) + ", skipped " +
                             std::to_string(imported->skipped)
                       : imported.error(),
              c.expected(event));
    EXPECT_FALSE(fs::exists(event.root / "12" / "IMG_0002.JPG"));
    EXPECT_EQ(event.event_files(), (std::vector<std::string>{"Unsorted/IMG_0002.JPG"}));
  }
}

// A photo's copy brought up to a source that grew: the new bytes take the
// copy's name at commit, by a rename, and never before.
TEST(ReplaceCopy, TheWholeFileTakesTheCopysPlaceOnlyAtCommit) {
  EventFixture event;
  Catalog catalog;
  catalog.photos = {event.photo("a", "a.jpg")};
  write_bytes(event.card / "a.jpg", "bytes of a, and the rest of them");
  const fs::path copy = event.root / "Unsorted" / "a.jpg";

  {
    const LibraryGuard guard = lock_library(event.data_root);
    FilingTransaction tx(guard, event.root, catalog);
    ASSERT_TRUE(tx.replace_copy_later("Unsorted", "a.jpg", event.card / "a.jpg"));
    EXPECT_EQ(read_bytes(copy), "bytes of a");
  }  // not committed: rolled back
  EXPECT_EQ(event.event_files(), std::vector<std::string>{"Unsorted/a.jpg"});
  EXPECT_EQ(read_bytes(copy), "bytes of a");

  {
    const LibraryGuard guard = lock_library(event.data_root);
    FilingTransaction tx(guard, event.root, catalog);
    ASSERT_TRUE(tx.replace_copy_later("Unsorted", "a.jpg", event.card / "a.jpg"));
    tx.commit();
    EXPECT_TRUE(tx.unreplaced().empty());
  }
  EXPECT_EQ(event.event_files(), std::vector<std::string>{"Unsorted/a.jpg"});
  EXPECT_EQ(read_bytes(copy), "bytes of a, and the rest of them");
  EXPECT_FALSE(fs::exists(filing_journal_path(event.root)));

  // A source that cannot be read: nothing is left behind.
  const LibraryGuard guard = lock_library(event.data_root);
  FilingTransaction tx(guard, event.root, catalog);
  EXPECT_FALSE(tx.replace_copy_later("Unsorted", "a.jpg", event.card / "gone.jpg"));
  EXPECT_FALSE(tx.replace_copy_later("Unsorted", "../a.jpg", event.card / "a.jpg"));
  tx.commit();
  EXPECT_EQ(event.event_files(), std::vector<std::string>{"Unsorted/a.jpg"});
}

// A transaction that cannot have the event's lock (another program is
// filing in it) makes no copy of any kind and notes nothing in the journal.
TEST(ReplaceCopy, ATransactionWithoutTheEventsLockMakesNothing) {
  EventFixture event;
  Catalog catalog;
  catalog.photos = {event.photo("a", "a.jpg")};
  write_bytes(event.card / "a.jpg", "bytes of a, and the rest of them");
  test_support::HeldElsewhere holder(event.root / ".orbeline" / kEventLockFileName);
  ASSERT_TRUE(holder.held());

  const LibraryGuard guard = lock_library(event.data_root);
  FilingTransaction tx(guard, event.root, catalog);
  EXPECT_EQ(tx.refusal(), kEventBusyText);
  auto placed = tx.place_copy("12", event.card / "a.jpg", "a.jpg");
  auto replaced = tx.replace_copy_later("Unsorted", "a.jpg", event.card / "a.jpg");
  EXPECT_EQ(placed ? "placed as " + *placed : placed.error(), kEventBusyText);
  EXPECT_EQ(replaced ? "replaced" : replaced.error(), kEventBusyText);
  EXPECT_EQ(event.event_files(), std::vector<std::string>{"Unsorted/a.jpg"});
  EXPECT_FALSE(fs::exists(filing_journal_path(event.root)));
}

// A step that failed part-way returns to its savepoint while the operation
// goes on: what it made goes, what it asked for is dropped, what came before
// stays.
TEST(ReplaceCopy, ASavepointUndoesOnlyWhatCameAfterIt) {
  EventFixture event;
  Catalog catalog;
  catalog.photos = {event.photo("a", "a.jpg"), event.photo("b", "b.jpg")};
  write_bytes(event.root / "12" / "b.jpg", "bytes of b");
  catalog.photos[1].copies["12"] = "b.jpg";
  write_bytes(event.card / "a.jpg", "bytes of a, whole");

  const LibraryGuard guard = lock_library(event.data_root);
  FilingTransaction tx(guard, event.root, catalog);
  ASSERT_TRUE(tx.place_copy("7", event.card / "b.jpg", "b.jpg"));
  const auto point = tx.savepoint();
  ASSERT_TRUE(tx.place_copy("12", event.card / "a.jpg", "a.jpg"));
  ASSERT_TRUE(tx.replace_copy_later("Unsorted", "a.jpg", event.card / "a.jpg"));
  ASSERT_TRUE(tx.remove_copy_later("b", "12", "b.jpg"));
  tx.roll_back_to(point);
  tx.commit();
  EXPECT_EQ(event.event_files(),
            (std::vector<std::string>{"12/b.jpg", "7/b.jpg", "Unsorted/a.jpg", "Unsorted/b.jpg"}));
  EXPECT_EQ(read_bytes(event.root / "Unsorted" / "a.jpg"), "bytes of a");
}

TEST(LocatePhotoFile, PrefersUnsortedThenCopiesThenTheSource) {
  EventFixture event;
  Photo photo = event.photo("a", "a.jpg");
  write_bytes(event.root / "12" / "a.jpg", "x");
  photo.copies["12"] = "a.jpg";
  EXPECT_EQ(*locate_photo_file(event.root, photo), event.root / "Unsorted" / "a.jpg");
  fs::remove(event.root / "Unsorted" / "a.jpg");  // a stale "Unsorted" entry
  EXPECT_EQ(*locate_photo_file(event.root, photo), event.root / "12" / "a.jpg");
  fs::remove(event.root / "12" / "a.jpg");
  EXPECT_EQ(*locate_photo_file(event.root, photo), fs::path(photo.source_path));
  fs::remove(photo.source_path);
  EXPECT_FALSE(locate_photo_file(event.root, photo));
}

// A card reused after the import (cameras restart at IMG_0001) holds another
// picture, or an empty file, at the photo's source path. Every operation
// keeps working from the event's own copy, and a retouched copy is carried
// over as it is.
TEST(FilePhotos, AReplacedCardFileNeverReplacesTheEventsCopy) {
  for (const std::string& card_now : {std::string("another picture"), std::string()}) {
    SCOPED_TRACE("card file now holds " + std::to_string(card_now.size()) + " bytes");
    EventFixture event;
    Catalog catalog = event.load();
    catalog.photos.push_back(event.photo("a", "IMG_0001.JPG"));
    event.save(catalog);
    write_bytes(event.card / "IMG_0001.JPG", card_now);

    auto moved = file_photos_core(event.data_root, event.event_id, {"a"}, "12");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(event.event_files(), (std::vector<std::string>{"12/IMG_0001.JPG"}));
    EXPECT_EQ(read_bytes(event.root / "12" / "IMG_0001.JPG"), "bytes of a");

    write_bytes(event.root / "12" / "IMG_0001.JPG", "retouched a");
    ASSERT_TRUE(undo_last_core(event.data_root, event.event_id));
    EXPECT_EQ(event.event_files(), (std::vector<std::string>{"Unsorted/IMG_0001.JPG"}));
    EXPECT_EQ(read_bytes(event.root / "Unsorted" / "IMG_0001.JPG"), "retouched a");

    ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "Rejected"));
    EXPECT_EQ(event.event_files(), (std::vector<std::string>{"Rejected/IMG_0001.JPG"}));
    EXPECT_EQ(read_bytes(event.root / "Rejected" / "IMG_0001.JPG"), "retouched a");

    ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "Unsorted"));
    EXPECT_EQ(read_bytes(event.root / "Unsorted" / "IMG_0001.JPG"), "retouched a");
    EXPECT_EQ(read_bytes(event.card / "IMG_0001.JPG"), card_now);  // the card is only read
  }
}

TEST(FilePhotos, MovesIntoANumberFolderAndRecordsUndoAndRecent) {
  EventFixture event;
  Catalog catalog = event.load();
  catalog.photos = {event.photo("a", "a.jpg"), event.photo("b", "b.jpg")};
  catalog.photos[0].suggestions = {{"7", 0.9f}};
  catalog.photos[0].hold_reason = "Looks like 7.";
  event.save(catalog);

  auto moved = file_photos_core(event.data_root, event.event_id, {"a", "b", "a", "zzz"}, "007");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->count, 3u);  // an id given twice counts twice, an unknown id not at all
  Catalog after = event.load();
  EXPECT_EQ(after.undo_ids, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(after.recent, (std::vector<std::string>{"7"}));
  EXPECT_NE(std::find(after.folders.begin(), after.folders.end(), "7"), after.folders.end());
  for (const Photo& photo : after.photos) {
    EXPECT_EQ(photo.placement, "manual");
    EXPECT_EQ(photo.copies.size(), 1u);
    EXPECT_TRUE(photo.suggestions.empty());
    EXPECT_TRUE(photo.hold_reason.empty());
  }
  EXPECT_EQ(event.event_files(), (std::vector<std::string>{"7/a.jpg", "7/b.jpg"}));
  // Source files are never touched.
  EXPECT_TRUE(fs::exists(event.card / "a.jpg"));
}

TEST(FilePhotos, RefusesFoldersThatAreNotNumbers) {
  EventFixture event;
  for (const char* folder : {"unsorted", " Unsorted", "0", "12345", "", "12a"}) {
    auto moved = file_photos_core(event.data_root, "no such event", {"a"}, folder);
    ASSERT_FALSE(moved) << folder;
    EXPECT_EQ(moved.error(), "Enter a competition number.") << folder;
  }
}

TEST(FilePhotos, AMissingPhotoPartWayLeavesDiskAndCatalogAsTheyWere) {
  EventFixture event;
  Catalog catalog = event.load();
  for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) catalog.photos.push_back(event.photo(id, std::string(id) + ".jpg"));
  event.save(catalog);
  // The third photo has no file left anywhere.
  fs::remove(event.card / "p3.jpg");
  fs::remove(event.root / "Unsorted" / "p3.jpg");
  const std::string before = event.catalog_bytes();
  const auto files_before = event.event_files();

  auto moved = file_photos_core(event.data_root, event.event_id, {"p1", "p2", "p3", "p4", "p5"}, "12");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Missing p3.jpg");
  EXPECT_EQ(event.catalog_bytes(), before);
  EXPECT_EQ(event.event_files(), files_before);  // no orphan copy in 12, no Unsorted copy deleted

  // The upkeep step right after keeps every photo that still has a file.
  Catalog now = event.load();
  PruneTally tally = prune_photos(event.root, now.photos);
  EXPECT_EQ(now.photos.size(), 4u);
  EXPECT_EQ(tally.dropped, (std::vector<std::string>{"p3"}));
}

TEST(FilePhotos, AStaleEntryGetsAFreshCopyBeforeOthersAreDeleted) {
  EventFixture event;
  Catalog catalog = event.load();
  Photo photo = event.photo("a", "a.jpg");
  photo.copies["12"] = "a.jpg";  // recorded, but its file is gone
  catalog.photos.push_back(photo);
  event.save(catalog);

  auto moved = file_photos_core(event.data_root, event.event_id, {"a"}, "12");
  ASSERT_TRUE(moved) << moved.error();
  Catalog after = event.load();
  ASSERT_EQ(after.photos[0].copies.size(), 1u);
  const std::string& stored = after.photos[0].copies.at("12");
  EXPECT_TRUE(fs::exists(event.root / "12" / stored));
  EXPECT_FALSE(fs::exists(event.root / "Unsorted" / "a.jpg"));
}

TEST(FilePhotos, RejectAndReturnToUnsortedKeepOneCopy) {
  EventFixture event;
  Catalog catalog = event.load();
  Photo photo = event.photo("a", "a.jpg");
  write_bytes(event.root / "12" / "a.jpg", "bytes of a");
  photo.copies["12"] = "a.jpg";
  photo.suggestions = {{"12", 0.7f}};
  photo.hold_reason = "Close call between 12 and 7.";
  catalog.photos.push_back(photo);
  event.save(catalog);

  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "Rejected"));
  Catalog rejected = event.load();
  EXPECT_EQ(rejected.photos[0].placement, "rejected");
  EXPECT_EQ(rejected.photos[0].copies.size(), 1u);
  EXPECT_EQ(rejected.photos[0].hold_reason, "Close call between 12 and 7.");
  EXPECT_EQ(rejected.photos[0].suggestions.size(), 1u);
  EXPECT_TRUE(rejected.recent.empty());
  EXPECT_EQ(event.event_files(), (std::vector<std::string>{"Rejected/a.jpg"}));

  fs::remove(event.card / "a.jpg");  // back to Unsorted from the Rejected copy
  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "Unsorted"));
  Catalog back = event.load();
  EXPECT_EQ(back.photos[0].placement, "unsorted");
  EXPECT_EQ(event.event_files(), (std::vector<std::string>{"Unsorted/a.jpg"}));
}

TEST(FilePhotos, UnsafeCatalogTextNeverDeletesOutsideTheEvent) {
  EventFixture event;
  write_bytes(event.dir / "precious.jpg", "keep me");
  write_bytes(event.root / "Unsorted" / "precious.jpg", "keep me too");
  Catalog catalog = event.load();
  Photo photo = event.photo("a", "a.jpg");
  photo.copies[".."] = "precious.jpg";                  // a folder key that climbs out
  photo.copies["Rejected"] = "../Unsorted/precious.jpg";  // a stored name with folders
  catalog.photos.push_back(photo);
  Photo sneaky = event.photo("../../x", "x.jpg");
  catalog.photos.push_back(sneaky);
  event.save(catalog);

  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "12"));
  ASSERT_TRUE(delete_photos_core(event.data_root, event.event_id, {"../../x"}));
  EXPECT_EQ(read_bytes(event.dir / "precious.jpg"), "keep me");
  EXPECT_EQ(read_bytes(event.root / "Unsorted" / "precious.jpg"), "keep me too");
  EXPECT_TRUE(fs::exists(event.dir / "data"));
}

TEST(FilePhotos, AFullDiskLeavesNothingBehind) {
  EventFixture event;
  fs::path small = event.dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};

  // The event lives on the small disk; the second photo does not fit.
  EventRecord record;
  record.id = "small-event";
  record.name = "Small";
  record.root = (small / "ev").string();
  record.created_at = "2026-05-01T10:00:00+00:00";
  fs::path root = small / "ev";
  fs::create_directories(root / "Unsorted");
  Catalog catalog = default_catalog();
  // The big photo's "Unsorted" file is gone: it is copied from the card.
  auto add = [&](const std::string& id, std::size_t size) {
    write_bytes(event.card / (id + ".jpg"), std::string(size, 'x'));
    if (size < 16 * 1024) write_bytes(root / "Unsorted" / (id + ".jpg"), std::string(size, 'x'));
    Photo photo;
    photo.id = id;
    photo.source_path = (event.card / (id + ".jpg")).string();
    photo.file_name = id + ".jpg";
    photo.copies["Unsorted"] = id + ".jpg";
    photo.placement = "unsorted";
    catalog.photos.push_back(photo);
  };
  add("small1", 8 * 1024);
  add("big2", 200 * 1024);
  {
    // The event's catalog first, then the index, as an event is made.
    auto guard = lock_library(event.data_root);
    ASSERT_TRUE(write_catalog(guard, root, catalog));
    auto events = read_events(guard, event.data_root);
    ASSERT_TRUE(events);
    events->push_back(record);
    ASSERT_TRUE(write_events(guard, event.data_root, *events));
  }
  const std::string before = read_bytes(catalog_path(root));
  auto moved = file_photos_core(event.data_root, "small-event", {"small1", "big2"}, "5");
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("Could not copy"), std::string::npos) << moved.error();
  EXPECT_EQ(read_bytes(catalog_path(root)), before);
  EXPECT_TRUE(fs::is_empty(root / "5"));
  EXPECT_TRUE(fs::exists(root / "Unsorted" / "small1.jpg"));
}

TEST(DeletePhotos, RemovesCopiesThumbnailsAndCropsButNeverTheSource) {
  EventFixture event;
  Catalog catalog = event.load();
  Photo photo = event.photo("a", "a.jpg");
  write_bytes(event.root / "12" / "a.jpg", "x");
  photo.copies["12"] = "a.jpg";
  catalog.photos = {photo, event.photo("b", "b.jpg")};
  catalog.undo_ids = {"a", "b"};
  event.save(catalog);
  write_bytes(*thumbnail_path(event.root, "a", false), "t");
  write_bytes(*thumbnail_path(event.root, "a", true), "t");
  write_bytes(*crops_folder(event.root, "a") / "0.jpg", "c");

  auto deleted = delete_photos_core(event.data_root, event.event_id, {"a", "a", "nope"});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->count, 1u);
  Catalog after = event.load();
  ASSERT_EQ(after.photos.size(), 1u);
  EXPECT_EQ(after.photos[0].id, "b");
  EXPECT_EQ(after.undo_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(event.event_files(), (std::vector<std::string>{"Unsorted/b.jpg"}));
  EXPECT_FALSE(fs::exists(*thumbnail_path(event.root, "a", false)));
  EXPECT_FALSE(fs::exists(*thumbnail_path(event.root, "a", true)));
  EXPECT_FALSE(fs::exists(*crops_folder(event.root, "a")));
  EXPECT_TRUE(fs::exists(event.card / "a.jpg"));

  // The next undo skips the deleted photo.
  auto undone = undo_last_core(event.data_root, event.event_id);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->count, 1u);
}

// A copy whose deletion fails only after the catalog was written (an
// immutable file here, which not even the superuser may delete): the
// catalog lists it again where it lies, a deleted photo comes back with it,
// and the command, done, tells the system's reason beside its count. Once
// the file may go, the next filing deletes it.
TEST(FilePhotos, ACopyThatCannotBeDeletedAfterTheWriteStaysListedAndIsToldBesideTheCount) {
  using Copies = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<std::expected<CountOutcome, std::string>(EventFixture&)> run;
    Copies listed;  // photo a's copies afterwards
    std::uint32_t count;
  };
  const Case cases[] = {
      {"back to Unsorted",
       [](EventFixture& event) { return file_photos_core(event.data_root, event.event_id, {"a"}, "Unsorted"); },
       Copies{{"3", "a.jpg"}, {"Unsorted", "a.jpg"}}, 1},
      {"reject", [](EventFixture& event) { return file_photos_core(event.data_root, event.event_id, {"a"}, "Rejected"); },
       Copies{{"3", "a.jpg"}, {"Rejected", "a.jpg"}}, 1},
      {"undo", [](EventFixture& event) { return undo_last_core(event.data_root, event.event_id); },
       Copies{{"3", "a.jpg"}, {"Unsorted", "a.jpg"}}, 1},
      {"delete", [](EventFixture& event) { return delete_photos_core(event.data_root, event.event_id, {"a", "b"}); },
       Copies{{"3", "a.jpg"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventFixture event;
    Catalog catalog = event.load();
    catalog.photos = {event.photo("a", "a.jpg"), event.photo("b", "b.jpg")};
    event.save(catalog);
    ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "3"));
    const fs::path stuck = event.root / "3" / "a.jpg";
    if (!set_immutable(stuck, true)) GTEST_SKIP() << "files cannot be made immutable here";
    auto done = c.run(event);
    set_immutable(stuck, false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->count, c.count);
    EXPECT_EQ(done->not_removed,
              std::vector<std::string>{"Could not remove " + stuck.string() + " (Operation not permitted (os error 1))"});

    // Catalog and folders agree, and the photo kept its bytes.
    const Catalog after = event.load();
    const Photo* a = nullptr;
    std::vector<std::string> listed;
    for (const Photo& photo : after.photos) {
      if (photo.id == "a") a = &photo;
      for (const auto& [folder, stored] : photo.copies) listed.push_back(folder + "/" + stored);
    }
    std::sort(listed.begin(), listed.end());
    ASSERT_NE(a, nullptr) << "the photo whose copy stayed was forgotten";
    EXPECT_EQ(a->copies, c.listed);
    EXPECT_EQ(event.event_files(), listed);
    for (const auto& [folder, stored] : a->copies) EXPECT_EQ(read_bytes(event.root / folder / stored), "bytes of a");

    ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "Rejected"));
    EXPECT_EQ(event.load().photos.front().copies, (Copies{{"Rejected", "a.jpg"}}));
    EXPECT_FALSE(fs::exists(stuck));
  }
}

// A filing killed part-way left a copy in 3 that the catalog does not list,
// and it cannot be deleted now (an immutable file here; a folder that
// another account made without our write right in a shared event). The
// next write does what a commit does with a copy that stays: the copy is
// listed where it lies (under the photo whose bytes it holds, or as a photo
// of its own), the write goes on, and it says why the copy stayed, beside
// its own outcome and only once. No write is held up by it, and catalog and
// folders agree throughout.
TEST(FilePhotos, ALeftoverCopyThatCannotBeDeletedIsListedWhereItLiesAndTheEventGoesOn) {
  using Copies = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::string leftover_bytes;
    Copies a_after_filing;  // the copies of "a" once the leftover is listed
    bool own_photo;         // the leftover is listed as a photo of its own
  };
  const std::vector<Case> cases = {
      {"a copy of a photo of the event", "bytes of a", {{"3", "a.jpg"}, {"Unsorted", "a.jpg"}}, false},
      {"bytes no photo holds", "other bytes", {{"Unsorted", "a.jpg"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventFixture event;
    Catalog catalog = event.load();
    catalog.photos = {event.photo("a", "a.jpg"), event.photo("b", "b.jpg")};
    event.save(catalog);
    write_bytes(event.root / "3" / "a.jpg", c.leftover_bytes);
    write_bytes(filing_journal_path(event.root), std::string("+3/a.jpg\0", 9) + std::string("3/a.jpg\0", 8));
    const fs::path stuck = event.root / "3" / "a.jpg";
    if (!set_immutable(stuck, true)) GTEST_SKIP() << "files cannot be made immutable here";
    const std::string refused = "Could not remove " + stuck.string() + " (Operation not permitted (os error 1))";
    auto listed_files = [&](const Catalog& now) {
      std::vector<std::string> listed;
      for (const Photo& photo : now.photos) {
        for (const auto& [folder, stored] : photo.copies) listed.push_back(folder + "/" + stored);
      }
      std::sort(listed.begin(), listed.end());
      return listed;
    };

    auto filed = file_photos_core(event.data_root, event.event_id, {"b"}, "5");
    ASSERT_TRUE(filed) << filed.error();
    EXPECT_EQ(filed->count, 1u);
    EXPECT_EQ(filed->not_removed, std::vector<std::string>{refused}) << "not a word about the copy that stayed";
    Catalog after = event.load();
    EXPECT_EQ(event.event_files(), listed_files(after));
    EXPECT_EQ(event.event_files(), (std::vector<std::string>{"3/a.jpg", "5/b.jpg", "Unsorted/a.jpg"}));
    EXPECT_FALSE(fs::exists(filing_journal_path(event.root)));
    const Photo* a = nullptr;
    const Photo* own = nullptr;
    for (const Photo& photo : after.photos) {
      if (photo.id == "a") a = &photo;
      if (photo.id != "a" && photo.id != "b") own = &photo;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->copies, c.a_after_filing);
    ASSERT_EQ(own != nullptr, c.own_photo);
    if (own != nullptr) {
      EXPECT_EQ(own->copies, (Copies{{"3", "a.jpg"}}));
      EXPECT_EQ(own->placement, "manual");
    }

    // The next writes are not held up by it.
    auto again = file_photos_core(event.data_root, event.event_id, {"b"}, "7");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->not_removed.empty()) << "told twice";
    EXPECT_EQ(event.event_files(), listed_files(event.load()));
    set_immutable(stuck, false);
  }
}

TEST(DeletePhotos, AFailedCatalogWriteDeletesNothing) {
  EventFixture event;
  Catalog catalog = event.load();
  catalog.photos = {event.photo("a", "a.jpg")};
  event.save(catalog);
  // A folder where the temporary file must go makes the write fail.
  fs::create_directories(temporary_path(catalog_path(event.root)) / "blocker");
  auto deleted = delete_photos_core(event.data_root, event.event_id, {"a"});
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(fs::exists(event.root / "Unsorted" / "a.jpg"));
}

TEST(UndoLast, ReturnsTheLastFilingAndThenHasNothingToUndo) {
  EventFixture event;
  Catalog catalog = event.load();
  for (const char* id : {"a", "b", "c", "d"}) catalog.photos.push_back(event.photo(id, std::string(id) + ".jpg"));
  event.save(catalog);
  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a", "b", "c", "d"}, "12"));
  auto undone = undo_last_core(event.data_root, event.event_id);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->count, 4u);
  Catalog after = event.load();
  EXPECT_TRUE(after.undo_ids.empty());
  for (const Photo& photo : after.photos) {
    EXPECT_EQ(photo.placement, "unsorted");
    EXPECT_EQ(photo.copies.size(), 1u);
    EXPECT_TRUE(photo.copies.contains("Unsorted"));
  }
  EXPECT_EQ(event.event_files(),
            (std::vector<std::string>{"Unsorted/a.jpg", "Unsorted/b.jpg", "Unsorted/c.jpg", "Unsorted/d.jpg"}));
  const std::string bytes = event.catalog_bytes();
  auto again = undo_last_core(event.data_root, event.event_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Nothing to undo.");
  EXPECT_EQ(event.catalog_bytes(), bytes);
}

TEST(UndoLast, AMissingPhotoLeavesEverythingAsItWas) {
  EventFixture event;
  Catalog catalog = event.load();
  for (const char* id : {"a", "b", "c"}) catalog.photos.push_back(event.photo(id, std::string(id) + ".jpg"));
  event.save(catalog);
  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a", "b", "c"}, "12"));
  fs::remove(event.card / "b.jpg");
  fs::remove(event.root / "12" / "b.jpg");
  const std::string bytes = event.catalog_bytes();
  const auto files = event.event_files();
  auto undone = undo_last_core(event.data_root, event.event_id);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error(), "Missing b.jpg");
  EXPECT_EQ(event.catalog_bytes(), bytes);
  EXPECT_EQ(event.event_files(), files);
}

TEST(RecentNumbers, KeepsEightDistinctNumbersMostRecentFirst) {
  Catalog catalog;
  catalog.recent = {"7", "12", "3"};
  push_recent_number(catalog, "12");
  EXPECT_EQ(catalog.recent, (std::vector<std::string>{"12", "7", "3"}));
  push_recent_number(catalog, "0");
  push_recent_number(catalog, "12345");
  EXPECT_EQ(catalog.recent.size(), 3u);
  for (const char* n : {"1", "2", "4", "5", "6", "8"}) push_recent_number(catalog, n);
  EXPECT_EQ(catalog.recent, (std::vector<std::string>{"8", "6", "5", "4", "2", "1", "12", "7"}));
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

using testing::EventFixture;
namespace fs = std::filesystem;

// Runs `work` in a child process; `work` ends it with _exit, as a killed
// Corvanta would end: no destructor runs, nothing is rolled back.
template <class Work>
void killed_after(Work work) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(InterruptedFiling, CopiesOfAFilingKilledBeforeItsCatalogWriteAreRemovedByTheNext) {
  EventFixture event;
  Catalog catalog = event.load();
  catalog.photos = {event.photo("a", "a.jpg"), event.photo("b", "b.jpg")};
  event.save(catalog);
  killed_after([&] {
    auto guard = lock_library(event.data_root);
    Catalog read = *read_catalog(guard, event.root);
    FilingTransaction tx(guard, event.root, read);
    (void)file_manually(tx, read.photos[0], "12");
    tx.place_pending();
    ::_exit(0);  // killed: no destructor runs
  });
  EXPECT_TRUE(fs::exists(event.root / "12" / "a.jpg"));  // what the kill left

  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"b"}, "7"));
  EXPECT_FALSE(fs::exists(event.root / "12" / "a.jpg"));
  EXPECT_TRUE(fs::exists(event.root / "Unsorted" / "a.jpg"));
  EXPECT_TRUE(fs::exists(event.root / "7" / "b.jpg"));
  EXPECT_FALSE(fs::exists(filing_journal_path(event.root)));
}

TEST(InterruptedFiling, CopiesLeftAfterTheCatalogWriteAreDeletedByTheNext) {
  EventFixture event;
  Catalog catalog = event.load();
  catalog.photos = {event.photo("a", "a.jpg"), event.photo("b", "b.jpg")};
  fs::create_directories(event.root / "12");
  testing::write_bytes(event.root / "12" / "mine.jpg", "the photographer's own file");
  event.save(catalog);
  killed_after([&] {
    auto guard = lock_library(event.data_root);
    Catalog read = *read_catalog(guard, event.root);
    FilingTransaction tx(guard, event.root, read);
    (void)file_manually(tx, read.photos[0], "12");
    (void)tx.make_durable();
    (void)write_catalog(guard, event.root, read);
    ::_exit(0);  // killed before the deletions
  });
  EXPECT_TRUE(fs::exists(event.root / "Unsorted" / "a.jpg"));

  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"b"}, "7"));
  EXPECT_FALSE(fs::exists(event.root / "Unsorted" / "a.jpg"));
  EXPECT_TRUE(fs::exists(event.root / "12" / "a.jpg"));
  EXPECT_TRUE(fs::exists(event.root / "12" / "mine.jpg"));  // never noted, never touched
  Catalog after = event.load();
  EXPECT_EQ(after.photos[0].copies.at("12"), "a.jpg");
}

// A replacement killed before its rename leaves the old copy whole and its
// own file to the next transaction, which removes it.
TEST(InterruptedFiling, AReplacementKilledBeforeItsRenameLeavesTheOldCopy) {
  EventFixture event;
  Catalog catalog = event.load();
  catalog.photos = {event.photo("a", "a.jpg"), event.photo("b", "b.jpg")};
  event.save(catalog);
  write_bytes(event.card / "a.jpg", "bytes of a, whole");
  killed_after([&] {
    auto guard = lock_library(event.data_root);
    Catalog read = *read_catalog(guard, event.root);
    FilingTransaction tx(guard, event.root, read);
    (void)tx.replace_copy_later("Unsorted", "a.jpg", event.card / "a.jpg");
    (void)write_catalog(guard, event.root, read);
    ::_exit(0);  // killed before the commit
  });
  EXPECT_EQ(event.event_files().size(), 3u);  // the replacement waiting beside the copy

  ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"b"}, "7"));
  EXPECT_EQ(event.event_files(), (std::vector<std::string>{"7/b.jpg", "Unsorted/a.jpg"}));
  EXPECT_EQ(read_bytes(event.root / "Unsorted" / "a.jpg"), "bytes of a");
}

// Which note naming the new copy "12/IMG_0001.JPG" the killed filing stops
// at (1: the first, 2: the second).
int stop_at_note = 0;

TEST(InterruptedFiling, AKillAroundTheCopysCreationLeavesNoFileUnderItsName) {
  for (int stop : {1, 2}) {
    SCOPED_TRACE("killed at note " + std::to_string(stop) + " of the new copy");
    EventFixture event;
    Catalog catalog = event.load();
    catalog.photos = {event.photo("a", "IMG_0001.JPG"), event.photo("b", "b.jpg")};
    event.save(catalog);
    stop_at_note = stop;
    killed_after([&] {
      filing_journal_probe = [](std::string_view entry) {
        if (entry.ends_with("12/IMG_0001.JPG") && --stop_at_note == 0) ::_exit(0);
      };
      (void)file_photos_core(event.data_root, event.event_id, {"a"}, "12");
    });

    ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"b"}, "7"));
    EXPECT_EQ(event.event_files(), (std::vector<std::string>{"7/b.jpg", "Unsorted/IMG_0001.JPG"}));
    ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"a"}, "12"));
    EXPECT_EQ(event.load().photos[0].copies.at("12"), "IMG_0001.JPG");
    EXPECT_EQ(read_bytes(event.root / "12" / "IMG_0001.JPG"), "bytes of a");
  }
}

// A journal left by a killed process: what the next transaction does with
// an unrecorded file in "12", by what the journal says of its name.
TEST(InterruptedFiling, ANameNotedBeforeItsCreationIsDeletedOnlyWhenItIsSurelyOurs) {
  struct Case {
    std::string journal;
    std::optional<std::string> file;
    bool kept;
  };
  const std::string name = "12/IMG_0001.JPG";
  const Case cases[] = {
      {"+" + name + std::string(1, '\0'), "", false},                    // killed right after the create
      {"+" + name + std::string(1, '\0'), "someone's photo", true},      // never made by us
      {"+" + name + std::string(1, '\0') + "-" + name + std::string(1, '\0'), "", true},  // found taken
      {"+" + name + std::string(1, '\0') + name + std::string(1, '\0'), "half a cop", false},  // being copied
      {"+" + name + std::string(1, '\0'), std::nullopt, false},          // killed before the create
      {"+" + name, "", true},                                              // a torn entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal + " with " + c.file.value_or("no file"));
    EventFixture event;
    Catalog catalog = event.load();
    catalog.photos = {event.photo("b", "b.jpg")};
    event.save(catalog);
    write_bytes(filing_journal_path(event.root), c.journal);
    if (c.file) write_bytes(event.root / "12" / "IMG_0001.JPG", *c.file);

    ASSERT_TRUE(file_photos_core(event.data_root, event.event_id, {"b"}, "7"));
    EXPECT_EQ(fs::exists(event.root / "12" / "IMG_0001.JPG"), c.file && c.kept);
    EXPECT_FALSE(fs::exists(filing_journal_path(event.root)));
  }
}

}  // namespace
}  // namespace corvanta
