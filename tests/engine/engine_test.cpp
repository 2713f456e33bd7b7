// The recognition engine client against the fake worker.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/engine.hpp"
#include "engine/fake_engine.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "records/json.hpp"
#include "support/processes.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeEngine;
using test::read_file;
using test_support::process_state;

// Processes whose parent is this test program (zombies included).
std::vector<pid_t> children_of_us() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// How many people the engine reports in `photo`; none when the analysis
// fails (a test failure, with its error).
std::optional<std::size_t> subject_count(EngineSlot& slot, const char* photo, const EngineSettings& settings) {
  auto subjects = engine_analyze(slot, photo, settings);
  EXPECT_TRUE(subjects.has_value()) << photo << ": " << subjects.error();
  if (!subjects) return std::nullopt;
  return subjects->size();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string parse_error_of(std::string_view text) {
  auto parsed = parse_json_value(trim_unicode(text));
  EXPECT_FALSE(parsed.has_value()) << text;
  return parsed ? std::string("<parsed>") : parsed.error();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(Engine, AnswersPingAndAnalyzeInOneRunningProcess) {
  FakeEngine fake;
  fake.set_scenario(R"({"request_log": )" + test::json_quote(fake.path("requests").string()) + R"(,
    "paths": {"a.jpg": {"reply": {"ok": true, "subjects": [
      {"embedding": [1, 0.5], "faceEmbedding": null, "number": "012", "numberConfidence": 0.875,
       "area": 3, "numberCrop": "QUJD", "box": [1, 2]},
      {"embedding": [], "faceEmbedding": [0.25]}]}}}})");
  EngineSlot slot;
  const auto settings = fake.settings();

  auto abilities = engine_ping(slot, settings);
  ASSERT_TRUE(abilities.has_value()) << abilities.error();
  EXPECT_TRUE(abilities->rapidocr);
  EXPECT_TRUE(abilities->cv2);
  ASSERT_TRUE(slot.has_value());
  const pid_t pid = slot->pid();

  auto subjects = engine_analyze(slot, "/photos/a.jpg", settings);
  ASSERT_TRUE(subjects.has_value()) << subjects.error();
  ASSERT_EQ(subjects->size(), 2u);
  const Subject& s = (*subjects)[0];
  EXPECT_EQ(s.embedding, (std::vector<float>{1.0f, 0.5f}));
  EXPECT_FALSE(s.face_embedding.has_value());
  EXPECT_EQ(s.number, std::optional<std::string>("012"));
  EXPECT_EQ(s.number_confidence, 0.875f);
  EXPECT_EQ(s.area, 3.0f);
  EXPECT_EQ(s.number_crop, std::optional<std::string>("QUJD"));
  EXPECT_EQ((*subjects)[1].face_embedding, std::optional<std::vector<float>>(std::vector<float>{0.25f}));
  EXPECT_FALSE((*subjects)[1].number.has_value());

  auto none = engine_analyze(slot, "/photos/b.jpg", settings);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->pid(), pid) << "the engine is started once";

  const auto requests = lines_of(read_file(fake.path("requests")));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "{\"cmd\":\"ping\",\"id\":\"ping\"}\n");
  const std::regex analyze(R"re(\{"cmd":"analyze","id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})","path":"/photos/a\.jpg"\}\n)re");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(requests[1], m1, analyze)) << requests[1];
  const std::regex analyze_b(R"re(\{"cmd":"analyze","id":"([0-9a-f-]{36})","path":"/photos/b\.jpg"\}\n)re");
  ASSERT_TRUE(std::regex_match(requests[2], m2, analyze_b)) << requests[2];
  EXPECT_NE(m1[1].str(), m2[1].str()) << "a new id for every request";
  engine_stop(slot);
  EXPECT_FALSE(slot.has_value());
  engine_stop(slot);  // an empty slot stays empty
  EXPECT_FALSE(slot.has_value());
}

TEST(Engine, RequestBytesOfAnAwkwardPath) {
  FakeEngine fake;
  fake.set_scenario(R"({"request_log": )" + test::json_quote(fake.path("requests").string()) + "}");
  EngineSlot slot;
  const fs::path photo = std::string("/cards/a\"b\\c\nd \xc3\xa9t\xc3\xa9 \xff.JPG");
  auto subjects = engine_analyze(slot, photo, fake.settings());
  ASSERT_TRUE(subjects.has_value()) << subjects.error();
  const std::string log = read_file(fake.path("requests"));
  const std::string path_json = "\"path\":\"/cards/a\\\"b\\\\c\\nd \xc3\xa9t\xc3\xa9 \xef\xbf\xbd.JPG\"}\n";
  ASSERT_GE(log.size(), path_json.size());
  EXPECT_EQ(log.substr(log.size() - path_json.size()), path_json) << log;
  EXPECT_EQ(count_of(log, "\n"), 1u) << "one request, one line";
  EXPECT_TRUE(log.starts_with("{\"cmd\":\"analyze\",\"id\":\""));
}

struct ReplyCase {
  const char* name;
  std::string action;  // the scenario action for the photo x.jpg
  std::function<std::variant<std::size_t, std::string>()> expected;  // subject count or error text
  bool keeps_running;
  std::chrono::milliseconds limit = 10s;
};

