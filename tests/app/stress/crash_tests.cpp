// Crash consistency: the headless front end is killed with SIGKILL at random
// moments while it imports, sorts, files, splits, rejects, undoes and
// deletes. After every kill the library must still be whole: the events
// index, the catalog and the looks file parse, every photo of the catalog
// still has a copy file holding its source's bytes, and no leftover of an
// interrupted write is taken for data. Copies made by a killed operation
// and recorded nowhere (orphans) are allowed right after the kill; the next
// filing operation on the event must clear them, so that after it no file,
// empty or whole, lies in any folder of the event without a photo that
// records it.
//
// The random choices come from one seed, printed at the start; set
// CORVANTA_STRESS_SEED to replay a run (the kill moments are delays, so the
// replay is close, not exact). CORVANTA_STRESS_KILLS changes the number of
// kills.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <optional>
#include <thread>
#include <atomic>
#include <vector>

#include "app/headless_client.hpp"
#include "app/stress/library_check.hpp"
#include "app/stress/rename_trigger.hpp"
#include "app/stress/workers.hpp"
#include "platform/base64.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using stress::env_number;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCards = 3;
constexpr int kPhotosPerCard = 20;

std::string photo_name(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%04d.jpg", k);
  return name;
}

// Each card holds IMG_0001.jpg ... with the same names as the other cards
// and other pixels, so copies of different photos compete for one name. The
// engine reads a clear number on two photos in three, a doubtful one on the
// rest, and takes a few milliseconds per photo.
std::string crash_scenario(const fs::path& pid_file) {
  // A number crop comes with every clear read, so that crops are staged and
  // installed too.
  const std::string crop = test::json_quote(base64_encode(test::sample_jpeg(7, 16, 8)));
  std::string paths;
  for (int k = 1; k <= kPhotosPerCard; ++k) {
    const int number = k % 6 + 1;
    const char* confidence = k % 3 == 0 ? "0.4" : "0.95";
    if (!paths.empty()) paths += ",";
    paths += test::json_quote(photo_name(k)) + R"(:{"delay_ms":3,"reply":{"ok":true,"subjects":[{"embedding":[)" +
             std::to_string(number) + R"(,0.5,0.25],"number":")" + std::to_string(number) +
             R"(","numberConfidence":)" + confidence + R"(,"area":0.2,"numberCrop":)" + crop + "}]}}";
  }
  return R"({"pid_file":)" + test::json_quote(pid_file.string()) + R"(,"paths":{)" + paths +
         R"(},"default":{"delay_ms":3,"reply":{"ok":true,"subjects":[]}}})";
}

std::string ids_json(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += test::json_quote(ids[i]);
  }
  return out + "]";
}

// Replies that are the right answer to a request made at a random moment.
bool expected_refusal(const std::string& text) {
  return text == "Nothing to undo." || text == "Photo not found";
}

struct Library {
  std::string ev;  // {"eventId":"..." without the closing brace
  std::vector<fs::path> cards;
  fs::path shoots;  // where events are made
};

struct PlannedCall {
  std::string kind;
  std::string command;
  std::string args;
};

