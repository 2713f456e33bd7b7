// A tethered camera's folder watched by an open event in the real window:
// frames that arrive while a sort runs are read too, without a click.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/cards.hpp"
#include "e2e/page.hpp"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

bool sort_running(WindowHarness& h, const std::string& event_id) {
  PageReply progress = h.invoke("sort_progress", object({{"eventId", event_id}}));
  const JsonValue* running = progress.ok ? progress.value.find("running") : nullptr;
  return running != nullptr && running->is_bool() && running->as_bool();
}

// Ten frames arrive and start a sort (each read takes 1.2 s); three more
// arrive during it, 2 s apart. Every frame shows competitor 21 clearly: all
// thirteen end up in 21.
TEST(EndToEnd, FramesThatArriveWhileASortRunsAreReadWithoutAClick) {
  WindowHarness h;
  if (!h.tools_found()) GTEST_SKIP() << h.missing_tools();

  const std::string scenario =
      R"({"default":{"delay_ms":1200,"reply":{"ok":true,"subjects":[{"embedding":[1,0.5,0.25],"number":"21",)"
      R"("numberConfidence":0.95,"area":0.2}]}}})";
  ASSERT_TRUE(start_and_wait_for_page(h, scenario));
  Page page(h, h.dir() / "shots");

  const fs::path tether = h.dir() / "tether";
  fs::create_directories(tether);
  PageReply created = h.invoke("create_event", object({{"name", "Heats"}, {"parent", h.events_parent().string()}}));
  ASSERT_TRUE(created.ok) << created.error;
  const std::string event_id = text_of(created.value.find("id"));
  ASSERT_TRUE(h.invoke("accept_privacy", object({{"eventId", event_id}})).ok);
  PageReply watched = h.invoke("set_watch", object({{"eventId", event_id}, {"path", tether.string()}}));
  ASSERT_TRUE(watched.ok) << watched.error;
  ASSERT_TRUE(h.post("/refresh", JsonValue::object()).has_value());
  ASSERT_TRUE(page.click(page.css(".event-card")));
  ASSERT_FALSE(page.css(".workspace").empty());

  auto frame = [&](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "F_%04d.jpg", i);
    write_photo(tether / name, i);
  };
  for (int i = 1; i <= 10; ++i) frame(i);
  ASSERT_TRUE(wait_until([&] { return sort_running(h, event_id); }, kWindowPatience))
      << "the watch never started a sort\n" << page.body_text();
  for (int i = 11; i <= 13; ++i) {
    frame(i);
    if (i < 13) std::this_thread::sleep_for(2s);
  }
  // All thirteen imported while the first sort still runs.
  auto photos = [&] {
    std::uint64_t total = 0;
    for (const auto& [name, count] : folder_counts(h, event_id)) total += count;
    return total;
  };
  ASSERT_TRUE(wait_until([&] { return photos() == 13u; }, kWindowPatience)) << "the watch did not import every frame";
  ASSERT_TRUE(sort_running(h, event_id)) << "the sort ended before the last frame was imported";

  std::map<std::string, std::uint64_t> counts;
  EXPECT_TRUE(wait_until(
      [&] {
        counts = folder_counts(h, event_id);
        return counts["21"] == 13u && counts["Unsorted"] == 0u;
      },
      kWindowPatience))
      << "filed into 21: " << counts["21"] << ", unsorted: " << counts["Unsorted"] << "\n" << page.body_text();
}

}  // namespace
}  // namespace corvanta::test
