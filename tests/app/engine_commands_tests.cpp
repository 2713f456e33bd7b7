// The recognition engine as the commands use it: a filing whose look
// learning comes after its undo, and a worker that must not outlive the
// program that started it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/calls_in_flight.hpp"
#include "app/dispatch.hpp"
#include "app/engine_variables.hpp"
#include "app/headless_client.hpp"
#include "engine/fake_engine.hpp"
#include "records/json.hpp"
#include "support/processes.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Answer;
using test::json_quote;
using test_support::process_state;

const char* const kSubjectOf12 = R"({"embedding":[1,0,0],"number":"12","numberConfidence":0.9,"area":0.2})";

bool gone(pid_t pid) {
  const char state = process_state(pid);
  return state == 0 || state == 'Z';
}

bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> ids_of(const Answer& listed) {
  std::vector<std::string> ids;
  const auto views = parse_json_value(listed.payload);
  if (!views || !views->is_array()) return ids;
  for (const JsonValue& view : views->as_array()) ids.push_back(view.find("id")->as_string());
  return ids;
}

// An event made through the commands with `count` photos of a card imported:
// its argument text ({"eventId":"..." without the closing brace) and the
// photos' ids in "Unsorted".
std::pair<std::string, std::vector<std::string>> event_with_photos(test::CallsInFlight& calls,
                                                                   const test::FakeEngine& engine, int count) {
  const fs::path card = engine.dir() / "card";
  fs::create_directories(card);
  fs::create_directories(engine.dir() / "shoots");
  for (int i = 0; i < count; ++i) test::write_bytes(card / ("IMG_" + std::to_string(i) + ".jpg"), test::sample_jpeg(i));
  const Answer created =
      calls.call("create_event", R"({"name":"Gala","parent":)" + json_quote((engine.dir() / "shoots").string()) + "}");
  EXPECT_TRUE(created.ok) << created.payload;
  if (!created.ok) return {};
  const std::string ev = R"({"eventId":")" + parse_json_value(created.payload)->find("id")->as_string() + R"(")";
  const Answer imported = calls.call("import_photos", ev + R"(,"paths":[)" + json_quote(card.string()) + "]}");
  EXPECT_TRUE(imported.ok) << imported.payload;
  return {ev, ids_of(calls.call("list_photos", ev + R"(,"folder":"Unsorted"})"))};
}

// The commands of a program whose engine holds every analysis until
// `latch` is made (it makes `busy` as it begins one, and notes each request
// in `requests`), with an event of three photos in "Unsorted".
class HeldAnalyses {
 public:
  HeldAnalyses() {
    engine.set_scenario(R"({"request_log":)" + json_quote(requests.string()) + R"(,"default":{"touch":)" +
                        json_quote(busy.string()) + R"(,"wait_for":)" + json_quote(latch.string()) +
                        R"(,"reply":{"ok":true,"subjects":[)" + kSubjectOf12 + "]}}}");
    std::tie(ev, photos) = event_with_photos(calls, engine, 3);
  }

  // Sends the filing of photo `i` into 12.
  int file(std::size_t i) {
    return calls.send("file_photos", ev + R"(,"photoIds":[")" + photos[i] + R"("],"folder":"12"})");
  }

  test::FakeEngine engine;
  const fs::path latch = engine.path("latch");
  const fs::path busy = engine.path("busy");
  const fs::path requests = engine.path("requests");
  test::EngineVariables variables{engine};
  const fs::path root = engine.dir() / "root";
  AppState state;
  CommandRuntime runtime{4};
  CommandContext context{state, runtime, [root = root] { return root; }, [] {}};
  test::CallsInFlight calls{context};
  const test::OpenLatchAtEnd open_latch{latch, runtime};
  std::string ev;
  std::vector<std::string> photos;
};

TEST(EngineCommands, AFilingUndoneBeforeItsLookIsLearnedSaysNothingWasLearned) {
  if (!fs::exists(test::fake_worker_program())) GTEST_SKIP() << "fake worker not built";
  HeldAnalyses held;
  test::CallsInFlight& calls = held.calls;
  const std::string& ev = held.ev;
  const std::vector<std::string>& photos = held.photos;
  ASSERT_EQ(photos.size(), 3u);

  // Three filings into 12, one after the other; the engine holds the first
  // one's look learning, so the other two wait for it.
  std::vector<int> filings;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    filings.push_back(held.file(i));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ids_of(calls.call("list_photos", ev + R"(,"folder":"12"})")).size() < i + 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "filing " << i << " never filed";
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_TRUE(test::wait_for_file(held.busy, 30s));
  // The last filing is undone before its look is learned.
  const Answer undone = calls.call("undo_last", ev + "}");
  ASSERT_TRUE(undone.ok) << undone.payload;
  EXPECT_EQ(undone.payload, "1");
  test::write_file(held.latch, "");

  std::vector<std::string> messages;
  for (int filing : filings) {
    auto answer = calls.wait(filing, 60s);
    ASSERT_TRUE(answer) << "a filing never answered";
    ASSERT_TRUE(answer->ok) << answer->payload;
    messages.push_back(parse_json_value(answer->payload)->find("message")->as_string());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Moved 1 photo to 12. Their look is saved for the next sort.",
                          "Moved 1 photo to 12. Their look is saved for the next sort.",
                          "Moved 1 photo to 12. The look was not saved because the filing was undone.",
                      }));
  EXPECT_EQ(ids_of(calls.call("list_photos", ev + R"(,"folder":"Unsorted"})")), std::vector<std::string>{photos[2]});
}

