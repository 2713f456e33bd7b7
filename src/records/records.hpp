// Every stored and reply record of Corvanta as a plain structure, with its
// JSON forms.
//
// Field names are the snake_case of the JSON keys; fields are declared in
// the order of the keys in every JSON form written. Default member values
// are the values a reader gives a defaulted key that is missing.
//
// Every record here has a JsonRecord<> table (bottom of this file), so the
// generic entry points of records/json.hpp serve all of them:
//
//     parse_json<Photo>(bytes)           whole text as one record (positions)
//     json_read(reader, photo)           one record at a reader's position
//     to_pretty_json(catalog)            stored-file text; refuses non-finite
//                                        floats under non-optional keys
//     to_compact_json(folder_summary)    reply text; never fails
//     to_compact_json(std::optional<CrashReport>{})  gives "null"
//     to_json_value(record)              document model, keys in byte order
//
// The named operations below are the ones the other modules call.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/event.hpp"  // EventRecord, EventSummary and their forms
#include "records/json.hpp"

namespace corvanta {

// One ranked competitor-number suggestion for a photo.
struct Suggestion {
    std::string number;
    float score = 0.0f;
};

// One saved number crop of a photo: crop file i of the photo is element i.
struct CropMeta {
    std::string number;
    float confidence = 0.0f;
};

// One person that the recognition engine found in a photo.
struct Subject {
    std::vector<float> embedding;
    std::optional<std::vector<float>> face_embedding;
    std::optional<std::string> number;  // as the engine read it, not normalised
    float number_confidence = 0.0f;
    float area = 0.0f;
    std::optional<std::string> number_crop;  // base64 JPEG; the key is left out when absent
};

// One imported photo of an event.
struct Photo {
    std::string id;
    std::string source_path;
    std::string file_name;
    std::map<std::string, std::string> copies;  // folder name -> copy file name
    std::string placement;                      // "unsorted", "auto", "manual" or "rejected"
    std::vector<Suggestion> suggestions;
    std::vector<Subject> subjects;
    std::string imported_at;
    std::string captured_at;  // "%Y:%m:%d %H:%M:%S" or empty
    std::string hold_reason;
    std::vector<CropMeta> crops;
    std::optional<float> sharpness;
    std::optional<float> mean_luma;
    std::optional<float> highlight_clip;
};

// The per-event catalog ("catalog.json"). Every key defaults when missing.
struct Catalog {
    std::vector<Photo> photos;
    std::vector<std::string> folders;
    std::vector<std::string> roster;
    std::vector<std::string> recent;
    std::string watch_path;
    std::vector<std::string> undo_ids;
    std::vector<std::string> retired_sources;
};

// One learned look.
struct Sample {
    std::vector<float> embedding;
    std::optional<std::vector<float>> face_embedding;
};

// The learned looks of an event ("gallery.json").
struct Gallery {
    std::map<std::string, std::vector<Sample>> numbers;
};

// The pending crash report ("crash-pending.json"); every key is required.
struct CrashReport {
    std::string app_version;
    std::string os;
    std::string arch;
    std::string message;
    std::string stack;
    std::vector<std::string> breadcrumbs;
    std::string machine_id;
    std::string note;
    std::string occurred_at;
};

// One shared recognition record ("telemetry-queue.json").
struct RecognitionEvent {
    std::string app_version;
    std::string occurred_at;
    std::optional<float> sharpness;
    std::optional<float> mean_luma;
    std::optional<float> highlight_clip;
    bool blurry = false;
    bool dark = false;
    bool blown = false;
    float blurry_max = 80.0f;
    float dark_max = 28.0f;
    float highlight_luma = 245.0f;
    float blown_min = 0.55f;
    std::uint32_t suggestion_count = 0;
    std::optional<float> top_score;
    std::optional<float> second_score;
    bool number_read = false;
    std::string read_category;
    std::string outcome;
    std::uint32_t burst_size = 1;
    bool near_duplicate = false;
    float dup_min = 0.97f;
};

// The recognition-sharing switch ("recognition.json").
struct Sharing {
    bool share = false;
};

// Reply of list_folders / create_folder.
struct FolderSummary {
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::string> cover_id;
};

// One photo as the review screens show it (reply of list_photos).
struct PhotoView {
    std::string id;
    std::string source_path;
    std::string file_name;
    std::vector<std::string> folders;
    std::string placement;
    std::vector<Suggestion> suggestions;
    std::string imported_at;
    std::string captured_at;
    std::string hold_reason;
    std::vector<CropMeta> crops;
    std::uint32_t burst_id = 0;
    std::uint32_t burst_index = 0;
    std::uint32_t burst_size = 0;
    bool near_duplicate = false;
    bool blurry = false;
    bool dark = false;
    bool blown = false;
};

// The state of the last sort of one event (reply of sort_progress). A
// default-constructed value is the empty record.
struct SortProgress {
    bool running = false;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::uint32_t filed = 0;
    std::uint32_t left_unsorted = 0;
    std::string message;
    std::optional<std::string> error;
    bool paused = false;
};

// Reply of file_photos, file_confident and file_split.
struct FileOutcome {
    std::uint32_t filed = 0;
    std::uint32_t rematched = 0;
    std::vector<std::string> similar;
    std::string message;
    // Copies that stay where they lie, listed there, though the command or a
    // filing killed before it was to delete them: each a sentence, "Could not
    // remove {path} ({why})", told once, by the command that met it. The key
    // is left out while there is none.
    std::vector<std::string> not_removed;
};

// Reply of import_photos and poll_watch. `missing`: the paths given to an
// import that name nothing (each once, as given, in the order given).
struct ImportSummary {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    std::uint32_t removed = 0;
    // Photos brought up to their whole file (counted in `skipped`, and by a
    // watch poll in `removed` too): what was read of them before is gone.
    std::uint32_t completed = 0;
    std::vector<std::string> missing;
    // The completions that could not be carried out, each a sentence naming
    // the copy that stays unfinished and why: never counted in `completed`.
    std::vector<std::string> not_completed;
    // As a `FileOutcome`'s (left out while there is none).
    std::vector<std::string> not_removed;
    // The ids of the completed photos that are filed by hand, whose looks
    // are to be learned again from their whole files. Not part of the reply.
    std::vector<std::string> completed_by_hand;
};

// Reply of delete_photos and undo_last: the count of photos, as a bare JSON
// number; with copies to tell that stay where they lie (as a `FileOutcome`'s
// `notRemoved`), {"count":n,"notRemoved":[...]}.
struct CountOutcome {
    std::uint32_t count = 0;
    std::vector<std::string> not_removed;
};

// Reply of set_roster: the stored start list, as a bare JSON array; with
// copies to tell that stay where they lie, {"roster":[...],"notRemoved":[...]}.
struct RosterOutcome {
    std::vector<std::string> roster;
    std::vector<std::string> not_removed;
};

// ============================================================== JSON tables
//
// Presence on read: required keys fail with "missing field"; defaulted keys
// keep the member initialiser (also when the array form ends early);
// optional keys read null as absent but still need their element in the
// array form.

template <>
struct JsonRecord<Suggestion> {
    static constexpr std::string_view name = "Suggestion";
    static constexpr std::array fields{
        json_field<&Suggestion::number>("number"),
        json_field<&Suggestion::score>("score"),
    };
};

template <>
struct JsonRecord<CropMeta> {
    static constexpr std::string_view name = "CropMeta";
    static constexpr std::array fields{
        json_field<&CropMeta::number>("number"),
        json_field<&CropMeta::confidence>("confidence"),
    };
};

template <>
struct JsonRecord<Subject> {
    static constexpr std::string_view name = "Subject";
    static constexpr std::array fields{
        json_field<&Subject::embedding>("embedding"),
        json_field<&Subject::face_embedding>("faceEmbedding", JsonPresence::defaulted),
        json_field<&Subject::number>("number", JsonPresence::defaulted),
        json_field<&Subject::number_confidence>("numberConfidence", JsonPresence::defaulted),
        json_field<&Subject::area>("area", JsonPresence::defaulted),
        json_field<&Subject::number_crop>("numberCrop", JsonPresence::defaulted, JsonAbsent::omit_key),
    };
};

template <>
struct JsonRecord<Photo> {
    static constexpr std::string_view name = "Photo";
    static constexpr std::array fields{
        json_field<&Photo::id>("id"),
        json_field<&Photo::source_path>("sourcePath"),
        json_field<&Photo::file_name>("fileName"),
        json_field<&Photo::copies>("copies"),
        json_field<&Photo::placement>("placement"),
        json_field<&Photo::suggestions>("suggestions"),
        json_field<&Photo::subjects>("subjects"),
        json_field<&Photo::imported_at>("importedAt"),
        json_field<&Photo::captured_at>("capturedAt", JsonPresence::defaulted),
        json_field<&Photo::hold_reason>("holdReason", JsonPresence::defaulted),
        json_field<&Photo::crops>("crops", JsonPresence::defaulted),
        json_field<&Photo::sharpness>("sharpness", JsonPresence::defaulted),
        json_field<&Photo::mean_luma>("meanLuma", JsonPresence::defaulted),
        json_field<&Photo::highlight_clip>("highlightClip", JsonPresence::defaulted),
    };
};

template <>
struct JsonRecord<Catalog> {
    static constexpr std::string_view name = "Catalog";
    static constexpr std::array fields{
        json_field<&Catalog::photos>("photos", JsonPresence::defaulted),
        json_field<&Catalog::folders>("folders", JsonPresence::defaulted),
        json_field<&Catalog::roster>("roster", JsonPresence::defaulted),
        json_field<&Catalog::recent>("recent", JsonPresence::defaulted),
        json_field<&Catalog::watch_path>("watchPath", JsonPresence::defaulted),
        json_field<&Catalog::undo_ids>("undoIds", JsonPresence::defaulted),
        json_field<&Catalog::retired_sources>("retiredSources", JsonPresence::defaulted),
    };
};

template <>
struct JsonRecord<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr std::array fields{
        json_field<&Sample::embedding>("embedding"),
        json_field<&Sample::face_embedding>("faceEmbedding", JsonPresence::defaulted),
    };
};

