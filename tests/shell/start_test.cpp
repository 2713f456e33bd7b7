// Start-up failures of the desktop executable.

#include <gtest/gtest.h>

#include "window_harness.hpp"

namespace corvanta::test {
namespace {

// No display at all, or a display nobody serves: start-up fails with exit
// code 101 and leaves a pending crash report.
TEST(ShellStart, WithoutADisplayExitsWith101AndLeavesAPendingReport) {
  struct Case {
    const char* name;
    std::string display;  // empty: unset
  };
  for (const Case& c : {Case{"unset", ""}, Case{"unreachable", ":65431"}}) {
    WindowHarness h;  // only its temporary folder
    SpawnOptions options;
    options.output = h.dir() / "stderr.log";
    options.env = environment_with({{"DISPLAY", c.display},
                                    {"WAYLAND_DISPLAY", ""},
                                    {"XDG_DATA_HOME", h.data_home().string()},
                                    {"NO_AT_BRIDGE", "1"}});
    pid_t pid = spawn({CORVANTA_EXECUTABLE}, options);
    ASSERT_GT(pid, 0);
    auto code = wait_exit(pid, 20s);
    ASSERT_TRUE(code.has_value()) << c.name;
    EXPECT_EQ(*code, 101) << c.name;

    auto report = parse_json_value(read_text(h.data_root() / "crash-pending.json"));
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
    std::string message = text_of(report->find("message"));
    EXPECT_EQ(message.rfind("panicked at ", 0), 0u) << message;
    EXPECT_NE(message.find(":\nCorvanta failed to start"), std::string::npos) << message;
    EXPECT_EQ(text_of(report->find("appVersion")), "0.2.3");
    EXPECT_NE(read_text(h.dir() / "stderr.log").find("Corvanta failed to start"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvanta::test
