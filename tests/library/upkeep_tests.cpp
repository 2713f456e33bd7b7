// Catalog upkeep before a watch-folder import.

#include <gtest/gtest.h>

#include "event_fixture.hpp"
#include "library/filing.hpp"
#include "library/upkeep.hpp"

namespace corvanta {
namespace {

using testing::EventFixture;
using testing::write_bytes;
namespace fs = std::filesystem;

// Each case lists the copies a photo records, the ones whose files exist, and the placement
// expected afterwards. In the first case only Unsorted/p1.jpg exists, so the copy in 12 is
// forgotten and placement "auto" becomes "unsorted". In the second, the kept copy in 12 leaves
// "auto" as it was. When no recorded copy exists, prune_missing_copies returns false.
TEST(Upkeep, ForgetsMissingCopiesAndResetsPlacement) {
  EventFixture event;
  struct Case {
    std::vector<std::string> present;   // folders whose copy file exists
    std::vector<std::string> recorded;  // folders recorded in copies
    std::string placement;
    bool kept;
    std::string placement_after;
  };
  const Case cases[] = {
      {{"Unsorted"}, {"Unsorted", "12"}, "auto", true, "unsorted"},
      {{"12"}, {"12", "Unsorted"}, "auto", true, "auto"},
      {{"Rejected"}, {"Rejected", "7"}, "manual", true, "rejected"},
      {{"Unsorted", "Rejected"}, {"Unsorted", "Rejected", "7"}, "manual", true, "unsorted"},
      {{}, {"Rejected"}, "rejected", false, ""},
      {{}, {"12", "7", "Unsorted"}, "auto", false, ""},
  };
  // Numbering the photos p1 to p6 gives each case its own file names under the shared event root,
  // so files written for one case are never found by another.
  int n = 0;
  for (const auto& c : cases) {
    Photo photo;
    photo.id = "p" + std::to_string(++n);
    photo.source_path = "/card/" + photo.id + ".jpg";
    photo.placement = c.placement;
    for (const auto& folder : c.recorded) photo.copies[folder] = photo.id + ".jpg";
    // A copy is looked for at the event root joined with its folder and recorded file name, which
    // is where these files are written.
    for (const auto& folder : c.present) write_bytes(event.root / folder / (photo.id + ".jpg"), "x");
    PruneTally tally;
    EXPECT_EQ(prune_missing_copies(event.root, photo, tally), c.kept) << photo.id;
    EXPECT_EQ(tally.removed, 1u) << photo.id;  // once per photo, however many copies went
    if (c.kept) {
      EXPECT_EQ(photo.placement, c.placement_after) << photo.id;
      EXPECT_EQ(photo.copies.size(), c.present.size()) << photo.id;
    } else {
      // A photo with no copy left is reported twice: its source path goes into retired and its id
      // into dropped, one entry each.
      EXPECT_EQ(tally.retired, (std::vector<std::string>{photo.source_path}));
      EXPECT_EQ(tally.dropped, (std::vector<std::string>{photo.id}));
    }
  }
  // A photo that records no copies loses none, so it counts as kept and adds nothing to removed;
  // only losing every recorded copy gives false.
  Photo none;
  PruneTally tally;
  EXPECT_TRUE(prune_missing_copies(event.root, none, tally));
  EXPECT_EQ(tally.removed, 0u);
}

TEST(Upkeep, AnUnreadableCopyIsNotTakenForGone) {
  EventFixture event;
  Photo photo;
  photo.id = "a";
  // A path through a file: ENOTDIR counts as gone, but a name that is too
  // long cannot be examined and must keep the photo.
  photo.copies["Unsorted"] = std::string(300, 'x') + ".jpg";
  // A copy that cannot be checked stays recorded and the photo stays kept, with nothing counted as
  // removed.
  PruneTally tally;
  EXPECT_TRUE(prune_missing_copies(event.root, photo, tally));
  EXPECT_EQ(photo.copies.size(), 1u);
  EXPECT_EQ(tally.removed, 0u);
}

// prune_photos erases photos whose copies are all gone, deletes their thumbnail and crops folder,
// and returns their ids in dropped for the undo cleanup.
TEST(Upkeep, DroppedPhotosLoseThumbnailsCropsAndUndoEntries) {
  EventFixture event;
  std::vector<Photo> photos(2);
  photos[0].id = "gone";
  photos[0].copies["Rejected"] = "gone.jpg";
  photos[1].id = "here";
  photos[1].copies["Unsorted"] = "here.jpg";
  write_bytes(event.root / "Unsorted" / "here.jpg", "x");
  write_bytes(*thumbnail_path(event.root, "gone", false), "t");
  write_bytes(*crops_folder(event.root, "gone") / "0.jpg", "c");
  PruneTally tally = prune_photos(event.root, photos);
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].id, "here");
  EXPECT_FALSE(fs::exists(*thumbnail_path(event.root, "gone", false)));
  EXPECT_FALSE(fs::exists(*crops_folder(event.root, "gone")));
  // forget_undo_ids removes only the dropped ids and keeps the others in order; "x" belongs to no
  // photo and stays.
  std::vector<std::string> undo = {"here", "gone", "x"};
  forget_undo_ids(undo, tally.dropped);
  EXPECT_EQ(undo, (std::vector<std::string>{"here", "x"}));
}

// prune_retired_sources keeps only paths to existing files: the missing gone.jpg and the directory
// folder.jpg go, and both entries for a.jpg stay. unretire_source then removes every entry for
// that path, not just one.
TEST(Upkeep, RetiredSourcesAndFolders) {
  EventFixture event;
  write_bytes(event.card / "a.jpg", "x");
  fs::create_directories(event.card / "folder.jpg");
  std::vector<std::string> retired = {(event.card / "a.jpg").string(), (event.card / "gone.jpg").string(),
                                      (event.card / "folder.jpg").string(), (event.card / "a.jpg").string()};
  prune_retired_sources(retired);
  EXPECT_EQ(retired, (std::vector<std::string>{(event.card / "a.jpg").string(), (event.card / "a.jpg").string()}));
  unretire_source(retired, (event.card / "a.jpg").string());
  EXPECT_TRUE(retired.empty());

  // Unsorted and Rejected always stay, 12 stays because its directory exists, and 7 stays, with no
  // directory, because a photo records a copy there. 30 and 31 have neither and are dropped, and
  // the remaining order is kept.
  fs::create_directories(event.root / "12");
  std::vector<Photo> photos(1);
  photos[0].copies["7"] = "x.jpg";
  std::vector<std::string> folders = {"Unsorted", "Rejected", "7", "12", "30", "31"};
  prune_missing_folders(folders, photos, event.root);
  EXPECT_EQ(folders, (std::vector<std::string>{"Unsorted", "Rejected", "7", "12"}));
}

}  // namespace
}  // namespace corvanta
