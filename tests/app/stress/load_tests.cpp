// Load: one event of 3000 generated photos is imported and sorted with an
// engine that answers at once, then four headless front ends on the same
// data root file, reject, return, split, undo and delete at random, 1000
// calls in all, at the same time. They share the library through its lock
// file, as two windows of the application would. Afterwards every photo
// still has all of its copy files, each holding its source's bytes, and the
// event's folders hold no file that no photo records.
//
// Four processes rather than four threads in one: each process has its own
// in-process lock and its own engine, so only the lock file keeps their
// catalog writes apart, the stronger test; and the headless tool answers
// one call at a time, so four of them give four calls in flight.
//
// CORVANTA_STRESS_SEED replays the random choices (the interleaving of the
// four tools is up to the machine).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_client.hpp"
#include "app/stress/library_check.hpp"
#include "app/stress/workers.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using stress::env_number;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPhotos = 3000;
constexpr int kTools = 4;
constexpr int kCalls = 1000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string photo_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "P_%04d.jpg", i);
  return name;
}

// Two photos in three show one of 60 competitors clearly; the rest nobody.
std::string load_scenario(const fs::path& pid_file) {
  std::string paths;
  for (int i = 1; i <= kPhotos; ++i) {
    if (i % 3 == 0) continue;
    const int number = i % 60 + 1;
    if (!paths.empty()) paths += ",";
    paths += test::json_quote(photo_name(i)) + R"(:{"reply":{"ok":true,"subjects":[{"embedding":[)" +
             std::to_string(number) + R"(,0.5,0.25],"number":")" + std::to_string(number) +
             R"(","numberConfidence":0.95,"area":0.2}]}})";
  }
  return R"({"pid_file":)" + test::json_quote(pid_file.string()) + R"(,"paths":{)" + paths +
         R"(},"default":{"reply":{"ok":true,"subjects":[]}}})";
}

std::string ids_json(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += test::json_quote(ids[i]);
  }
  return out + "]";
}

std::string faults_text(const stress::LibraryState& state) {
  std::ostringstream text;
  std::size_t shown = 0;
  for (const auto& fault : state.faults) {
    if (++shown > 20) {
      text << "\n  ... " << state.faults.size() - 20 << " more";
      break;
    }
    text << "\n  " << fault;
  }
  return text.str();
}

struct Tally {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> calls;     // by kind
  std::map<std::string, std::uint64_t> refusals;  // expected refusals by text
  std::vector<std::string> failures;
  std::uint64_t deleted = 0;
};