std::function<std::variant<std::size_t, std::string>()> subjects(std::size_t n) {
  return [n] { return std::variant<std::size_t, std::string>(n); };
}
std::function<std::variant<std::size_t, std::string>()> error(std::string text) {
  return [text] { return std::variant<std::size_t, std::string>(text); };
}
// The failure of a request answered by `line`, which is not JSON.
std::function<std::variant<std::size_t, std::string>()> unreadable(std::string line) {
  return [line] {
    return std::variant<std::size_t, std::string>(engine_unreadable_line_text(parse_error_of(line)));
  };
}

TEST(Engine, ReplyScenarios) {
  const std::vector<ReplyCase> cases = {
      {"normal reply", R"({"reply": {"ok": true, "subjects": [{"embedding": [1]}]}})", subjects(1), true},
      {"reply without id", R"({"reply": {"subjects": [{"embedding": [1]}]}, "echo_id": false})", subjects(1), true},
      {"CRLF line end", R"({"raw": "{\"ok\":true,\"subjects\":[{\"embedding\":[2]}]}\r\n"})", subjects(1), true},
      {"white space around the reply", "{\"raw\": \" \\t{\\\"subjects\\\":[]}\\u00a0\\u3000 \\n\"}", subjects(0), true},
      {"a line that begins with { and is not JSON", R"({"raw": "{Traceback (most recent call last):\n"})",
       unreadable("{Traceback (most recent call last):"), false},
      {"two values on one line", R"({"raw": "{\"ok\":true} {}\n"})", unreadable("{\"ok\":true} {}"), false},
      {"invalid UTF-8", R"({"raw_hex": "7b22223a22ff227d0a"})",
       error("The recognition engine stopped (stream did not contain valid UTF-8)."), false},
      {"ok false with an error text", R"({"reply": {"ok": false, "error": "File is not an image."}})",
       error("File is not an image."), true},
      {"ok false without an error text", R"({"reply": {"ok": false, "subjects": [{"embedding": [1]}]}})",
       error("Recognition failed"), true},
      {"ok false with an error that is not text", R"({"reply": {"ok": false, "error": 5}})",
       error("Recognition failed"), true},
      {"ok that is not a boolean", R"({"reply": {"ok": "false", "subjects": []}})", subjects(0), true},
      {"subjects null", R"({"reply": {"ok": true, "subjects": null}})",
       error("invalid type: null, expected a sequence"), true},
      {"subjects absent", R"({"reply": {"ok": true}})", subjects(0), true},
      {"subject without embedding", R"({"reply": {"subjects": [{"embedding": [1]}, {"area": 2}]}})",
       error("missing field `embedding`"), true},
      {"slow reply past the limit", R"({"delay_ms": 60000})",
       error("Recognition took too long on one photo and was restarted."), false, 150ms},
      {"exit in the middle of a request", R"({"exit": 3})", error("The recognition engine stopped (closed)."),
       false},
      {"exit after a partial line", R"({"raw": "{\"ok\":", "exit": 0})", unreadable("{\"ok\":"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine fake(R"({"paths": {"x.jpg": )" + c.action + "}}");
    const auto settings = fake.settings(c.limit);
    EngineSlot slot;
    ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
    const pid_t pid = slot->pid();
    const auto started = std::chrono::steady_clock::now();
    auto result = engine_analyze(slot, "/card/x.jpg", settings);
    const auto expected = c.expected();
    if (std::holds_alternative<std::size_t>(expected)) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->size(), std::get<std::size_t>(expected));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), std::get<std::string>(expected));
    }
    // Loose enough for a loaded machine, far below the slow reply's minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + 20s);
    EXPECT_EQ(slot.has_value(), c.keeps_running);
    if (!c.keeps_running) {
      EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << "the old process is reaped";
      // The next request starts a fresh process, and a late answer of the
      // old one never reaches it. (It waits the normal limit: a start under
      // the sanitizers on a loaded machine can take longer than a short one.)
      auto next = engine_analyze(slot, "/card/y.jpg", fake.settings());
      ASSERT_TRUE(next.has_value()) << next.error();
      EXPECT_TRUE(next->empty());
      ASSERT_TRUE(slot.has_value());
      EXPECT_NE(slot->pid(), pid);
    }
  }
}

TEST(Engine, NonFiniteNumberInASubjectFailsTheAnalysis) {
  FakeEngine fake(R"({"paths": {"x.jpg": {"raw": "{\"subjects\":[{\"embedding\":[1e39]}]}\n"},
                                "y.jpg": {"raw": "{\"subjects\":[{\"embedding\":[1],\"area\":-1e300}]}\n"}}})");
  EngineSlot slot;
  for (const char* photo : {"/x.jpg", "/y.jpg"}) {
    auto result = engine_analyze(slot, photo, fake.settings());
    ASSERT_FALSE(result.has_value()) << photo;
    EXPECT_FALSE(result.error().empty());
    EXPECT_TRUE(slot.has_value());
  }
}

