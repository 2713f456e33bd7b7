/*
 * Files chosen photos into a folder, deletes photos, and undoes the last filing, each under one
 * hold of the library lock. Each operation opens the event for writing and builds a
 * `FilingTransaction` before anything reads the catalog. It then changes the in-memory catalog
 * through that transaction and ends with `commit_filing`, whose result goes into the returned
 * `CountOutcome`. Filing stores the moved ids as the undo set. Undo returns exactly those photos
 * to "Unsorted" and takes back the looks that filing taught.
 */
#include "library/manual_filing.hpp"

#include <algorithm>
#include <set>

#include "library/filing.hpp"
#include "library/folders.hpp"
#include "library/taught_looks.hpp"
#include "library/numbers.hpp"
#include "library/sharing_queue.hpp"
#include "library/store.hpp"
#include "platform/files.hpp"
#include "records/json.hpp"

namespace corvanta {

namespace {

// Linear search for the first photo with this id; null when there is none, and callers then skip
// that id.
Photo* find_photo(Catalog& catalog, std::string_view id) {
  for (Photo& photo : catalog.photos) {
    if (photo.id == id) return &photo;
  }
  return nullptr;
}

// Labels a filing for the recognition record. The fixed folders come first, then a check of the
// top suggestion. Example: with suggestions starting at "12", folder "12" gives "accepted_top" and
// folder "15" gives "filed_other". A photo with no suggestions filed under a number is always
// "filed_other".
std::string sharing_outcome(const Photo& photo, std::string_view folder) {
  if (folder == "Rejected") return "rejected";
  if (folder == "Unsorted") return "left_unsorted";
  if (!photo.suggestions.empty() && photo.suggestions.front().number == folder) return "accepted_top";
  return "filed_other";
}

}  // namespace

std::expected<CountOutcome, std::string> file_photos_core(const std::filesystem::path& data_root,
                                                          std::string_view event_id,
                                                          const std::vector<std::string>& photo_ids,
                                                          std::string_view folder_text) {
  LibraryGuard guard = lock_library(data_root);
  // A folder text that does not normalize ends the call before the event is opened.
  auto folder = normalize_folder(folder_text);
  if (!folder) return std::unexpected("Enter a competition number.");
  auto opened = open_event(guard, data_root, event_id, EventUse::write);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::filesystem::path& root = opened->root;
  Catalog& catalog = opened->catalog;
  // Made before anything looks into the catalog, which it may rewrite.
  FilingTransaction tx(guard, root, catalog);

  // Appended only when absent, so a number already listed is not listed twice.
  if (std::find(catalog.folders.begin(), catalog.folders.end(), *folder) == catalog.folders.end()) {
    catalog.folders.push_back(*folder);
  }
  // Checked before the folder is made, so nothing is created through a link that leads out of the
  // event.
  if (auto inside = check_event_folder(guard, root, root / *folder); !inside) return std::unexpected(std::move(inside.error()));
  if (auto made = make_filing_folder(guard, root, *folder); !made) return std::unexpected(std::move(made.error()));

  RecognitionRecorder recorder(data_root, catalog.photos);
  std::vector<std::string> moved;
  for (const std::string& id : photo_ids) {
    // Ids not in the catalog are skipped and not counted.
    Photo* photo = find_photo(catalog, id);
    if (photo == nullptr) continue;
    // The record is taken from the photo as it stands, before the step changes it.
    recorder.record(*photo, sharing_outcome(*photo, *folder));
    std::expected<void, std::string> step;
    if (*folder == "Unsorted") {
      step = return_to_unsorted(tx, *photo);
    } else if (*folder == "Rejected") {
      step = reject_photo(tx, *photo);
    } else {
      step = file_manually(tx, *photo, *folder);
      // The number becomes recent only after a successful manual filing.
      if (step) push_recent_number(catalog, *folder);
    }
    // The first failing step ends the whole call with its text; `commit_filing` is not reached.
    if (!step) return std::unexpected(std::move(step.error()));
    recorder.moved(*photo);
    moved.push_back(id);
  }
  // The undo set becomes the ids moved here, which are what `undo_last_core` later returns to
  // "Unsorted".
  set_undo(catalog, moved);
  auto done = commit_filing(guard, data_root, tx, catalog, recorder.take());
  if (!done) return std::unexpected(std::move(done.error()));
  // Done only after the commit succeeded.
  forget_taught_looks(guard, root);  // they belonged to the filing undo can no longer reach
  return CountOutcome{static_cast<std::uint32_t>(moved.size()), std::move(*done)};
}

std::expected<CountOutcome, std::string> delete_photos_core(const std::filesystem::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids) {
  LibraryGuard guard = lock_library(data_root);
  auto opened = open_event(guard, data_root, event_id, EventUse::write);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::filesystem::path& root = opened->root;
  Catalog& catalog = opened->catalog;
  // The catalog is written first; the files go only after that, so a failed
  // write leaves every photo as it was. Made before anything looks into the
  // catalog, which it may rewrite.
  FilingTransaction tx(guard, root, catalog);

  // A set, so a repeated id counts once and an unknown id matches nothing.
  std::set<std::string, std::less<>> requested(photo_ids.begin(), photo_ids.end());
  // Every record is built before anything is deleted.
  RecognitionRecorder recorder(data_root, catalog.photos);
  for (const Photo& photo : catalog.photos) {
    if (requested.contains(photo.id)) recorder.record(photo, "rejected");
  }
  std::vector<RecognitionEvent> records = recorder.take();

  std::uint32_t count = 0;
  std::vector<Photo> kept;
  kept.reserve(catalog.photos.size());
  // Splits the photos: unrequested ones keep their order, and requested ones are handed to the
  // transaction.
  for (Photo& photo : catalog.photos) {
    if (!requested.contains(photo.id)) {
      kept.push_back(std::move(photo));
      continue;
    }
    if (auto later = tx.remove_photo_later(std::move(photo)); !later) return std::unexpected(std::move(later.error()));
    ++count;
  }
  catalog.photos = std::move(kept);
  auto done = commit_filing(guard, data_root, tx, catalog, std::move(records));
  if (!done) return std::unexpected(std::move(done.error()));
  return CountOutcome{count, std::move(*done)};
}

std::expected<CountOutcome, std::string> undo_last_core(const std::filesystem::path& data_root,
                                                        std::string_view event_id) {
  LibraryGuard guard = lock_library(data_root);
  auto opened = open_event(guard, data_root, event_id, EventUse::write);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::filesystem::path& root = opened->root;
  Catalog& catalog = opened->catalog;

  // Copied, because `catalog.undo_ids` is cleared before the commit.
  const std::vector<std::string> ids = catalog.undo_ids;
  // An empty undo set ends the call before any transaction is made.
  if (ids.empty()) return std::unexpected("Nothing to undo.");
  // Made before anything looks into the catalog, which it may rewrite.
  FilingTransaction tx(guard, root, catalog);
  std::uint32_t count = 0;
  for (const std::string& id : ids) {
    Photo* photo = find_photo(catalog, id);
    // A photo deleted since the filing is skipped and not counted.
    if (photo == nullptr) continue;
    if (auto step = return_to_unsorted(tx, *photo); !step) return std::unexpected(std::move(step.error()));
    ++count;
  }
  // The looks that the undone filing taught leave with it.
  std::optional<Gallery> looks;
  // Looks are taken back only when the taught looks belong to this very undo set, with the same
  // ids in the same order. A gallery that cannot be read then ends the undo before the commit.
  if (auto taught = read_taught_looks(guard, root); taught && taught->undo_ids == ids) {
    auto gallery = read_gallery(guard, root);
    if (!gallery) return std::unexpected(std::move(gallery.error()));
    if (take_back_taught_looks(*gallery, *taught)) looks = std::move(*gallery);
  }
  catalog.undo_ids.clear();
  auto done = commit_filing(guard, data_root, tx, catalog);
  if (!done) return std::unexpected(std::move(done.error()));
  // Written after the catalog: a failure here leaves the looks as they
  // were, never the photos.
  if (looks) (void)write_gallery(guard, root, *looks);
  // Forgotten whether or not any looks were taken back, since this undo set is now gone.
  forget_taught_looks(guard, root);
  return CountOutcome{count, std::move(*done)};
}

}  // namespace corvanta
