// The command surface: argument decoding, replies and the filing messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/dispatch.hpp"
#include "app/messages.hpp"
#include "crash/breadcrumbs.hpp"
#include "library/store.hpp"
#include "support/files.hpp"

namespace corvanta {
namespace {

// Tests the command surface from outside, through `CommandArgs` and `invoke_handler`.
// `CommandArgs` tests decode JSON parsed by `args_of` and check each getter's typed result or its
// error text. The `Surface` fixture gives each test its own temporary data root and a
// `CommandContext` whose flush callback only counts calls. Its `call` blocks until the reply
// arrives from whichever thread gives it. Around these sit checks on the command table and its
// breadcrumbs, on how `CommandRuntime` lanes cancel waiting jobs at stop, and on the wording of
// the filing messages.
JsonValue args_of(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue::object();
}

// `whole` accepts exactly the range of a u32: 4294967295 (2^32 - 1) reads, and 4294967296 is
// refused as a value. A negative number, a float, a string or null is refused by type, and a
// missing key gets the "missing required key" text.
TEST(CommandArgs, WholeNumbersAreIntegersOfThirtyTwoBits) {
  struct Case {
    const char* args;
    std::optional<std::uint32_t> value;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"index":0})", 0u, ""},
      {R"({"index":4294967295})", 4294967295u, ""},
      {R"({"index":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"index":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u32"},
      {R"({"index":"1"})", std::nullopt, "invalid type: string \"1\", expected u32"},
      {R"({"index":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"index":null})", std::nullopt, "invalid type: null, expected u32"},
      {R"({})", std::nullopt, "command number_crop missing required key index"},
  };
  for (const auto& c : cases) {
    JsonValue args = args_of(c.args);
    auto index = CommandArgs("number_crop", args).whole("index");
    if (c.value) {
      ASSERT_TRUE(index) << c.args << ": " << index.error();
      EXPECT_EQ(*index, *c.value);
    } else {
      ASSERT_FALSE(index) << c.args;
      // Every refusal, even a missing key, is the reason text behind a prefix naming the key and
      // the command, so the missing-key case names `number_crop` twice.
      EXPECT_EQ(index.error(), std::string("invalid args `index` for command `number_crop`: ") + c.reason);
    }
  }
}

// Flags do not coerce: the string "true" is refused. `optional_flag` reads an absent key and a
// null as false, while `flag` refuses null. `texts` fails at its first non-string element, and
// `text` refuses a list.
TEST(CommandArgs, TextsListsAndFlags) {
  JsonValue args = args_of(R"({"large":"true","name":"Gala","ids":["a",1],"on":true,"off":null})");
  CommandArgs read("thumbnail", args);
  EXPECT_FALSE(read.optional_flag("large"));
  EXPECT_EQ(read.optional_flag("absent").value(), false);
  EXPECT_EQ(read.optional_flag("off").value(), false);
  EXPECT_EQ(read.flag("on").value(), true);
  ASSERT_FALSE(read.flag("off"));
  EXPECT_EQ(read.flag("off").error(), "invalid args `off` for command `thumbnail`: invalid type: null, expected a boolean");
  EXPECT_EQ(read.text("name").value(), "Gala");
  auto ids = read.texts("ids");
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), "invalid args `ids` for command `thumbnail`: invalid type: integer `1`, expected a string");
  // A list of ids holds each id once, where it first occurs.
  auto unique = CommandArgs("file_photos", args_of(R"({"photoIds":["b","a","b","c","a"]})")).ids("photoIds");
  EXPECT_EQ(unique.value(), (std::vector<std::string>{"b", "a", "c"}));
  auto roster = CommandArgs("set_roster", args_of(R"({"roster":["12"]})")).text("roster");
  ASSERT_FALSE(roster);
  EXPECT_EQ(roster.error(), "invalid args `roster` for command `set_roster`: invalid type: sequence, expected a string");
}

// Runs one call and waits for its reply.
struct Replied {
  // Mirrors the reply callback: the success flag and its payload, JSON text on success or the
  // error sentence otherwise.
  bool ok = false;
  std::string payload;
};