TEST(Load, FourToolsFileUndoAndDeleteInAnEventOf3000Photos) {
#ifdef CORVANTA_STRESS_SANITIZED
  GTEST_SKIP() << "too slow under the sanitizers; run in the normal build";
#endif
  if (!fs::exists(test::headless_program())) GTEST_SKIP() << "headless front end not built";
  ASSERT_TRUE(stress::become_subreaper());
  const std::uint64_t seed = env_number("CORVANTA_STRESS_SEED", std::random_device{}());
  std::cout << "load: seed " << seed << " (replay: CORVANTA_STRESS_SEED=" << seed << ")" << std::endl;
  RecordProperty("seed", std::to_string(seed));

  test::FakeEngine engine;
  const fs::path pid_file = engine.path("workers.pid");
  engine.set_scenario(load_scenario(pid_file));
  stress::WorkerReaper workers(pid_file);
  const fs::path data_root = engine.dir() / "root";
  const fs::path card = engine.dir() / "card";
  const fs::path shoots = engine.dir() / "shoots";
  fs::create_directories(card / "DCIM");
  fs::create_directories(shoots);
  auto phase = Clock::now();
  for (int i = 1; i <= kPhotos; ++i) {
    test::write_bytes(card / "DCIM" / photo_name(i), test::sample_jpeg(static_cast<std::uint32_t>(i), 32, 24));
  }
  const double generate_seconds = seconds_since(phase);

  std::vector<test::HeadlessTool> tools;
  for (int t = 0; t < kTools; ++t) {
    auto tool = test::HeadlessTool::start(data_root, engine);
    ASSERT_TRUE(tool) << tool.error();
    tools.push_back(std::move(*tool));
  }
  test::HeadlessTool& first = tools.front();
  auto made = first.call("create_event", R"({"name":"Load Gala","parent":)" + test::json_quote(shoots.string()) + "}");
  ASSERT_TRUE(made && made->ok) << (made ? made->line : test::no_reply_text(made.error()));
  const std::string event_id = made->value.find("id")->as_string();
  const std::string ev = R"({"eventId":)" + test::json_quote(event_id);
  ASSERT_TRUE(first.call("accept_privacy", ev + "}").value_or(test::HeadlessReply{}).ok);

  phase = Clock::now();
  // Only a hang detector: a loaded machine may take many times the usual.
  auto imported = first.call("import_photos", ev + R"(,"paths":[)" + test::json_quote(card.string()) + "]}",
                             std::chrono::seconds(900));
  ASSERT_TRUE(imported && imported->ok) << (imported ? imported->line : test::no_reply_text(imported.error()));
  ASSERT_EQ(imported->value.find("imported")->as_number().u, static_cast<std::uint64_t>(kPhotos));
  const double import_seconds = seconds_since(phase);

  phase = Clock::now();
  auto sorting = first.call("start_sort", ev + "}");
  ASSERT_TRUE(sorting && sorting->ok) << (sorting ? sorting->line : test::no_reply_text(sorting.error()));
  JsonValue progress;
  // The sort must keep going, however slowly a loaded machine lets it: it
  // fails only when no photo is done for a whole stall window (longer than
  // the engine's reply limit, which ends a photo that hangs).
  const auto stall_window = std::chrono::seconds(180);
  std::uint64_t last_done = 0;
  auto last_step = Clock::now();
  for (;;) {
    auto reply = first.call("sort_progress", ev + "}", std::chrono::seconds(120));
    ASSERT_TRUE(reply && reply->ok);
    progress = reply->value;
    if (!progress.find("running")->as_bool()) break;
    const JsonValue* done = progress.find("done");
    const std::uint64_t now_done = done != nullptr && done->is_number() ? done->as_number().u : 0;
    if (now_done != last_done) {
      last_done = now_done;
      last_step = Clock::now();
    }
    ASSERT_LT(Clock::now() - last_step, stall_window) << "the sort stopped going on: " << to_compact_json(progress);
    std::this_thread::sleep_for(milliseconds(100));
  }
  const double sort_seconds = seconds_since(phase);
  ASSERT_TRUE(progress.find("error") == nullptr || progress.find("error")->is_null()) << to_compact_json(progress);
  ASSERT_EQ(progress.find("done")->as_number().u, static_cast<std::uint64_t>(kPhotos)) << to_compact_json(progress);
  const std::uint64_t sort_filed = progress.find("filed")->as_number().u;
  EXPECT_EQ(sort_filed, static_cast<std::uint64_t>(kPhotos - kPhotos / 3)) << to_compact_json(progress);

  const stress::CheckRules strict{.every_copy_present = true, .orphans_allowed = false};
  const stress::LibraryState sorted = stress::check_library(data_root, strict);
  ASSERT_TRUE(sorted.faults.empty()) << "after the sort:" << faults_text(sorted);
  ASSERT_EQ(sorted.photos, static_cast<std::size_t>(kPhotos));
  const std::vector<std::string> ids = sorted.photo_ids.at(event_id);

  // 1000 calls from four tools at once.
  Tally tally;
  std::atomic<int> next_call{0};
  auto drive = [&](int t) {
    std::mt19937_64 random(seed + static_cast<std::uint64_t>(t) * 7919);
    auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
    auto some_ids = [&](std::uint64_t most) {
      std::vector<std::string> chosen;
      const std::uint64_t n = 1 + below(most);
      for (std::uint64_t i = 0; i < n; ++i) chosen.push_back(ids[below(ids.size())]);
      return chosen;
    };
    test::HeadlessTool& tool = tools[static_cast<std::size_t>(t)];
    while (next_call.fetch_add(1) < kCalls) {
      std::string kind;
      std::string command = "file_photos";
      std::string args;
      const std::uint64_t pick = below(100);
      if (pick < 30) {
        kind = "file into a number";
        args = ev + R"(,"photoIds":)" + ids_json(some_ids(4)) + R"(,"folder":")" + std::to_string(1 + below(60)) + "\"}";
      } else if (pick < 40) {
        kind = "reject";
        args = ev + R"(,"photoIds":)" + ids_json(some_ids(4)) + R"(,"folder":"Rejected"})";
      } else if (pick < 50) {
        kind = "return to Unsorted";
        args = ev + R"(,"photoIds":)" + ids_json(some_ids(4)) + R"(,"folder":"Unsorted"})";
      } else if (pick < 65) {
        kind = "split";
        command = "file_split";
        const std::uint64_t a = 1 + below(60);
        args = ev + R"(,"photoId":)" + test::json_quote(ids[below(ids.size())]) + R"(,"numbers":[")" +
               std::to_string(a) + R"(",")" + std::to_string(a % 60 + 1) + "\"]}";
      } else if (pick < 85) {
        kind = "undo";
        command = "undo_last";
        args = ev + "}";
      } else {
        kind = "delete";
        command = "delete_photos";
        args = ev + R"(,"photoIds":)" + ids_json(some_ids(3)) + "}";
      }
      auto reply = tool.call(command, args, std::chrono::seconds(300));
      std::lock_guard lock(tally.mutex);
      ++tally.calls[kind];
      if (!reply) {
        tally.failures.push_back(command + " " + args + ": " + test::no_reply_text(reply.error()));
        return;
      }
      if (!reply->ok) {
        if (reply->error == "Nothing to undo." || reply->error == "Photo not found") {
          ++tally.refusals[reply->error];
        } else {
          tally.failures.push_back(command + " " + args + " failed: " + reply->error);
        }
        continue;
      }
      if (command == "delete_photos") tally.deleted += reply->value.as_number().u;
    }
  };
  phase = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kTools; ++t) threads.emplace_back(drive, t);
  }
  const double calls_seconds = seconds_since(phase);
  for (auto& tool : tools) tool.finish(milliseconds(10'000));
  workers.reap();

  for (const auto& failure : tally.failures) ADD_FAILURE() << failure;
  const stress::LibraryState after = stress::check_library(data_root, strict);
  EXPECT_TRUE(after.faults.empty()) << "after the calls:" << faults_text(after);
  EXPECT_EQ(after.photos, kPhotos - tally.deleted);
  EXPECT_EQ(after.missing_copies, 0u);
  EXPECT_EQ(after.orphans, 0u);

  std::ostringstream figures;
  figures << "load: " << kPhotos << " photos generated in " << generate_seconds << " s, imported in "
          << import_seconds << " s, sorted in " << sort_seconds << " s (" << sort_filed << " filed); " << kCalls
          << " calls from " << kTools << " tools in " << calls_seconds << " s (" << kCalls / calls_seconds
          << " per second):";
  for (const auto& [kind, count] : tally.calls) figures << " " << kind << " " << count << ";";
  figures << " refused:";
  for (const auto& [text, count] : tally.refusals) figures << " \"" << text << "\" " << count << ";";
  figures << " " << tally.deleted << " photos deleted; at the end " << after.photos << " photos with "
          << after.copies << " copies, " << after.orphans << " orphans, " << after.temporaries << " leftover temporaries";
  std::cout << figures.str() << std::endl;
  RecordProperty("figures", figures.str());
}

}  // namespace
}  // namespace corvanta