template <>
struct JsonRecord<Gallery> {
    static constexpr std::string_view name = "Gallery";
    static constexpr std::array fields{
        json_field<&Gallery::numbers>("numbers", JsonPresence::defaulted),
    };
};

template <>
struct JsonRecord<CrashReport> {
    static constexpr std::string_view name = "CrashReport";
    static constexpr std::array fields{
        json_field<&CrashReport::app_version>("appVersion"),
        json_field<&CrashReport::os>("os"),
        json_field<&CrashReport::arch>("arch"),
        json_field<&CrashReport::message>("message"),
        json_field<&CrashReport::stack>("stack"),
        json_field<&CrashReport::breadcrumbs>("breadcrumbs"),
        json_field<&CrashReport::machine_id>("machineId"),
        json_field<&CrashReport::note>("note"),
        json_field<&CrashReport::occurred_at>("occurredAt"),
    };
};

template <>
struct JsonRecord<RecognitionEvent> {
    static constexpr std::string_view name = "RecognitionEvent";
    static constexpr std::array fields{
        json_field<&RecognitionEvent::app_version>("appVersion"),
        json_field<&RecognitionEvent::occurred_at>("occurredAt"),
        json_field<&RecognitionEvent::sharpness>("sharpness", JsonPresence::optional),
        json_field<&RecognitionEvent::mean_luma>("meanLuma", JsonPresence::optional),
        json_field<&RecognitionEvent::highlight_clip>("highlightClip", JsonPresence::optional),
        json_field<&RecognitionEvent::blurry>("blurry"),
        json_field<&RecognitionEvent::dark>("dark"),
        json_field<&RecognitionEvent::blown>("blown"),
        json_field<&RecognitionEvent::blurry_max>("blurryMax"),
        json_field<&RecognitionEvent::dark_max>("darkMax"),
        json_field<&RecognitionEvent::highlight_luma>("highlightLuma"),
        json_field<&RecognitionEvent::blown_min>("blownMin"),
        json_field<&RecognitionEvent::suggestion_count>("suggestionCount"),
        json_field<&RecognitionEvent::top_score>("topScore", JsonPresence::optional),
        json_field<&RecognitionEvent::second_score>("secondScore", JsonPresence::optional),
        json_field<&RecognitionEvent::number_read>("numberRead"),
        json_field<&RecognitionEvent::read_category>("readCategory"),
        json_field<&RecognitionEvent::outcome>("outcome"),
        json_field<&RecognitionEvent::burst_size>("burstSize"),
        json_field<&RecognitionEvent::near_duplicate>("nearDuplicate"),
        json_field<&RecognitionEvent::dup_min>("dupMin"),
    };
};

