// Which line answers a request: the rule alone over every kind of line and
// what the process has shown, then the client against the fake worker with
// every line shape the protocol allows or a worker plausibly writes, from a
// worker that echoes ids and from one that does not.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.hpp"
#include "engine/fake_engine.hpp"
#include "engine/reply_rule.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeEngine;
using test::json_quote;
using test::read_file;

constexpr const char* kPhotoId = "0b6c4f1e-8a63-4d5e-9f0a-3c2b1a0d9e8f";
constexpr const char* kEarlierId = "5d1e2c3b-4a59-4867-8a7b-6c5d4e3f2a10";

const char* role_name(LineRole role) {
  switch (role) {
    case LineRole::reply: return "reply";
    case LineRole::late: return "late";
    case LineRole::stray: return "stray";
    case LineRole::unreadable: return "unreadable";
  }
  return "?";
}

TEST(ReplyRule, EveryLineForEveryRequestAndWorker) {
  // What the process has shown before the line comes.
  struct History {
    const char* name;
    bool analysis_echoed;  // an analysis was answered with its id
    bool ping_echoed;      // the ping was answered with "ping"
  };
  const History histories[] = {{"nothing", false, false},
                               {"analysis ids echoed", true, false},
                               {"the ping's id alone echoed", false, true},
                               {"both echoed", true, true}};
  using R = LineRole;
  constexpr R reply = R::reply, late = R::late, stray = R::stray, unreadable = R::unreadable;
  struct Case {
    std::string line;
    // For each history above: the line's role while an analysis waits,
    // then while the ping waits.
    R analysis[4];
    R ping[4];
  };
  const std::string own = std::string(R"({"id":")") + kPhotoId + R"(","subjects":[]})";
  const std::string earlier = std::string(R"({"id":")") + kEarlierId + R"(","subjects":[]})";
  const std::vector<Case> cases = {
      // Lines that cannot be replies, whatever the worker.
      {"Loading number model...\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"\r\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"[1, 2]\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"[{\"subjects\":[]}]\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"7\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"null\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"{progress 50%}\n", {unreadable, unreadable, unreadable, unreadable},
       {unreadable, unreadable, unreadable, unreadable}},
      {"{\"ok\":true} {}\n", {unreadable, unreadable, unreadable, unreadable},
       {unreadable, unreadable, unreadable, unreadable}},
      // Objects with the keys of the reply table only.
      {"{}\n", {reply, stray, reply, stray}, {reply, reply, stray, stray}},
      {"{\"ok\":true}\n", {reply, stray, reply, stray}, {reply, reply, stray, stray}},
      {"{\"ok\":false,\"error\":\"x\"}\n", {reply, stray, reply, stray}, {reply, reply, stray, stray}},
      {"{\"error\":\"no face\"}\n", {reply, stray, reply, stray}, {reply, reply, stray, stray}},
      {"{\"subjects\":[]}\n", {reply, stray, reply, stray}, {stray, stray, stray, stray}},
      {"{\"ok\":true,\"subjects\":[]}\n", {reply, stray, reply, stray}, {stray, stray, stray, stray}},
      {"{\"rapidocr\":true,\"cv2\":true}\n", {stray, stray, stray, stray}, {reply, reply, stray, stray}},
      {"{\"rapidocr\":false,\"ok\":true}\n", {reply, stray, reply, stray}, {reply, reply, stray, stray}},
      // Keys outside the table: a reply only with a key of its kind.
      {"{\"ok\":true,\"msg\":\"cache warm\"}\n", {reply, stray, reply, stray}, {stray, stray, stray, stray}},
      {"{\"level\":\"warn\",\"msg\":\"low light\"}\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"{\"level\":\"error\",\"error\":\"no GPU\"}\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      {"{\"cv2\":true,\"version\":3}\n", {stray, stray, stray, stray}, {reply, reply, stray, stray}},
      // Ids: the request's own, an earlier request's, the ping's, the
      // worker's own.
      {own + "\n", {reply, reply, reply, reply}, {late, late, late, late}},
      {earlier + "\n", {late, late, late, late}, {late, late, late, late}},
      {"{\"id\":\"ping\",\"ok\":true}\n", {late, late, late, late}, {reply, reply, reply, reply}},
      {"{\"id\":\"ping\"}\n", {late, late, late, late}, {reply, reply, reply, reply}},
      {"{\"id\":\"hb-1\",\"ok\":true}\n", {reply, stray, reply, stray}, {reply, stray, stray, stray}},
      {"{\"id\":\"hb-1\",\"rapidocr\":true}\n", {stray, stray, stray, stray}, {reply, stray, stray, stray}},
      {"{\"id\":12,\"subjects\":[]}\n", {reply, stray, reply, stray}, {stray, stray, stray, stray}},
      {"{\"id\":\"hb-1\",\"level\":\"info\"}\n", {stray, stray, stray, stray}, {stray, stray, stray, stray}},
      // White space, a carriage return and byte order marks around a line.
      {" \xEF\xBB\xBF{}\r\n", {reply, stray, reply, stray}, {reply, reply, stray, stray}},
  };
  for (const Case& c : cases) {
    for (std::size_t h = 0; h < std::size(histories); ++h) {
      for (const RequestKind kind : {RequestKind::analyze, RequestKind::ping}) {
        const WaitingRequest request{kind, kind == RequestKind::ping ? "ping" : kPhotoId};
        ReplyHistory history;
        history.remember_sent({RequestKind::ping, "ping"});
        history.remember_sent({RequestKind::analyze, kEarlierId});
        history.remember_sent({RequestKind::analyze, kPhotoId});
        if (histories[h].analysis_echoed) {
          LineVerdict echoed{LineRole::reply, *parse_json_value(earlier), {}};
          history.learn({RequestKind::analyze, kEarlierId}, echoed);
        }
        if (histories[h].ping_echoed) {
          LineVerdict echoed{LineRole::reply, *parse_json_value(R"({"id":"ping"})"), {}};
          history.learn({RequestKind::ping, "ping"}, echoed);
        }
        ASSERT_EQ(history.echoes_analysis_ids(), histories[h].analysis_echoed);
        ASSERT_EQ(history.echoes_ping_id(), histories[h].ping_echoed);
        history.remember_sent(request);
        const R expected = kind == RequestKind::ping ? c.ping[h] : c.analysis[h];
        const LineVerdict verdict = judge_line(c.line, request, history);
        EXPECT_EQ(verdict.role, expected)
            << json_quote(c.line) << " while " << (kind == RequestKind::ping ? "the ping" : "an analysis")
            << " waits, " << histories[h].name << ": " << role_name(verdict.role) << ", not " << role_name(expected);
      }
    }
  }
}

TEST(ReplyRule, WhatTheProcessShowsIsLearnedFromItsIds) {
  ReplyHistory history;
  history.remember_sent({RequestKind::ping, "ping"});
  // A ping answered with "ping": the ping is held to its id, analyses not.
  history.learn({RequestKind::ping, "ping"}, judge_line("{\"id\":\"ping\",\"rapidocr\":true}\n",
                                                        {RequestKind::ping, "ping"}, history));
  EXPECT_TRUE(history.echoes_ping_id());
  EXPECT_FALSE(history.echoes_analysis_ids());
  // An analysis answered with another id, or none: still nothing learned.
  const WaitingRequest first{RequestKind::analyze, kEarlierId};
  history.remember_sent(first);
  history.learn(first, judge_line("{\"id\":\"worker-3\",\"ok\":true}\n", first, history));
  history.learn(first, judge_line("{\"ok\":true}\n", first, history));
  history.learn(first, judge_line("{\"id\":\"ping\",\"ok\":true}\n", first, history));
  EXPECT_FALSE(history.echoes_analysis_ids());
  // A late reply that carries an earlier analysis's id shows the echo too.
  const WaitingRequest second{RequestKind::analyze, kPhotoId};
  history.remember_sent(second);
  const LineVerdict late = judge_line(std::string(R"({"id":")") + kEarlierId + R"(","ok":true})", second, history);
  EXPECT_EQ(late.role, LineRole::late);
  history.learn(second, late);
  EXPECT_TRUE(history.echoes_analysis_ids());
  EXPECT_EQ(judge_line("{\"ok\":true}\n", second, history).role, LineRole::stray);
}

// ------------------------------------------------------------------------
// The client against the fake worker.

// Which line answers the request that the shape's line comes before.
enum class Answers {
  its_reply,   // the real reply after the line: the line was skipped
  the_line,    // the line itself (a worker that does not echo ids then writes nothing more)
  unreadable,  // the request fails and the engine restarts
  not_a_case,  // (a worker that echoes no id does not write its request's id)
};

struct Shape {
  const char* name;
  std::string item;  // the fake worker's LINE item ("$ID" is the request's id)
  Answers analysis_echoing, analysis_plain;
  Answers ping_echoing, ping_plain;
  // The analysis's result when the line answers it: people found, or the
  // failure text.
  std::variant<std::size_t, std::string> line_result = std::size_t{0};
  // Written before the real reply's own line, split across two writes.
  bool split_reply = false;
};

std::vector<Shape> shapes() {
  using A = Answers;
  const A reply = A::its_reply, line = A::the_line, unreadable = A::unreadable, none = A::not_a_case;
  auto q = [](std::string_view text) { return json_quote(text); };
  return {
      {"an empty object", q("{}"), reply, line, reply, line},
      {"ok true alone", q(R"({"ok":true})"), reply, line, reply, line},
      {"ok false with an error", q(R"({"ok":false,"error":"x"})"), reply, line, reply, line, std::string("x")},
      {"an error without ok", q(R"({"error":"no face"})"), reply, line, reply, line},
      {"no subjects", q(R"({"subjects":[]})"), reply, line, reply, reply},
      {"ok with a message", q(R"({"ok":true,"msg":"cache warm"})"), reply, line, reply, reply},
      {"an id of the worker's own", q(R"({"id":"hb-1","ok":true})"), reply, line, reply, line},
      {"the ping's id", q(R"({"id":"ping","ok":true})"), reply, reply, line, line},
      {"the request's own id", q(R"({"id":"$ID","subjects":[]})"), line, none, line, line},
      {"ping flags false", q(R"({"rapidocr":false,"cv2":false})"), reply, reply, reply, line},
      {"a structured log line", q(R"({"level":"warn","msg":"low light"})"), reply, reply, reply, reply},
      {"a log line with an error", q(R"({"level":"error","error":"no GPU"})"), reply, reply, reply, reply},
      {"a banner", q("Worker ready"), reply, reply, reply, reply},
      {"a blank line", q(""), reply, reply, reply, reply},
      {"text that is not UTF-8", R"({"hex": "4c6f6164696e6720e92e2e2e0a"})", reply, reply, reply, reply},
      {"an array", q(R"([{"subjects":[]}])"), reply, reply, reply, reply},
      {"a number", q("7"), reply, reply, reply, reply},
      {"a line that begins with { and is not JSON", q("{progress 50%}"), unreadable, unreadable, unreadable,
       unreadable},
      {"the reply split across two writes", "", reply, reply, reply, reply, std::size_t{0}, true},
  };
}

// The real replies: two people for the analysis, both flags for the ping.
constexpr const char* kAnalysisReply = R"({"subjects":[{"embedding":[1]},{"embedding":[2]}]})";
constexpr const char* kPingReply = R"({"rapidocr":true,"cv2":true})";

// The fake worker's action for the request the line comes before.
std::string action_for(const Shape& shape, bool echoing, bool line_answers, const std::string& real_reply) {
  const std::string echo = echoing ? "true" : "false";
  if (shape.split_reply) {
    std::string whole = real_reply;
    // The id in the second write, which the worker writes with its id.
    if (echoing) whole.insert(whole.size() - 1, R"(,"id":"$ID")");
    const std::size_t half = whole.size() / 2;
    return R"({"before": [{"hex": ")" + [&] {
      std::string hex;
      for (const unsigned char ch : whole.substr(0, half)) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[ch >> 4];
        hex += kDigits[ch & 15];
      }
      return hex;
    }() + R"("}], "after_before_ms": 50, "raw": )" + json_quote(whole.substr(half) + "\n") + "}";
  }
  // A worker that does not echo ids writes one reply per request: the line
  // that answers is all it writes.
  const bool line_only = line_answers && !echoing;
  return R"({"echo_id": )" + echo + R"(, "before": [)" + shape.item + "], " +
         (line_only ? std::string(R"("silent": true})") : R"("reply": )" + real_reply + "}");
}

