#pragma once
// Events: creating, listing and opening events, the privacy note, and the
// summary the front end shows for each event. Each `_core` operation takes
// the library lock itself for its whole run.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/store.hpp"

namespace corvanta {

// Makes a new event: the folder <parent>/<folder name> (" 2", " 3", ...
// appended while the name is taken), its "Unsorted" and ".orbeline" folders,
// the default catalog, "event.json", and the record at the end of the index.
// "Name the event." / "Choose a folder for the event." / a file error text.
std::expected<EventSummary, std::string> create_event_core(const std::filesystem::path& data_root,
                                                           std::string_view name,
                                                           std::string_view parent);

// Every event of the index, newest `createdAt` first.
std::expected<std::vector<EventSummary>, std::string> list_events_core(
    const std::filesystem::path& data_root);

std::expected<EventSummary, std::string> get_event_core(const std::filesystem::path& data_root,
                                                        std::string_view event_id);

// Sets `privacyAccepted`: rewrites "event.json", then the index.
std::expected<void, std::string> accept_privacy_core(const std::filesystem::path& data_root,
                                                     std::string_view event_id);

// The summary of one event; a catalog that cannot be read counts as empty,
// and `folder_missing` tells when that is because the event's folder is gone.
EventSummary summarize_event(const LibraryGuard& guard, const EventRecord& record);

// The event folder name for a trimmed event name: the nine characters
// < > : " / \ | ? * and every character below U+0020 become "-", white
// space is trimmed, then the dots at both ends are removed; "Event" when
// nothing is left.
std::string event_folder_name(std::string_view trimmed_name);

}  // namespace corvanta