TEST(Engine, BannerLineBeforeTheFirstReply) {
  // With ids echoed or not, the banner answers nothing: the ping gets its
  // own reply, every later request its own, and the banner is logged.
  for (const char* echo : {"true", "false"}) {
    SCOPED_TRACE(echo);
    FakeEngine fake(std::string(R"({"banner": ["Worker ready"], "ping": {"echo_id": )") + echo + R"(},
                        "paths": {"a.jpg": {"reply": {"subjects": [{"embedding": [1]}]}, "echo_id": )" + echo + R"(},
                                  "b.jpg": {"reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}]},
                                            "echo_id": )" + echo + "}}}");
    EngineSlot slot;
    auto ping = engine_ping(slot, fake.settings());
    ASSERT_TRUE(ping.has_value()) << ping.error();
    EXPECT_TRUE(ping->rapidocr);
    EXPECT_EQ(subject_count(slot, "/a.jpg", fake.settings()), 1u);
    EXPECT_EQ(subject_count(slot, "/b.jpg", fake.settings()), 2u);
    EXPECT_NE(read_file(fake.log()).find("not a reply: Worker ready\n"), std::string::npos) << read_file(fake.log());
  }
}

TEST(Engine, ReplyIdOfTheWorkersOwnIsNotRead) {
  // Whatever a worker puts in "id" (its own counter, a number, nothing
  // like the request's), its reply answers the request.
  for (const char* id : {R"("worker-7")", R"("")", "12", "null", R"({"seq": 3})"}) {
    SCOPED_TRACE(id);
    FakeEngine fake(std::string(R"({"ping": {"reply": {"id": )") + id + R"(, "rapidocr": true}},
                                   "default": {"reply": {"id": )" + id + R"(, "subjects": [{"embedding": [1]}]}}})");
    EngineSlot slot;
    auto ping = engine_ping(slot, fake.settings(2s));
    ASSERT_TRUE(ping.has_value()) << ping.error();
    EXPECT_TRUE(ping->rapidocr);
    for (const char* photo : {"/a.jpg", "/b.jpg"}) {
      auto subjects = engine_analyze(slot, photo, fake.settings(2s));
      ASSERT_TRUE(subjects.has_value()) << subjects.error();
      EXPECT_EQ(subjects->size(), 1u);
    }
  }
}

