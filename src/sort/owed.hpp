#pragma once
// The events owed a sort, kept in a small file of the data root
// ("sorts-owed.json", a list of event ids) so that the mark outlives the
// program and the page. An import that brings photos in or completes one
// marks its event: the sort that takes those photos may not run at once (a
// sort of the event or of another one runs, the window closes first). A
// sort stopped because the event's drive went marks it too. A sort of the
// event that starts clears the mark, since its queue takes every photo
// waiting in "Unsorted". The page asks for the sorts owed by itself
// (`start_owed_sort`), which never starts a sort nobody owed.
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

#include "records/records.hpp"

namespace corvanta {

std::filesystem::path sorts_owed_path(const std::filesystem::path& data_root);

// Adds or removes the event's mark. Nothing is written when nothing
// changes, and the file is removed when no mark is left. Fails with the
// problem's text when the record could not hold the change: the program
// then keeps it in memory.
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

// The text of a problem with the record not told yet, once: "The list of
// sorts owed, {path}, cannot be kept ({reason}). ...".
std::optional<std::string> untold_owed_record_problem();

}  // namespace corvanta
