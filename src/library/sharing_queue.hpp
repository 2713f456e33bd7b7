#pragma once
// Recognition sharing as the filing operations see it: the switch, one
// record per reviewed photo, and the queue file that the upload sends.
//
// "recognition.json" in the data root holds the switch; "telemetry-queue.json"
// the queued records, oldest first, at most 2000. The queue is read and
// written only under the library lock.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/store.hpp"
#include "library/views.hpp"
#include "records/records.hpp"

namespace corvanta {

inline constexpr std::size_t kTelemetryQueueLimit = 2000;

std::filesystem::path sharing_path(const std::filesystem::path& data_root);
std::filesystem::path telemetry_queue_path(const std::filesystem::path& data_root);

// True only when "recognition.json" reads and parses with `share` true.
bool sharing_enabled(const std::filesystem::path& data_root);

// One record of a photo as it stood before the filing step. `photos` is the
// event's photo list as the caller holds it (for the burst facts).
RecognitionEvent build_recognition_event(const std::vector<Photo>& photos, const Photo& photo,
                                         std::string_view outcome);

// Builds the records of one filing operation: reads the switch before each
// photo, as the photo stood before its move, with the burst facts of the
// catalog as it is at that moment. Listings are kept up to date as photos
// move instead of being rebuilt for every photo.
class RecognitionRecorder {
 public:
  RecognitionRecorder(std::filesystem::path data_root, const std::vector<Photo>& photos);
  void record(const Photo& photo, std::string_view outcome);
  // The photo's copies changed.
  void moved(const Photo& photo);
  std::vector<RecognitionEvent> take() { return std::move(records_); }

 private:
  std::filesystem::path data_root_;
  const std::vector<Photo>* photos_;
  std::vector<FolderListing> listings_;
  std::vector<RecognitionEvent> records_;
};

// The queue; empty when the file is missing, unreadable or invalid.
std::vector<RecognitionEvent> read_telemetry_queue(const LibraryGuard& guard,
                                                   const std::filesystem::path& data_root);
// Replaces the queue (atomically); an empty list deletes the file.
std::expected<void, std::string> write_telemetry_queue(const LibraryGuard& guard,
                                                       const std::filesystem::path& data_root,
                                                       const std::vector<RecognitionEvent>& records);

// Appends the records when sharing is on, keeping the newest 2000. Called
// after the catalog write succeeded; failures are dropped.
void queue_recognition_events(const LibraryGuard& guard, const std::filesystem::path& data_root,
                              std::vector<RecognitionEvent> records);

}  // namespace corvanta