TEST(Engine, LinesThatCannotBeRepliesAreLoggedAndSkipped) {
  // Whatever a worker that does not echo ids writes before its reply on a
  // line that does not begin with "{", the reply still answers its own
  // request and the next request gets the next reply: nothing shifts.
  struct Case {
    const char* name;
    std::string before;  // the fake worker's "before" lines
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"a library's announcement", R"(["Loading number model..."])", {"Loading number model..."}},
      {"blank lines", R"(["", "  \t", "\r"])", {}},
      {"JSON that is not an object", R"(["[1, 2]", "7", "null"])", {"[1, 2]", "7", "null"}},
      {"text that is not UTF-8", R"([{"hex": "4c6f6164696e6720e92e2e2e0a"}])", {"Loading \xef\xbf\xbd..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine fake(R"({"ping": {"echo_id": false},
                        "paths": {"a.jpg": {"before": )" + c.before + R"(, "echo_id": false,
                                            "reply": {"subjects": [{"embedding": [1]}]}},
                                  "b.jpg": {"echo_id": false,
                                            "reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}]}}}})");
    EngineSlot slot;
    ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
    const pid_t pid = slot->pid();
    EXPECT_EQ(subject_count(slot, "/a.jpg", fake.settings()), 1u);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->pid(), pid);
    EXPECT_EQ(subject_count(slot, "/b.jpg", fake.settings()), 2u);
    const std::string log = read_file(fake.log());
    for (const auto& line : c.logged) EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
  }
}

TEST(Engine, JsonLinesThatAnswerNothingAreLoggedAndSkipped) {
  // A structured log line, or any object that is no reply of the waiting
  // request's kind and does not carry its id, answers nothing: written at
  // start-up before the ping's reply or before an analysis reply, by a
  // worker that echoes ids or one that does not, it shifts no answer. (An
  // empty object is a reply from a worker not known to echo ids: see
  // reply_rule_test.cpp.)
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a structured log line", R"({"level":"warn","msg":"low light"})"},
      {"a log line with an error", R"({"level":"error","error":"no GPU","message":"falling back"})"},
      {"an object with an id of the worker's own", R"({"id":"worker-3","progress":50})"},
      {"an object with an id that is not text", R"({"id":12,"level":"info"})"},
      {"a reply of the other kind", R"({"subjects":[{"embedding":[5]}]})"},
  };
  for (const auto& c : cases) {
    for (const char* echo : {"true", "false"}) {
      SCOPED_TRACE(std::string(c.name) + ", echo_id " + echo);
      const std::string line = test::json_quote(c.line);
      // The analysis reply of the other kind is a ping reply, and the other
      // way round: each line is written before both kinds.
      const std::string ping_line = c.name == std::string("a reply of the other kind")
                                        ? test::json_quote(R"({"rapidocr":false,"cv2":false})")
                                        : line;
      FakeEngine fake(std::string(R"({"banner": [)") + line + R"(], "ping": {"echo_id": )" + echo +
                      R"(, "before": [)" + line + R"(]},
                          "paths": {"a.jpg": {"echo_id": )" + echo + R"(, "before": [)" + ping_line + R"(],
                                              "reply": {"subjects": [{"embedding": [1]}]}},
                                    "b.jpg": {"echo_id": )" + echo + R"(, "before": [)" + ping_line + R"(],
                                              "reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}]}}}})");
      EngineSlot slot;
      auto ping = engine_ping(slot, fake.settings());
      ASSERT_TRUE(ping.has_value()) << ping.error();
      EXPECT_TRUE(ping->rapidocr);
      EXPECT_TRUE(ping->cv2);
      const pid_t pid = slot->pid();
      EXPECT_EQ(subject_count(slot, "/a.jpg", fake.settings()), 1u);
      EXPECT_EQ(subject_count(slot, "/b.jpg", fake.settings()), 2u);
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(slot->pid(), pid) << "the engine keeps running";
      EXPECT_NE(read_file(fake.log()).find("not a reply: " + c.line + "\n"), std::string::npos)
          << read_file(fake.log());
    }
  }
}

TEST(Engine, ReplyThatCarriesTheRequestsIdIsItsReply) {
  // Whatever else it holds: an echoed id makes the line the request's own.
  FakeEngine fake(R"({"ping": {"raw": "{\"id\":\"$ID\"}\n"},
                      "paths": {"a.jpg": {"raw": "{\"id\":\"$ID\",\"level\":\"info\"}\n"},
                                "b.jpg": {"reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}]}}}})");
  EngineSlot slot;
  auto ping = engine_ping(slot, fake.settings());
  ASSERT_TRUE(ping.has_value()) << ping.error();
  EXPECT_FALSE(ping->rapidocr);
  EXPECT_FALSE(ping->cv2);
  auto a = engine_analyze(slot, "/a.jpg", fake.settings(2s));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_TRUE(a->empty());
  EXPECT_EQ(subject_count(slot, "/b.jpg", fake.settings()), 2u);
}

TEST(Engine, LateReplyToAnEarlierRequestIsSkipped) {
  // A worker that answers a twice, the second time after a's request was
  // answered: b skips that line by its id and takes its own.
  FakeEngine fake(R"({"paths": {"a.jpg": {"reply": {"subjects": [{"embedding": [1]}]},
                                          "after": ["{\"id\":\"$ID\",\"subjects\":[{\"embedding\":[9]}]}"]},
                                "b.jpg": {"reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}]}},
                                "c.jpg": {"silent": true}}})");
  EngineSlot slot;
  EXPECT_EQ(subject_count(slot, "/a.jpg", fake.settings()), 1u);
  EXPECT_EQ(subject_count(slot, "/b.jpg", fake.settings()), 2u);
  // Only late replies within the limit: the wait ends with the limit.
  auto a2 = engine_analyze(slot, "/a.jpg", fake.settings());
  ASSERT_TRUE(a2.has_value()) << a2.error();
  auto c = engine_analyze(slot, "/c.jpg", fake.settings(200ms));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "Recognition took too long on one photo and was restarted.");
  EXPECT_FALSE(slot.has_value());
}

TEST(Engine, UnreadableLineFailsItsRequestAndTheNextGoesToAFreshEngine) {
  // After a line that begins with "{" and cannot be read, which request the
  // next line answers is unknown: the request fails at once, the engine is
  // stopped, and the next request gets its own reply from a fresh engine.
  const std::vector<std::string> lines = {"{progress 50%}", "{'status': 'loading'}",
                                          "{Traceback (most recent call last):", R"({"ok":true} {})",
                                          R"({"subjects":[{"embedding":[NaN]}]})"};
  for (const std::string& line : lines) {
    for (const char* echo : {"true", "false"}) {
      SCOPED_TRACE(line + ", echo_id " + echo);
      FakeEngine fake(std::string(R"({"ping": {"echo_id": )") + echo + R"(},
                          "paths": {"a.jpg": {"echo_id": )" + echo + R"(, "before": [)" + test::json_quote(line) + R"(],
                                              "reply": {"subjects": [{"embedding": [1]}]}},
                                    "b.jpg": {"echo_id": )" + echo + R"(,
                                              "reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}]}}}})");
      EngineSlot slot;
      ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
      const pid_t pid = slot->pid();
      auto a = engine_analyze(slot, "/a.jpg", fake.settings());
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error(), "The recognition engine sent a line that is not JSON (" + parse_error_of(line) +
                               "). It will restart on the next photo.");
      EXPECT_FALSE(slot.has_value());
      EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; }));
      EXPECT_EQ(subject_count(slot, "/b.jpg", fake.settings()), 2u);
      ASSERT_TRUE(slot.has_value());
      EXPECT_NE(slot->pid(), pid);
      EXPECT_NE(read_file(fake.log()).find("not a reply: " + line + "\n"), std::string::npos) << read_file(fake.log());
    }
  }
  // At start-up, before the ping's reply: the ping fails the same way.
  FakeEngine fake(R"({"banner": ["{progress 50%}"], "ping": {"echo_id": false}})");
  EngineSlot slot;
  auto ping = engine_ping(slot, fake.settings());
  ASSERT_FALSE(ping.has_value());
  EXPECT_EQ(ping.error(), "The recognition engine sent a line that is not JSON (" + parse_error_of("{progress 50%}") +
                              "). It will restart on the next photo.");
  EXPECT_FALSE(slot.has_value());
}

TEST(Engine, LinesThatKeepComingDoNotStretchTheReplyLimit) {
  // A worker caught in a loop that prints is as hung as a silent one: the
  // request ends at its limit, not when the lines run out (here after a
  // minute of them, then silence). Some lines come before the ping's reply,
  // so that the log holds them however slowly the loop starts. The ping has
  // the normal limit and the analysis one of 1 s; the lines last far longer
  // than that even on a loaded machine, so the bound on the wait is loose.
  FakeEngine fake(
      "read request; yes 'Loading number model...' | head -n 10; echo '{\"rapidocr\":true}'\n"
      "timeout --foreground 60 yes 'Loading number model...'\nexec sleep 300\n");
  auto settings = fake.settings();
  settings.locate->python_env = "/bin/sh";
  EngineSlot slot;
  ASSERT_TRUE(engine_ping(slot, settings).has_value());
  const pid_t pid = slot->pid();
  const auto started = std::chrono::steady_clock::now();
  auto result = engine_analyze(slot, "/a.jpg", fake.settings(1s));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 30s) << "the lines stretched the wait";
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Recognition took too long on one photo and was restarted.");
  EXPECT_FALSE(slot.has_value());
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; }, 30s));
  EXPECT_NE(read_file(fake.log()).find("not a reply: Loading number model...\n"), std::string::npos);
}