// The window is asked to close while filings wait for their look learning
// (the engine holds the first one's): they answer at once, their photos
// filed; a filing made after that answers without waiting for the engine.
TEST(EngineCommands, OnceTheWindowClosesFilingsAnswerWithoutWaitingForTheirLookLearning) {
  if (!fs::exists(test::fake_worker_program())) GTEST_SKIP() << "fake worker not built";
  HeldAnalyses held;
  test::CallsInFlight& calls = held.calls;
  const std::string& ev = held.ev;
  ASSERT_EQ(held.photos.size(), 3u);
  auto file = [&](std::size_t i) { return held.file(i); };
  const int first = file(0);
  ASSERT_TRUE(test::wait_for_file(held.busy, 30s));
  const int second = file(1);  // waits behind the first one's learning
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(calls.answered(first));
  ASSERT_FALSE(calls.answered(second));

  held.context.closing->begin();
  const std::string unlearned = "Moved 1 photo to 12. The look was not saved because Corvanta was closing.";
  for (const int filing : {first, second}) {
    auto answer = calls.wait(filing, 5s);
    ASSERT_TRUE(answer) << "a filing waiting for its learning did not answer when the window began to close";
    ASSERT_TRUE(answer->ok) << answer->payload;
    EXPECT_EQ(parse_json_value(answer->payload)->find("message")->as_string(), unlearned);
  }
  const auto third = calls.wait(file(2), 5s);
  ASSERT_TRUE(third && third->ok) << (third ? third->payload : "no answer");
  EXPECT_EQ(parse_json_value(third->payload)->find("message")->as_string(), unlearned);
  EXPECT_EQ(ids_of(calls.call("list_photos", ev + R"(,"folder":"12"})")).size(), 3u);
  EXPECT_TRUE(ids_of(calls.call("list_photos", ev + R"(,"folder":"Unsorted"})")).empty());
  // The engine saw the first learning's photo only.
  const std::string log = test::read_file(held.requests);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// The worker, which started a helper in its process group, is busy with a
// photo of a sort when the program that started it ends: at the end of its
// input, by a request to stop, by a crash, or killed. The worker ends with
// it, and so does the helper, however the program ends but SIGKILL.
TEST(EngineCommands, TheWorkerAndItsHelpersEndWithTheProgramThatStartedIt) {
  if (!fs::exists(test::headless_program())) GTEST_SKIP() << "headless front end not built";
  struct Case {
    const char* name;
    int signal;  // 0: the end of the tool's input
    bool helper_ends;
    bool crash = false;  // how the program then ends is the crash handlers' (a sanitizer's exits with 1)
  };
  const std::vector<Case> cases = {
      {"end of input", 0, true},         {"SIGTERM", SIGTERM, true}, {"SIGINT", SIGINT, true},
      {"SIGHUP", SIGHUP, true},          {"SIGQUIT", SIGQUIT, true}, {"a crash (SIGSEGV)", SIGSEGV, true, true},
      {"SIGKILL", SIGKILL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeEngine engine;
    const fs::path busy = engine.path("busy");
    const fs::path pids = engine.path("pids");
    const fs::path helpers = engine.path("helpers");
    engine.set_scenario(R"({"pid_file":)" + json_quote(pids.string()) + R"(,"ping":{"helper_pid_file":)" +
                        json_quote(helpers.string()) + R"(},"default":{"touch":)" + json_quote(busy.string()) +
                        R"(,"delay_ms":60000}})");
    const fs::path card = engine.dir() / "card";
    fs::create_directories(card);
    fs::create_directories(engine.dir() / "shoots");
    test::write_bytes(card / "IMG_1.jpg", test::sample_jpeg(1));

    auto tool = test::HeadlessTool::start(engine.dir() / "root", engine);
    ASSERT_TRUE(tool) << tool.error();
    auto created =
        tool->call("create_event", R"({"name":"Gala","parent":)" + json_quote((engine.dir() / "shoots").string()) + "}");
    ASSERT_TRUE(created && created->ok);
    const std::string ev = R"({"eventId":")" + created->value.find("id")->as_string() + R"(")";
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"import_photos", ev + R"(,"paths":[)" + json_quote(card.string()) + "]}"},
             {"accept_privacy", ev + "}"},
             {"start_sort", ev + "}"}}) {
      auto reply = tool->call(command, args);
      ASSERT_TRUE(reply && reply->ok) << command << ": " << (reply ? reply->line : "no reply");
    }
    ASSERT_TRUE(test::wait_for_file(busy, 30s));
    const pid_t worker = std::stoi(test::read_file(pids));
    const pid_t helper = std::stoi(test::read_file(helpers));
    ASSERT_FALSE(gone(worker));
    ASSERT_FALSE(gone(helper));

    std::optional<int> status;
    if (c.signal == 0) {
      status = tool->finish(10s);
    } else {
      ASSERT_EQ(::kill(tool->pid(), c.signal), 0);
      status = tool->reap(10s);
    }
    ASSERT_TRUE(status.has_value()) << "the tool did not end";
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    } else if (!c.crash) {
      // Ended by the signal itself, as without the program's handlers.
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
    }
    EXPECT_TRUE(wait_until_gone(worker, 5s)) << "the worker outlived the program";
    if (c.helper_ends) {
      EXPECT_TRUE(wait_until_gone(helper, 5s)) << "the worker's helper outlived the program";
    }
    for (const pid_t pid : {worker, helper}) {
      if (!gone(pid)) ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace corvanta
