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

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace corvanta {

std::filesystem::path sorts_owed_path(const std::filesystem::path& data_root);

// Adds or removes the event's mark (the file is written atomically, and
// removed when no mark is left). Nothing is written when nothing changes.
std::expected<void, std::string> mark_sort_owed(const std::filesystem::path& data_root, std::string_view event_id);
std::expected<void, std::string> clear_sort_owed(const std::filesystem::path& data_root, std::string_view event_id);

// An import's result, passed on unchanged; when the import brought photos
// in or completed one, the event is marked first (a mark that cannot be
// written is not the import's failure).
std::expected<ImportSummary, std::string> owing_sort(const std::filesystem::path& data_root, std::string_view event_id,
                                                     std::expected<ImportSummary, std::string> imported);

// Whether the event is marked. A record that cannot be parsed marks nothing.
std::expected<bool, std::string> is_sort_owed(const std::filesystem::path& data_root, std::string_view event_id);

}  // namespace corvanta