TEST(Engine, ReplyAfterWhiteSpaceOrAByteOrderMarkIsRead) {
  for (const char* raw : {R"(\ufeff{\"subjects\":[{\"embedding\":[1]}]}\n)",
                          R"( \t\ufeff{\"subjects\":[{\"embedding\":[1]}]}\r\n)",
                          R"(\ufeff \u3000{\"subjects\":[{\"embedding\":[1]}]}\n)"}) {
    SCOPED_TRACE(raw);
    FakeEngine fake(std::string(R"({"default": {"raw": ")") + raw + R"("}})");
    EngineSlot slot;
    EXPECT_EQ(subject_count(slot, "/a.jpg", fake.settings()), 1u);
  }
}

TEST(Engine, WorkerThatEndsAfterItsReplyIsReapedAtOnce) {
  // Not left as a defunct child until the next request finds it gone.
  FakeEngine fake(R"({"default": {"reply": {"subjects": []}, "exit": 0}})");
  EngineSlot slot;
  auto subjects = engine_analyze(slot, "/a.jpg", fake.settings());
  ASSERT_TRUE(subjects.has_value()) << subjects.error();
  ASSERT_TRUE(slot.has_value());
  const pid_t pid = slot->pid();
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << "state " << process_state(pid);
  // The next request goes to a fresh worker as before.
  auto next = engine_analyze(slot, "/b.jpg", fake.settings());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_NE(slot->pid(), pid);
}

TEST(Engine, OverlongReplyFailsItsPhotoAndTheEngineStartsAfresh) {
  // A line longer than the bound is never held whole: the photo fails at
  // once, whether the line ends or not, and the next photo gets a fresh
  // engine.
  const std::string pad(5000, 'x');
  struct Case {
    const char* name;
    std::string action;
    bool fails;
  };
  const std::string fits(4096 - std::string(R"({"subjects":[],"p":""})").size(), 'y');
  const std::vector<Case> cases = {
      {"a reply of exactly the bound", R"({"raw": "{\"subjects\":[],\"p\":\")" + fits + R"(\"}\n"})", false},
      {"a reply one byte longer", R"({"raw": "{\"subjects\":[],\"p\":\")" + fits + R"(y\"}\n"})", true},
      {"a long reply", R"({"raw": "{\"subjects\":[],\"pad\":\")" + pad + R"(\"}\n"})", true},
      {"output without a line feed", R"({"raw": ")" + pad + pad + R"(", "delay_ms": 0})", true},
      {"a long line of text", R"({"before": [")" + pad + R"("]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine fake(R"({"paths": {"x.jpg": )" + c.action + "}}");
    auto settings = fake.settings(20s);
    settings.max_reply_bytes = 4096;
    EngineSlot slot;
    ASSERT_TRUE(engine_ping(slot, settings).has_value());
    const pid_t pid = slot->pid();
    const auto started = std::chrono::steady_clock::now();
    auto result = engine_analyze(slot, "/x.jpg", settings);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    if (!c.fails) {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(slot.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "The recognition engine sent a reply longer than 4 KiB. It will restart on the next photo.");
    EXPECT_FALSE(slot.has_value());
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; }));
    auto next = engine_analyze(slot, "/y.jpg", settings);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_NE(slot->pid(), pid);
  }
}

TEST(Engine, PingFlags) {
  struct Case {
    const char* reply;
    bool rapidocr, cv2;
  };
  const std::vector<Case> cases = {
      {R"({})", false, false},
      {R"({"rapidocr": true})", true, false},
      {R"({"rapidocr": "true", "cv2": 1})", false, false},
      {R"({"ok": false, "rapidocr": false, "cv2": true})", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeEngine fake(std::string(R"({"ping": {"reply": )") + c.reply + "}}");
    EngineSlot slot;
    auto flags = engine_ping(slot, fake.settings());
    ASSERT_TRUE(flags.has_value()) << flags.error();
    EXPECT_EQ(flags->rapidocr, c.rapidocr);
    EXPECT_EQ(flags->cv2, c.cv2);
  }
}

TEST(Engine, WorkerFoundGoneIsStartedAgainForTheSameRequest) {
  // A worker that ends after each reply: the next request finds it gone,
  // before it could see that request, and goes to a fresh worker at once.
  FakeEngine fake(R"({"paths": {"a.jpg": {"reply": {"subjects": []}, "exit": 0},
                                "b.jpg": {"raw": "{\"subjects\":[{\"embedding\":[1]}]}\n", "exit": 0}}})");
  EngineSlot slot;
  pid_t last = 0;
  for (const char* photo : {"/a.jpg", "/b.jpg", "/a.jpg"}) {
    SCOPED_TRACE(photo);
    auto subjects = engine_analyze(slot, photo, fake.settings());
    ASSERT_TRUE(subjects.has_value()) << subjects.error();
    ASSERT_TRUE(slot.has_value());
    EXPECT_NE(slot->pid(), last);
    last = slot->pid();
  }
  auto ping = engine_ping(slot, fake.settings());
  ASSERT_TRUE(ping.has_value()) << ping.error();
}

