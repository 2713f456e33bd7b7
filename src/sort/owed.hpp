#pragma once
// The events owed a sort, kept in a small file of the data root
// ("sorts-owed.json", a list of event ids) so that the mark outlives the
// program and the page. An import that brings photos in or completes one
// marks its event: the sort that takes those photos may not run at once (a
// sort of the event or of another one runs, the window closes first). A
// sort stopped because the event's drive went marks it too. The page asks
// for the sorts owed by itself (`start_owed_sort`), which never starts a
// sort nobody owed.
//
// A mark lasts until a sort has read every photo it was owed. The sort that
// holds the event (`SortHold`) takes the mark in the same hold of the
// library lock that reads its queue (`take_sort_owed`), and clears it only
// once it has gone through that whole queue (`settle_sort_owed`); a sort
// cut short by a close, a kill or a failure clears nothing (after a failure
// the page's own sort waits for the user, see `owed_sort_stopped`). Photos
// brought in while it runs are not in its queue: their mark, made after the
// queue was taken, lists the event a second time, and the end of the
// running sort takes away only the one it read for. An event is listed at
// most twice.
//
// The record is read and changed under the data root's library lock, so
// that programs sharing the data root never lose each other's marks, and
// written through a temporary file whose name no other program uses. A
// record that cannot be read, or a change that cannot be written, is told
// once (`untold_owed_record_problem`) with the record's path; until the
// program ends it keeps in memory what the file should have held, so its
// own automatic sorts go on as they would with the record.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/store.hpp"
#include "platform/files.hpp"
#include "records/records.hpp"

namespace corvanta {

std::filesystem::path sorts_owed_path(const std::filesystem::path& data_root);

// Adds the event's mark (see above: a second one when it is marked already,
// never a third), or removes every mark of the event. Nothing is written
// when nothing changes, and the file is removed when no mark is left. Fails
// with the problem's text when the record could not hold the change: the
// program then keeps it in memory.
std::expected<void, std::string> mark_sort_owed(const std::filesystem::path& data_root, std::string_view event_id);
std::expected<void, std::string> clear_sort_owed(const std::filesystem::path& data_root, std::string_view event_id);

// An import's result, passed on unchanged; when the import brought photos
// in or completed one, the event is marked first (a mark that cannot be
// written is not the import's failure: it is told by `start_owed_sort`).
std::expected<ImportSummary, std::string> owing_sort(const std::filesystem::path& data_root, std::string_view event_id,
                                                     std::expected<ImportSummary, std::string> imported);

// Whether the event is marked. A record that cannot be parsed marks nothing
// (the next change replaces it); one that cannot be read counts only the
// marks this program keeps in memory.
bool is_sort_owed(const std::filesystem::path& data_root, std::string_view event_id);

// For the sort that holds the event, under the lock that reads its queue:
// whether the event is owed a sort. Its two marks, if it has two, become
// one: the photos of both are in this queue.
bool take_sort_owed(const LibraryGuard& guard, const std::filesystem::path& data_root, std::string_view event_id);
// After the sort that took the mark has gone through its whole queue: one
// mark of the event goes, so one made while it ran stays.
void settle_sort_owed(const std::filesystem::path& data_root, std::string_view event_id);

// After a sort of the event stopped part-way on a failure of its own (not
// because its drive went): the marks stay, but the page's own sort of the
// event waits for the user's start, since started by itself it would only
// fail again, and again. Photos brought in while it ran (a second mark) are
// tried once more by themselves first, and so are photos brought in later
// (a new mark ends the wait), as is the user's start (which takes the mark).
void owed_sort_stopped(const std::filesystem::path& data_root, std::string_view event_id);
bool sort_owed_waits_for_user(const std::filesystem::path& data_root, std::string_view event_id);

// The text of a problem with the record not told yet, once: "The list of
// sorts owed, {path}, cannot be kept ({reason}). ...".
std::optional<std::string> untold_owed_record_problem();

// Which program sorts an event, among the programs sharing a data root: an
// exclusive flock on "sorts-held/{event id}.lock" in the data root, taken
// without waiting when a sort of the event is claimed and kept until that
// sort's thread ends, running or paused (the system lets it go when the
// program ends). The file is opened close-on-exec, so the engine a sort
// starts never holds it.
class SortHold {
 public:
  SortHold() = default;
  // Takes the event's hold when no other program has it.
  static SortHold take(const std::filesystem::path& data_root, std::string_view event_id);

  // Another program holds the event's sort: this one must not start it by
  // itself.
  bool elsewhere() const { return elsewhere_; }
  // This program may take and settle the event's marks: it holds the
  // event, or its hold cannot be had for another reason than another
  // program's (the lock file cannot be made): marks then go on as without
  // holds rather than stay forever.
  bool owns_marks() const { return !elsewhere_; }
  void release() { file_ = FileHandle(); }

 private:
  FileHandle file_;
  bool elsewhere_ = false;
};

}  // namespace corvanta
