/*
 * Builds records of how recognition did on photos as they are filed, and keeps them in a bounded
 * queue file. Each record copies the photo's quality measures and top scores, sorts its hold
 * reason into a category, maps the outcome to a fixed set, and adds burst facts from a folder
 * listing. RecognitionRecorder keeps one FolderListing per folder, which moved must refresh after
 * copies change. queue_recognition_events then appends the records under the caller's
 * LibraryGuard.
 */
#include "library/sharing_queue.hpp"

#include "corvanta_version.hpp"
#include "library/views.hpp"
#include "platform/datadir.hpp"
#include "platform/files.hpp"
#include "platform/time.hpp"
#include "records/json.hpp"

namespace corvanta {

namespace {

std::string read_category(const Photo& photo) {
  const std::string& reason = photo.hold_reason;
  auto has = [&](std::string_view text) { return reason.find(text) != std::string::npos; };
  // The substring tests run in this order, so a reason that mentions both the start list and a
  // close call counts as off_roster. A photo with no recognised reason is "suggested" when it has
  // suggestions and "filed" otherwise.
  if (has("start list")) return "off_roster";
  if (has("Close call")) return "close_call";
  if (has("not clearly enough")) return "weak_read";
  if (has("No number") || has("Several people")) return "no_number";
  return photo.suggestions.empty() ? "filed" : "suggested";
}

std::string outcome_of(std::string_view outcome) {
  if (outcome == "accepted_top" || outcome == "filed_other" || outcome == "rejected") return std::string(outcome);
  // Any other outcome text, including an empty one, is recorded as left_unsorted.
  return "left_unsorted";
}

bool number_read(const Photo& photo) {
  // Suggestions or crops on their own count as a read, even when no subject carries a non-empty
  // number.
  if (!photo.suggestions.empty() || !photo.crops.empty()) return true;
  for (const Subject& subject : photo.subjects) {
    if (subject.number && !subject.number->empty()) return true;
  }
  return false;
}

// The folder whose listing gives the photo's burst facts.
std::string burst_folder(const Photo& photo) {
  if (photo.copies.contains("Unsorted")) return "Unsorted";
  // Without an Unsorted copy, the first folder other than Rejected in the copies map's iteration
  // order is used. A photo held only in Rejected falls back to Unsorted.
  for (const auto& [folder, stored] : photo.copies) {
    if (folder != "Rejected") return folder;
  }
  return "Unsorted";
}

}  // namespace

std::filesystem::path sharing_path(const std::filesystem::path& data_root) { return data_root / "recognition.json"; }

std::filesystem::path telemetry_queue_path(const std::filesystem::path& data_root) {
  return data_root / "telemetry-queue.json";
}

bool sharing_enabled(const std::filesystem::path& data_root) {
  // No data root: nothing may be read relative to the working folder.
  if (data_root.empty()) return false;
  auto text = read_file(sharing_path(data_root));
  if (!text) return false;
  auto sharing = parse_sharing(*text);
  return sharing && sharing->share;
}

namespace {

RecognitionEvent make_record(const Photo& photo, std::string_view outcome, BurstFacts facts) {
  RecognitionEvent event;
  event.app_version = kAppVersion;
  event.occurred_at = now_rfc3339();
  event.sharpness = photo.sharpness;
  event.mean_luma = photo.mean_luma;
  event.highlight_clip = photo.highlight_clip;
  event.blurry = is_blurry(photo.sharpness);
  event.dark = is_dark(photo.mean_luma);
  event.blown = is_blown(photo.highlight_clip);
  event.suggestion_count = static_cast<std::uint32_t>(photo.suggestions.size());
  // The top and second scores are set only when that many suggestions exist; otherwise they keep
  // their defaults.
  if (!photo.suggestions.empty()) event.top_score = photo.suggestions[0].score;
  if (photo.suggestions.size() > 1) event.second_score = photo.suggestions[1].score;
  event.number_read = number_read(photo);
  event.read_category = read_category(photo);
  event.outcome = outcome_of(outcome);
  event.burst_size = facts.burst_size;
  event.near_duplicate = facts.near_duplicate;
  return event;
}

}  // namespace

RecognitionEvent build_recognition_event(const std::vector<Photo>& photos, const Photo& photo,
                                         std::string_view outcome) {
  return make_record(photo, outcome, burst_facts(photos, burst_folder(photo), photo.id));
}

RecognitionRecorder::RecognitionRecorder(std::filesystem::path data_root, const std::vector<Photo>& photos)
    : data_root_(std::move(data_root)), photos_(&photos) {}

void RecognitionRecorder::record(const Photo& photo, std::string_view outcome) {
  if (!sharing_enabled(data_root_)) return;
  std::string folder = burst_folder(photo);
  FolderListing* listing = nullptr;
  for (auto& candidate : listings_) {
    // At most one listing matches, because a new listing is added only when none did.
    if (candidate.folder() == folder) listing = &candidate;
  }
  if (listing == nullptr) listing = &listings_.emplace_back(*photos_, folder);
  records_.push_back(make_record(photo, outcome, listing->facts(photo.id)));
}

void RecognitionRecorder::moved(const Photo& photo) {
  // Every cached listing is refreshed, not only the photo's folder, since the move may have taken
  // the photo out of one folder and into another.
  for (auto& listing : listings_) listing.refresh(photo);
}

std::vector<RecognitionEvent> read_telemetry_queue(const LibraryGuard&, const std::filesystem::path& data_root) {
  if (data_root.empty()) return {};
  auto text = read_file(telemetry_queue_path(data_root));
  if (!text) return {};
  auto records = parse_recognition_event_list(*text);
  if (!records) return {};
  return std::move(*records);
}

std::expected<void, std::string> write_telemetry_queue(const LibraryGuard&, const std::filesystem::path& data_root,
                                                       const std::vector<RecognitionEvent>& records) {
  if (data_root.empty()) return std::unexpected(data_root_error());
  (void)create_folders(data_root);
  if (records.empty()) {
    (void)remove_if_exists(telemetry_queue_path(data_root));
    return {};
  }
  auto text = to_pretty_json(records);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_atomic(telemetry_queue_path(data_root), *text);
}

void queue_recognition_events(const LibraryGuard& guard, const std::filesystem::path& data_root,
                              std::vector<RecognitionEvent> records) {
  if (records.empty() || !sharing_enabled(data_root)) return;
  std::vector<RecognitionEvent> queue = read_telemetry_queue(guard, data_root);
  for (auto& record : records) queue.push_back(std::move(record));
  // The oldest entries are dropped from the front. For example, with 1990 queued and 20 new, the
  // total of 2010 is 10 over the limit, so the first 10 go.
  if (queue.size() > kTelemetryQueueLimit) {
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kTelemetryQueueLimit));
  }
  (void)write_telemetry_queue(guard, data_root, queue);
}

}  // namespace corvanta