TEST(Engine, WorkerThatDiesOnARequestIsTriedOnceMore) {
  // Dying on the photo itself: one fresh worker gets the photo, then the
  // failure stands and nothing more is started.
  struct Case {
    const char* name;
    bool running_before;
    int starts;
  };
  for (const Case c : {Case{"engine already running", true, 2}, Case{"engine started for the photo", false, 1}}) {
    SCOPED_TRACE(c.name);
    FakeEngine fake;
    const fs::path pids = fake.path("pids");
    fake.set_scenario(R"({"pid_file": )" + test::json_quote(pids.string()) + R"(,
                          "paths": {"bad.jpg": {"exit": 3}}})");
    EngineSlot slot;
    if (c.running_before) {
      ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
    }
    auto bad = engine_analyze(slot, "/bad.jpg", fake.settings());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "The recognition engine stopped (closed).");
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(count_of(read_file(pids), "\n"), static_cast<std::size_t>(c.starts));
    // The next photo starts a fresh worker as always.
    ASSERT_TRUE(engine_analyze(slot, "/good.jpg", fake.settings()).has_value());
  }
  // A worker that answered with bytes that are not text did see the
  // request: its failure stands at once.
  FakeEngine broken;
  const fs::path pids = broken.path("pids");
  broken.set_scenario(R"({"pid_file": )" + test::json_quote(pids.string()) + R"(, "default": {"raw_hex": "7bff7d0a"}})");
  EngineSlot slot;
  ASSERT_TRUE(engine_ping(slot, broken.settings()).has_value());
  auto bad = engine_analyze(slot, "/a.jpg", broken.settings());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "The recognition engine stopped (stream did not contain valid UTF-8).");
  EXPECT_EQ(count_of(read_file(pids), "\n"), 1u);
}

TEST(Engine, StartFailures) {
  FakeEngine fake;
  EngineSlot slot;

  // No worker anywhere.
  {
    auto settings = fake.settings();
    settings.locate->engine_env.reset();
    settings.locate->current_dir = fake.dir();
    auto r = engine_ping(slot, settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The recognition engine is missing from this install.");
  }
  // No interpreter: nothing starts, "engine.log" is not touched.
  {
    auto settings = fake.settings();
    settings.locate->python_env.reset();
    auto r = engine_ping(slot, settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The number reader is not installed with Corvanta.");
    EXPECT_FALSE(fs::exists(fake.log()));
  }
  // The log cannot be opened: the OS text.
  {
    auto settings = fake.settings();
    test::write_file(fake.path("plain-file"), "x");
    settings.data_root = fake.path("plain-file") / "data";
    auto r = engine_ping(slot, settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), os_error_text(ENOTDIR));
  }
  // A named pipe in the log's place is refused by name, without waiting for
  // a reader: nothing starts.
  {
    auto settings = fake.settings();
    settings.data_root = fake.path("piped");
    fs::create_directories(settings.data_root);
    ASSERT_EQ(::mkfifo((settings.data_root / "engine.log").c_str(), 0644), 0);
    auto r = engine_ping(slot, settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (settings.data_root / "engine.log").string() + " is not a regular file");
  }
  // The interpreter cannot be run.
  {
    auto settings = fake.settings();
    test::write_file(fake.path("not-a-program"), "plain text");
    ::chmod(fake.path("not-a-program").c_str(), 0644);
    settings.locate->python_env = fake.path("not-a-program").string();
    auto r = engine_ping(slot, settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Could not start the recognition engine. Install Python, then run pip install -r "
              "engine/requirements.txt.");
    EXPECT_NE(read_file(fake.log()).find("starting " + fake.path("not-a-program").string()), std::string::npos);
  }
  // No reader thread: the child is killed and reaped.
  {
    auto settings = fake.settings();
    settings.start_thread = [](std::function<void()>) { return false; };
    auto r = engine_ping(slot, settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Could not read the recognition engine");
    EXPECT_TRUE(wait_until([] { return children_of_us().empty() && background_reaper_pending() == 0; }));
  }
  EXPECT_FALSE(slot.has_value());
  // And the next request with everything in place starts normally.
  auto ok = engine_ping(slot, fake.settings());
  EXPECT_TRUE(ok.has_value()) << ok.error();
}

TEST(Engine, LogGetsAStartLinePerProcessAndTheWorkersErrors) {
  FakeEngine fake(R"({"stderr": "worker diagnostics\n"})");
  fs::create_directories(fake.data_root());
  test::write_file(fake.log(), "earlier\n");
  EngineSlot slot;
  ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
  engine_stop(slot);
  ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
  engine_stop(slot);
  const std::string start = "starting " + fake.program().string() + " " + fake.scenario().string() + "\n";
  const std::string log = read_file(fake.log());
  EXPECT_TRUE(log.starts_with("earlier\n" + start)) << log;
  EXPECT_EQ(count_of(log, start), 2u) << log;
  EXPECT_EQ(count_of(log, "worker diagnostics\n"), 2u) << log;
}

TEST(Engine, StoppingTheEngineLogsEverythingTheWorkerWroteFirst) {
  // The copier of the worker's standard error is slow to run (a loaded
  // machine): the stop still returns only once the worker's diagnostics,
  // at its start and during its last request, are in the log.
  FakeEngine fake(R"({"stderr": "worker diagnostics\n", "ping": {"stderr": "last words\n"}})");
  auto settings = fake.settings();
  settings.start_thread = [](std::function<void()> body) {
    return start_detached_thread([body = std::move(body)] {
      std::this_thread::sleep_for(300ms);
      body();
    });
  };
  EngineSlot slot;
  for (int start = 1; start <= 2; ++start) {
    ASSERT_TRUE(engine_ping(slot, settings).has_value());
    engine_stop(slot);
    const std::string log = read_file(fake.log());
    EXPECT_EQ(count_of(log, "worker diagnostics\n"), static_cast<std::size_t>(start)) << log;
    EXPECT_EQ(count_of(log, "last words\n"), static_cast<std::size_t>(start)) << log;
  }
}

TEST(Engine, LogIsKeptUnderItsLimit) {
  // A worker that writes 9 MiB of diagnostics and of stray output lines
  // during one analysis: "engine.log" stays under 8 MiB and keeps the
  // latest of it.
  const std::string errors(1023, 'e');
  const std::string stray(1000, 's');
  FakeEngine fake(R"({"paths": {"a.jpg": {"stderr": ")" + errors + R"(\n", "before": [")" + stray + R"("],
                                          "repeat": 4700},
                                "b.jpg": {"stderr": "last words\n"}}})");
  EngineSlot slot;
  ASSERT_TRUE(engine_analyze(slot, "/a.jpg", fake.settings()).has_value());
  ASSERT_TRUE(engine_analyze(slot, "/b.jpg", fake.settings()).has_value());
  EXPECT_TRUE(wait_until([&] { return read_file(fake.log()).find("last words\n") != std::string::npos; }));
  EXPECT_LE(fs::file_size(fake.log()), std::uintmax_t{8} << 20);
  const std::string log = read_file(fake.log());
  EXPECT_NE(log.find("(earlier lines were dropped: engine.log is kept under 8 MiB)\n"), std::string::npos);
  EXPECT_NE(log.find("not a reply: " + stray + "\n"), std::string::npos);
}

