/*
 * Checks the library's sort orders and photo selections. The sorts cover folder names, numbers,
 * capture times, event creation times, suggestion scores and paths, and ties keep their input
 * order where tested. The selections cover photos to sort or resuggest, confident number reads and
 * their samples, top-suggestion matches and suggestions off a roster.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/orderings.hpp"
#include "library/selections.hpp"
#include "library_fixture.hpp"

namespace corvanta {
namespace {

using testing_support::photo;
using Texts = std::vector<std::string>;

// The classes come in this order: Unsorted, Rejected, numbers by value, then all other names by
// bytes. Numbers of equal value fall back to bytes, so "+7" < "007" < "7". A value above
// 4294967295 is not a number.
TEST(FolderOrder, ClassesThenValueThenBytes) {
  Texts names = {"12", "Rejected", "3", "Unsorted", "007", "7", "abc", "+7", ""};
  sort_folders(names);
  EXPECT_EQ(names, (Texts{"Unsorted", "Rejected", "3", "+7", "007", "7", "12", "", "abc"}));

  names = {"4294967296", "b", "4294967295", "9", "0", "Rejected", "a"};
  sort_folders(names);
  EXPECT_EQ(names, (Texts{"Rejected", "0", "9", "4294967295", "4294967296", "a", "b"}));

  for (const char* other : {"unsorted", "Unsorted ", "-3", " 3", "+", "++3", "4294967296"}) {
    EXPECT_EQ(folder_sort_key(other).kind, 3) << other;
  }
  EXPECT_EQ(folder_sort_key("+0007").value, 7u);
  // Equal names are not less than each other, as a strict weak order needs.
  EXPECT_FALSE(folder_name_less("7", "7"));
}

TEST(NumberOrder, ValueOnlyAndStable) {
  Texts numbers = {"10", "9", "x", "0010", "+2"};
  // Text that is not a number sorts with value 0, level with "0", and stability keeps such entries
  // in input order. "10" and "0010" are equal and stay in input order too.
  sort_numbers_by_value(numbers);
  EXPECT_EQ(numbers, (Texts{"x", "+2", "9", "10", "0010"}));
  numbers = {"0", "abc", "", "1"};
  sort_numbers_by_value(numbers);
  EXPECT_EQ(numbers, (Texts{"0", "abc", "", "1"}));
}

// An empty captured_at sorts first. Equal times fall back to file name bytes: "IMG_10" < "IMG_9"
// because '1' < '9', and "Z.jpg" < "a.jpg" because capitals come first.
TEST(CaptureOrder, TextThenFileNameByBytes) {
  std::vector<Photo> photos = {
      photo("a", {}), photo("b", {}), photo("c", {}), photo("d", {}), photo("e", {}), photo("f", {})};
  photos[0].captured_at = "2024:05:06 10:00:01";
  photos[0].file_name = "IMG_9.jpg";
  photos[1].captured_at = "2024:05:06 10:00:01";
  photos[1].file_name = "IMG_10.jpg";
  photos[2].captured_at = "";
  photos[2].file_name = "zzz.jpg";
  photos[3].captured_at = "2024:05:06 10:00:01";
  photos[3].file_name = "a.jpg";
  photos[4].captured_at = "2024:05:06 10:00:01";
  photos[4].file_name = "Z.jpg";
  photos[5].captured_at = "2024:05:06 10:00:01";
  photos[5].file_name = "IMG_9.jpg";  // equal to "a": stays after it
  std::vector<const Photo*> refs;
  for (const Photo& p : photos) refs.push_back(&p);
  sort_photos_by_capture(refs);
  Texts ids;
  for (const Photo* p : refs) ids.push_back(p->id);
  EXPECT_EQ(ids, (Texts{"c", "b", "a", "f", "e", "d"}));

  // Views sort by capture time in the same way, empty first.
  std::vector<PhotoView> views(3);
  views[0].id = "x", views[0].captured_at = "2024:01:01 00:00:02";
  views[1].id = "y", views[1].captured_at = "2024:01:01 00:00:01";
  views[2].id = "z", views[2].captured_at = "";
  sort_views_by_capture(views);
  EXPECT_EQ(views[0].id + views[1].id + views[2].id, "zyx");
}

// A local struct with only `id` and `created_at` is enough. The two events created at 09:00 keep
// their input order, giving "1023".
TEST(EventOrder, NewestFirstStable) {
  struct Summary {
    std::string id;
    std::string created_at;
  };
  std::vector<Summary> events(4);
  const char* created[] = {"2024-05-06T09:00:00+00:00", "2024-05-06T10:00:00+00:00",
                           "2024-05-06T09:00:00+00:00", "2023-01-01T00:00:00+00:00"};
  for (int i = 0; i < 4; ++i) {
    events[i].id = std::to_string(i);
    events[i].created_at = created[i];
  }
  sort_events_newest_first(events);
  EXPECT_EQ(events[0].id + events[1].id + events[2].id + events[3].id, "1023");
}

// Scores run high to low, equal scores keep input order, and a negative score ends up last.
TEST(SuggestionOrder, HighestFirstStable) {
  std::vector<Suggestion> suggestions = {{"a", 0.8f}, {"b", 0.9f}, {"c", 0.8f}, {"d", -1.0f}};
  sort_suggestions_by_score(suggestions);
  std::string order;
  for (const auto& s : suggestions) order += s.number;
  EXPECT_EQ(order, "bacd");
}

// Paths compare component by component. Whole-text order would put "/a b" before "/a/" because ' '
// is below '/'; by components "a" comes before "a b".
TEST(PathOrder, ComponentsNotText) {
  using Paths = std::vector<std::filesystem::path>;
  Paths paths = {"/a b/c.jpg", "/a/b.jpg", "/a/z/y.jpg", "/a-b/c.jpg", "/a/b.jpg.xmp", "/a"};
  sort_paths(paths);
  EXPECT_EQ(paths, (Paths{"/a", "/a/b.jpg", "/a/b.jpg.xmp", "/a/z/y.jpg", "/a b/c.jpg", "/a-b/c.jpg"}));

  // Doubled separators, "." components and a trailing slash make no difference, but ".." stays a
  // component.
  EXPECT_FALSE(path_less("/a//b.jpg", "/a/b.jpg"));
  EXPECT_FALSE(path_less("/a/b.jpg", "/a//b.jpg"));
  EXPECT_FALSE(path_less("/a/./b.jpg", "/a/b.jpg"));
  EXPECT_FALSE(path_less("/a/b.jpg", "/a/./b.jpg"));
  EXPECT_FALSE(path_less("/a/b/", "/a/b"));
  EXPECT_TRUE(path_less("/z", "a"));       // the root before any name
  EXPECT_TRUE(path_less("/ x", "/a"));     // by bytes
  EXPECT_TRUE(path_less("/A", "/a"));      // no case folding
  EXPECT_TRUE(path_less("./a", "a"));      // a leading "." stays a component
  EXPECT_TRUE(path_less("/a/..", "/a/b"));

  // Spellings of the same path count as equal and keep their order.
  Paths stable = {"/a//b.jpg", "/a/b.jpg", "/a/./b.jpg"};
  Paths copy = stable;
  sort_paths(stable);
  EXPECT_EQ(stable, copy);
}

TEST(Selections, SortAndResuggestCandidates) {
  std::vector<Photo> photos = {
      photo("unsorted", {{"Unsorted", "a.jpg"}}),
      photo("manual", {{"Unsorted", "b.jpg"}, {"12", "b.jpg"}}, "manual"),
      photo("auto", {{"Unsorted", "c.jpg"}, {"7", "c.jpg"}}, "auto"),
      photo("rejected", {{"Unsorted", "d.jpg"}}, "rejected"),
      photo("filed", {{"12", "e.jpg"}}, "unsorted"),
      photo("lower", {{"unsorted", "f.jpg"}}),
      photo("odd-placement", {{"Unsorted", "g.jpg"}}, "Manual"),
  };
  photos[2].subjects.resize(1);
  photos[6].subjects.resize(2);
  // A sort candidate needs a copy in the exact-case Unsorted folder and a placement other than
  // "manual" or "rejected"; "Manual" in capitals still qualifies. A photo with no Unsorted copy is
  // left out.
  std::vector<const Photo*> sort = collect_sort_candidates(photos);
  Texts ids;
  for (const Photo* p : sort) ids.push_back(p->id);
  EXPECT_EQ(ids, (Texts{"unsorted", "auto", "odd-placement"}));
  // Only photos 2 and 6 have subjects, and their indices are what comes back.
  EXPECT_EQ(collect_resuggest_candidates(photos), (std::vector<std::size_t>{2, 6}));
  EXPECT_TRUE(collect_sort_candidates({}).empty());
}

TEST(Selections, ConfidentReadsAndTheirSamples) {
  auto subject = [](std::optional<std::string> number, float confidence, float marker) {
    Subject s;
    s.number = std::move(number);
    s.number_confidence = confidence;
    s.embedding = {marker, 1.0f};
    if (marker > 2) s.face_embedding = std::vector<float>{marker};
    return s;
  };
  struct Case {
    Subject subject;
    std::string number;
    bool confident;
  };
  // A read counts only when its normal form equals the number and its confidence is at least the
  // limit: 0.68 passes and 0.67 does not. NaN fails, infinity passes, and "42000" is no number at
  // all.
  const Case cases[] = {
      {subject("012", 0.68f, 1), "12", true},
      {subject("012", 0.68f, 1), "13", false},
      {subject("012", 0.67f, 1), "12", false},
      {subject("0042", 0.68f, 1), "42", true},
      {subject("42", NAN, 1), "42", false},
      {subject("42", INFINITY, 1), "42", true},
      {subject(std::nullopt, 0.99f, 1), "42", false},
      {subject("42000", 0.99f, 1), "2000", false},
      {subject(" 42 ", 0.99f, 1), "42", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reads_number_confidently(c.subject, c.number), c.confident)
        << c.subject.number.value_or("<none>") << " " << c.subject.number_confidence << " " << c.number;
  }

  std::vector<Subject> subjects = {subject("12", 0.9f, 1), subject("7", 0.9f, 2),
                                   subject("0012", 0.7f, 3), subject("12", 0.5f, 4)};
  // For "12" only the first and third subjects read confidently. A sample carries a face embedding
  // only when its subject has one.
  std::vector<Sample> samples = collect_number_samples(subjects, "12");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].embedding, (std::vector<float>{1, 1}));
  EXPECT_FALSE(samples[0].face_embedding.has_value());
  EXPECT_EQ(samples[1].embedding, (std::vector<float>{3, 1}));
  EXPECT_EQ(samples[1].face_embedding, std::vector<float>{3});
}

// The photo's top suggestion must be the number, it must still have an Unsorted copy, and a manual
// placement rules it out. A photo with no suggestions never matches.
TEST(Selections, TopSuggestionMatches) {
  Photo p = photo("p", {{"Unsorted", "p.jpg"}});
  p.suggestions = {{"17", 0.9f}, {"12", 0.85f}};
  EXPECT_FALSE(top_suggestion_matches("12", p));
  EXPECT_TRUE(top_suggestion_matches("17", p));
  p.placement = "manual";
  EXPECT_FALSE(top_suggestion_matches("17", p));
  p.placement = "auto";
  EXPECT_TRUE(top_suggestion_matches("17", p));
  p.copies.erase("Unsorted");
  EXPECT_FALSE(top_suggestion_matches("17", p));
  p.copies["Unsorted"] = "p.jpg";
  p.suggestions.clear();
  EXPECT_FALSE(top_suggestion_matches("17", p));
}

TEST(Selections, NumbersOffRoster) {
  std::vector<Suggestion> suggestions = {{"12", 0.9f}, {"7", 0.8f}, {"30", 0.7f}};
  EXPECT_TRUE(numbers_off_roster(suggestions, {}).empty());
  EXPECT_EQ(numbers_off_roster(suggestions, {"7", "8"}), (Texts{"12", "30"}));
  // Roster entries are compared as they are written, so "07" and "12 " match nothing. The result
  // keeps the suggestions' order.
  EXPECT_EQ(numbers_off_roster(suggestions, {"07", "12 "}), (Texts{"12", "7", "30"}));
}

}  // namespace
}  // namespace corvanta
