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

}  // namespace
}  // namespace corvanta