std::string log_of(const FakeEngine& fake) { return read_file(fake.log()); }

TEST(ReplyShapes, AnalysisInARunningEngine) {
  // The worker answers photo w as usual (a worker that echoes ids shows it
  // there), writes the shape's line before its reply to photo x, then
  // answers photo y: x gets the answer the rule gives it, y its own, and
  // nothing waits for the limit.
  for (const Shape& shape : shapes()) {
    for (const bool echoing : {true, false}) {
      SCOPED_TRACE(std::string(shape.name) + (echoing ? ", a worker that echoes ids" : ", a worker that does not"));
      const std::string echo = echoing ? "true" : "false";
      const Answers expected = echoing ? shape.analysis_echoing : shape.analysis_plain;
      if (expected == Answers::not_a_case) continue;
      FakeEngine fake(R"({"ping": {"echo_id": )" + echo + R"(},
          "paths": {"w.jpg": {"echo_id": )" + echo + R"(, "reply": {"subjects": [{"embedding": [1]}]}},
                    "x.jpg": )" + action_for(shape, echoing, expected == Answers::the_line, kAnalysisReply) + R"(,
                    "y.jpg": {"echo_id": )" + echo + R"(, "reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}, {"embedding": [3]}]}}}})");
      const auto settings = fake.settings(10s);
      EngineSlot slot;
      ASSERT_TRUE(engine_ping(slot, settings).has_value());
      auto w = engine_analyze(slot, "/card/w.jpg", settings);
      ASSERT_TRUE(w.has_value()) << w.error();
      const pid_t pid = slot->pid();

      auto x = engine_analyze(slot, "/card/x.jpg", settings);
      switch (expected) {
        case Answers::its_reply:
          ASSERT_TRUE(x.has_value()) << x.error();
          EXPECT_EQ(x->size(), 2u) << "the real reply answers";
          break;
        case Answers::the_line:
          if (const auto* text = std::get_if<std::string>(&shape.line_result)) {
            ASSERT_FALSE(x.has_value());
            EXPECT_EQ(x.error(), *text);
          } else {
            ASSERT_TRUE(x.has_value()) << x.error();
            EXPECT_EQ(x->size(), std::get<std::size_t>(shape.line_result)) << "the line answers";
          }
          break;
        case Answers::not_a_case:
          break;
        case Answers::unreadable:
          ASSERT_FALSE(x.has_value());
          EXPECT_TRUE(x.error().starts_with("The recognition engine sent a line that is not JSON")) << x.error();
          EXPECT_FALSE(slot.has_value());
          break;
      }
      auto y = engine_analyze(slot, "/card/y.jpg", settings);
      ASSERT_TRUE(y.has_value()) << y.error();
      EXPECT_EQ(y->size(), 3u) << "the next photo gets its own reply";
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(slot->pid() == pid, expected != Answers::unreadable);

      const std::string log = log_of(fake);
      if (expected == Answers::its_reply && shape.item.starts_with('"') && shape.item.find("$ID") == std::string::npos) {
        // The skipped line is logged (a blank one dropped), a late reply as such.
        const std::string line = parse_json_value(shape.item).value().as_string();
        const bool late = line.find("\"id\":\"ping\"") != std::string::npos;
        if (!line.empty()) {
          EXPECT_NE(log.find((late ? "late reply: " : "not a reply: ") + line + "\n"), std::string::npos) << log;
        }
      }
      if (expected == Answers::the_line && echoing) {
        // The real reply that came after the line is logged as late.
        EXPECT_NE(log.find("late reply: {\"id\":\""), std::string::npos) << log;
      }
    }
  }
}

TEST(ReplyShapes, ThePingOfALaterSort) {
  // The engine has answered a ping and an analysis (a worker that echoes ids
  // echoing both); the next sort's ping gets the shape's line before its
  // reply: the ping gets the answer the rule gives it, the photo after it
  // its own, and nothing waits for the limit.
  for (const Shape& shape : shapes()) {
    for (const bool echoing : {true, false}) {
      SCOPED_TRACE(std::string(shape.name) + (echoing ? ", a worker that echoes ids" : ", a worker that does not"));
      const std::string echo = echoing ? "true" : "false";
      const Answers expected = echoing ? shape.ping_echoing : shape.ping_plain;
      if (expected == Answers::not_a_case) continue;
      FakeEngine fake(R"({"sequence": [null, null, )" +
                      action_for(shape, echoing, expected == Answers::the_line, kPingReply) + R"(],
          "ping": {"echo_id": )" + echo + R"(},
          "paths": {"w.jpg": {"echo_id": )" + echo + R"(, "reply": {"subjects": [{"embedding": [1]}]}},
                    "y.jpg": {"echo_id": )" + echo + R"(, "reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}, {"embedding": [3]}]}}}})");
      const auto settings = fake.settings(10s);
      EngineSlot slot;
      ASSERT_TRUE(engine_ping(slot, settings).has_value());
      ASSERT_TRUE(engine_analyze(slot, "/card/w.jpg", settings).has_value());
      const pid_t pid = slot->pid();

      auto ping = engine_ping(slot, settings);
      switch (expected) {
        case Answers::its_reply:
          ASSERT_TRUE(ping.has_value()) << ping.error();
          EXPECT_TRUE(ping->rapidocr && ping->cv2) << "the real reply answers";
          break;
        case Answers::the_line:
          ASSERT_TRUE(ping.has_value()) << ping.error();
          EXPECT_FALSE(ping->rapidocr || ping->cv2) << "the line answers";
          break;
        case Answers::not_a_case:
          break;
        case Answers::unreadable:
          ASSERT_FALSE(ping.has_value());
          EXPECT_TRUE(ping.error().starts_with("The recognition engine sent a line that is not JSON")) << ping.error();
          break;
      }
      auto y = engine_analyze(slot, "/card/y.jpg", settings);
      ASSERT_TRUE(y.has_value()) << y.error();
      EXPECT_EQ(y->size(), 3u) << "the photo after the ping gets its own reply";
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(slot->pid() == pid, expected != Answers::unreadable);
    }
  }
}

TEST(ReplyShapes, AWorkerThatEchoesOnlyThePingsIdKeepsItsAnalysesAnswered) {
  // It writes the fixed "ping" in its ping reply and no id in any other:
  // every analysis reply, {} and {"error":...} included, still answers at
  // once.
  FakeEngine fake(R"({"ping": {"reply": {"id": "ping", "rapidocr": true}},
      "paths": {"a.jpg": {"echo_id": false, "reply": {}},
                "b.jpg": {"echo_id": false, "reply": {"error": "no face"}},
                "c.jpg": {"echo_id": false, "reply": {"subjects": [{"embedding": [1]}]}}}})");
  const auto settings = fake.settings(10s);
  EngineSlot slot;
  for (int sort = 0; sort < 2; ++sort) {
    auto ping = engine_ping(slot, settings);
    ASSERT_TRUE(ping.has_value()) << ping.error();
    EXPECT_TRUE(ping->rapidocr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(engine_analyze(slot, "/a.jpg", settings).value().size(), 0u);
    EXPECT_EQ(engine_analyze(slot, "/b.jpg", settings).value().size(), 0u);
    EXPECT_EQ(engine_analyze(slot, "/c.jpg", settings).value().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

}  // namespace
}  // namespace corvanta
