// A filing killed part-way left a copy in folder 3 that the catalog does not
// list, and that cannot be deleted now (an immutable file here; a folder of
// another account in a shared event). Whatever write comes next finds it:
// that write goes on and answers its own outcome, the copy is listed where it
// lies, and the reply tells it once, beside the outcome ("notRemoved").

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/calls_in_flight.hpp"
#include "app/dispatch.hpp"
#include "app/engine_variables.hpp"
#include "app/headless_client.hpp"
#include "engine/fake_engine.hpp"
#include "library/filing.hpp"
#include "library/store.hpp"
#include "records/json.hpp"
#include "sort/session.hpp"
#include "support/files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Answer;
using test::json_quote;

const char* const kReads44 =
    R"({"reply":{"ok":true,"subjects":[{"embedding":[1,0,0],"number":"44","numberConfidence":0.95,"area":0.2}]}})";

// One event of four photos imported from a card (IMG_1 filed by hand into
// 44 since, IMG_2 with a confident suggestion of 44, a watch folder set), and
// the copy of IMG_0 that a killed filing left in 3, immutable.
class Leftover {
 public:
  Leftover() {
    engine.set_scenario(R"({"paths":{"IMG_2.jpg":)" + std::string(kReads44) +
                        R"(},"default":{"reply":{"ok":true,"subjects":[]}}})");
    const fs::path card = engine.dir() / "card";
    fs::create_directories(card);
    fs::create_directories(watch);
    fs::create_directories(engine.dir() / "more");
    fs::create_directories(engine.dir() / "shoots");
    for (int i = 0; i < 4; ++i) test::write_bytes(card / name(i), test::sample_jpeg(i));
    test::write_bytes(engine.dir() / "more" / "IMG_9.jpg", test::sample_jpeg(9));

    const Answer created =
        calls.call("create_event", R"({"name":"Gala","parent":)" + json_quote((engine.dir() / "shoots").string()) + "}");
    if (!created.ok) {
      failure = created.payload;
      return;
    }
    const auto event = parse_json_value(created.payload);
    id = event->find("id")->as_string();
    ev = R"({"eventId":")" + id + R"(")";
    root = event->find("root")->as_string();
    if (!must("accept_privacy", ev + "}") || !must("import_photos", ev + R"(,"paths":[)" + json_quote(card.string()) + "]}") ||
        !must("set_watch", ev + R"(,"path":)" + json_quote(watch.string()) + "}") ||
        !must("file_photos", ev + R"(,"photoIds":[")" + photo(1) + R"("],"folder":"44"})")) {
      return;
    }
    {
      const LibraryGuard guard = lock_library(data_root);
      auto catalog = read_catalog(guard, root);
      if (!catalog) {
        failure = catalog.error();
        return;
      }
      for (Photo& p : catalog->photos) {
        if (p.id == photo(2)) p.suggestions = {Suggestion{"44", 0.9f}};
      }
      if (auto written = write_catalog(guard, root, *catalog); !written) {
        failure = written.error();
        return;
      }
    }
    // The killed filing: its journal names the copy it made in 3.
    test_support::write_bytes(stuck(), test_support::read_bytes(root / "Unsorted" / name(0)));
    test_support::write_bytes(filing_journal_path(root),
                              "+3/" + name(0) + std::string(1, '\0') + "3/" + name(0) + std::string(1, '\0'));
    immutable = test_support::set_immutable(stuck(), true);
  }
  ~Leftover() {
    runtime.stop();
    if (immutable) test_support::set_immutable(stuck(), false);
  }

  static std::string name(int i) { return "IMG_" + std::to_string(i) + ".jpg"; }
  fs::path stuck() const { return root / "3" / name(0); }
  // What the reply says of the copy that stays.
  std::string told() const { return "Could not remove " + stuck().string() + " (Operation not permitted (os error 1))"; }

  // The id of the photo imported from IMG_{i}.jpg.
  std::string photo(int i) {
    if (ids.empty()) {
      const LibraryGuard guard = lock_library(data_root);
      if (auto catalog = read_catalog(guard, root)) {
        for (const Photo& p : catalog->photos) ids.emplace_back(p.file_name, p.id);
      }
    }
    for (const auto& [file, photo_id] : ids) {
      if (file == name(i)) return photo_id;
    }
    return "none";
  }

