/*
 * Decides which start-list numbers a photo is filed under, from its subjects' number reads and how
 * closely their body and face embeddings match a gallery of learned samples. A clear read is taken
 * as it stands. Every other subject is scored through LookIndex, which computes each stored
 * vector's norm once and packs the vectors into eight-lane blocks; look_candidates scans these
 * blocks once per subject and keeps each number's best score. suggest_numbers merges both kinds of
 * evidence into confident numbers and ranked offers, and when nothing is confident it picks a hold
 * reason in a fixed order. add_sample and samples_for_number keep each number's sample list
 * deduplicated and bounded.
 */
#include "assign/rules.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>

#include "library/numbers.hpp"
#include "library/orderings.hpp"
#include "library/selections.hpp"
#include "library/views.hpp"

namespace corvanta {
namespace {

// Exact text match by linear scan; nothing is normalized here.
bool on_list(const std::vector<std::string>& list, std::string_view number) {
    return std::find(list.begin(), list.end(), number) != list.end();
}

// Keeps first-seen order, which join_numbers later shows as it stands.
void push_once(std::vector<std::string>& list, const std::string& number) {
    if (!on_list(list, number)) list.push_back(number);
}

// Keeps the larger score for a number already offered.
void offer(std::map<std::string, float>& offers, const std::string& number, float score) {
    auto [it, inserted] = offers.try_emplace(number, score);
    // try_emplace inserts only when the number is absent; otherwise the stored score is only
    // raised. Offering "12" at 0.80, then 0.83, then 0.79 leaves 0.83.
    if (!inserted && score > it->second) it->second = score;
}

// Cosine similarity, 0 where it is undefined (lengths differ, an empty
// vector, a zero norm).
float similarity(std::span<const float> a, std::span<const float> b) {
    return cosine_similarity(a, b).value_or(0.0f);
}

}  // namespace

std::optional<std::string> clear_read(const Subject& subject) {
    if (!subject.number) return std::nullopt;
    const float confidence = subject.number_confidence;
    // The negated comparison also rejects not-a-number, and isfinite rejects infinities. A
    // confidence of exactly 0.68 counts; 0.679 does not.
    if (!std::isfinite(confidence) || !(confidence >= kClearReadMin)) return std::nullopt;
    // A read that passes the confidence test can still yield none when normalize_number rejects
    // its text.
    return normalize_number(*subject.number);
}

float look_score(const Subject& subject, const Sample& sample) {
    const float body = similarity(subject.embedding, sample.embedding);
    // The face term is used only when both sides have a non-empty face. For example, body 0.9 and
    // face 0.5 give 0.7*0.9 + 0.3*0.5 = 0.78.
    if (subject.face_embedding && sample.face_embedding && !subject.face_embedding->empty() &&
        !sample.face_embedding->empty()) {
        // Faces of different lengths give a face similarity of 0.
        const float face = similarity(*subject.face_embedding, *sample.face_embedding);
        return kBodyWeight * body + kFaceWeight * face;
    }
    return body;
}

// The span is not owned, so the result is only valid while the caller's vector lives.
NormedVector normed(std::span<const float> values) {
    float sum = 0.0f;
    for (const float v : values) sum += v * v;
    return NormedVector{values, std::sqrt(sum)};
}

namespace {

// Groups the usable vectors (non-zero norm) by length, in sample order, and
// interleaves each group eight at a time.
template <typename VectorOf>
std::vector<LookIndex::Block> make_blocks(std::size_t count, VectorOf vector_of) {
    constexpr std::size_t kLanes = LookIndex::kLanes;
    std::map<std::size_t, std::vector<std::size_t>> by_length;
    for (std::size_t j = 0; j < count; ++j) {
        const NormedVector* v = vector_of(j);
        // Absent, empty and zero-norm vectors get no block, so their similarity stays at the
        // caller's 0.
        if (v && !v->values.empty() && v->norm != 0.0f) by_length[v->values.size()].push_back(j);
    }
    std::vector<LookIndex::Block> blocks;
    for (const auto& [length, indices] : by_length) {
        // For example, 19 usable vectors of length 128 make blocks of 8, 8 and 3 lanes, in sample
        // order.
        for (std::size_t start = 0; start < indices.size(); start += kLanes) {
            LookIndex::Block block;
            block.length = length;
            block.lanes = std::min(kLanes, indices.size() - start);
            // Spare lanes are filled with zeros, so the fixed eight-lane loop in similarities adds
            // only zeros for them.
            block.values.assign(length * kLanes, 0.0f);
            for (std::size_t k = 0; k < block.lanes; ++k) {
                const std::size_t j = indices[start + k];
                const NormedVector* v = vector_of(j);
                block.sample[k] = j;
                block.norm[k] = v->norm;
                for (std::size_t i = 0; i < length; ++i) block.values[i * kLanes + k] = v->values[i];
            }
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

// Cosine similarity of `a` with every vector of the blocks, by sample index
// (0 for the samples in no block of a's length: that similarity is undefined).
void similarities(const NormedVector& a, const std::vector<LookIndex::Block>& blocks,
                  std::vector<float>& out) {
    // An empty or zero-norm subject vector writes nothing, so every score stays at the caller's
    // initial 0.
    if (a.values.empty() || a.norm == 0.0f) return;
    constexpr std::size_t kLanes = LookIndex::kLanes;
    const float* x = a.values.data();
    for (const auto& block : blocks) {
        if (block.length != a.values.size()) continue;
        const float* y = block.values.data();
        float dot[kLanes] = {};
        for (std::size_t i = 0; i < block.length; ++i) {
            const float xi = x[i];
            // This always runs all eight lanes, so the trip count is fixed; spare lanes accumulate
            // harmless zeros.
            for (std::size_t k = 0; k < kLanes; ++k) dot[k] += xi * y[i * kLanes + k];
        }
        // Only real lanes are written back, and block norms are non-zero by construction, so no
        // division by zero occurs.
        for (std::size_t k = 0; k < block.lanes; ++k) {
            out[block.sample[k]] = dot[k] / (a.norm * block.norm[k]);
        }
    }
}

}  // namespace

LookIndex::LookIndex(const Gallery& gallery) {
    for (const auto& [number, samples] : gallery.numbers) {
        // Numbers with no samples get no entry, which keeps every entry's range non-empty.
        if (samples.empty()) continue;
        const std::size_t begin = samples_.size();
        for (const Sample& sample : samples) {
            // The prepared spans point into the gallery's own sample vectors, which is why the
            // gallery must outlive the index unchanged.
            PreparedSample prepared{normed(sample.embedding), std::nullopt};
            if (sample.face_embedding && !sample.face_embedding->empty()) {
                prepared.face = normed(*sample.face_embedding);
            }
            samples_.push_back(prepared);
        }
        // Stores the address of the gallery's key, not a copy of the text.
        entries_.push_back(Entry{&number, begin, samples_.size()});
    }
    // Blocks are built only once samples_ is complete, so their indices cover every sample. The
    // lambdas' pointers are used only during the call.
    body_blocks_ = make_blocks(samples_.size(), [&](std::size_t j) { return &samples_[j].body; });
    face_blocks_ = make_blocks(samples_.size(), [&](std::size_t j) -> const NormedVector* {
        return samples_[j].face ? &*samples_[j].face : nullptr;
    });
}

std::vector<Suggestion> look_candidates(const Subject& subject, const LookIndex& looks) {
    const auto& samples = looks.samples();
    // Starts at 0, so any sample that is absent from the matching-length blocks scores 0.
    std::vector<float> body(samples.size(), 0.0f);
    similarities(normed(subject.embedding), looks.body_blocks(), body);
    const bool has_face = subject.face_embedding && !subject.face_embedding->empty();
    std::vector<float> face;
    if (has_face) {
        face.assign(samples.size(), 0.0f);
        similarities(normed(*subject.face_embedding), looks.face_blocks(), face);
    }

    std::vector<Suggestion> candidates;
    for (const auto& entry : looks.entries()) {
        // Starting at 0 drops every number whose scores are all 0, negative or not-a-number.
        float best = 0.0f;
        for (std::size_t j = entry.begin; j < entry.end; ++j) {
            // Faces of different lengths give a face similarity of 0.
            const float score = has_face && samples[j].face
                                    ? kBodyWeight * body[j] + kFaceWeight * face[j]
                                    : body[j];
            if (score > best) best = score;  // a not-a-number score never wins
        }
        if (best > 0.0f) candidates.push_back(Suggestion{*entry.number, best});
    }
    sort_suggestions_by_score(candidates);
    return candidates;
}

std::vector<Suggestion> look_candidates(const Subject& subject, const Gallery& gallery) {
    return look_candidates(subject, LookIndex(gallery));
}

SuggestOutcome suggest_numbers(const std::vector<Subject>& subjects, const Gallery& gallery,
                               const std::vector<std::string>& roster) {
    return suggest_numbers(subjects, LookIndex(gallery), roster);
}

SuggestOutcome suggest_numbers(const std::vector<Subject>& subjects, const LookIndex& looks,
                               const std::vector<std::string>& roster) {
    // An empty roster allows every number.
    const auto allowed = [&](const std::string& number) {
        return roster.empty() || on_list(roster, number);
    };

    std::set<std::string> confident_set;
    std::map<std::string, float> offers;  // ascending text order
    std::vector<std::string> clear_off_roster;

    for (const Subject& subject : subjects) {
        // A clear off-roster read becomes an offer scored by its read confidence, and is also
        // remembered for the hold reason.
        if (const auto read = clear_read(subject)) {
            if (allowed(*read)) {
                confident_set.insert(*read);
            } else {
                offer(offers, *read, subject.number_confidence);
                push_once(clear_off_roster, *read);
            }
            continue;  // a clear read is never matched by looks
        }
        const auto candidates = look_candidates(subject, looks);
        if (candidates.empty()) continue;
        const Suggestion& top = candidates[0];
        // With a single candidate the runner-up counts as 0, so the lead equals the top score.
        const float runner_up = candidates.size() > 1 ? candidates[1].score : 0.0f;
        const float lead = top.score - runner_up;
        // For example, top 0.90 and runner-up 0.87 give a lead of 0.03, which is below 0.035. That
        // is not confident, but 0.90 is at least 0.78, so the branch below offers both numbers.
        if (top.score >= kConfidentLookMin && lead >= kConfidentLeadMin && allowed(top.number)) {
            confident_set.insert(top.number);
        } else if (top.score >= kSuggestLookMin) {
            offer(offers, top.number, top.score);
            // The runner-up is offered only when the top number is allowed, so an off-roster top
            // keeps its runner-up out.
            if (allowed(top.number) && candidates.size() > 1 &&
                candidates[1].score >= kSuggestLookMin && allowed(candidates[1].number)) {
                offer(offers, candidates[1].number, candidates[1].score);
            }
        }
    }

    SuggestOutcome outcome;
    for (const auto& [number, score] : offers) {
        // A number that another subject made confident is never also suggested.
        if (!confident_set.contains(number)) outcome.suggestions.push_back(Suggestion{number, score});
    }
    sort_suggestions_by_score(outcome.suggestions);
    if (outcome.suggestions.size() > kSuggestionsKept) outcome.suggestions.resize(kSuggestionsKept);

    outcome.confident.assign(confident_set.begin(), confident_set.end());
    sort_numbers_by_value(outcome.confident);
    // Only this path leaves hold_reason empty. The checks below run in priority order, and the
    // first that applies wins.
    if (!outcome.confident.empty()) return outcome;

    if (!roster.empty() && !clear_off_roster.empty()) {
        outcome.hold_reason = "Read " + join_numbers(clear_off_roster) + ", which is not on the start list.";
        return outcome;
    }
    if (!roster.empty()) {
        const auto off = numbers_off_roster(outcome.suggestions, roster);
        if (!off.empty()) {
            outcome.hold_reason = "Looks like " + join_numbers(off) + ", which is not on the start list.";
            return outcome;
        }
    }
    // For example, 0.84 and 0.79 differ by 0.05, which is below 0.08, so this is a close call.
    if (outcome.suggestions.size() >= 2 &&
        std::fabs(outcome.suggestions[0].score - outcome.suggestions[1].score) < kCloseCallBelow) {
        outcome.hold_reason = "Close call between " + outcome.suggestions[0].number + " and " +
                              outcome.suggestions[1].number + ".";
        return outcome;
    }
    if (!outcome.suggestions.empty()) {
        outcome.hold_reason = "Looks like " + outcome.suggestions[0].number + ".";
        return outcome;
    }
    std::vector<std::string> unclear;
    for (const Subject& subject : subjects) {
        if (!subject.number) continue;
        const float confidence = subject.number_confidence;
        // Only reads with a confidence strictly between 0 and 0.68 count here; not-a-number fails
        // both comparisons.
        if (!(confidence > 0.0f && confidence < kClearReadMin)) continue;
        if (const auto normal = normalize_number(*subject.number)) push_once(unclear, *normal);
    }
    if (!unclear.empty()) {
        outcome.hold_reason = "Read " + join_numbers(unclear) + ", but not clearly enough to file.";
    } else if (subjects.size() <= 1) {
        outcome.hold_reason = "No number found.";
    } else {
        outcome.hold_reason = "Several people, and no clear number.";
    }
    return outcome;
}

std::string join_numbers(const std::vector<std::string>& numbers) {
    // An empty list yields an empty string.
    if (numbers.empty()) return {};
    if (numbers.size() == 1) return numbers[0];
    if (numbers.size() == 2) return numbers[0] + " and " + numbers[1];
    std::string head = numbers[0];
    // Joins the middle items; for example, "12", "17", "23" gives "12, 17" here and then ", and
    // 23".
    for (std::size_t i = 1; i + 1 < numbers.size(); ++i) head += ", " + numbers[i];
    return head + ", and " + numbers.back();
}

bool add_sample(Gallery& gallery, const std::string& number, Sample sample) {
    // This check comes before the operator[] lookup below, which would otherwise create an empty
    // entry.
    if (sample.embedding.empty()) return false;
    auto& list = gallery.numbers[number];
    for (const Sample& stored : list) {
        // Only samples of equal length are compared, since the similarity of different lengths is
        // 0 anyway.
        if (stored.embedding.size() == sample.embedding.size() &&
            similarity(stored.embedding, sample.embedding) >= kDuplicateSampleMin) {
            return false;
        }
    }
    // The oldest sample is at the front. A full list of 30 drops it and stays at 30; the duplicate
    // check above still ran against that dropped sample.
    if (list.size() >= kSamplesPerNumber) list.erase(list.begin());
    list.push_back(std::move(sample));
    return true;
}

std::vector<Sample> samples_for_number(const std::vector<Subject>& subjects,
                                       std::string_view number) {
    std::vector<Sample> samples = collect_number_samples(subjects, number);
    // The fallback applies only when no subject's read gave samples and there is at least one
    // subject.
    if (!samples.empty() || subjects.empty()) return samples;
    std::size_t largest = 0;
    for (std::size_t i = 1; i < subjects.size(); ++i) {
        // Later wins on equal areas; a not-a-number area compares as equal.
        if (!(subjects[i].area < subjects[largest].area)) largest = i;
    }
    // The fallback always yields exactly one sample.
    samples.push_back(subject_sample(subjects[largest]));
    return samples;
}

}  // namespace corvanta