TEST(Engine, LogCutKeepsWholeLinesAndGoesOnAppending) {
  // With a 64 KiB limit and three engines that each write 30000 bytes of
  // diagnostics: the third one's take the log past the limit. The cut keeps
  // the last quarter from a line start, under its note, and the appending
  // goes on after it.
  const std::string line(99, 'e');
  FakeEngine fake(R"({"ping": {"stderr": ")" + line + R"(\n", "repeat": 300}})");
  auto settings = fake.settings();
  settings.log_limit = 64 << 10;
  const std::string start_line = "starting " + fake.program().string() + " " + fake.scenario().string() + "\n";
  EngineSlot slot;
  for (int start = 1; start <= 3; ++start) {
    ASSERT_TRUE(engine_ping(slot, settings).has_value());
    engine_stop(slot);
    // All of its diagnostics are in before the next start.
    EXPECT_TRUE(wait_until([&] {
      const std::string log = read_file(fake.log());
      const auto at = log.rfind(start_line);
      return at != std::string::npos && count_of(log.substr(at), line + "\n") == 300;
    })) << start;
  }
  const std::string log = read_file(fake.log());
  EXPECT_LE(log.size(), std::size_t{64} << 10);
  const std::string note = "(earlier lines were dropped: engine.log is kept under 64 KiB)\n";
  ASSERT_TRUE(log.starts_with(note)) << log.substr(0, 200);
  for (const std::string& kept : lines_of(log.substr(note.size()))) {
    EXPECT_TRUE(kept == line + "\n" || kept == start_line) << kept;
  }
}