template <>
struct JsonRecord<Sharing> {
    static constexpr std::string_view name = "Sharing";
    static constexpr std::array fields{
        json_field<&Sharing::share>("share"),
    };
};

// Reply records: written only, never read back.

template <>
struct JsonRecord<FolderSummary> {
    static constexpr std::string_view name = "FolderSummary";
    static constexpr std::array fields{
        json_field<&FolderSummary::name>("name"),
        json_field<&FolderSummary::count>("count"),
        json_field<&FolderSummary::cover_id>("coverId", JsonPresence::optional),
    };
};

template <>
struct JsonRecord<PhotoView> {
    static constexpr std::string_view name = "PhotoView";
    static constexpr std::array fields{
        json_field<&PhotoView::id>("id"),
        json_field<&PhotoView::source_path>("sourcePath"),
        json_field<&PhotoView::file_name>("fileName"),
        json_field<&PhotoView::folders>("folders"),
        json_field<&PhotoView::placement>("placement"),
        json_field<&PhotoView::suggestions>("suggestions"),
        json_field<&PhotoView::imported_at>("importedAt"),
        json_field<&PhotoView::captured_at>("capturedAt"),
        json_field<&PhotoView::hold_reason>("holdReason"),
        json_field<&PhotoView::crops>("crops"),
        json_field<&PhotoView::burst_id>("burstId"),
        json_field<&PhotoView::burst_index>("burstIndex"),
        json_field<&PhotoView::burst_size>("burstSize"),
        json_field<&PhotoView::near_duplicate>("nearDuplicate"),
        json_field<&PhotoView::blurry>("blurry"),
        json_field<&PhotoView::dark>("dark"),
        json_field<&PhotoView::blown>("blown"),
    };
};

