// Folders of an event that a link leads outside the event folder: no
// operation creates, copies into or deletes through them, and nothing
// outside the event is touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "event_fixture.hpp"
#include "library/folders.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "library/thumbnail.hpp"
#include "platform/explorer.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::EventFixture;

// The exact message every refused operation must return. It names the folder that was replaced by
// a link, not the operation's target: filing into "7" out of a linked Unsorted expects the text
// for "Unsorted".
std::string refusal(const std::string& folder) {
  return "The folder \"" + folder + "\" leads outside the event folder, so nothing is written to it or deleted from it.";
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  // Keys are paths relative to the folder and values are full contents, so two snapshots compare
  // equal only if no file was added, removed or rewritten below it.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = testing::read_bytes(entry.path());
  }
  return files;
}

// One photo, IMG_0001.JPG, that is in `filed_in` (its only copy); then
// `linked`, unless empty, is replaced by a link to an outside folder that
// holds an unrelated IMG_0001.JPG.
struct LinkedEvent {
  EventFixture event;
  fs::path outside = event.dir / "outside";

  LinkedEvent(const std::string& filed_in, const std::string& linked) {
    Catalog catalog = default_catalog();
    Photo photo = event.photo("p1", "IMG_0001.JPG");
    // The fixture's photo starts in Unsorted. Moving the file and resetting copies leaves its only
    // copy in `filed_in`, and that folder is added to the catalog's folders.
    if (filed_in != "Unsorted") {
      fs::create_directories(event.root / filed_in);
      fs::rename(event.root / "Unsorted" / "IMG_0001.JPG", event.root / filed_in / "IMG_0001.JPG");
      photo.copies = {{filed_in, "IMG_0001.JPG"}};
      catalog.folders.push_back(filed_in);
    }
    catalog.photos.push_back(photo);
    // Gives undo_last_core something to undo in the undo case.
    catalog.undo_ids = {"p1"};
    event.save(catalog);
    // An unrelated file sits outside under both the photo's file name and its id-based name, so a
    // write or delete through the link by either name would change the snapshot.
    testing::write_bytes(outside / "IMG_0001.JPG", "an unrelated picture");
    testing::write_bytes(outside / "p1.jpg", "an unrelated picture");
    if (linked.empty()) return;
    // The real folder is moved aside, not deleted, before the link takes its name. When `filed_in`
    // equals `linked`, the catalog's only copy of the photo now resolves to the unrelated outside
    // file.
    if (fs::exists(event.root / linked)) fs::rename(event.root / linked, event.dir / ("moved-" + linked));
    fs::create_symlink(outside, event.root / linked);
  }
};

