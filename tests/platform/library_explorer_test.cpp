/*
 * Checks that open_in_explorer starts the configured program with the folder as its single
 * argument and no shell, finds a bare program name through PATH, and reports a missing program by
 * its system message. Each test gets its own mkdtemp folder. SetUp saves the configured program
 * and TearDown restores it, because set_explorer_program changes state that every later test sees.
 * The recording script writes its output to a temporary file and then moves it into place, so
 * wait_for_args only ever reads a complete file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/explorer.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

class ExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so after the call pattern holds the created
    // folder's path.
    std::string pattern = (fs::temp_directory_path() / "corvanta-explorer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    saved_ = explorer_program();
  }
  void TearDown() override {
    // Restoring first means a test that fails part way still leaves the default program for the
    // next test.
    set_explorer_program(saved_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A stand-in file manager that writes its argument count and arguments.
  fs::path stand_in() {
    fs::path script = dir_ / "fake-open";
    // The script prints $# and then each argument on its own line; the mv afterwards makes "args"
    // appear whole, since the program may run after open_in_explorer has returned.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (dir_ / "args.tmp").string()
                          << "\"\n/bin/mv \"" << (dir_ / "args.tmp").string() << "\" \""
                          << (dir_ / "args").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  std::string wait_for_args() {
    // Polls up to 500 times at 5 ms, about 2.5 seconds; on timeout the read gives an empty string
    // and the comparison fails.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "args"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(dir_ / "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  std::string saved_;
};

TEST_F(ExplorerTest, DefaultProgramIsXdgOpen) { EXPECT_EQ(saved_, "xdg-open"); }

TEST_F(ExplorerTest, FolderIsTheOnlyArgumentWithoutAShell) {
  set_explorer_program(stand_in().string());
  // If a shell parsed this name, touch would create "pwned" in the working directory and the name
  // would split into several arguments.
  fs::path folder = dir_ / "Event $(touch pwned) ; 12 'x'";
  fs::create_directory(folder);
  ASSERT_TRUE(open_in_explorer(folder).has_value());
  EXPECT_EQ(wait_for_args(), "1\n" + folder.string() + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ExplorerTest, ProgramFoundThroughPath) {
  fs::path script = stand_in();
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + dir_.string()).c_str(), 1);
  set_explorer_program("fake-open");
  auto opened = open_in_explorer(dir_);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(wait_for_args(), "1\n" + dir_.string() + "\n");
}

TEST_F(ExplorerTest, MissingProgramIsReported) {
  set_explorer_program("corvanta-no-such-file-manager");
  EXPECT_EQ(open_in_explorer(dir_).error(), "No such file or directory");
  set_explorer_program((dir_ / "missing").string());
  EXPECT_EQ(open_in_explorer(dir_).error(), "No such file or directory");
}

}  // namespace
}  // namespace corvanta