  // Every copy the catalog lists, and every file in the event's folders:
  // "{folder}/{file}", sorted.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    const LibraryGuard guard = lock_library(data_root);
    if (auto catalog = read_catalog(guard, root)) {
      for (const Photo& p : catalog->photos) {
        for (const auto& [folder, stored] : p.copies) out.push_back(folder + "/" + stored);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> on_disk() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string relative = fs::relative(entry.path(), root).string();
      if (!relative.starts_with(".orbeline") && entry.is_regular_file()) out.push_back(relative);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  bool must(const char* command, const std::string& args) {
    const Answer answer = calls.call(command, args);
    if (!answer.ok) failure = std::string(command) + ": " + answer.payload;
    return answer.ok;
  }

  // The sort of the event, on a thread that is joined: its last progress.
  JsonValue sorted() {
    SortSettings settings = default_sort_settings(data_root);
    settings.engine = engine.settings(30s);
    std::thread thread;
    settings.start_thread = [&thread](std::function<void()> body) {
      thread = std::thread(std::move(body));
      return true;
    };
    const auto started = start_sort(state, data_root, id, std::move(settings));
    EXPECT_TRUE(started) << started.error();
    if (thread.joinable()) thread.join();
    auto value = parse_json_value(sort_progress_to_json(sort_progress(state, id)));
    return value ? *value : JsonValue();
  }

  test::FakeEngine engine;
  test::EngineVariables variables{engine};
  const fs::path data_root = engine.dir() / "root";
  const fs::path watch = engine.dir() / "watch";
  AppState state;
  CommandRuntime runtime{2};
  CommandContext context{state, runtime, [root = data_root] { return root; }, [] {}};
  test::CallsInFlight calls{context};
  std::string failure;  // why the event could not be made
  std::string id, ev;
  fs::path root;
  bool immutable = false;
  std::vector<std::pair<std::string, std::string>> ids;  // file name, photo id
};

// The texts a reply tells beside its outcome.
std::vector<std::string> told_in(const JsonValue& reply) {
  std::vector<std::string> texts;
  const JsonValue* list = reply.is_object() ? reply.find("notRemoved") : nullptr;
  if (list == nullptr || !list->is_array()) return texts;
  for (const JsonValue& text : list->as_array()) texts.push_back(text.is_string() ? text.as_string() : "?");
  return texts;
}

struct Write {
  const char* name;
  // Runs the write; its reply (the sort: its last progress).
  std::function<JsonValue(Leftover&)> run;
  // The outcome the reply must hold, the leftover aside.
  std::function<void(Leftover&, const JsonValue&)> outcome;
};

JsonValue answer_of(Leftover& t, const char* command, const std::string& args) {
  const Answer answer = t.calls.call(command, args);
  EXPECT_TRUE(answer.ok) << command << " failed: " << answer.payload;
  auto value = parse_json_value(answer.payload);
  return answer.ok && value ? *value : JsonValue();
}

std::string message_of(const JsonValue& reply) {
  const JsonValue* message = reply.is_object() ? reply.find("message") : nullptr;
  return message != nullptr && message->is_string() ? message->as_string() : std::string();
}

std::uint32_t number_in(const JsonValue& reply, const char* key) {
  const JsonValue* value = reply.is_object() ? reply.find(key) : &reply;
  return value != nullptr && value->is_number() ? value->as_number().u : 4242u;
}

JsonValue file(Leftover& t, std::vector<int> photos, const char* folder) {
  std::string ids;
  for (int i : photos) ids += (ids.empty() ? "\"" : ",\"") + t.photo(i) + "\"";
  return answer_of(t, "file_photos", t.ev + R"(,"photoIds":[)" + ids + R"(],"folder":")" + folder + R"("})");
}

const Write kWrites[] = {
    {"file_into_a_number", [](Leftover& t) { return file(t, {2, 3}, "44"); },
     [](Leftover&, const JsonValue& r) {
       EXPECT_EQ(number_in(r, "filed"), 2u);
       EXPECT_TRUE(message_of(r).starts_with("Moved 2 photos to 44.")) << message_of(r);
     }},
    {"move_to_another_number", [](Leftover& t) { return file(t, {1}, "45"); },
     [](Leftover&, const JsonValue& r) { EXPECT_TRUE(message_of(r).starts_with("Moved 1 photo to 45.")) << message_of(r); }},
    {"reject", [](Leftover& t) { return file(t, {2}, "Rejected"); },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(message_of(r), "Set aside 1 photos."); }},
    {"return_to_unsorted", [](Leftover& t) { return file(t, {1}, "Unsorted"); },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(message_of(r), "Moved 1 photos back to Unsorted."); }},
    // The write meets the copy twice, as left and as its own to delete: told once.
    {"return_the_photo_whose_copy_stays", [](Leftover& t) { return file(t, {0}, "Unsorted"); },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(message_of(r), "Moved 1 photos back to Unsorted."); }},
    {"file_confident", [](Leftover& t) { return answer_of(t, "file_confident", t.ev + "}"); },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(message_of(r), "Filed 1 photos from confident suggestions."); }},
    {"split", [](Leftover& t) {
       return answer_of(t, "file_split", t.ev + R"(,"photoId":")" + t.photo(2) + R"(","numbers":["44","45"]})");
     },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(message_of(r), "Filed the photo into 44 and 45."); }},
    {"delete", [](Leftover& t) { return answer_of(t, "delete_photos", t.ev + R"(,"photoIds":[")" + t.photo(3) + R"("]})"); },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(number_in(r, "count"), 1u); }},
    {"undo", [](Leftover& t) { return answer_of(t, "undo_last", t.ev + "}"); },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(number_in(r, "count"), 1u); }},
    {"import", [](Leftover& t) {
       return answer_of(t, "import_photos", t.ev + R"(,"paths":[)" + json_quote((t.engine.dir() / "more").string()) + "]}");
     },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(number_in(r, "imported"), 1u); }},
    {"start_list", [](Leftover& t) { return answer_of(t, "set_roster", t.ev + R"(,"roster":"44, 45"})"); },
     [](Leftover&, const JsonValue& r) {
       const JsonValue* roster = r.is_object() ? r.find("roster") : nullptr;
       ASSERT_TRUE(roster != nullptr && roster->is_array()) << to_compact_json(r);
       EXPECT_EQ(to_compact_json(*roster), R"(["44","45"])");
     }},
    {"watch_poll", [](Leftover& t) { return answer_of(t, "poll_watch", t.ev + "}"); },
     [](Leftover&, const JsonValue& r) { EXPECT_EQ(number_in(r, "removed"), 0u); }},
    {"sort", [](Leftover& t) { return t.sorted(); },
     [](Leftover& t, const JsonValue& r) {
       EXPECT_EQ(number_in(r, "filed"), 1u);
       EXPECT_EQ(message_of(r), "1 filed. 2 unsorted.");
       const JsonValue* error = r.is_object() ? r.find("error") : nullptr;
       ASSERT_TRUE(error != nullptr && error->is_string()) << "the sort said nothing of the copy that stayed";
       EXPECT_EQ(error->as_string(), "1 filed. 2 unsorted. " + t.told() + ".");
     }},
};

