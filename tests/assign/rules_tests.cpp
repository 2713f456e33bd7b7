/*
 * Checks the number-assignment rules. look_score compares a subject with a learned sample.
 * look_candidates ranks numbers from a gallery or a prepared LookIndex. suggest_numbers turns
 * clear reads, unclear reads and looks into confident numbers, suggestions and a hold reason.
 * add_sample and samples_for_number grow a gallery. The fixtures person and look build embeddings
 * whose scores are exact floats, so scores are compared with EXPECT_EQ rather than a tolerance,
 * and each threshold is probed with std::nextafter one float below it.
 */
#include "assign/rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "looks_fixture.hpp"

namespace corvanta {
namespace {

using testing_looks::look;
using testing_looks::person;

// Used as confidences, areas and embedding entries to show how each rule treats values that fail
// every ordered comparison.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Numbers = std::vector<std::string>;

// Keeps only the numbers, in the outcome's order, so that order and content are checked in one
// expectation.
Numbers suggestion_numbers(const SuggestOutcome& outcome) {
    Numbers out;
    for (const auto& s : outcome.suggestions) out.push_back(s.number);
    return out;
}

// The fixture's promise: against a person along the same dimension the score is the target
// exactly, and person(2) is zero on dimensions 0 and 1, where the look is nonzero, so it scores
// exactly 0.
TEST(LooksFixture, ScoresAreExact) {
    for (float target : {0.9f, 0.865f, 0.86f, 0.825f, 0.88f, 0.80f, 0.97f, 0.78f, 0.5f}) {
        EXPECT_EQ(look_score(person(0), look(target, 0, 1)), target) << target;
        EXPECT_EQ(look_score(person(2), look(target, 0, 1)), 0.0f) << target;
    }
}

// The expected values fit a cosine, the dot product over the two norms: {1,0} and {-2,0} give -2 /
// (1 × 2) = -1, and {3,4} against itself gives 25 / (5 × 5) = 1. Empty vectors, unequal lengths
// and a zero norm give 0, and negative scores are not clamped.
TEST(LookScore, DegenerateVectorsScoreZero) {
    const auto score = [](std::vector<float> a, std::vector<float> b) {
        Subject s;
        s.embedding = std::move(a);
        return look_score(s, Sample{std::move(b), std::nullopt});
    };
    EXPECT_EQ(score({}, {}), 0.0f);
    EXPECT_EQ(score({1, 0}, {1, 0, 0}), 0.0f);
    EXPECT_EQ(score({0, 0}, {1, 0}), 0.0f);
    EXPECT_EQ(score({1, 0}, {-2, 0}), -1.0f);
    EXPECT_EQ(score({3, 4}, {3, 4}), 1.0f);
}

TEST(LookScore, FaceWeighting) {
    Subject s = person(0);
    Sample sample = look(0.9f, 0, 1);
    // No face on either side, or an empty one: the body score alone.
    EXPECT_EQ(look_score(s, sample), 0.9f);
    s.face_embedding = std::vector<float>{1.0f, 0.0f};
    EXPECT_EQ(look_score(s, sample), 0.9f);
    sample.face_embedding = std::vector<float>{};
    EXPECT_EQ(look_score(s, sample), 0.9f);
    // Faces of different lengths: the face similarity counts as 0.
    sample.face_embedding = std::vector<float>{1.0f, 0.0f, 0.0f};
    // Faces of unequal lengths still switch on the weighting. The face term adds nothing, so the
    // body score is cut to 0.7f × 0.9f, not left at 0.9f.
    EXPECT_EQ(look_score(s, sample), 0.7f * 0.9f);
    EXPECT_NE(look_score(s, sample), 0.9f);
    // Matching faces: 0.7 x body + 0.3 x face.
    sample.face_embedding = std::vector<float>{0.0f, 1.0f};
    EXPECT_EQ(look_score(s, sample), 0.7f * 0.9f + 0.3f * 0.0f);
    sample.face_embedding = std::vector<float>{1.0f, 0.0f};
    EXPECT_EQ(look_score(s, sample), 0.7f * 0.9f + 0.3f * 1.0f);
}

// For "7" the better of its two samples, 0.9, is kept. The three ties at 0.9 then come in text
// order, so "100" sorts before "12" before "7". A number whose best score is 0, or that has no
// samples, gives no candidate.
TEST(LookCandidates, BestPerNumberInScoreThenTextOrder) {
    Gallery g;
    g.numbers["7"] = {look(0.8f, 0, 1), look(0.9f, 0, 2)};
    g.numbers["100"] = {look(0.9f, 0, 3)};
    g.numbers["12"] = {look(0.9f, 0, 4)};
    g.numbers["5"] = {look(0.5f, 1, 5)};  // scores 0 against person(0): no candidate
    g.numbers["6"] = {};
    const auto c = look_candidates(person(0), g);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].number, "100");
    EXPECT_EQ(c[1].number, "12");
    EXPECT_EQ(c[2].number, "7");
    EXPECT_EQ(c[2].score, 0.9f);
}

