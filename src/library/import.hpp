#pragma once
// Bringing photo files into an event: the files and folders given (or the
// watch folder) are searched for photo files; each new one is copied into
// "Unsorted", analysed and recorded as a new photo of the catalog. Source
// files are only read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

// Appends `path` to `list` when it has one of the fourteen photo extensions,
// does not lie inside the event folder (when both resolve) and its own name
// does not begin with a dot. Never fails.
// Every regular file below `folder`: links not followed, ".orbeline" entries
// left out with everything inside them, unreadable entries left out. The
// order is not defined (callers sort).
void list_folder_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

void collect_photo_files(const std::filesystem::path& path, const std::filesystem::path& event_root,
                         std::vector<std::filesystem::path>& list);

// Nothing is at `path`, links followed: a card reader pulled out, a path
// typed wrong, a link to nothing.
bool names_nothing(const std::filesystem::path& path);

// The file name a photo keeps: the path's final component when it is valid
// UTF-8, else "photo." with the extension lower-cased ("photo.jpg" when the
// path has none), so a RAW copy stays a RAW.
std::string import_file_name(const std::filesystem::path& path);

// The whole import under one hold of the library lock. The given paths
// with nothing at them are named in the summary's `missing`, besides the
// counts (a photo file's name among them is collected, and counts skipped as
// a file that cannot be copied). A file at a known
// source is skipped only while it is still that photo (source_facts.hpp);
// a known source that grew, the photo's copies holding the start of its
// bytes, completes that photo instead (filing.hpp's `complete_photo`, with
// its capture time and quality measures taken again, and the looks its
// forgotten report taught taken out of the looks file, written before the
// catalog and put back when the catalog write fails; a looks file that
// cannot be read leaves the photo for a later import): it counts as
// skipped, and in `completed`, and when it is filed by hand, its id is in
// `completed_by_hand` (its whole picture is to teach its numbers again). A completion that cannot replace a copy
// (its folder takes no new file for this process, a read-only disk, an
// immutable copy) leaves the photo as it was, for a later import: it counts
// as skipped, not in `completed`, and `not_completed` names the copy and
// why ("Could not replace {copy} ({})"). Any other file at a known source is
// imported as a new photo. `from_watch` leaves out the retired sources that
// still hold their dropped photo; a manual import takes them back. A filing
// journal that cannot be kept ends the import with its text
// (`FilingTransaction::stopped`), keeping no copy; any other file that
// cannot be copied is counted skipped. An event folder that is gone, before
// or while the copies are made (its drive unplugged), ends the import with
// `missing_event_folder_text` followed by `kNothingImportedText`: nothing
// can be recorded then. Copies and the order of the photos appended follow
// the sorted paths; the analyses run on `threads` worker threads (0: one
// per core) while the copies go on. A copy that a filing killed before left
// where it lies, and that cannot be deleted, is listed there and named in
// `not_removed` ("Could not remove {path} ({})").
// What an import whose event folder went away adds to the missing-folder text.
inline constexpr const char* kNothingImportedText = "No photo was imported.";

std::expected<ImportSummary, std::string> import_files(const std::filesystem::path& data_root,
                                                      std::string_view event_id,
                                                      const std::vector<std::string>& paths, bool from_watch,
                                                      unsigned threads = 0);

}  // namespace corvanta
