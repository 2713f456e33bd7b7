// A sort owed to an event outlives the program: the next program starts it
// when the page asks, and starts nothing nobody owed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/headless_session.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using Session = test::HeadlessSession;

bool flag(const JsonValue& answer, const char* key) {
  const JsonValue* value = answer.is_object() ? answer.find(key) : nullptr;
  EXPECT_TRUE(value != nullptr && value->is_bool()) << key << " in " << to_compact_json(answer);
  return value != nullptr && value->is_bool() && value->as_bool();
}

std::uint64_t count_of(const JsonValue& progress, const char* key) {
  const JsonValue* value = progress.is_object() ? progress.find(key) : nullptr;
  return value != nullptr && value->is_number() ? value->as_number().u : 0;
}

// Polls `done` with a generous deadline: a loaded machine is slow.
bool wait_until(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The session's event with five photos, all waiting in "Unsorted" and owed
// a sort, its privacy note accepted; the engine holds the analysis of the
// third one until `latch` exists, and makes `reading` when it begins it.
bool five_owed(Session& t, const fs::path& reading, const fs::path& latch) {
  if (!t.start()) return false;
  t.ok("accept_privacy", t.ev_ + "}");
  const fs::path card = t.engine_.dir() / "card-2";
  fs::create_directories(card);
  for (std::uint32_t i = 2; i <= 5; ++i) {
    test::write_bytes(card / ("IMG_000" + std::to_string(i) + ".JPG"), test::sample_jpeg(i));
  }
  t.ok("import_photos", t.ev_ + R"(,"paths":[)" + Session::quoted(card) + "]}");
  t.engine_.set_scenario(R"({"paths":{"IMG_0003.JPG":{"touch":)" + Session::quoted(reading) + R"(,"wait_for":)" +
                         Session::quoted(latch) + "}}}");
  return t.unsorted_ids().size() == 5u;
}

bool exists_soon(const fs::path& path) {
  return wait_until([&] { return fs::exists(path); });
}

// A program's sort of the session's event has ended: its last progress.
JsonValue ended_sort(Session& t) {
  JsonValue progress;
  EXPECT_TRUE(wait_until([&] {
    progress = t.ok("sort_progress", t.ev_ + "}");
    return progress.is_object() && !flag(progress, "running");
  })) << "the sort did not end";
  return progress;
}

TEST(OwedSort, AnImportsOwedSortSurvivesARestartAndRunsOnce) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  ASSERT_TRUE(t.start());  // one photo imported before the privacy note was accepted
  t.tool_.kill();

  auto tool = test::HeadlessTool::start(t.data_root_, t.engine_);
  ASSERT_TRUE(tool.has_value()) << tool.error();
  t.tool_ = std::move(*tool);
  EXPECT_EQ(t.err("start_owed_sort", t.ev_ + "}"), "Accept the privacy note before Corvanta reads the card.");
  t.ok("accept_privacy", t.ev_ + "}");
  const JsonValue started = t.ok("start_owed_sort", t.ev_ + "}");
  EXPECT_TRUE(flag(started, "started"));
  JsonValue progress;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress = t.ok("sort_progress", t.ev_ + "}");
  } while (progress.find("running")->as_bool() && std::chrono::steady_clock::now() < limit);
  EXPECT_EQ(progress.find("done")->as_number().u, 1u) << to_compact_json(progress);

  // Taken: neither this program nor the next starts another.
  EXPECT_FALSE(flag(t.ok("start_owed_sort", t.ev_ + "}"), "started"));
  t.tool_.kill();
  tool = test::HeadlessTool::start(t.data_root_, t.engine_);
  ASSERT_TRUE(tool.has_value()) << tool.error();
  t.tool_ = std::move(*tool);
  const JsonValue again = t.ok("start_owed_sort", t.ev_ + "}");
  EXPECT_FALSE(flag(again, "started"));
  EXPECT_FALSE(flag(again, "owed"));
  const JsonValue none = t.ok("sort_progress", t.ev_ + "}");
  EXPECT_FALSE(none.find("running")->as_bool());
  EXPECT_EQ(none.find("total")->as_number().u, 0u) << to_compact_json(none);
}