// A NaN sample neither becomes a number's best nor blocks a later real score: "3" drops out, and
// "4" keeps 0.8.
TEST(LookCandidates, NotANumberScoreIsPassedOver) {
    Gallery g;
    Sample bad;
    bad.embedding.assign(testing_looks::kDims, 0.0f);
    bad.embedding[0] = kNaN;
    g.numbers["3"] = {bad};
    g.numbers["4"] = {bad, look(0.8f, 0, 1)};
    const auto c = look_candidates(person(0), g);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].number, "4");
    EXPECT_EQ(c[0].score, 0.8f);
}

// The prepared looks give bit for bit the scores of `look_score`, sample by
// sample, whatever the lengths, faces and odd values of the vectors.
TEST(LookIndex, ScoresEqualThePlainLookScore) {
    // A fixed seed makes every run draw the same vectors.
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    std::uniform_int_distribution<int> pick(0, 9);
    const auto vector_of = [&](std::size_t length) {
        std::vector<float> v(length);
        for (float& x : v) x = normal(rng);
        return v;
    };
    // pick draws 0 to 9, so four values in ten spoil a vector. The spoiled vector has a zero norm,
    // a NaN, a 3e38 entry whose square overflows to infinity, or half the length.
    const auto odd = [&](std::vector<float> v) {
        switch (pick(rng)) {
            case 0: std::fill(v.begin(), v.end(), 0.0f); break;     // zero norm
            case 1: if (!v.empty()) v[0] = kNaN; break;
            case 2: if (!v.empty()) v[0] = 3e38f; break;              // sum overflows
            case 3: v.resize(v.size() / 2); break;                   // other length
            default: break;
        }
        return v;
    };
    Gallery g;
    // n % 13 samples per number: "13" has an empty list and "12" has twelve. Faces are present and
    // possibly spoiled for six draws in ten, empty for one, and absent otherwise.
    for (int n = 1; n <= 23; ++n) {
        auto& list = g.numbers[std::to_string(n)];
        for (int k = 0; k < n % 13; ++k) {
            Sample sample{odd(vector_of(37)), std::nullopt};
            const int f = pick(rng);
            if (f < 6) sample.face_embedding = odd(vector_of(11));
            if (f == 6) sample.face_embedding = std::vector<float>{};
            list.push_back(std::move(sample));
        }
    }
    // Built once; the same index serves all 60 subjects.
    const LookIndex index(g);
    std::size_t compared = 0;
    for (int round = 0; round < 60; ++round) {
        Subject subject;
        subject.embedding = odd(vector_of(37));
        const int f = pick(rng);
        if (f < 7) subject.face_embedding = odd(vector_of(11));
        if (f == 7) subject.face_embedding = std::vector<float>{};
        // Brute force: the best look score per number.
        std::vector<Suggestion> expected;
        for (const auto& [number, samples] : g.numbers) {
            // Starting at 0 with a strict greater-than drops NaN and non-positive scores, as
            // look_candidates is expected to.
            float best = 0.0f;
            for (const auto& sample : samples) {
                const float score = look_score(subject, sample);
                if (score > best) best = score;
            }
            if (best > 0.0f) expected.push_back(Suggestion{number, best});
        }
        // A stable sort keeps the gallery's iteration order among equal scores, which the index
        // must match.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Suggestion& a, const Suggestion& b) { return a.score > b.score; });
        const auto got = look_candidates(subject, index);
        ASSERT_EQ(got.size(), expected.size()) << round;
        compared += got.size();
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, expected[i].number) << round;
            // memcmp compares bit patterns, which is stricter than float ==. That would let 0.0f
            // and -0.0f pass as equal.
            EXPECT_EQ(std::memcmp(&got[i].score, &expected[i].score, sizeof(float)), 0)
                << round << " " << got[i].score << " " << expected[i].score;
        }
    }
    // Guards against the damage leaving too few scores for the comparison to mean anything.
    EXPECT_GT(compared, 200u);
}