class Surface : public ::testing::Test {
 protected:
  Surface() {
    // `mkdtemp` rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/corvanta-app-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // The root callback captures `this` and reads `root_` at each call. The flush callback only
    // counts, which lets a test see when a command triggers the upload check.
    context_ = std::make_unique<CommandContext>(
        CommandContext{state_, runtime_, [this] { return root_; }, [this] { ++flushes_; }});
  }
  ~Surface() override {
    // The runtime stops before the folder is removed, so jobs still running end before their data
    // root goes.
    runtime_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The reply may come on a pool thread or before `invoke_handler` returns. The wait has no limit,
  // so a command that never replies hangs the test instead of failing it.
  Replied call(std::string_view command, std::string_view args) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Replied> reply;
    invoke_handler(*context_, command, args, [&](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      reply = Replied{ok, std::move(payload)};
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    // The predicate covers both a spurious wakeup and a reply that arrived before the wait began.
    done.wait(lock, [&] { return reply.has_value(); });
    return *reply;
  }

  AppState state_;
  CommandRuntime runtime_{2};
  std::filesystem::path root_;
  std::unique_ptr<CommandContext> context_;
  std::atomic<int> flushes_{0};
};

TEST_F(Surface, UnknownNamesAndBadArgumentsRunNothing) {
  // Names match exactly: a different case, a trailing space or an empty name each give "not
  // found".
  for (const char* name : {"List_events", "list_events ", "nope", ""}) {
    Replied reply = call(name, "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "command " + std::string(name) + " not found");
  }
  // Cleared so that the empty check below sees only this call. A missing `parent` is refused
  // before the body runs, so no breadcrumb is kept and no `events.json` is written.
  crash_detail::clear_breadcrumbs();
  Replied missing = call("create_event", R"({"name":"Gala"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload,
            "invalid args `parent` for command `create_event`: command create_event missing required key parent");
  EXPECT_TRUE(current_breadcrumbs().empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "events.json"));
}

// An argument text that does not read names the key whose value holds the
// problem, and the problem itself; a problem that no key holds (the text's
// shape, a key's own name, text after the object) fails the first key read
// and names no key.
TEST_F(Surface, UnreadableArgumentsNameTheKeyThatHoldsTheProblem) {
  // Each case holds a command, an argument text its decoding cannot read, and the exact rejection
  // expected. The positions are the reader's own line and column, as in the case comments.
  struct Case {
    const char* command;
    std::string args;
    const char* rejection;
  };
  const Case cases[] = {
      // A lone UTF-16 surrogate is not a character: named as such, at its escape.
      {"get_event", R"({"eventId":"a\ud800b"})",
       "invalid args `eventId` for command `get_event`: lone leading surrogate in hex escape at line 1 column 19"},
      {"get_event", R"({"eventId":"a\ud800"})",
       "invalid args `eventId` for command `get_event`: lone leading surrogate in hex escape at line 1 column 19"},
      {"get_event", R"({"eventId":"a\ud800\n"})",
       "invalid args `eventId` for command `get_event`: lone leading surrogate in hex escape at line 1 column 19"},
      {"get_event", R"({"eventId":"a\udc00"})",
       "invalid args `eventId` for command `get_event`: lone trailing surrogate in hex escape at line 1 column 19"},
      {"get_event", R"({"eventId":"\ud83d\ude00\udc00"})",
       "invalid args `eventId` for command `get_event`: lone trailing surrogate in hex escape at line 1 column 30"},
      // The key that holds the problem, not the first key read.
      {"create_event", "{\"name\":\"Gala\",\"parent\":\"/tmp/\xff\"}",
       "invalid args `parent` for command `create_event`: invalid unicode code point at line 1 column 31"},
      {"create_event", R"({"name":"Gala","parent":"\udc00"})",
       "invalid args `parent` for command `create_event`: lone trailing surrogate in hex escape at line 1 column 31"},
      {"thumbnail", R"({"eventId":"e","photoId":"p","large":tru})",
       "invalid args `large` for command `thumbnail`: expected ident at line 1 column 41"},
      {"file_photos", "{\"eventId\":\"e\",\n \"photoIds\":[\"a\", \"b\\ud800\"],\"folder\":\"7\"}",
       "invalid args `photoIds` for command `file_photos`: lone leading surrogate in hex escape at line 2 column 26"},
      {"file_photos", "{\"eventId\":\"e\",\"photoIds\":[\"a\",\n  tru],\"folder\":\"7\"}",
       "invalid args `photoIds` for command `file_photos`: expected ident at line 2 column 6"},
      {"get_event", "{\"x\":1,\n \"eventId\":tru}",
       "invalid args `eventId` for command `get_event`: expected ident at line 2 column 15"},
      // The first problem of a value is the one named.
      {"get_event", "{\"eventId\":\"\xff\\ud800\"}",
       "invalid args `eventId` for command `get_event`: invalid unicode code point at line 1 column 13"},
      {"get_event", R"({"eventId":"\x"})",
       "invalid args `eventId` for command `get_event`: invalid escape at line 1 column 14"},
      // Said as the whole text would say it there: the value stands in an
      // object (no `]` that the page never wrote), and a problem at the
      // line's end is placed where the reader places it.
      {"get_event", R"({"eventId":0x1})",
       "invalid args `eventId` for command `get_event`: expected `,` or `}` at line 1 column 13"},
      {"get_event", "{\"eventId\":tru\n}",
       "invalid args `eventId` for command `get_event`: expected ident at line 2 column 0"},
      {"get_event", "{\"x\":1,\"eventId\":1.\n }",
       "invalid args `eventId` for command `get_event`: invalid number at line 2 column 0"},
      // A key repeated: its last value counts, as when the text reads.
      {"get_event", R"({"eventId":"x","eventId":"\ud800"})",
       "invalid args `eventId` for command `get_event`: lone leading surrogate in hex escape at line 1 column 32"},
      // No key holds it (the text's shape, a key's own name, what follows
      // the object): the reader's text alone, naming no key.
      {"get_event", R"({"eventId":"x"} junk)",
       "invalid args for command `get_event`: trailing characters at line 1 column 17"},
      {"get_event", "{\"eventId\":\"x\"}\n{\"eventId\":\"y\"}",
       "invalid args for command `get_event`: trailing characters at line 2 column 1"},
      {"get_event", R"({"eventId":"x"}})",
       "invalid args for command `get_event`: trailing characters at line 1 column 16"},
      {"get_event", std::string(R"({"eventId":"x"})") + '\0',
       "invalid args for command `get_event`: trailing characters at line 1 column 16"},
      {"get_event", "\xEF\xBB\xBF{\"eventId\":\"x\"}",
       "invalid args for command `get_event`: expected value at line 1 column 1"},
      {"get_event", R"({"eventId":"e" "other":1})",
       "invalid args for command `get_event`: expected `,` or `}` at line 1 column 16"},
      {"get_event", "{\"event\xffId\":\"e\"}",
       "invalid args for command `get_event`: invalid unicode code point at line 1 column 8"},
      {"get_event", R"({"eventId":"e")",
       "invalid args for command `get_event`: EOF while parsing an object at line 1 column 14"},
      {"get_event", "", "invalid args for command `get_event`: EOF while parsing a value at line 1 column 0"},
      // A key whose own value does not read is named all the same; any
      // other key read names the text's first problem.
      {"get_event", R"({"eventId":tru} junk)",
       "invalid args `eventId` for command `get_event`: expected ident at line 1 column 15"},
      {"get_event", R"({"other":tru,"eventId":"x"} junk)",
       "invalid args for command `get_event`: expected ident at line 1 column 13"},
  };
  // Breadcrumbs are cleared for each case, so every rejection can be seen to record nothing.
  for (const Case& c : cases) {
    crash_detail::clear_breadcrumbs();
    Replied reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.payload, c.rejection) << c.args;
    EXPECT_TRUE(current_breadcrumbs().empty());
  }
  // Keys that a command does not read are ignored, even when they do not
  // read: a command that reads no key runs, and one whose keys read runs
  // its body.
  EXPECT_TRUE(call("list_events", R"({"x":"\ud800"})").ok);
  // The malformed `other` and `more` are never read. `get_event` reaches its body and fails there
  // with "Event not found", which shows decoding passed.
  Replied body = call("get_event", R"({"other":"\ud800","eventId":"no-such-event","more":tru})");
  EXPECT_FALSE(body.ok);
  EXPECT_EQ(body.payload, "Event not found");
}

// Arguments that are not an object at all hold no key: whatever key a
// command reads first, the rejection names the text's shape and no key. A
// command that reads no key runs all the same.
TEST_F(Surface, ArgumentsThatAreNoObjectNameNoKey) {
  // A top-level value that is not an object gets the same "expected a map" reason, with no key
  // named, whichever command reads it.
  struct Shape {
    const char* args;
    const char* reason;
  };
  const Shape shapes[] = {
      {R"("abc")", R"(invalid type: string "abc", expected a map)"},
      {"12", "invalid type: integer `12`, expected a map"},
      {"-3", "invalid type: integer `-3`, expected a map"},
      {"1.5", "invalid type: floating point `1.5`, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {"true", "invalid type: boolean `true`, expected a map"},
      {"[]", "invalid type: sequence, expected a map"},
      {R"([{"eventId":"e"}])", "invalid type: sequence, expected a map"},
      {R"( "eventId" )", R"(invalid type: string "eventId", expected a map)"},
  };
  const char* const commands[] = {"get_event", "create_event", "thumbnail", "file_photos", "number_crop",
                                  "set_recognition_sharing", "record_frontend_crash"};
  for (const Shape& shape : shapes) {
    for (const char* command : commands) {
      crash_detail::clear_breadcrumbs();
      Replied reply = call(command, shape.args);
      EXPECT_FALSE(reply.ok) << command << " " << shape.args;
      EXPECT_EQ(reply.payload, "invalid args for command `" + std::string(command) + "`: " + shape.reason)
          << command << " " << shape.args;
      EXPECT_TRUE(current_breadcrumbs().empty());
    }
    // `list_events` reads no key, so even these texts let it run.
    EXPECT_TRUE(call("list_events", shape.args).ok) << shape.args;
  }
}

// Two photos are written straight into the catalog, each in Unsorted with bytes on disk.
// `file_photos` then names p1 three times and p2 once and files 2, undo reports 2, and deleting p2
// twice reports 1.
TEST_F(Surface, ARepeatedPhotoIdCountsOnce) {
  std::filesystem::create_directories(root_ / "shoots");
  Replied created = call("create_event", R"({"name":"Gala","parent":")" + (root_ / "shoots").string() + R"("})");
  ASSERT_TRUE(created.ok) << created.payload;
  auto summary = parse_json_value(created.payload);
  const std::string id = summary->find("id")->as_string();
  const std::filesystem::path event = summary->find("root")->as_string();
  {
    auto guard = lock_library(root_);
    Catalog catalog = read_catalog(guard, event).value();
    for (const char* photo_id : {"p1", "p2"}) {
      Photo photo;
      photo.id = photo_id;
      photo.file_name = std::string(photo_id) + ".jpg";
      photo.copies["Unsorted"] = photo.file_name;
      // Placement, the copy entry and the file on disk together make a photo that can be filed out
      // of Unsorted.
      photo.placement = "unsorted";
      test_support::write_bytes(event / "Unsorted" / photo.file_name, "bytes");
      catalog.photos.push_back(std::move(photo));
    }
    ASSERT_TRUE(write_catalog(guard, event, catalog).has_value());
  }
  const std::string event_arg = R"({"eventId":")" + id + R"(",)";
  Replied rejected = call("file_photos", event_arg + R"("photoIds":["p1","p1","p2","p1"],"folder":"Rejected"})");
  ASSERT_TRUE(rejected.ok) << rejected.payload;
  EXPECT_EQ(rejected.payload, R"({"filed":2,"rematched":0,"similar":[],"message":"Set aside 2 photos."})");
  Replied undone = call("undo_last", R"({"eventId":")" + id + R"("})");
  EXPECT_EQ(undone.payload, "2");
  Replied deleted = call("delete_photos", event_arg + R"("photoIds":["p2","p2"]})");
  EXPECT_EQ(deleted.payload, "1");
}

// A body failure still leaves the breadcrumb, since decoding succeeded. A name of only spaces
// reaches the body and is refused there. `get_event` and `list_events` are not breadcrumb
// commands, so only `create_event` is recorded.
TEST_F(Surface, BodyFailuresArriveUnchangedAfterTheBreadcrumb) {
  crash_detail::clear_breadcrumbs();
  Replied blank = call("create_event", R"({"name":"  ","parent":"/tmp"})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.payload, "Name the event.");
  EXPECT_EQ(current_breadcrumbs(), (std::vector<std::string>{"create_event"}));
  Replied missing = call("get_event", R"({"eventId":"x"})");
  EXPECT_EQ(missing.payload, "Event not found");
  Replied events = call("list_events", "{}");
  EXPECT_TRUE(events.ok);
  EXPECT_EQ(events.payload, "[]");
}

// `flushes_` ends at 1: creating the event and the failed undo trigger no flush, and the delete of
// an empty list succeeds with "0" and does.
TEST_F(Surface, AnEventCanBeCreatedListedAndOpened) {
  std::filesystem::create_directories(root_ / "shoots");
  std::string args = R"({"name":"Spring Gala","parent":")" + (root_ / "shoots").string() + R"("})";
  Replied created = call("create_event", args);
  ASSERT_TRUE(created.ok) << created.payload;
  auto summary = parse_json_value(created.payload);
  ASSERT_TRUE(summary && summary->is_object());
  const std::string id = summary->find("id")->as_string();
  Replied listed = call("list_folders", R"({"eventId":")" + id + R"("})");
  ASSERT_TRUE(listed.ok) << listed.payload;
  EXPECT_NE(listed.payload.find("\"Unsorted\""), std::string::npos);
  Replied undo = call("undo_last", R"({"eventId":")" + id + R"("})");
  EXPECT_FALSE(undo.ok);
  EXPECT_EQ(undo.payload, "Nothing to undo.");
  Replied deleted = call("delete_photos", R"({"eventId":")" + id + R"(","photoIds":[]})");
  ASSERT_TRUE(deleted.ok) << deleted.payload;
  EXPECT_EQ(deleted.payload, "0");
  EXPECT_EQ(flushes_.load(), 1);  // the upload check runs after a successful delete
}

// 34 commands in all, 14 of them breadcrumb commands. Each name is checked against the crumb set.
TEST(CommandTable, TheCommandsAndTheirBreadcrumbs) {
  const std::set<std::string_view> crumbs = {
      "create_event", "accept_privacy", "create_folder", "start_sort",    "pause_sort",
      "resume_sort",  "set_roster",     "set_watch",     "import_photos", "file_photos",
      "delete_photos", "file_confident", "file_split",   "undo_last"};
  const std::set<std::string_view> all = {
      "list_events",   "create_event",   "get_event",       "accept_privacy", "list_folders",
      "list_photos",   "create_folder",  "reveal_folder",   "start_sort",     "pause_sort",
      "resume_sort",   "sort_progress",  "set_roster",      "set_watch",      "number_crop",
      "pending_crash", "discard_crash",  "send_crash",      "record_frontend_crash",
      "recognition_sharing", "set_recognition_sharing",     "import_photos",  "score_missing",
      "thumbnail",     "file_photos",    "delete_photos",   "file_confident", "file_split",
      "undo_last",     "poll_watch",     "note_typed_filing", "typed_filing_told", "unmade_filings",
      "start_owed_sort"};
  // Guards the literal list itself: a name typed twice would shrink the set below 34.
  ASSERT_EQ(all.size(), 34u);
  std::set<std::string_view> names(command_names().begin(), command_names().end());
  EXPECT_EQ(names, all);
  // The set comparison hides a name that `command_names` lists twice; the size check catches it.
  EXPECT_EQ(command_names().size(), 34u);
  for (std::string_view name : all) {
    EXPECT_EQ(command_records_breadcrumb(name), crumbs.contains(name)) << name;
  }
}

// Each command that reads a key is sent "{}" and must be refused with "invalid args" and no
// breadcrumb.
TEST_F(Surface, EveryBreadcrumbIsRecordedOnlyAfterItsArgumentsDecode) {
  // Each command with every argument missing: rejected, nothing recorded
  // (the commands that read no key cannot be rejected and are left out).
  const std::set<std::string_view> keyless = {"list_events",   "pause_sort",    "resume_sort",
                                              "pending_crash", "discard_crash", "recognition_sharing"};
  for (std::string_view name : command_names()) {
    if (keyless.contains(name)) continue;
    crash_detail::clear_breadcrumbs();
    Replied reply = call(name, "{}");
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_NE(reply.payload.find("invalid args"), std::string::npos) << name << ": " << reply.payload;
    EXPECT_TRUE(current_breadcrumbs().empty()) << name;
  }
  crash_detail::clear_breadcrumbs();
  call("pause_sort", "{}");
  call("resume_sort", "{}");
  call("list_events", "{}");
  // `pause_sort` and `resume_sort` record a breadcrumb with no arguments to decode; `list_events`
  // records none.
  EXPECT_EQ(current_breadcrumbs(), (std::vector<std::string>{"pause_sort", "resume_sort"}));
}

TEST(TaskTexts, PanicsAndCancellations) {
  // The panic message is quoted with its inner quotes escaped; with no message only the task
  // number is given.
  EXPECT_EQ(task_panic_text(7, std::string("boom \"x\"")), "task 7 panicked with message \"boom \\\"x\\\"\"");
  EXPECT_EQ(task_panic_text(8, std::nullopt), "task 8 panicked");
  // A job still waiting when the runtime stops is cancelled, not run.
  std::promise<void> started;
  std::promise<void> release;
  bool ran = false;
  bool cancelled = false;
  // With one pool thread, the first job holds it, so the second can only wait in the queue.
  CommandRuntime runtime(1);
  runtime.post_async([&] {
    started.set_value();
    release.get_future().wait();
  }, [] {});
  started.get_future().wait();
  // The cancel callback releases the first job. Since `stop` waits for running jobs to end,
  // without this release it would wait forever.
  runtime.post_async([&] { ran = true; }, [&] {
    cancelled = true;
    release.set_value();
  });
  runtime.stop();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(ran);
}

// The engine and network lanes each run one job at a time, in order, apart
// from the pool and the command thread: while both are held, pool and
// synchronous work still run; what waits in them is cancelled on stop.
TEST(RuntimeLanes, HeldLanesLeaveThePoolAndTheCommandThreadFree) {
  using Post = void (CommandRuntime::*)(std::function<void()>, std::function<void()>);
  // Each lane's first job blocks on its own gate, so the lanes stay held while the pool and the
  // command thread are tried.
  CommandRuntime runtime(1);
  std::promise<void> release_engine;
  std::promise<void> release_network;
  std::shared_future<void> engine_gate = release_engine.get_future().share();
  std::shared_future<void> network_gate = release_network.get_future().share();
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  std::promise<void> engine_started;
  std::promise<void> network_started;
  runtime.post_engine([&] { engine_started.set_value(); engine_gate.wait(); note("engine 1"); }, [] {});
  runtime.post_engine([&] { note("engine 2"); }, [&] { note("engine 2 cancelled"); });
  runtime.post_network([&] { network_started.set_value(); network_gate.wait(); note("network 1"); }, [] {});
  engine_started.get_future().wait();
  network_started.get_future().wait();

  std::promise<void> pool_ran;
  std::promise<void> sync_ran;
  runtime.post_async([&] { pool_ran.set_value(); }, [] {});
  // `post_sync` runs on the command thread, which must stay free while both lanes are blocked.
  runtime.post_sync([&] { sync_ran.set_value(); });
  EXPECT_EQ(pool_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(sync_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // One late job goes to each lane: the engine one must be cancelled, and the network one may run
  // or be cancelled.
  for (Post post : {&CommandRuntime::post_engine, &CommandRuntime::post_network}) {
    (runtime.*post)([&] { note("late"); }, [&] { note("late cancelled"); });
  }
  {
    std::lock_guard lock(mutex);
    // Nothing is noted yet: both held jobs note only after their gates open.
    EXPECT_TRUE(order.empty());
  }
  // The network lane is released before the stop, so its job ends and its late job may run.
  release_network.set_value();
  // `stop` runs on its own thread because it waits for engine 1, which waits on `release_engine`,
  // set from this thread.
  std::thread stopper([&] { runtime.stop(); });
  // The stop cancels what still waits, then lets the running jobs end.
  for (;;) {
    {
      std::lock_guard lock(mutex);
      // Waits until both late jobs have been settled, one way or the other, while engine 1 still
      // blocks, which shows the stop cancels waiting work before running jobs end.
      if (std::count(order.begin(), order.end(), "late cancelled") + std::count(order.begin(), order.end(), "late") == 2)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Only now can engine 1 finish and `stop` return.
  release_engine.set_value();
  stopper.join();
  EXPECT_EQ(std::count(order.begin(), order.end(), "engine 1"), 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "network 1"), 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "engine 2 cancelled"), 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "engine 2"), 0);
  // The network job posted after the first may have run before the stop.
  runtime.post_engine([&] { note("after stop"); }, [&] { note("after stop cancelled"); });
  EXPECT_EQ(order.back(), "after stop cancelled");
}

TEST(FilingMessages, HeadBodyAndTail) {
  // Arguments are the count moved, the folder, the count matched by an existing scan, and the
  // count that look alike. "photo" is singular only for 1, and the last sentence says "looks" for
  // one photo and "look" for more.
  EXPECT_EQ(learned_message(1, "12", 0, 0), "Moved 1 photo to 12. Their look is saved for the next sort.");
  EXPECT_EQ(learned_message(3, "12", 2, 1),
            "Moved 3 photos to 12. Matched 2 more that already had a scan. 1 more looks like 12.");
  EXPECT_EQ(learned_message(2, "7", 0, 5), "Moved 2 photos to 7. Their look is saved for the next sort. 5 more look like 7.");
  EXPECT_EQ(learned_message(0, "7", 0, 0), "Moved 0 photos to 7. Their look is saved for the next sort.");
  // The trailing true swaps the saved-look sentence for the undone one and keeps the matched and
  // look-alike sentences after it.
  EXPECT_EQ(learned_message(1, "12", 0, 0, true),
            "Moved 1 photo to 12. The look was not saved because the filing was undone.");
  EXPECT_EQ(learned_message(3, "12", 2, 1, true),
            "Moved 3 photos to 12. The look was not saved because the filing was undone. Matched 2 more that already "
            "had a scan. 1 more looks like 12.");
  // These two messages keep "photos" even for 1.
  EXPECT_EQ(unsorted_message(1), "Moved 1 photos back to Unsorted.");
  EXPECT_EQ(rejected_message(1), "Set aside 1 photos.");
  EXPECT_EQ(learning_failed_message(2, "12"),
            "Moved 2 photos to 12. The look could not be saved because recognition is unavailable.");
  EXPECT_EQ(confident_message(0), "No confident suggestions to file.");
  EXPECT_EQ(confident_message(6), "Filed 6 photos from confident suggestions.");
  EXPECT_EQ(split_message({"12", "34", "56"}), "Filed the photo into 12 and 34 and 56.");
  // Only 12 and 7 remain: "abc", "007" and the repeated 12 are left out.
  EXPECT_EQ(split_message({"12", "abc", "007", "12", "7"}), "Filed the photo into 12 and 7.");
}

}  // namespace
}  // namespace corvanta
