// The assignment rules: turning one photo's recognition report, the event's
// learned looks and its start list into suggestions and a hold reason, and
// the upkeep of the learned looks.
//
// Every function here is a pure computation on the values passed in. All
// scores, confidences and vector elements are 32-bit floats and every step
// is computed in float, in the order written (the build forbids fused
// multiply-add so results agree on every machine).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

// Lowest numberConfidence of a read that counts.
inline constexpr float kClearReadMin = 0.68f;
// Weights of the body and face similarity in a look score.
inline constexpr float kBodyWeight = 0.7f;
inline constexpr float kFaceWeight = 0.3f;
// A look is confident from this best score ...
inline constexpr float kConfidentLookMin = 0.86f;
// ... with at least this lead over the runner-up.
inline constexpr float kConfidentLeadMin = 0.035f;
// Lowest look score that becomes a suggestion.
inline constexpr float kSuggestLookMin = 0.78f;
// Two first suggestions closer than this are a close call.
inline constexpr float kCloseCallBelow = 0.08f;
inline constexpr std::size_t kSuggestionsKept = 3;
// A new sample at least this similar to a stored one is a duplicate.
inline constexpr float kDuplicateSampleMin = 0.97f;
inline constexpr std::size_t kSamplesPerNumber = 30;

// The decision for one photo. Only held in memory; the caller stores
// suggestions and hold_reason on the photo and files it into every
// confident number.
struct SuggestOutcome {
    std::vector<std::string> confident;    // distinct, ascending numeric order
    std::vector<Suggestion> suggestions;   // at most 3, highest score first
    std::string hold_reason;               // "" exactly when confident is not empty
};

// The number a subject reads clearly: number present, confidence finite and
// at least 0.68, and a valid competitor number. Its normal form, else none.
std::optional<std::string> clear_read(const Subject& subject);

// The look score of a subject against one stored sample.
float look_score(const Subject& subject, const Sample& sample);

// Every gallery number whose best look score is above 0, best first (ties
// keep the gallery's ascending text order).
std::vector<Suggestion> look_candidates(const Subject& subject, const Gallery& gallery);

SuggestOutcome suggest_numbers(const std::vector<Subject>& subjects, const Gallery& gallery,
                               const std::vector<std::string>& roster);

// "12"; "12 and 17"; "12, 17, and 23". The list is never empty.
std::string join_numbers(const std::vector<std::string>& numbers);

// Adds one learned look to a number in place: an empty embedding is dropped
// (no entry is created), a near duplicate of a stored sample is dropped, and
// a full list loses its oldest sample first. True when the sample was stored
// (the gallery changed).
bool add_sample(Gallery& gallery, const std::string& number, Sample sample);

// The looks that one photo filed under `number` teaches: every subject that
// reads it confidently, else the only subject, else the largest one.
std::vector<Sample> samples_for_number(const std::vector<Subject>& subjects,
                                       std::string_view number);

}  // namespace corvanta