// Two numbers are joined by "and". Three or more take commas, with one also before the final
// "and".
TEST(JoinNumbers, OneToFour) {
    EXPECT_EQ(join_numbers({"12"}), "12");
    EXPECT_EQ(join_numbers({"12", "17"}), "12 and 17");
    EXPECT_EQ(join_numbers({"12", "17", "23"}), "12, 17, and 23");
    EXPECT_EQ(join_numbers({"3", "12", "17", "23"}), "3, 12, 17, and 23");
}

// The worked examples.
TEST(SuggestNumbers, WorkedExamples) {
    {
        // With an empty start list, a clear read at 0.91 is taken as confident.
        const auto o = suggest_numbers({person(0, "42", 0.91f)}, {}, {});
        EXPECT_EQ(o.confident, Numbers{"42"});
        EXPECT_TRUE(o.suggestions.empty());
        EXPECT_EQ(o.hold_reason, "");
    }
    {
        // A start list that lacks 42 turns the same read into a suggestion whose score is the
        // read's confidence.
        const auto o = suggest_numbers({person(0, "42", 0.91f)}, {}, {"12", "17", "23"});
        EXPECT_TRUE(o.confident.empty());
        ASSERT_EQ(o.suggestions.size(), 1u);
        EXPECT_EQ(o.suggestions[0].number, "42");
        EXPECT_EQ(o.suggestions[0].score, 0.91f);
        EXPECT_EQ(o.hold_reason, "Read 42, which is not on the start list.");
    }
    Gallery g;
    g.numbers["12"] = {look(0.90f, 0, 1)};
    g.numbers["17"] = {look(0.88f, 0, 2)};
    {
        // The lead of 0.90 − 0.88 is too small for confidence, so both numbers are offered as a
        // close call.
        const auto o = suggest_numbers({person(0)}, g, {"12", "17", "23"});
        EXPECT_TRUE(o.confident.empty());
        EXPECT_EQ(suggestion_numbers(o), (Numbers{"12", "17"}));
        EXPECT_EQ(o.suggestions[0].score, 0.90f);
        EXPECT_EQ(o.suggestions[1].score, 0.88f);
        EXPECT_EQ(o.hold_reason, "Close call between 12 and 17.");
    }
    g.numbers.erase("17");
    {
        // With no runner-up, the lead is the whole top score, and 12 becomes confident.
        const auto o = suggest_numbers({person(0)}, g, {"12", "17", "23"});
        EXPECT_EQ(o.confident, Numbers{"12"});
        EXPECT_EQ(o.hold_reason, "");
    }
    {
        Gallery far;
        far.numbers["9"] = {look(0.7f, 0, 1)};
        // The unclear read 0.55 is below the clear-read bar. The 0.7 look is below the 0.78 offer
        // floor, and person(1) scores 0 against "9", so nothing is offered.
        const auto o = suggest_numbers({person(0, "7", 0.55f), person(1)}, far, {});
        EXPECT_TRUE(o.confident.empty());
        EXPECT_TRUE(o.suggestions.empty());
        EXPECT_EQ(o.hold_reason, "Read 7, but not clearly enough to file.");
    }
}

