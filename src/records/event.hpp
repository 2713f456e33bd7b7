#pragma once
// The event record (one element of "events.json", and "event.json") and the
// event summary replied by list_events, create_event and get_event.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"

namespace corvanta {

// One event of the library. `created_at` is UTC RFC 3339 text with "+00:00"
// and a fraction of 0, 3, 6 or 9 digits, as `now_rfc3339()` (platform/time.hpp)
// writes it; events are ordered by comparing these texts byte by byte.
struct EventRecord {
    std::string id;          // UUID v4, lower case
    std::string name;        // as typed, trimmed
    std::string root;        // full path of the event folder
    std::string created_at;
    bool privacy_accepted = false;
};

// What the command surface answers about an event: the record's five fields
// and counts and lists from its catalog. Written only, never read back.
struct EventSummary {
    std::string id;
    std::string name;
    std::string root;
    std::string created_at;
    bool privacy_accepted = false;
    std::uint32_t photo_count = 0;
    std::uint32_t unsorted_count = 0;
    std::uint32_t auto_count = 0;
    std::uint32_t manual_count = 0;
    std::uint32_t folder_count = 0;
    std::uint32_t roster_filed = 0;
    std::string last_imported_at;  // "" when the event has no photos
    std::vector<std::string> roster;
    std::vector<std::string> recent;
    std::string watch_path;  // "" when none
    // The event's folder cannot be found (its drive is not connected, say),
    // holds another event or none, or cannot be read: the counts and lists
    // above are then empty, not the event's.
    bool folder_missing = false;
};

template <>
struct JsonRecord<EventRecord> {
    static constexpr std::string_view name = "EventRecord";
    static constexpr std::array fields{
        json_field<&EventRecord::id>("id"),
        json_field<&EventRecord::name>("name"),
        json_field<&EventRecord::root>("root"),
        json_field<&EventRecord::created_at>("createdAt"),
        json_field<&EventRecord::privacy_accepted>("privacyAccepted"),
    };
};

template <>
struct JsonRecord<EventSummary> {
    static constexpr std::string_view name = "EventSummary";
    static constexpr std::array fields{
        json_field<&EventSummary::id>("id"),
        json_field<&EventSummary::name>("name"),
        json_field<&EventSummary::root>("root"),
        json_field<&EventSummary::created_at>("createdAt"),
        json_field<&EventSummary::privacy_accepted>("privacyAccepted"),
        json_field<&EventSummary::photo_count>("photoCount"),
        json_field<&EventSummary::unsorted_count>("unsortedCount"),
        json_field<&EventSummary::auto_count>("autoCount"),
        json_field<&EventSummary::manual_count>("manualCount"),
        json_field<&EventSummary::folder_count>("folderCount"),
        json_field<&EventSummary::roster_filed>("rosterFiled"),
        json_field<&EventSummary::last_imported_at>("lastImportedAt"),
        json_field<&EventSummary::roster>("roster"),
        json_field<&EventSummary::recent>("recent"),
        json_field<&EventSummary::watch_path>("watchPath"),
        json_field<&EventSummary::folder_missing>("folderMissing"),
    };
};

// The whole bytes of "events.json" as the list of records, or the reader's
// error text with its line and column. Never a part of the list.
std::expected<std::vector<EventRecord>, std::string> parse_event_list(std::string_view bytes);

// One record at the reader's position (object or array form).
bool deserialize_event_record(JsonReader& reader, EventRecord& out);

// One record in the pretty form at the writer's level (an element of
// "events.json" at level 1, or the whole "event.json" at level 0).
void serialize_event_record(JsonWriter& writer, const EventRecord& record);

// The pretty text of "events.json" and of "event.json".
std::string event_list_to_pretty_json(const std::vector<EventRecord>& events);
std::string event_record_to_pretty_json(const EventRecord& record);

// Compact replies: one summary, and a list of them ("[]" when empty).
std::string serialize_event_summary(const EventSummary& summary);
std::string serialize_event_summaries(const std::vector<EventSummary>& summaries);
std::string event_summary_to_json(const EventSummary& summary);

}  // namespace corvanta
