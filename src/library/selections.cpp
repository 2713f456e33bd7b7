/*
 * Pure tests over a photo's placement, copies, subjects and suggestions, and collectors that apply
 * them over a catalog or a subject list in order. The resuggest test builds on the sort-candidate
 * test.
 */
#include "library/selections.hpp"

#include <algorithm>

#include "library/numbers.hpp"

namespace corvanta {

namespace {
constexpr float kClearReadConfidence = 0.68f;
}

Sample subject_sample(const Subject& subject) {
  return Sample{subject.embedding, subject.face_embedding};
}

bool is_sort_candidate(const Photo& photo) {
  return photo.placement != "rejected" && photo.placement != "manual" &&
         photo.copies.contains("Unsorted");
}

bool is_resuggest_candidate(const Photo& photo) {
  return is_sort_candidate(photo) && !photo.subjects.empty();
}

bool reads_number_confidently(const Subject& subject, std::string_view number) {
  if (!subject.number) return false;
  auto normal = normalize_number(*subject.number);
  // Only the subject's number is normalised here, so a read of "007" matches "7"; the number
  // passed in is compared exactly as given.
  return normal && *normal == number && subject.number_confidence >= kClearReadConfidence;
}

bool top_suggestion_matches(std::string_view number, const Photo& photo) {
  return photo.copies.contains("Unsorted") && photo.placement != "manual" &&
         !photo.suggestions.empty() && photo.suggestions.front().number == number;
}

std::vector<const Photo*> collect_sort_candidates(const std::vector<Photo>& photos) {
  std::vector<const Photo*> result;
  for (const Photo& photo : photos) {
    // The pointers refer into photos and stay valid only while that vector is neither resized nor
    // destroyed.
    if (is_sort_candidate(photo)) result.push_back(&photo);
  }
  return result;
}

std::vector<std::size_t> collect_resuggest_candidates(const std::vector<Photo>& photos) {
  std::vector<std::size_t> result;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (is_resuggest_candidate(photos[i])) result.push_back(i);
  }
  return result;
}

std::vector<Sample> collect_number_samples(const std::vector<Subject>& subjects,
                                           std::string_view number) {
  std::vector<Sample> result;
  for (const Subject& subject : subjects) {
    if (reads_number_confidently(subject, number)) result.push_back(subject_sample(subject));
  }
  return result;
}

std::vector<std::string> numbers_off_roster(const std::vector<Suggestion>& suggestions,
                                            const std::vector<std::string>& roster) {
  std::vector<std::string> result;
  // An empty start list gives nothing, rather than every suggestion's number.
  if (roster.empty()) return result;
  for (const Suggestion& suggestion : suggestions) {
    // This is a linear search for each suggestion; a number that appears in several suggestions is
    // listed once for each.
    if (std::find(roster.begin(), roster.end(), suggestion.number) == roster.end()) {
      result.push_back(suggestion.number);
    }
  }
  return result;
}

}  // namespace corvanta