// Float edges of the confident look: one person, two learned numbers.
TEST(SuggestNumbers, ConfidentLookLeadInFloat) {
    // The cases pin a top of at least 0.86, since one float below fails even without a runner-up.
    // They also pin a lead that must reach 0.035 as float subtraction gives it: 0.9f − 0.865f
    // falls just short.
    struct Case {
        float top;
        float second;
        bool confident;
    };
    const Case cases[] = {
        {0.9f, 0.865f, false},  // the lead is 0.0349999666 as a float
        {0.86f, 0.825f, true},
        {0.88f, 0.80f, true},
        {0.86f, 0.0f, true},  // no runner-up: the lead is the top score
        {std::nextafter(0.86f, 0.0f), 0.0f, false},
    };
    for (const auto& c : cases) {
        Gallery g;
        g.numbers["12"] = {look(c.top, 0, 1)};
        if (c.second > 0.0f) g.numbers["17"] = {look(c.second, 0, 2)};
        const auto o = suggest_numbers({person(0)}, g, {});
        EXPECT_EQ(o.confident.empty(), !c.confident) << c.top << " " << c.second;
        if (c.confident) {
            EXPECT_EQ(o.confident, Numbers{"12"});
            EXPECT_EQ(o.hold_reason, "");
            // The runner-up is not used once the top is confident.
            EXPECT_TRUE(o.suggestions.empty());
        } else {
            // A top that is not confident is still offered first.
            EXPECT_EQ(o.suggestions.at(0).number, "12");
        }
    }
    EXPECT_LT(0.9f - 0.865f, 0.035f);
}

// Float edges of the close call: suggestions 12 (top) and 17 from two people,
// so neither is confident.
TEST(SuggestNumbers, CloseCallInFloat) {
    // A gap of 0.10 gives a single "Looks like", while gaps of 0.08 and smaller, and equal scores,
    // give a close call.
    struct Case {
        float first;
        float second;
        const char* reason;
    };
    const Case cases[] = {
        {0.88f, 0.80f, "Close call between 12 and 17."},
        {0.90f, 0.80f, "Looks like 12."},
        {0.85f, 0.85f, "Close call between 12 and 17."},
        {0.85f, 0.78f, "Close call between 12 and 17."},
    };
    for (const auto& c : cases) {
        Gallery g;
        g.numbers["12"] = {look(c.first, 0, 10)};
        // Too close a runner-up keeps 12 from being confident; it is off the
        // start list, so it is not offered either.
        g.numbers["99"] = {look(c.first - 0.01f, 0, 11)};
        g.numbers["17"] = {look(c.second, 1, 12)};
        const auto o = suggest_numbers({person(0), person(1)}, g, {"12", "17"});
        EXPECT_TRUE(o.confident.empty());
        EXPECT_EQ(suggestion_numbers(o), (Numbers{"12", "17"})) << c.first << " " << c.second;
        EXPECT_EQ(o.hold_reason, c.reason) << c.first << " " << c.second;
    }
}

