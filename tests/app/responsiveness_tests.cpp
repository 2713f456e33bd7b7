// Commands that do not need the recognition engine answer while filings
// wait for it: the engine is held up by a latch file, so nothing here
// depends on how fast the machine is.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.hpp"
#include "app/calls_in_flight.hpp"
#include "app/engine_variables.hpp"
#include "app/headless_client.hpp"
#include "engine/fake_engine.hpp"
#include "records/json.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Answer;
using test::EngineVariables;
using test::wait_for_file;

using Calls = test::CallsInFlight;

TEST(Responsiveness, ThumbnailsListingsUndoAndPollsAnswerWhileFilingsWaitForTheEngine) {
  // The fake worker stands in for the recognition engine, so without it nothing could hold the
  // engine up.
  if (!fs::exists(test::fake_worker_program())) GTEST_SKIP() << "fake worker not built";
  test::FakeEngine engine;
  const fs::path latch = engine.path("latch");
  const fs::path busy = engine.path("busy");
  // Every engine request first creates `busy`, then blocks until `latch` exists, then replies with
  // an empty subject list. The engine therefore stays stuck until the test writes the latch.
  engine.set_scenario(R"({"default":{"touch":)" + test::json_quote(busy.string()) + R"(,"wait_for":)" +
                      test::json_quote(latch.string()) + R"(,"reply":{"ok":true,"subjects":[]}}})");
  EngineVariables variables(engine);
  const fs::path root = engine.dir() / "root";
  const fs::path card = engine.dir() / "card";
  fs::create_directories(card);
  fs::create_directories(engine.dir() / "shoots");
  constexpr int kPhotos = 10;
  for (int i = 0; i < kPhotos; ++i) test::write_bytes(card / ("IMG_" + std::to_string(i) + ".jpg"), test::sample_jpeg(i));

  AppState state;
  // With ten filings sent and only four pool threads, quick commands could never get a thread if a
  // filing kept one while it waited on the engine.
  CommandRuntime runtime(4);  // fewer pool threads than filings in flight
  CommandContext context{state, runtime, [root] { return root; }, [] {}};
  Calls calls(context);
  const test::OpenLatchAtEnd open_latch(latch, runtime);

  Answer created = calls.call("create_event", R"({"name":"Gala","parent":)" +
                                                  test::json_quote((engine.dir() / "shoots").string()) + "}");
  ASSERT_TRUE(created.ok) << created.payload;
  const std::string id = parse_json_value(created.payload)->find("id")->as_string();
  // `ev` is left open so that each command can add its own fields and the closing brace.
  const std::string ev = R"({"eventId":")" + id + R"(")";
  Answer imported = calls.call("import_photos", ev + R"(,"paths":[)" + test::json_quote(card.string()) + "]}");
  ASSERT_TRUE(imported.ok) << imported.payload;
  Answer listed = calls.call("list_photos", ev + R"(,"folder":"Unsorted"})");
  ASSERT_TRUE(listed.ok) << listed.payload;
  std::vector<std::string> photos;
  const auto views = parse_json_value(listed.payload);
  ASSERT_TRUE(views && views->is_array());
  for (const JsonValue& view : views->as_array()) photos.push_back(view.find("id")->as_string());
  // Every imported card photo must be listed in Unsorted, because each one gets a filing of its
  // own below.
  ASSERT_EQ(photos.size(), static_cast<std::size_t>(kPhotos));

  std::vector<int> filings;
  for (const std::string& photo : photos) {
    // `send` returns a handle at once without waiting. Each filing moves one photo into folder
    // "12".
    filings.push_back(calls.send("file_photos", ev + R"(,"photoIds":[")" + photo + R"("],"folder":"12"})"));
  }
  // Once `busy` appears, at least one filing has reached the engine and is now held at the latch.
  ASSERT_TRUE(wait_for_file(busy, 30s)) << "the engine never got a photo";

  // The engine holds the first look learning until the latch exists.
  const std::vector<std::pair<std::string, std::string>> quick = {
      {"thumbnail", ev + R"(,"photoId":")" + photos[0] + R"("})"},
      {"list_photos", ev + R"(,"folder":"12"})"},
      {"undo_last", ev + "}"},
      {"poll_watch", ev + "}"},
      {"thumbnail", ev + R"(,"photoId":")" + photos[1] + R"(","large":true})"},
  };
  std::vector<int> sent;
  // All quick commands go out before any answer is awaited, so they queue behind the held filings
  // just as a page's requests would.
  for (const auto& [command, args] : quick) sent.push_back(calls.send(command, args));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // An answer within ten seconds while the latch is still shut shows the command did not wait
    // for the engine.
    auto answer = calls.wait(sent[i], 10s);
    ASSERT_TRUE(answer) << quick[i].first << " waited for the engine";
    // Only the answer's arrival is checked for poll_watch, not its ok flag.
    if (quick[i].first != "poll_watch") {
      EXPECT_TRUE(answer->ok) << quick[i].first << ": " << answer->payload;
    }
  }
  // No filing may have answered yet; otherwise the quick answers could have come after the engine
  // was freed.
  for (int filing : filings) EXPECT_FALSE(calls.answered(filing)) << "a look learning finished behind the latch";

  // Creating the latch file frees every engine request.
  test::write_file(latch, "");
  // The undo above took back one filing before its look was learned; its
  // reply says so, every other one that its look is saved.
  std::map<std::string, int> messages;
  for (int filing : filings) {
    auto answer = calls.wait(filing, 60s);
    ASSERT_TRUE(answer) << "a filing never answered";
    ASSERT_TRUE(answer->ok) << answer->payload;
    auto outcome = parse_json_value(answer->payload);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->find("filed")->as_number().u, 1u);
    // Messages are tallied by their text. For example, ten filings with one undone give 9 saved
    // and 1 not saved.
    ++messages[outcome->find("message")->as_string()];
  }
  EXPECT_EQ(messages, (std::map<std::string, int>{
                          {"Moved 1 photo to 12. Their look is saved for the next sort.", kPhotos - 1},
                          {"Moved 1 photo to 12. The look was not saved because the filing was undone.", 1}}));
}

}  // namespace
}  // namespace corvanta