template <>
struct JsonRecord<SortProgress> {
    static constexpr std::string_view name = "SortProgress";
    static constexpr std::array fields{
        json_field<&SortProgress::running>("running"),
        json_field<&SortProgress::total>("total"),
        json_field<&SortProgress::done>("done"),
        json_field<&SortProgress::filed>("filed"),
        json_field<&SortProgress::left_unsorted>("leftUnsorted"),
        json_field<&SortProgress::message>("message"),
        json_field<&SortProgress::error>("error", JsonPresence::optional),
        json_field<&SortProgress::paused>("paused"),
    };
};

template <>
struct JsonRecord<FileOutcome> {
    static constexpr std::string_view name = "FileOutcome";
    static constexpr std::array fields{
        json_field<&FileOutcome::filed>("filed"),
        json_field<&FileOutcome::rematched>("rematched"),
        json_field<&FileOutcome::similar>("similar"),
        json_field<&FileOutcome::message>("message"),
        json_field<&FileOutcome::not_removed>("notRemoved", JsonPresence::defaulted, JsonAbsent::omit_key),
    };
};

template <>
struct JsonRecord<ImportSummary> {
    static constexpr std::string_view name = "ImportSummary";
    static constexpr std::array fields{
        json_field<&ImportSummary::imported>("imported"),
        json_field<&ImportSummary::skipped>("skipped"),
        json_field<&ImportSummary::removed>("removed"),
        json_field<&ImportSummary::completed>("completed"),
        json_field<&ImportSummary::missing>("missing"),
        json_field<&ImportSummary::not_completed>("notCompleted"),
        json_field<&ImportSummary::not_removed>("notRemoved", JsonPresence::defaulted, JsonAbsent::omit_key),
    };
};