// A read is clear from 0.68 inclusive. Reads are compared after dropping spaces and leading zeros.
// Confident numbers come in numeric order. Infinite or NaN confidence, five digits, "0" and
// confidence 0 all count as no read. Unclear reads are named once each, in order of first
// appearance.
TEST(SuggestNumbers, ClearReadsAndTheirEdges) {
    struct Case {
        const char* name;
        std::vector<Subject> subjects;
        Numbers confident;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"two read the same", {person(0, "42", 0.9f), person(1, "042", 0.7f)}, {"42"}, ""},
        {"numeric order", {person(0, "12", 0.9f), person(1, "7", 0.9f), person(2, "100", 0.9f)},
         {"7", "12", "100"}, ""},
        {"exactly 0.68", {person(0, " 0042 ", 0.68f)}, {"42"}, ""},
        {"just below 0.68", {person(0, "42", std::nextafter(0.68f, 0.0f))}, {},
         "Read 42, but not clearly enough to file."},
        {"infinite", {person(0, "42", kInf)}, {}, "No number found."},
        {"not a number", {person(0, "42", kNaN)}, {}, "No number found."},
        {"five digits", {person(0, "12345", 0.99f)}, {}, "No number found."},
        {"zero", {person(0, "0", 0.99f)}, {}, "No number found."},
        {"confidence 0 is no unclear read", {person(0, "7", 0.0f)}, {}, "No number found."},
        {"no subjects", {}, {}, "No number found."},
        {"two without anything", {person(0), person(1)}, {}, "Several people, and no clear number."},
        {"unclear reads joined once",
         {person(0, "7", 0.3f), person(1, "12", 0.5f), person(2, "007", 0.6f)}, {},
         "Read 7 and 12, but not clearly enough to file."},
    };
    for (const auto& c : cases) {
        // The empty gallery and empty start list leave the reads alone to decide.
        const auto o = suggest_numbers(c.subjects, {}, {});
        EXPECT_EQ(o.confident, c.confident) << c.name;
        EXPECT_EQ(o.hold_reason, c.reason) << c.name;
    }
}

// An unclear read falls back to looks, and the 0.95 look alone is confident.
TEST(SuggestNumbers, UnclearReadIsMatchedByLooks) {
    Gallery g;
    g.numbers["5"] = {look(0.95f, 0, 1)};
    for (float confidence : {kInf, kNaN, 0.5f}) {
        const auto o = suggest_numbers({person(0, "42", confidence)}, g, {});
        EXPECT_EQ(o.confident, Numbers{"5"}) << confidence;
    }
    // A five-digit read is no read: matched by looks and never named.
    const auto o = suggest_numbers({person(0, "12345", 0.99f)}, g, {});
    EXPECT_EQ(o.confident, Numbers{"5"});
}

// The 0.95 look on the start list goes unused, because the clear read decides for person(0).
TEST(SuggestNumbers, ClearReadIsNeverMatchedByLooks) {
    Gallery g;
    g.numbers["5"] = {look(0.95f, 0, 1)};
    // Off the start list, the clear read only becomes a suggestion.
    const auto o = suggest_numbers({person(0, "42", 0.9f)}, g, {"5"});
    EXPECT_TRUE(o.confident.empty());
    EXPECT_EQ(suggestion_numbers(o), Numbers{"42"});
    EXPECT_EQ(o.hold_reason, "Read 42, which is not on the start list.");
}

// Person(1) looks like 42 at 0.82 and 8 at 0.80. Since 42 is already confident from the read, only
// 8 is left as a suggestion, and no hold reason is given.
TEST(SuggestNumbers, ConfidentNumberLeavesTheSuggestions) {
    Gallery g;
    g.numbers["42"] = {look(0.82f, 1, 2)};
    g.numbers["8"] = {look(0.80f, 1, 3)};
    const auto o = suggest_numbers({person(0, "42", 0.9f), person(1)}, g, {});
    EXPECT_EQ(o.confident, Numbers{"42"});
    EXPECT_EQ(suggestion_numbers(o), Numbers{"8"});
    EXPECT_EQ(o.hold_reason, "");
}