// One call chosen at random; none when the choice needs photos and there are
// none. The second tool only files, splits, undoes and deletes.
std::optional<PlannedCall> plan_call(std::mt19937_64& random, const Library& setup, const std::vector<std::string>& ids,
                                     bool sort_running, bool second_tool) {
  auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  auto some_ids = [&](std::uint64_t most) {
    std::vector<std::string> chosen;
    if (ids.empty()) return chosen;
    const std::uint64_t n = 1 + below(most);
    for (std::uint64_t i = 0; i < n; ++i) chosen.push_back(ids[below(ids.size())]);
    return chosen;
  };
  PlannedCall call;
  const std::uint64_t pick = second_tool ? 24 + below(57) : below(100);
  if (pick < 14) {
    call.kind = "import";
    call.command = "import_photos";
    call.args = below(4) == 0 ? "[" + test::json_quote(setup.cards[0].string()) + "," + test::json_quote(setup.cards[1].string()) +
                               "," + test::json_quote(setup.cards[2].string()) + "]"
                         : "[" + test::json_quote(setup.cards[below(kCards)].string()) + "]";
    call.args = setup.ev + R"(,"paths":)" + call.args + "}";
  } else if (pick < 24) {
    call.kind = sort_running ? "sort progress" : "sort start";
    call.command = sort_running ? "sort_progress" : "start_sort";
    call.args = setup.ev + "}";
  } else if (pick < 38) {
    call.kind = "file into a number";
    call.command = "file_photos";
    call.args = setup.ev + R"(,"photoIds":)" + ids_json(some_ids(3)) + R"(,"folder":")" + std::to_string(1 + below(8)) + "\"}";
  } else if (pick < 44) {
    call.kind = "reject";
    call.command = "file_photos";
    call.args = setup.ev + R"(,"photoIds":)" + ids_json(some_ids(3)) + R"(,"folder":"Rejected"})";
  } else if (pick < 49) {
    call.kind = "return to Unsorted";
    call.command = "file_photos";
    call.args = setup.ev + R"(,"photoIds":)" + ids_json(some_ids(3)) + R"(,"folder":"Unsorted"})";
  } else if (pick < 57) {
    if (ids.empty()) return std::nullopt;
    call.kind = "split";
    call.command = "file_split";
    const std::uint64_t a = 1 + below(8);
    call.args = setup.ev + R"(,"photoId":)" + test::json_quote(ids[below(ids.size())]) + R"(,"numbers":[")" +
           std::to_string(a) + R"(",")" + std::to_string(a % 8 + 1) + "\"]}";
  } else if (pick < 67) {
    call.kind = "undo";
    call.command = "undo_last";
    call.args = setup.ev + "}";
  } else if (pick < 77) {
    call.kind = "delete";
    call.command = "delete_photos";
    call.args = setup.ev + R"(,"photoIds":)" + ids_json(some_ids(second_tool ? 1 : 4)) + "}";
  } else if (pick < 81) {
    call.kind = "file confident";
    call.command = "file_confident";
    call.args = setup.ev + "}";
  } else if (pick < 90) {
    if (ids.empty()) return std::nullopt;
    call.kind = "thumbnail";
    call.command = "thumbnail";
    call.args = setup.ev + R"(,"photoId":)" + test::json_quote(ids[below(ids.size())]) +
           (below(2) ? R"(,"large":true})" : "}");
  } else if (pick < 95) {
    call.kind = "watch poll";
    call.command = "poll_watch";
    call.args = setup.ev + "}";
  } else if (pick < 97) {
    call.kind = "start list";
    call.command = "set_roster";
    const std::uint64_t from = 1 + below(8);
    call.args = setup.ev + R"(,"roster":")" + std::to_string(from) + " " + std::to_string(from % 8 + 1) + ", " +
                std::to_string((from + 2) % 8 + 1) + "\"}";
  } else if (pick < 98) {
    call.kind = "new event";
    call.command = "create_event";
    call.args = R"({"name":"Another Gala","parent":)" + test::json_quote(setup.shoots.string()) + "}";
  } else {
    call.kind = "list photos";
    call.command = "list_photos";
    static const char* folders[] = {"Unsorted", "Rejected", "1", "2", "3"};
    call.args = setup.ev + R"(,"folder":")" + folders[below(5)] + "\"}";
  }
  return call;
}