template <>
struct JsonRecord<CountOutcome> {
    static constexpr std::string_view name = "CountOutcome";
    static constexpr std::array fields{
        json_field<&CountOutcome::count>("count"),
        json_field<&CountOutcome::not_removed>("notRemoved"),
    };
};

template <>
struct JsonRecord<RosterOutcome> {
    static constexpr std::string_view name = "RosterOutcome";
    static constexpr std::array fields{
        json_field<&RosterOutcome::roster>("roster"),
        json_field<&RosterOutcome::not_removed>("notRemoved"),
    };
};

// ============================================================== operations

// Whole-file parses: the bytes of one stored file, white space only after
// the value; the error is the reader's message with its line and column.
std::expected<Catalog, std::string> parse_catalog(std::string_view bytes);          // "catalog.json"
std::expected<Gallery, std::string> parse_gallery(std::string_view bytes);          // "gallery.json"
std::expected<CrashReport, std::string> parse_crash_report(std::string_view bytes);  // "crash-pending.json"
std::expected<std::vector<RecognitionEvent>, std::string> parse_recognition_event_list(
    std::string_view bytes);                                                         // "telemetry-queue.json"
std::expected<Sharing, std::string> parse_sharing(std::string_view bytes);          // "recognition.json"

// Record readers at a reader's position (object or array form). On false
// the reader holds the error; `out` must be freshly constructed.
bool deserialize_catalog(JsonReader& reader, Catalog& out);
bool deserialize_photo(JsonReader& reader, Photo& out);
bool deserialize_suggestion(JsonReader& reader, Suggestion& out);
bool deserialize_crop_meta(JsonReader& reader, CropMeta& out);
bool deserialize_subject(JsonReader& reader, Subject& out);
bool deserialize_gallery(JsonReader& reader, Gallery& out);
bool deserialize_sample(JsonReader& reader, Sample& out);
bool deserialize_crash_report(JsonReader& reader, CrashReport& out);
bool deserialize_recognition_event(JsonReader& reader, RecognitionEvent& out);
bool deserialize_sharing(JsonReader& reader, Sharing& out);

// The engine reply's `subjects` value (an array) as subjects, in array
// order; the first failing element's message (no position) fails the whole
// conversion. Members are examined in byte order of their keys. A number
// that is not a finite f32 (1e39 overflows) is refused, so that no stored
// file can ever hold it.
std::expected<std::vector<Subject>, std::string> subjects_from_value(const JsonValue& value);
std::expected<Subject, std::string> subject_from_value(const JsonValue& value);

// An independent deep copy of a photo.
Photo clone_photo(const Photo& photo);

// Upload values: JSON objects with members in byte order of their keys,
// floats widened to 64-bit (null when absent or not finite). Written with
// to_compact_json they are the upload bodies.
JsonValue crash_report_to_value(const CrashReport& report);
JsonValue recognition_event_to_value(const RecognitionEvent& event);

// Compact reply texts (the same as to_compact_json of the value).
std::string serialize_folder_summary(const FolderSummary& folder);
std::string serialize_folder_summaries(const std::vector<FolderSummary>& folders);
std::string serialize_photo_views(const std::vector<PhotoView>& views);
std::string serialize_crash_report(const CrashReport& report);
std::string file_outcome_to_json(const FileOutcome& outcome);
std::string import_summary_to_json(const ImportSummary& summary);
std::string count_outcome_to_json(const CountOutcome& outcome);
std::string roster_outcome_to_json(const RosterOutcome& outcome);
std::string sort_progress_to_json(const SortProgress& progress);

}  // namespace corvanta
