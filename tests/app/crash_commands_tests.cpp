// `send_crash` waits for the web service without holding the command thread:
// the other synchronous commands answer meanwhile, and the reply and the
// pending file are as when the request ran there.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatch.hpp"
#include "crash/report.hpp"
#include "records/json.hpp"
#include "telemetry/fake_service.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeService;
using testing::TempFolder;

struct Answer {
  bool ok = false;
  std::string payload;
};

// One call's answer, taken from whatever thread gives it.
class Pending {
 public:
  CommandReply reply() {
    return [this](bool ok, std::string payload) {
      std::lock_guard lock(mutex_);
      answer_ = Answer{ok, std::move(payload)};
      done_.notify_all();
    };
  }
  std::optional<Answer> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Answer> answer_;
};

class CrashCommands : public ::testing::Test {
 protected:
  ~CrashCommands() override {
    service.release();
    runtime.stop();
    ::unsetenv("CORVANTA_SERVICE_URL");
  }

  Answer call(std::string_view command, std::string_view args) {
    Pending pending;
    invoke_handler(context, command, args, pending.reply());
    auto answer = pending.wait(5s);  // the service client gives up after 8 s
    EXPECT_TRUE(answer) << command << " waited behind the crash upload";
    return answer.value_or(Answer{});
  }

  TempFolder dir;
  FakeService service;
  AppState state;
  CommandRuntime runtime{2};
  CommandContext context{state, runtime, [this] { return dir.path; }, [] {}};
};

TEST_F(CrashCommands, SendingWaitsForTheServiceOffTheCommandThread) {
  struct Case {
    const char* name;
    int status;
    bool replaced_meanwhile;  // discarded, and a new report stored, during the request
    bool ok;
    const char* left;  // the message of the report pending afterwards, or "" for none
  };
  const Case cases[] = {
      {"delivered", 200, false, true, ""},
      {"refused", 500, false, false, "first"},
      {"replaced while sending", 200, true, true, "second"},
  };
  ::setenv("CORVANTA_SERVICE_URL", service.base_url().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discard_pending_crash(dir.path);
    ASSERT_TRUE(write_crash_report(dir.path, "first", "stack"));
    service.hold();
    const std::size_t before = service.requests().size();
    service.push({c.status, "{}", FakeAnswer::Kind::wait_for_release});
    Pending sending;
    invoke_handler(context, "send_crash", R"({"note":"it froze"})", sending.reply());
    while (service.requests().size() == before) std::this_thread::sleep_for(1ms);

    // The service holds the request; the command thread goes on.
    Answer pending = call("pending_crash", "{}");
    ASSERT_TRUE(pending.ok) << pending.payload;
    EXPECT_NE(pending.payload.find("\"first\""), std::string::npos) << pending.payload;
    EXPECT_TRUE(call("list_events", "{}").ok);
    if (c.replaced_meanwhile) {
      EXPECT_TRUE(call("discard_crash", "{}").ok);
      EXPECT_TRUE(call("record_frontend_crash", R"({"message":"second","stack":""})").ok);
    }
    EXPECT_FALSE(sending.wait(50ms)) << "answered before the service did";

    service.release();
    auto sent = sending.wait(20s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ok, c.ok);
    EXPECT_EQ(sent->payload, c.ok ? std::string("null") : std::string(kCrashNotSent));
    auto left = read_pending_crash(dir.path);
    if (*c.left == '\0') {
      EXPECT_FALSE(left);
      EXPECT_EQ(call("pending_crash", "{}").payload, "null");
    } else {
      ASSERT_TRUE(left);
      EXPECT_EQ(left->message, c.left);
    }
  }
}

// In a build without a service address "Send report" says so at once and
// the report keeps the note typed, as the next offer of it shows.
TEST_F(CrashCommands, ABuildWithoutAServiceAddressSaysSoAndTheReportKeepsTheNote) {
  ::setenv("CORVANTA_SERVICE_URL", "", 1);
  ASSERT_TRUE(write_crash_report(dir.path, "first", "stack"));
  Answer sent = call("send_crash", R"({"note":"it froze after Enter"})");
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.payload, kCrashNoService);
  Answer pending = call("pending_crash", "{}");
  ASSERT_TRUE(pending.ok) << pending.payload;
  EXPECT_NE(pending.payload.find(R"("note":"it froze after Enter")"), std::string::npos) << pending.payload;
  EXPECT_NE(pending.payload.find(R"("message":"first")"), std::string::npos) << pending.payload;
  EXPECT_TRUE(service.requests().empty());
}

// A page's error text cut in the middle of a character (a lone UTF-16
// surrogate, which JSON carries as an escape) is kept in the report with the
// replacement character in its place; every other fault of the arguments is
// refused as for any command.
TEST_F(CrashCommands, AFrontEndReportKeepsATextWithALoneSurrogate) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string args;
    std::string message;  // the report's message, or "" when the call is refused
    std::string stack;
    std::string refusal;
  };
  const Case cases[] = {
      {R"({"message":"name cut \ud83d here","stack":""})", "name cut " + fffd + " here", "", ""},
      {R"({"message":"tail \udc00","stack":"at \ud83d"})", "tail " + fffd, "at " + fffd, ""},
      {R"({"message":"\ud83d\ude00 whole \ud83d","stack":"s"})", "\xF0\x9F\x98\x80 whole " + fffd, "s", ""},
      {R"({"message":"\ud83d\ud83d","stack":"\ude00\ud83d"})", fffd + fffd, fffd + fffd, ""},
      {R"({"message":"m","stack":"x\ud800","other":"\udc00"})", "m", "x" + fffd, ""},
      // Faults that are no lone surrogate stay faults.
      {R"({"message":"a\ud83d","stack":tru})", "", "",
       "invalid args `stack` for command `record_frontend_crash`: expected ident at line 1 column 33"},
      {R"({"message":"a\ud83d"})", "", "",
       "invalid args `stack` for command `record_frontend_crash`: command record_frontend_crash missing required "
       "key stack"},
      {R"({"message":"a\ud83d","stack":""} junk)", "", "",
       "invalid args for command `record_frontend_crash`: trailing characters at line 1 column 34"},
      {R"({"message":"a\x","stack":""})", "", "",
       "invalid args `message` for command `record_frontend_crash`: invalid escape at line 1 column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    discard_pending_crash(dir.path);
    Answer answer = call("record_frontend_crash", c.args);
    if (c.message.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload, c.refusal);
      EXPECT_FALSE(read_pending_crash(dir.path));
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_NE(answer.payload, "null");
    auto report = read_pending_crash(dir.path);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, c.message);
    EXPECT_EQ(report->stack, c.stack);
  }
  // Other commands still refuse a lone surrogate.
  Answer other = call("send_crash", R"({"note":"\ud83d"})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.payload,
            "invalid args `note` for command `send_crash`: lone leading surrogate in hex escape at line 1 column 15");
}

}  // namespace
}  // namespace corvanta
