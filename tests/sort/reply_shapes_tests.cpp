// Whole sorts and look learning with workers that write every reply shape
// the engine's protocol allows, or a line that answers nothing, before a
// photo's reply: from a worker that echoes ids and from one that does not,
// each photo gets its own answer and nothing waits for the reply limit.

#include <gtest/gtest.h>

#include "library/manual_filing.hpp"
#include "sort/learning.hpp"
#include "sort/session.hpp"
#include "sort_fixture.hpp"

namespace corvanta::sort_test {
namespace {

using test::json_quote;

struct LineCase {
  const char* line;
  bool echoing;     // the worker echoes every request's id, the ping's included
  bool is_a_reply;  // (a worker that does not echo ids) the line is photo 3's reply
};

// Each line a worker that echoes ids may write before a reply, and each
// reply shape a worker that does not may answer with.
const std::vector<LineCase> kLines = {
    {R"({"ok":true,"msg":"cache warm"})", true, false},
    {R"({"id":"hb-1","ok":true})", true, false},
    {R"({})", true, false},
    {R"({"ok":false,"error":"x"})", true, false},
    {R"({"level":"warn","msg":"low light"})", true, false},
    {"Loading number model...", true, false},
    {R"({})", false, true},
    {R"({"ok":true})", false, true},
    {R"({"error":"no face"})", false, true},
    {R"({"subjects":[]})", false, true},
    {R"({"level":"warn","msg":"low light"})", false, false},
};

std::string echo_of(bool echoing) { return echoing ? "true" : "false"; }

class SortReplies : public SortTest {
 protected:
  // Photos 1..n read as 11.., photo 3 with `line_case`'s line.
  std::string scenario_for(const LineCase& c, int photos) {
    std::string paths;
    for (int k = 1; k <= photos; ++k) {
      const std::string name = "IMG_000" + std::to_string(k) + ".jpg";
      if (k > 1) paths += ",";
      paths += json_quote(name) + R"(:{"echo_id":)" + echo_of(c.echoing) + ",";
      if (k == 3 && c.is_a_reply) {
        paths += R"("raw":)" + json_quote(std::string(c.line) + "\n") + "}";
        continue;
      }
      if (k == 3) paths += R"("before":[)" + json_quote(c.line) + "],";
      paths += R"("reply":)" + reply_with({person(static_cast<std::size_t>(k), std::to_string(10 + k), 0.97f)}) +
               "}";
    }
    return R"({"request_log":)" + json_quote(requests().string()) + R"(,"ping":{"echo_id":)" + echo_of(c.echoing) +
           R"(},"paths":{)" + paths + "}}";
  }
  fs::path requests() const { return fake_.path("requests.log"); }
};

TEST_F(SortReplies, EachPhotoGetsItsOwnAnswerWhateverTheWorkerWritesBeforeIt) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(std::string(c.line) + (c.echoing ? ", a worker that echoes ids" : ", a worker that does not"));
    fresh_event();
    fs::remove(requests());
    for (int k = 1; k <= 6; ++k) {
      add_photo("p" + std::to_string(k), "IMG_000" + std::to_string(k) + ".jpg",
                "2026:05:01 10:00:0" + std::to_string(k));
    }
    fake_.set_scenario(scenario_for(c, 6));
    const SortProgress end = sort_now();
    // A photo that waited for the reply limit would fail with the engine's
    // "took too long", which the end would report.
    EXPECT_EQ(end.error, std::nullopt) << *end.error;
    EXPECT_EQ(end.message, c.is_a_reply ? "5 filed. 1 unsorted." : "6 filed. 0 unsorted.");
    const Catalog after = catalog();
    for (int k = 1; k <= 6; ++k) {
      const Photo& photo = *find(after, "p" + std::to_string(k));
      if (k == 3 && c.is_a_reply) {
        EXPECT_EQ(photo.copies, (std::map<std::string, std::string>{{"Unsorted", photo.file_name}}));
        EXPECT_TRUE(photo.subjects.empty());
        EXPECT_EQ(photo.hold_reason, "No number found.");
        continue;
      }
      EXPECT_EQ(photo.copies, (std::map<std::string, std::string>{{std::to_string(10 + k), photo.file_name}}))
          << photo.file_name;
    }
    EXPECT_EQ(requested_paths(requests()).size(), 6u) << "each photo analysed once";
  }
}

TEST_F(SortReplies, APingAnsweredWithOkAloneStartsTheSort) {
  // A worker that does not echo ids answers the ping {"ok":true}: a reply
  // without the flags, so the sort runs without the number reader at once.
  add_photo("p1", "IMG_0001.jpg");
  fake_.set_scenario(R"({"ping":{"echo_id":false,"reply":{"ok":true}},
                         "default":{"echo_id":false,"reply":{"subjects":[]}}})");
  const SortProgress end = sort_now();
  EXPECT_EQ(end.error, std::nullopt) << *end.error;
  EXPECT_EQ(end.message, "0 filed. 1 unsorted.");
}

TEST_F(SortReplies, LookLearningTakesEachPhotosOwnReply) {
  // Two photos filed by hand into 12; the worker writes the line before the
  // second photo's reply (or answers it with the line): the first teaches
  // its look, the second its own or nothing, and nothing waits.
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(std::string(c.line) + (c.echoing ? ", a worker that echoes ids" : ", a worker that does not"));
    fresh_event();
    add_photo("a", "IMG_0001.jpg");
    add_photo("b", "IMG_0003.jpg");
    ASSERT_TRUE(file_photos_core(data_root_, event_id_, {"a", "b"}, "12").has_value());
    // Photo b is IMG_0003: the scenario's photo 3.
    std::string scenario = scenario_for(c, 3);
    fake_.set_scenario(scenario);
    // A photo that waited for the reply limit would fail the learning.
    const auto outcome = learn_looks(state_, data_root_, event_id_, {"a", "b"}, "12", fake_.settings(30000ms));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const Catalog after = catalog();
    ASSERT_EQ(find(after, "a")->subjects.size(), 1u);
    EXPECT_EQ(find(after, "a")->subjects[0].embedding, person(1).embedding);
    const Gallery g = gallery();
    if (c.is_a_reply) {
      EXPECT_TRUE(find(after, "b")->subjects.empty()) << "nobody found in b";
      ASSERT_EQ(g.numbers.at("12").size(), 1u);
    } else {
      ASSERT_EQ(find(after, "b")->subjects.size(), 1u);
      EXPECT_EQ(find(after, "b")->subjects[0].embedding, person(3).embedding) << "b learns from its own reply";
      ASSERT_EQ(g.numbers.at("12").size(), 2u);
      EXPECT_EQ(g.numbers.at("12")[1].embedding, person(3).embedding);
    }
  }
}

}  // namespace
}  // namespace corvanta::sort_test
