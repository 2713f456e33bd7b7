/*
 * Reads and writes event records and summaries through the JSON record framework: stored files
 * ("events.json", "event.json") use the pretty writer at level 0, and replies use the compact
 * writer.
 */
#include "records/event.hpp"

namespace corvanta {

std::expected<std::vector<EventRecord>, std::string> parse_event_list(std::string_view bytes) {
    return parse_json<std::vector<EventRecord>>(bytes);
}

bool deserialize_event_record(JsonReader& reader, EventRecord& out) { return json_read(reader, out); }

void serialize_event_record(JsonWriter& writer, const EventRecord& record) {
    // Texts and a flag only: the writer cannot refuse this record.
    json_write(writer, record);
}

std::string event_list_to_pretty_json(const std::vector<EventRecord>& events) {
    JsonWriter writer(JsonWriter::Style::pretty);
    // The result is not checked because an event record holds only texts and a flag, so the pretty
    // writer has nothing to refuse.
    json_write(writer, events);
    return writer.take();
}

std::string event_record_to_pretty_json(const EventRecord& record) {
    JsonWriter writer(JsonWriter::Style::pretty);
    serialize_event_record(writer, record);
    return writer.take();
}

std::string serialize_event_summary(const EventSummary& summary) { return to_compact_json(summary); }

std::string serialize_event_summaries(const std::vector<EventSummary>& summaries) {
    return to_compact_json(summaries);
}

// This gives exactly the same text as serialize_event_summary.
std::string event_summary_to_json(const EventSummary& summary) { return to_compact_json(summary); }

}  // namespace corvanta