// A sort cut short by the end of its program, however the program ends and
// whoever started the sort, leaves the photos it had not read owed a sort:
// the next program's owed sort reads every photo.
TEST(OwedSort, ASortCutShortIsReadWholeByTheNextProgram) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  struct Case {
    const char* name;
    const char* start;  // the command that starts the first sort
    bool pause;         // paused by the user before the program ends
    bool kill;          // killed, else its input ends (as a closed window's)
  };
  const Case cases[] = {
      {"the owed sort, killed", "start_owed_sort", false, true},
      {"the owed sort, its input ended", "start_owed_sort", false, false},
      {"the owed sort paused, its input ended", "start_owed_sort", true, false},
      {"the user's sort, killed", "start_sort", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session t;
    const fs::path reading = t.engine_.dir() / "reading-3";
    const fs::path latch = t.engine_.dir() / "latch";
    ASSERT_TRUE(five_owed(t, reading, latch));
    const JsonValue started = t.ok(c.start, t.ev_ + "}");
    if (std::string(c.start) == "start_owed_sort") {
      EXPECT_TRUE(flag(started, "started"));
    }
    ASSERT_TRUE(exists_soon(reading)) << "the sort never reached photo 3";
    if (c.pause) {
      t.ok("pause_sort");
      test::write_bytes(latch, {});
      ASSERT_TRUE(wait_until([&] { return flag(t.ok("sort_progress", t.ev_ + "}"), "paused"); }));
    }
    if (c.kill) {
      t.tool_.kill();
    } else {
      EXPECT_EQ(t.tool_.finish(std::chrono::seconds(30)), std::optional<int>(0));
    }
    test::write_bytes(latch, {});  // lets a worker left waiting go

    t.engine_.set_scenario("{}");
    auto tool = test::HeadlessTool::start(t.data_root_, t.engine_);
    ASSERT_TRUE(tool.has_value()) << tool.error();
    t.tool_ = std::move(*tool);
    EXPECT_TRUE(flag(t.ok("start_owed_sort", t.ev_ + "}"), "started")) << "the cut sort's photos are owed none";
    const JsonValue end = ended_sort(t);
    EXPECT_EQ(count_of(end, "total"), 5u) << to_compact_json(end);
    EXPECT_EQ(count_of(end, "done"), 5u) << to_compact_json(end);
    const JsonValue again = t.ok("start_owed_sort", t.ev_ + "}");
    EXPECT_FALSE(flag(again, "started"));
    EXPECT_FALSE(flag(again, "owed"));
  }
}

// A second program on the data root never starts by itself the sort of an
// event whose sort the first program holds, running or paused, and never
// reads its photos; once the first program is gone, it does, and reads
// every photo.
TEST(OwedSort, AnotherProgramsSortOfTheEventIsNeverJoined) {
  if (!test::headless_tool_built()) GTEST_SKIP() << "headless tool not built";
  Session t;
  const fs::path reading = t.engine_.dir() / "reading-3";
  const fs::path latch = t.engine_.dir() / "latch";
  ASSERT_TRUE(five_owed(t, reading, latch));
  ASSERT_TRUE(flag(t.ok("start_owed_sort", t.ev_ + "}"), "started"));
  ASSERT_TRUE(exists_soon(reading)) << "the sort never reached photo 3";

  const fs::path requests = t.engine_.dir() / "second-requests.log";
  t.engine_.set_scenario(R"({"request_log":)" + Session::quoted(requests) + "}");
  auto second = test::HeadlessTool::start(t.data_root_, t.engine_);
  ASSERT_TRUE(second.has_value()) << second.error();
  const auto ask_second = [&](const std::string& command) {
    auto reply = second->call(command, t.ev_ + "}", test::kAnswerLimit);
    EXPECT_TRUE(reply.has_value() && reply->ok) << command;
    return reply && reply->ok ? reply->value : JsonValue();
  };
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    if (paused) {
      t.ok("pause_sort");
      test::write_bytes(latch, {});
      ASSERT_TRUE(wait_until([&] { return flag(t.ok("sort_progress", t.ev_ + "}"), "paused"); }));
    }
    // The page's asks: at the opening, at watch ticks, after imports.
    for (int ask = 0; ask < 4; ++ask) {
      const JsonValue answer = ask_second("start_owed_sort");
      EXPECT_FALSE(flag(answer, "started"));
      EXPECT_TRUE(flag(answer, "owed"));
    }
    EXPECT_FALSE(flag(ask_second("sort_progress"), "running"));
    const JsonValue first = t.ok("sort_progress", t.ev_ + "}");
    EXPECT_TRUE(flag(first, "running"));
    EXPECT_EQ(count_of(first, "done"), paused ? 3u : 2u) << to_compact_json(first);
  }
  EXPECT_FALSE(fs::exists(requests)) << "the second program read photos of the first one's sort";

  // The first program ends while its sort is paused: the second reads all.
  t.tool_.kill();
  t.tool_ = std::move(*second);
  EXPECT_TRUE(flag(t.ok("start_owed_sort", t.ev_ + "}"), "started"));
  const JsonValue end = ended_sort(t);
  EXPECT_EQ(count_of(end, "total"), 5u) << to_compact_json(end);
  EXPECT_EQ(count_of(end, "done"), 5u) << to_compact_json(end);
}

}  // namespace
}  // namespace corvanta
