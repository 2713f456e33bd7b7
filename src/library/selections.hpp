#pragma once
// Tests on photos and subjects, and the selections built from them. All pure.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

// A `Sample` with copies of the subject's `embedding` and `faceEmbedding`.
Sample subject_sample(const Subject& subject);

// `placement` neither "rejected" nor "manual", and a copy in "Unsorted".
bool is_sort_candidate(const Photo& photo);
// `is_sort_candidate` and a non-empty `subjects` list.
bool is_resuggest_candidate(const Photo& photo);
// The subject's `number` is present and normalises to exactly `number`, and
// its `numberConfidence` is at least 0.68 (NaN fails, infinity passes).
bool reads_number_confidently(const Subject& subject, std::string_view number);
// A copy in "Unsorted", `placement` not "manual", and a first suggestion
// whose `number` equals `number`.
bool top_suggestion_matches(std::string_view number, const Photo& photo);

// The photos passing `is_sort_candidate`, in catalog order.
std::vector<const Photo*> collect_sort_candidates(const std::vector<Photo>& photos);
// Positions (from 0, ascending) of the photos passing `is_resuggest_candidate`.
std::vector<std::size_t> collect_resuggest_candidates(const std::vector<Photo>& photos);
// The samples of the subjects that read `number` confidently, in order.
std::vector<Sample> collect_number_samples(const std::vector<Subject>& subjects,
                                           std::string_view number);
// The numbers of the suggestions, in order, that the start list lacks (byte
// equality); nothing when the start list is empty.
std::vector<std::string> numbers_off_roster(const std::vector<Suggestion>& suggestions,
                                            const std::vector<std::string>& roster);

}  // namespace corvanta
