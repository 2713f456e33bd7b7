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
#include <span>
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

// One stored vector with its norm (the square root of its float sum of
// squares), computed once.
struct NormedVector {
    std::span<const float> values;
    float norm = 0.0f;
};
NormedVector normed(std::span<const float> values);

// The learned looks prepared for scoring many subjects: every stored
// vector's norm is computed once, and the vectors are laid out in blocks of
// eight so that one pass over a subject's vector compares it with eight
// samples. Every score is bit for bit the `look_score` of the subject and
// the sample: each dot product keeps its own accumulator, summed in element
// order. Refers to the gallery, which must outlive it unchanged.
class LookIndex {
 public:
    explicit LookIndex(const Gallery& gallery);

    static constexpr std::size_t kLanes = 8;

    struct PreparedSample {
        NormedVector body;
        std::optional<NormedVector> face;  // present and not empty
    };
    struct Entry {
        const std::string* number;
        std::size_t begin;  // its samples: samples()[begin, end), never empty
        std::size_t end;
    };
    // Up to eight vectors of one length, interleaved: element i of lane k
    // is values[i * kLanes + k]. Spare lanes hold zeros.
    struct Block {
        std::size_t length = 0;
        std::size_t lanes = 0;
        std::size_t sample[kLanes] = {};  // index into samples()
        float norm[kLanes] = {};
        std::vector<float> values;
    };

    // Numbers with samples, in ascending byte order of their text.
    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<PreparedSample>& samples() const { return samples_; }
    // The blocks of the body / face vectors that have a non-zero norm.
    const std::vector<Block>& body_blocks() const { return body_blocks_; }
    const std::vector<Block>& face_blocks() const { return face_blocks_; }

 private:
    std::vector<Entry> entries_;
    std::vector<PreparedSample> samples_;
    std::vector<Block> body_blocks_;
    std::vector<Block> face_blocks_;
};

// Every gallery number whose best look score is above 0, best first (ties
// keep the gallery's ascending text order).
std::vector<Suggestion> look_candidates(const Subject& subject, const Gallery& gallery);
std::vector<Suggestion> look_candidates(const Subject& subject, const LookIndex& looks);

SuggestOutcome suggest_numbers(const std::vector<Subject>& subjects, const Gallery& gallery,
                               const std::vector<std::string>& roster);
// The same with the looks prepared once for many photos.
SuggestOutcome suggest_numbers(const std::vector<Subject>& subjects, const LookIndex& looks,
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