// Of five off-list reads, the three highest stay: 7 at 0.95, then 100 and 12 at 0.9 in text order.
// 55 at 0.7 drops out, yet the hold reason still names every distinct read in order.
TEST(SuggestNumbers, KeepsThreeHighestInTextOrderOnTies) {
    const std::vector<Subject> subjects = {person(0, "55", 0.7f), person(1, "12", 0.9f),
                                           person(2, "7", 0.95f), person(3, "100", 0.9f),
                                           person(4, "12", 0.8f)};
    const auto o = suggest_numbers(subjects, {}, {"1"});
    EXPECT_EQ(suggestion_numbers(o), (Numbers{"7", "100", "12"}));
    EXPECT_EQ(o.suggestions[2].score, 0.9f);  // the larger offer of 12 is kept
    EXPECT_EQ(o.hold_reason, "Read 55, 12, 7, and 100, which is not on the start list.");
}

TEST(SuggestNumbers, TopLookOffTheStartList) {
    Gallery g;
    g.numbers["5"] = {look(0.95f, 0, 1)};
    g.numbers["17"] = {look(0.80f, 0, 2)};
    const auto o = suggest_numbers({person(0)}, g, {"17", "23"});
    EXPECT_TRUE(o.confident.empty());
    ASSERT_EQ(suggestion_numbers(o), Numbers{"5"});  // the runner-up is passed over
    EXPECT_EQ(o.suggestions[0].score, 0.95f);
    EXPECT_EQ(o.hold_reason, "Looks like 5, which is not on the start list.");
}

// A top of 0.84 is below 0.86, so it is only offered, and the off-list runner-up 99 is not. The
// offer floor of 0.78 is inclusive.
TEST(SuggestNumbers, RunnerUpOffTheStartListIsNotOffered) {
    Gallery g;
    g.numbers["12"] = {look(0.84f, 0, 1)};
    g.numbers["99"] = {look(0.83f, 0, 2)};
    const auto o = suggest_numbers({person(0)}, g, {"12"});
    EXPECT_EQ(suggestion_numbers(o), Numbers{"12"});
    EXPECT_EQ(o.hold_reason, "Looks like 12.");
    // Below 0.78 nothing is offered at all.
    Gallery low;
    low.numbers["12"] = {look(std::nextafter(0.78f, 0.0f), 0, 1)};
    EXPECT_TRUE(suggest_numbers({person(0)}, low, {}).suggestions.empty());
    low.numbers["12"] = {look(0.78f, 0, 1)};
    EXPECT_EQ(suggestion_numbers(suggest_numbers({person(0)}, low, {})), Numbers{"12"});
}

// 42 is read twice, and the higher confidence, 0.99, is its score. The off-list read is listed
// before the look for 9, and it gives the hold reason.
TEST(SuggestNumbers, OffRosterReadComesBeforeOffRosterLook) {
    Gallery g;
    g.numbers["9"] = {look(0.95f, 1, 2)};
    const auto o = suggest_numbers({person(0, "42", 0.9f), person(1), person(2, "42", 0.99f)}, g,
                                   {"12"});
    EXPECT_EQ(suggestion_numbers(o), (Numbers{"42", "9"}));
    EXPECT_EQ(o.suggestions[0].score, 0.99f);
    EXPECT_EQ(o.hold_reason, "Read 42, which is not on the start list.");
}

// No entry is created for "12" either.
TEST(AddSample, EmptyEmbeddingChangesNothing) {
    Gallery g;
    EXPECT_FALSE(add_sample(g, "12", Sample{}));
    EXPECT_TRUE(g.numbers.empty());
}