TEST(CrashConsistency, KilledAtRandomMomentsTheLibraryStaysWhole) {
#ifdef CORVANTA_STRESS_SANITIZED
  // Slow under the sanitizers: a short run there, for the memory checks.
  constexpr std::uint64_t kDefaultKills = 25;
#else
  constexpr std::uint64_t kDefaultKills = 220;
#endif
  if (!fs::exists(test::headless_program())) GTEST_SKIP() << "headless front end not built";
  ASSERT_TRUE(stress::become_subreaper());

  const std::uint64_t seed = env_number("CORVANTA_STRESS_SEED", std::random_device{}());
  const std::uint64_t kills_wanted = env_number("CORVANTA_STRESS_KILLS", kDefaultKills);
  std::cout << "crash consistency: seed " << seed << " (replay: CORVANTA_STRESS_SEED=" << seed << "), "
            << kills_wanted << " kills" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };

  test::FakeEngine engine;
  const fs::path pid_file = engine.path("workers.pid");
  engine.set_scenario(crash_scenario(pid_file));
  stress::WorkerReaper workers(pid_file);
  const fs::path data_root = engine.dir() / "root";
  const fs::path shoots = engine.dir() / "shoots";
  fs::create_directories(shoots);
  const fs::path watch = engine.dir() / "watch";
  fs::create_directories(watch);
  for (int k = 1; k <= 8; ++k) {
    test::write_bytes(watch / ("W_" + photo_name(k)), test::sample_jpeg(static_cast<std::uint32_t>(9000 + k), 160, 120));
  }
  std::vector<fs::path> cards;
  for (int c = 0; c < kCards; ++c) {
    cards.push_back(engine.dir() / ("card_" + std::to_string(c)));
    fs::create_directories(cards.back() / "DCIM");
    for (int k = 1; k <= kPhotosPerCard; ++k) {
      test::write_bytes(cards.back() / "DCIM" / photo_name(k),
                        test::sample_jpeg(static_cast<std::uint32_t>(c * 1000 + k), 160, 120));
    }
  }

  // The event is made by a tool that is left alone.
  std::string event_id;
  std::string made_root;
  {
    auto tool = test::HeadlessTool::start(data_root, engine);
    ASSERT_TRUE(tool) << tool.error();
    auto made = tool->call("create_event", R"({"name":"Crash Gala","parent":)" + test::json_quote(shoots.string()) + "}");
    ASSERT_TRUE(made && made->ok) << (made ? made->line : test::no_reply_text(made.error()));
    event_id = made->value.find("id")->as_string();
    made_root = made->value.find("root")->as_string();
    auto accepted = tool->call("accept_privacy", R"({"eventId":)" + test::json_quote(event_id) + "}");
    ASSERT_TRUE(accepted && accepted->ok);
    auto watching = tool->call("set_watch", R"({"eventId":)" + test::json_quote(event_id) + R"(,"path":)" +
                                                test::json_quote(watch.string()) + "}");
    ASSERT_TRUE(watching && watching->ok) << (watching ? watching->line : "");
    tool->finish(milliseconds(5000));
  }
  const fs::path event_data = fs::path(made_root) / ".orbeline";
  fs::create_directories(event_data / "crops");
  const Library setup{R"({"eventId":)" + test::json_quote(event_id), cards, shoots};
  auto bystander = test::HeadlessTool::start(data_root, engine);
  ASSERT_TRUE(bystander) << bystander.error();
  std::mt19937_64 bystander_random(seed ^ 0x5eedULL);
  std::string bystander_failure;
  std::uint64_t bystander_calls = 0;

  std::vector<std::string> ids;
  std::map<std::string, std::uint64_t> interrupted;  // kind of the call in flight at the kill
  std::map<std::string, std::uint64_t> right_after;  // kills sent right after a rename, by what it was
  std::uint64_t during_sort = 0;                      // kills while a sort ran in the background
  std::uint64_t calls_answered = 0;
  std::size_t most_orphans = 0;
  std::size_t most_partial = 0;
  std::size_t most_number_orphans = 0;
  std::size_t most_temporaries = 0;
  std::size_t most_crop_mismatches = 0;
  std::size_t most_photos = 0;
  stress::LibraryState last;
  const auto started = Clock::now();
  const bool trace = env_number("CORVANTA_STRESS_TRACE", 0) != 0;

  for (std::uint64_t round = 0; round < kills_wanted; ++round) {
    // Three kills in ten come right after the tool replaced a library file
    // (the second tool rests then, so that the renames are the victim's).
    // Of the others, one in ten counts its delay from the start of the tool
    // (which takes some 100 ms to start), the rest from its first answer.
    const bool targeted = below(10) < 3;
    const bool at_start = !targeted && below(10) == 0;
    const int nth_rename = 1 + static_cast<int>(below(3));
    const auto delay = milliseconds(targeted ? 1500 : at_start ? below(150) : below(250));
    auto tool = test::HeadlessTool::start(data_root, engine);
    ASSERT_TRUE(tool) << tool.error();
    if (!at_start) {
      auto ready = tool->call("list_events", "{}", std::chrono::seconds(20));
      ASSERT_TRUE(ready && ready->ok) << (ready ? ready->line : test::no_reply_text(ready.error()));
    }
    if (!at_start) {
      // The next operation after a kill (an import of nothing, which runs a
      // filing transaction) finishes what the killed one left: no orphan,
      // empty or not, may be left in the event's folders.
      auto next = tool->call("import_photos", setup.ev + R"(,"paths":[]})", std::chrono::seconds(20));
      ASSERT_TRUE(next && next->ok) << (next ? next->line : test::no_reply_text(next.error()));
      stress::CheckRules strict;
      strict.orphans_allowed = false;
      const stress::LibraryState cleared = stress::check_library(data_root, strict);
      if (!cleared.faults.empty()) {
        std::ostringstream text;
        text << "seed " << seed << ", after the next operation following kill " << round << ":";
        for (const auto& fault : cleared.faults) text << "\n  " << fault;
        FAIL() << text.str();
      }
    }
    std::optional<stress::RenameTrigger> trigger;
    if (targeted) {
      trigger.emplace(std::vector<fs::path>{data_root, event_data, event_data / "crops"}, nth_rename, tool->pid());
      ASSERT_TRUE(trigger->armed());
    }
    const auto deadline = Clock::now() + delay;
    if (trace) {
      std::cout << " round " << round + 1 << ", kill "
                << (targeted ? "after rename " + std::to_string(nth_rename) : "after " + std::to_string(delay.count()) + " ms")
                << std::endl;
    }
    bool sort_running = false;
    std::string in_flight;
    std::string round_failure;
    std::uint64_t answered_in_round = 0;

    // A second tool, never killed, works on the same library at the same
    // time: it waits for the lock the victim holds when it dies.
    std::atomic<bool> stop_bystander{false};
    std::jthread side([&] {
      while (!targeted && !stop_bystander.load()) {
        auto planned = plan_call(bystander_random, setup, ids, false, true);
        if (!planned) continue;
        auto reply = bystander->call(planned->command, planned->args, std::chrono::seconds(30));
        if (!reply) {
          bystander_failure = planned->command + " " + planned->args + " (second tool): " + test::no_reply_text(reply.error());
          return;
        }
        ++bystander_calls;
        if (!reply->ok && !expected_refusal(reply->error)) {
          bystander_failure = planned->command + " " + planned->args + " (second tool) failed: " + reply->error;
          return;
        }
        // A pause as between two clicks, cut short by the end of the round.
        const auto pause_end = Clock::now() + milliseconds(5 + bystander_random() % 20);
        while (!stop_bystander.load() && Clock::now() < pause_end) std::this_thread::sleep_for(milliseconds(1));
      }
    });
    for (;;) {
      if (Clock::now() >= deadline) break;  // the kill comes between two calls
      auto planned = plan_call(random, setup, ids, sort_running, false);
      if (!planned) continue;
      const std::string& kind = planned->kind;
      const std::string& command = planned->command;
      const std::string& args = planned->args;
      if (!tool->send(command, args)) {
        if (trigger && trigger->fired()) {
          in_flight = kind;
        } else {
          round_failure = "the tool was gone before " + command;
        }
        break;
      }
      const auto sent = Clock::now();
      auto reply = tool->receive(deadline);
      if (trace) {
        std::cout << "  " << command << " " << std::chrono::duration<double, std::milli>(Clock::now() - sent).count()
                  << " ms" << (reply ? (reply->ok ? " ok" : " err " + reply->error) : std::string(" -")) << std::endl;
      }
      if (!reply && (reply.error() == test::HeadlessTool::NoReply::timed_out || (trigger && trigger->fired()))) {
        in_flight = kind;
        break;
      }
      if (!reply) {
        round_failure = command + " " + args + ": " + test::no_reply_text(reply.error());
        break;
      }
      ++calls_answered;
      ++answered_in_round;
      if (!reply->ok && !expected_refusal(reply->error)) {
        round_failure = command + " " + args + " failed: " + reply->error;
        break;
      }
      if (command == "start_sort") sort_running = reply->ok;
      if (command == "sort_progress" && reply->ok) {
        const JsonValue* running = reply->value.find("running");
        sort_running = running && running->as_bool();
        if (const JsonValue* error = reply->value.find("error"); error && error->is_string()) {
          round_failure = "the sort stopped: " + error->as_string();
          break;
        }
      }
    }
    const bool fired = trigger && trigger->fired();
    const std::string renamed = fired ? trigger->renamed() : std::string();
    trigger.reset();  // before the tool is reaped: it may still send the kill
    tool->kill();
    stop_bystander.store(true);
    side.join();
    workers.reap({bystander->pid()});
    if (!bystander_failure.empty() && round_failure.empty()) round_failure = bystander_failure;
    if (fired) {
      const std::string what = renamed == "catalog.json" || renamed == "gallery.json" || renamed == "events.json" ||
                                       renamed == "event.json"
                                   ? renamed + " replaced"
                               : renamed.ends_with(".previous") ? "old crops set aside"
                                                                : "crops put in place";
      ++right_after[what];
    }
    if (answered_in_round == 0 && at_start) {
      ++interrupted["start-up (nothing answered yet)"];
    } else {
      ++interrupted[in_flight.empty() ? std::string("between two calls") : in_flight];
    }
    if (sort_running) ++during_sort;

    last = stress::check_library(data_root, stress::CheckRules{});
    most_orphans = std::max(most_orphans, last.orphans);
    most_partial = std::max(most_partial, last.partial_orphans);
    most_number_orphans = std::max(most_number_orphans, last.number_orphans);
    most_temporaries = std::max(most_temporaries, last.temporaries);
    most_crop_mismatches = std::max(most_crop_mismatches, last.crop_mismatches);
    if (trace) {
      for (const auto& note : last.notes) std::cout << "  note: " << note << std::endl;
    }
    most_photos = std::max(most_photos, last.photos);
    if (!round_failure.empty()) last.faults.insert(last.faults.begin(), round_failure);
    if (!last.faults.empty()) {
      std::ostringstream text;
      text << "seed " << seed << ", kill " << round + 1 << " after " << delay.count() << " ms, during "
           << (in_flight.empty() ? "nothing" : in_flight) << (sort_running ? " (a sort running)" : "") << ":";
      for (const auto& fault : last.faults) text << "\n  " << fault;
      FAIL() << text.str();
    }
    ids = last.photo_ids[event_id];
  }
  {
    // The last kill too is cleared by the operation that follows it.
    auto tool = test::HeadlessTool::start(data_root, engine);
    ASSERT_TRUE(tool) << tool.error();
    auto next = tool->call("import_photos", setup.ev + R"(,"paths":[]})", std::chrono::seconds(20));
    ASSERT_TRUE(next && next->ok) << (next ? next->line : test::no_reply_text(next.error()));
    tool->finish(milliseconds(5000));
    stress::CheckRules strict;
    strict.orphans_allowed = false;
    const stress::LibraryState cleared = stress::check_library(data_root, strict);
    for (const auto& fault : cleared.faults) ADD_FAILURE() << "seed " << seed << ", after the last kill: " << fault;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  bystander->finish(milliseconds(10'000));
  workers.reap();

  std::ostringstream figures;
  figures << "crash consistency: " << kills_wanted << " kills in " << seconds << " s, " << calls_answered
          << " calls answered by the killed tools and " << bystander_calls
          << " by a second tool working beside them; interrupted:";
  for (const auto& [kind, count] : interrupted) figures << " " << kind << " " << count << ";";
  figures << " kills sent right after a rename:";
  for (const auto& [what, count] : right_after) figures << " " << what << " " << count << ";";
  figures << " a sort running at " << during_sort << " kills; at most " << most_photos << " photos, "
          << most_orphans << " orphan copies (" << most_number_orphans << " in number folders, " << most_partial
          << " cut short), " << most_temporaries
          << " leftover temporaries, " << most_crop_mismatches << " photos whose crop files differ from their"
          << " records; at the end " << last.events << " events, " << last.photos << " photos, " << last.copies << " copies, " << last.thumbnails
          << " thumbnails";
  std::cout << figures.str() << std::endl;
  RecordProperty("figures", figures.str());
}

}  // namespace
}  // namespace corvanta
