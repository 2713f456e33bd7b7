/*
 * Gives each record type its own named entry points over the generic JSON parse, read and write
 * templates, and turns a loose JsonValue into Subject records. A Subject is filled from an object
 * by matching member keys to the record's field table, or from an array by position. In both forms
 * each converted number is then checked, so a value that converts as f32 to an infinity is
 * refused. The reply writers produce compact JSON, and two of them fall back to a bare value when
 * no item was left unremoved.
 */
#include "records/records.hpp"

#include <cmath>
#include <cstddef>

namespace corvanta {

// ----------------------------------------------------------------- file parses

std::expected<Catalog, std::string> parse_catalog(std::string_view bytes) { return parse_json<Catalog>(bytes); }

std::expected<Gallery, std::string> parse_gallery(std::string_view bytes) { return parse_json<Gallery>(bytes); }

std::expected<CrashReport, std::string> parse_crash_report(std::string_view bytes) {
    return parse_json<CrashReport>(bytes);
}

std::expected<std::vector<RecognitionEvent>, std::string> parse_recognition_event_list(std::string_view bytes) {
    return parse_json<std::vector<RecognitionEvent>>(bytes);
}

std::expected<Sharing, std::string> parse_sharing(std::string_view bytes) { return parse_json<Sharing>(bytes); }

// ----------------------------------------------------------------- record readers

bool deserialize_catalog(JsonReader& reader, Catalog& out) { return json_read(reader, out); }
bool deserialize_photo(JsonReader& reader, Photo& out) { return json_read(reader, out); }
bool deserialize_suggestion(JsonReader& reader, Suggestion& out) { return json_read(reader, out); }
bool deserialize_crop_meta(JsonReader& reader, CropMeta& out) { return json_read(reader, out); }
bool deserialize_subject(JsonReader& reader, Subject& out) { return json_read(reader, out); }
bool deserialize_gallery(JsonReader& reader, Gallery& out) { return json_read(reader, out); }
bool deserialize_sample(JsonReader& reader, Sample& out) { return json_read(reader, out); }
bool deserialize_crash_report(JsonReader& reader, CrashReport& out) { return json_read(reader, out); }
bool deserialize_recognition_event(JsonReader& reader, RecognitionEvent& out) { return json_read(reader, out); }
bool deserialize_sharing(JsonReader& reader, Sharing& out) { return json_read(reader, out); }

// ----------------------------------------------------------------- engine subjects

namespace {

// A number that the f32 conversion turns into an infinity (the reader has
// already refused anything beyond the 64-bit range).
bool refuse_non_finite_number(const JsonValue& number, std::string& error) {
    // The number may be finite as a 64-bit value and still overflow f32: 1e39 is above the largest
    // float, so as_f32 gives an infinity and the member is refused with this text.
    if (std::isfinite(number.as_number().as_f32())) return true;
    error = "invalid value: " + describe_json_value(number) + ", expected a finite f32";
    return false;
}

// The numbers of a member that has already converted: the member itself or
// the elements of its list.
bool refuse_non_finite(const JsonValue& member, std::string& error) {
    // Only the member itself and the direct elements of an array are checked; numbers nested
    // deeper inside arrays or objects are not looked at here.
    if (member.is_number()) return refuse_non_finite_number(member, error);
    if (member.is_array()) {
        for (const JsonValue& element : member.as_array()) {
            // Elements that are not numbers are skipped, and the first infinite one stops the loop
            // with `error` already set.
            if (element.is_number() && !refuse_non_finite_number(element, error)) return false;
        }
    }
    return true;
}

}  // namespace

std::expected<Subject, std::string> subject_from_value(const JsonValue& value) {
    constexpr auto& fields = JsonRecord<Subject>::fields;
    constexpr std::size_t count = std::size(JsonRecord<Subject>::fields);
    Subject out;
    std::string error;
    // Because of the short-circuit `&&`, the finite check runs only after the field's own
    // conversion has succeeded, so `error` holds whichever of the two failed first.
    const auto convert = [&](std::size_t index, const JsonValue& member) {
        return fields[index].from_value(member, out, error) && refuse_non_finite(member, error);
    };

    if (value.is_object()) {
        std::array<bool, count> seen{};
        // The object presents its members in byte order of their keys.
        for (const auto& [key, member] : value.as_object()) {
            // A linear search over the field table by key; keys that match no field are ignored,
            // so an object may carry extra members.
            std::size_t index = 0;
            while (index < count && fields[index].key != key) ++index;
            if (index == count) continue;
            // The first member that fails to convert ends the parse; the partly filled `out` is
            // discarded.
            if (!convert(index, member)) return std::unexpected(std::move(error));
            seen[index] = true;
        }
        // Missing required fields are reported only after all present members have converted, and
        // in field-table order, so the first missing required field is named.
        for (std::size_t i = 0; i < count; ++i) {
            if (!seen[i] && fields[i].presence == JsonPresence::required) {
                return std::unexpected(json_detail::missing_field_text(fields[i].key));
            }
        }
        return out;
    }
    if (value.is_array()) {
        const JsonValue::Array& elements = value.as_array();
        // In the array form, element i fills field i. With 7 elements and 5 fields, n is 5, and
        // the extra elements are caught below.
        const std::size_t n = elements.size() < count ? elements.size() : count;
        for (std::size_t i = 0; i < n; ++i) {
            if (!convert(i, elements[i])) return std::unexpected(std::move(error));
        }
        // Fields past the supplied elements must all be defaulted. With 5 fields and 3 elements,
        // if field 3 or field 4 is not defaulted, the error reports length 3 against the record's
        // full length.
        for (std::size_t j = n; j < count; ++j) {
            if (fields[j].presence != JsonPresence::defaulted) {
                return std::unexpected(json_detail::invalid_length_text(
                    n, json_detail::record_length_text(JsonRecord<Subject>::name, count)));
            }
        }
        // Extra elements are checked last, so a conversion error in the first `count` elements is
        // reported before a length error.
        if (elements.size() > count) {
            return std::unexpected(json_detail::invalid_length_text(elements.size(), "fewer elements in array"));
        }
        return out;
    }
    // Null, boolean, number and string values cannot form a Subject.
    return std::unexpected(json_value_type_error(value, "struct ", JsonRecord<Subject>::name));
}

std::expected<std::vector<Subject>, std::string> subjects_from_value(const JsonValue& value) {
    if (!value.is_array()) return std::unexpected(json_value_type_error(value, "a sequence"));
    std::vector<Subject> subjects;
    // Each element is converted in order; the first failure returns only its error, and the
    // subjects built before it are dropped.
    subjects.reserve(value.as_array().size());
    for (const JsonValue& element : value.as_array()) {
        std::expected<Subject, std::string> subject = subject_from_value(element);
        if (!subject) return std::unexpected(std::move(subject.error()));
        subjects.push_back(std::move(*subject));
    }
    return subjects;
}

// ----------------------------------------------------------------- photos

Photo clone_photo(const Photo& photo) {
    // Every member is a value type (texts, map, lists, optionals), so the
    // copy shares nothing with the original.
    return Photo(photo);
}

// ----------------------------------------------------------------- upload values

JsonValue crash_report_to_value(const CrashReport& report) { return to_json_value(report); }

JsonValue recognition_event_to_value(const RecognitionEvent& event) { return to_json_value(event); }

// ----------------------------------------------------------------- replies

std::string serialize_folder_summary(const FolderSummary& folder) { return to_compact_json(folder); }

std::string serialize_folder_summaries(const std::vector<FolderSummary>& folders) {
    return to_compact_json(folders);
}

std::string serialize_photo_views(const std::vector<PhotoView>& views) { return to_compact_json(views); }

std::string serialize_crash_report(const CrashReport& report) { return to_compact_json(report); }

std::string file_outcome_to_json(const FileOutcome& outcome) { return to_compact_json(outcome); }

std::string import_summary_to_json(const ImportSummary& summary) { return to_compact_json(summary); }

std::string count_outcome_to_json(const CountOutcome& outcome) {
    // When nothing was left unremoved, the reply is just the count as a bare JSON number, such as
    // 3, and not an object.
    if (outcome.not_removed.empty()) return std::to_string(outcome.count);
    return to_compact_json(outcome);
}

std::string roster_outcome_to_json(const RosterOutcome& outcome) {
    // In the same way, an outcome with nothing left unremoved is written as the bare roster
    // instead of the full outcome object.
    if (outcome.not_removed.empty()) return to_compact_json(outcome.roster);
    return to_compact_json(outcome);
}

std::string sort_progress_to_json(const SortProgress& progress) { return to_compact_json(progress); }

}  // namespace corvanta