// A sample scoring 0.97 or more against a stored sample of the same number is refused. A different
// length scores 0, so it is always added.
TEST(AddSample, DuplicateAtExactly097IsDropped) {
    Gallery g;
    add_sample(g, "12", Sample{person(0).embedding, std::nullopt});
    ASSERT_EQ(g.numbers["12"].size(), 1u);
    EXPECT_FALSE(add_sample(g, "12", look(0.97f, 0, 1)));
    EXPECT_EQ(g.numbers["12"].size(), 1u);
    EXPECT_TRUE(add_sample(g, "12", look(std::nextafter(0.97f, 0.0f), 0, 1)));
    EXPECT_EQ(g.numbers["12"].size(), 2u);
    // Another length is never a duplicate; faces play no part.
    add_sample(g, "12", Sample{{1.0f}, std::vector<float>{1.0f}});
    EXPECT_EQ(g.numbers["12"].size(), 3u);
    // Another number is not compared.
    add_sample(g, "7", Sample{person(0).embedding, std::nullopt});
    EXPECT_EQ(g.numbers["7"].size(), 1u);
}

// At thirty samples, the next one pushes out the oldest: the front moves from dimension 0 to 1.
TEST(AddSample, KeepsTheNewestThirty) {
    Gallery g;
    for (std::size_t i = 0; i < 30; ++i) add_sample(g, "12", Sample{person(i).embedding, std::nullopt});
    ASSERT_EQ(g.numbers["12"].size(), 30u);
    EXPECT_EQ(g.numbers["12"].front().embedding[0], 1.0f);
    EXPECT_TRUE(add_sample(g, "12", Sample{person(30).embedding, std::nullopt}));
    ASSERT_EQ(g.numbers["12"].size(), 30u);
    EXPECT_EQ(g.numbers["12"].front().embedding[1], 1.0f);
    EXPECT_EQ(g.numbers["12"].back().embedding[30], 1.0f);
    // A duplicate of a stored sample removes nothing.
    add_sample(g, "12", Sample{person(5).embedding, std::nullopt});
    EXPECT_EQ(g.numbers["12"].front().embedding[1], 1.0f);
}

// Clear readers of the number are taken in order after normalising, and infinite confidence counts
// as clear here. Otherwise a lone subject is taken whatever it read. Failing both, the largest
// area wins, with ties and NaN areas going to the later subject.
TEST(SamplesForNumber, Choice) {
    auto with_face = [](Subject s) {
        s.face_embedding = std::vector<float>{0.5f};
        return s;
    };
    struct Case {
        const char* name;
        std::vector<Subject> subjects;
        std::vector<std::size_t> expected_dims;
    };
    const std::vector<Case> cases = {
        {"no subjects", {}, {}},
        {"clear readers in order",
         {person(0, "0012", 0.7f), person(1, "12", 0.5f, 9.0f), person(2, "12", kInf)},
         {0, 2}},
        {"only subject whatever it read", {person(3, "7", 0.99f)}, {3}},
        {"largest area", {person(0, "7", 0.9f, 5.0f), person(1, std::nullopt, 0.0f, 9.0f), person(2, "12", 0.5f, 1.0f)},
         {1}},
        {"equal areas: the later", {person(0, "7", 0.9f, 5.0f), person(1, "8", 0.9f, 5.0f)}, {1}},
        {"not-a-number area counts as equal",
         {person(0, std::nullopt, 0.0f, 9.0f), person(1, std::nullopt, 0.0f, kNaN)}, {1}},
        {"not-a-number confidence", {person(0, "12", kNaN, 1.0f), person(1, "12", kNaN, 2.0f)}, {1}},
    };
    for (const auto& c : cases) {
        const auto samples = samples_for_number(c.subjects, "12");
        ASSERT_EQ(samples.size(), c.expected_dims.size()) << c.name;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].embedding.at(c.expected_dims[i]), 1.0f) << c.name;
        }
    }
    // The face is copied when the subject has one and stays absent otherwise.
    const auto face = samples_for_number({with_face(person(4, "12", 0.9f))}, "12");
    ASSERT_EQ(face.size(), 1u);
    EXPECT_EQ(face[0].face_embedding, std::vector<float>{0.5f});
    EXPECT_FALSE(samples_for_number({person(4)}, "12")[0].face_embedding.has_value());
}

}  // namespace
}  // namespace corvanta