TEST(Engine, LongStrayLineIsCutInTheLog) {
  const std::string stray(100'000, 'x');
  FakeEngine fake(R"({"default": {"before": [")" + stray + R"("]}})");
  EngineSlot slot;
  ASSERT_TRUE(engine_analyze(slot, "/a.jpg", fake.settings()).has_value());
  const std::string log = read_file(fake.log());
  EXPECT_NE(log.find("not a reply: " + std::string(4096, 'x') + " ... (100000 bytes in all)\n"), std::string::npos)
      << log.size();
  EXPECT_EQ(log.find(std::string(4097, 'x')), std::string::npos);
}

TEST(Engine, WhatAWorkerWritesToStandardErrorBeforeItEndsIsLogged) {
  FakeEngine fake(R"({"paths": {"a.jpg": {"stderr": "Traceback: out of memory\n", "exit": 1}}})");
  EngineSlot slot;
  ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
  auto a = engine_analyze(slot, "/a.jpg", fake.settings());
  ASSERT_FALSE(a.has_value());
  EXPECT_FALSE(slot.has_value());
  EXPECT_TRUE(wait_until([&] { return read_file(fake.log()).find("Traceback: out of memory\n") != std::string::npos; }));
}

TEST(Engine, RelativeEnvironmentPathsWorkAfterTheFolderChange) {
  FakeEngine fake;
  fs::create_directories(fake.path("bin"));
  fs::copy_file(fake.program(), fake.path("bin") / "worker-host");
  auto settings = fake.settings();
  settings.locate->engine_env = "worker/worker.py";
  settings.locate->python_env = "bin/../bin/worker-host";
  EngineSlot slot;
  auto r = engine_ping(slot, settings);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NE(read_file(fake.log()).find("starting " + (fake.dir() / "bin/../bin/worker-host").string() + " " +
                                       (fake.dir() / "worker/worker.py").string() + "\n"),
            std::string::npos);
}

TEST(Engine, TwentyRestartsLeaveNoDescriptorOrZombie) {
  FakeEngine fake;
  const std::size_t descriptors = open_descriptors();
  EngineSlot slot;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
    engine_stop(slot);
  }
  EXPECT_TRUE(wait_until([&] { return children_of_us().empty() && background_reaper_pending() == 0; }));
  EXPECT_TRUE(wait_until([&] { return open_descriptors() <= descriptors; }))
      << open_descriptors() << " open, " << descriptors << " before";
  EXPECT_EQ(count_of(read_file(fake.log()), "starting "), 20u);
}

TEST(Engine, StoppingKillsHelpersTheWorkerStarted) {
  FakeEngine fake;
  fake.set_scenario(R"({"ping": {"helper_pid_file": )" + test::json_quote(fake.path("helper").string()) + "}}");
  EngineSlot slot;
  ASSERT_TRUE(engine_ping(slot, fake.settings()).has_value());
  const pid_t helper = std::stoi(read_file(fake.path("helper")));
  EXPECT_NE(process_state(helper), 0);
  const auto before = std::chrono::steady_clock::now();
  engine_stop(slot);
  // Not the helper's 300 s: a bound that holds on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_TRUE(wait_until([&] {
    const char s = process_state(helper);
    return s == 0 || s == 'Z';
  }));
}

TEST(Engine, DestroyingAppStateStopsTheEngine) {
  FakeEngine fake;
  pid_t pid = -1;
  {
    AppState state;
    EXPECT_FALSE(state.paused.load());
    EXPECT_TRUE(state.progress.lock()->empty());
    EXPECT_FALSE(state.active_sort.lock()->has_value());
    auto engine = state.engine.lock();
    ASSERT_TRUE(engine_ping(*engine, fake.settings()).has_value());
    pid = (*engine)->pid();
  }
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; }));
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

TEST(Engine, WorkerThatStopsReadingCannotHoldTheCaller) {
  // The worker sleeps without reading; a request larger than the pipe can
  // hold must not block past the limit.
  FakeEngine fake(R"({"start_delay_ms": 60000})");
  EngineSlot slot;
  const std::string huge_path = "/" + std::string(300'000, 'p') + ".jpg";
  const auto started = std::chrono::steady_clock::now();
  auto result = engine_analyze(slot, huge_path, fake.settings(150ms));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Recognition took too long on one photo and was restarted.");
  // Loose enough for a loaded machine, far below the worker's minute.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_FALSE(slot.has_value());
}

// The fake worker's scripting that later whole-sort tests rely on: a latch
// that holds an answer, actions that apply once, and answers by position.
TEST(FakeWorker, LatchOnceAndSequence) {
  FakeEngine fake;
  const std::string arrived = test::json_quote(fake.path("arrived").string());
  const std::string latch = test::json_quote(fake.path("latch").string());
  const std::string marker = test::json_quote(fake.path("crashed-once").string());
  fake.set_scenario(R"({
    "sequence": [null, {"reply": {"subjects": [{"embedding": [1]}, {"embedding": [2]}, {"embedding": [3]}]}}],
    "paths": {
      "held.jpg": {"touch": )" + arrived + R"(, "wait_for": )" + latch + R"(},
      "flaky.jpg": {"once": )" + marker + R"(, "exit": 9}},
    "default": {"reply": {"subjects": [{"embedding": [1]}]}}})");
  const auto settings = fake.settings();
  EngineSlot slot;
  ASSERT_TRUE(engine_ping(slot, settings).has_value());                      // request 0
  EXPECT_EQ(engine_analyze(slot, "/any.jpg", settings).value().size(), 3u);  // request 1: by position
  EXPECT_EQ(engine_analyze(slot, "/any.jpg", settings).value().size(), 1u);  // default

  // Latch: the answer waits until the test opens it.
  std::expected<std::vector<Subject>, std::string> held;
  std::thread asker([&] { held = engine_analyze(slot, "/card/held.jpg", settings); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(fake.path("arrived")); }));
  std::this_thread::sleep_for(20ms);
  test::write_file(fake.path("latch"), "");
  asker.join();
  ASSERT_TRUE(held.has_value()) << held.error();

  // Once: the first analysis of flaky.jpg ends the worker; the fresh worker
  // that the client then hands the same request gets the default answer.
  const pid_t before = slot->pid();
  EXPECT_EQ(subject_count(slot, "/card/flaky.jpg", settings), 1u);
  EXPECT_TRUE(fs::exists(fake.path("crashed-once")));
  EXPECT_NE(slot->pid(), before);
}

}  // namespace
}  // namespace corvanta