TEST(LinkedFolders, NoOperationWritesOrDeletesThroughALinkLeavingTheEvent) {
  set_explorer_program("true");
  using Operation = std::function<std::expected<void, std::string>(EventFixture&)>;
  // Every operation returns only success or the error text, so each case is checked the same way.
  auto file_into = [](const char* folder) -> Operation {
    return [folder](EventFixture& e) -> std::expected<void, std::string> {
      auto filed = file_photos_core(e.data_root, e.event_id, {"p1"}, folder);
      if (!filed) return std::unexpected(filed.error());
      return {};
    };
  };
  const Operation remove = [](EventFixture& e) -> std::expected<void, std::string> {
    auto deleted = delete_photos_core(e.data_root, e.event_id, {"p1"});
    if (!deleted) return std::unexpected(deleted.error());
    return {};
  };
  const Operation undo = [](EventFixture& e) -> std::expected<void, std::string> {
    auto undone = undo_last_core(e.data_root, e.event_id);
    if (!undone) return std::unexpected(undone.error());
    return {};
  };
  const Operation import = [](EventFixture& e) -> std::expected<void, std::string> {
    testing::write_bytes(e.card / "IMG_0002.JPG", "a new picture");
    auto imported = import_files(e.data_root, e.event_id, {(e.card / "IMG_0002.JPG").string()}, false, 1);
    if (!imported) return std::unexpected(imported.error());
    return {};
  };
  const Operation create = [](EventFixture& e) -> std::expected<void, std::string> {
    auto made = create_folder_core(e.data_root, e.event_id, "12");
    if (!made) return std::unexpected(made.error());
    return {};
  };
  const Operation reveal = [](EventFixture& e) { return reveal_folder_core(e.data_root, e.event_id, "12"); };
  struct Case {
    const char* what;
    const char* filed_in;
    const char* linked;
    Operation operation;
  };
  // `filed_in` is where the photo's only copy lies and `linked` is the folder turned into a link.
  // Together the cases cover the link as the target, the source and the folder created or
  // revealed.
  const Case cases[] = {
      {"file into a linked number folder", "Unsorted", "12", file_into("12")},
      {"reject into a linked Rejected", "Unsorted", "Rejected", file_into("Rejected")},
      {"reject out of a linked number folder", "12", "12", file_into("Rejected")},
      {"file out of a linked Unsorted", "Unsorted", "Unsorted", file_into("7")},
      {"return to a linked Unsorted", "12", "Unsorted", file_into("Unsorted")},
      {"delete from a linked number folder", "12", "12", remove},
      {"delete from a linked Unsorted", "Unsorted", "Unsorted", remove},
      {"undo out of a linked number folder", "12", "12", undo},
      {"import into a linked Unsorted", "12", "Unsorted", import},
      {"create a linked number folder", "Unsorted", "12", create},
      {"reveal a linked number folder", "Unsorted", "12", reveal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh event per case keeps one case's moves and links from reaching the next.
    LinkedEvent linked(c.filed_in, c.linked);
    const auto outside_before = files_below(linked.outside);
    const std::string catalog_before = linked.event.catalog_bytes();
    // Each operation must fail with the refusal for the linked folder. The outside files must stay
    // byte for byte, and the catalog file must be unchanged, so nothing is half recorded.
    auto done = c.operation(linked.event);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), refusal(c.linked));
    EXPECT_EQ(files_below(linked.outside), outside_before);
    EXPECT_EQ(linked.event.catalog_bytes(), catalog_before);
  }
  set_explorer_program("xdg-open");
}

// A link that resolves to a folder under the event root is accepted. Filing writes through it into
// the real folder under .orbeline.
TEST(LinkedFolders, ALinkThatStaysInsideTheEventIsAFolderOfIt) {
  EventFixture event;
  Catalog catalog = default_catalog();
  catalog.photos.push_back(event.photo("p1", "IMG_0001.JPG"));
  event.save(catalog);
  fs::create_directories(event.root / ".orbeline" / "numbers" / "12");
  fs::create_symlink(event.root / ".orbeline" / "numbers" / "12", event.root / "12");
  ASSERT_EQ(file_photos_core(event.data_root, event.event_id, {"p1"}, "12").value().count, 1u);
  EXPECT_TRUE(fs::is_regular_file(event.root / ".orbeline" / "numbers" / "12" / "IMG_0001.JPG"));
}

// Both cache folders lead outside. The thumbnail is refused, naming ".orbeline/thumbs". The delete
// still succeeds for one photo and drops it from the catalog, yet crops/p1/0.jpg and every other
// outside file stay.
TEST(LinkedFolders, CachedThumbnailsAndCropsAreNeverDeletedOutsideTheEvent) {
  LinkedEvent linked("Unsorted", "");
  EventFixture& event = linked.event;
  testing::write_bytes(linked.outside / "crops" / "p1" / "0.jpg", "an unrelated picture");
  fs::create_symlink(linked.outside, event.root / ".orbeline" / "thumbs");
  fs::create_symlink(linked.outside / "crops", event.root / ".orbeline" / "crops");
  const auto outside_before = files_below(linked.outside);
  EXPECT_EQ(make_thumbnail(event.data_root, event.event_id, "p1", false).error(), refusal(".orbeline/thumbs"));
  ASSERT_EQ(delete_photos_core(event.data_root, event.event_id, {"p1"}).value().count, 1u);
  EXPECT_EQ(files_below(linked.outside), outside_before);
  EXPECT_TRUE(event.load().photos.empty());
}

}  // namespace
}  // namespace corvanta
