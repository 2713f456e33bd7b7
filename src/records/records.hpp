// Every stored and reply record of Corvanta as a plain structure.
//
// Field names are the snake_case of the JSON keys; fields are declared in
// the order of the keys in every JSON form written. Default member values
// are the values a reader gives a defaulted key that is missing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
};

// Reply of import_photos and poll_watch.
struct ImportSummary {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    std::uint32_t removed = 0;
};

}  // namespace corvanta