void PrintTo(const Write& write, std::ostream* out) { *out << write.name; }

class LeftoverCopy : public ::testing::TestWithParam<Write> {};

TEST_P(LeftoverCopy, TheNextWriteGoesOnAndTellsItOnce) {
  if (!fs::exists(test::fake_worker_program())) GTEST_SKIP() << "fake worker not built";
  const Write& write = GetParam();
  Leftover t;
  ASSERT_EQ(t.failure, "");
  if (!t.immutable) GTEST_SKIP() << "files cannot be made immutable here";

  const JsonValue reply = write.run(t);
  write.outcome(t, reply);
  if (std::string(write.name) == "sort") {
    EXPECT_TRUE(told_in(reply).empty());  // the sort tells it in its progress
  } else {
    EXPECT_EQ(told_in(reply), std::vector<std::string>{t.told()}) << to_compact_json(reply);
  }
  // The copy is listed where it lies: catalog and folders agree.
  const std::vector<std::string> files = t.on_disk();
  EXPECT_EQ(t.listed(), files);
  EXPECT_TRUE(std::find(files.begin(), files.end(), "3/" + Leftover::name(0)) != files.end());

  // Told once: the next write has nothing to tell.
  const JsonValue next = file(t, {}, "Rejected");
  EXPECT_TRUE(told_in(next).empty()) << to_compact_json(next);
  EXPECT_EQ(t.listed(), t.on_disk());
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, LeftoverCopy, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<Write>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvanta
