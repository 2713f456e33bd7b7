// A sort owed to an event outlives the program: the next program starts it
// when the page asks, and starts nothing nobody owed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

}  // namespace
}  // namespace corvanta
