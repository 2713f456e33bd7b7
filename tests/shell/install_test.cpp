// The install target: the executable, the desktop entry and the icon in
// every hicolor size, consistent with what the window itself sets.

#include <gtest/gtest.h>

#include <map>

#include "window_harness.hpp"

namespace corvanta::test {
namespace {

// Collects key=value lines from the [Desktop Entry] group only. The value is everything after the
// first '=', so "Exec=a=b" gives "a=b". Lines without '=' are skipped, and a repeated key keeps
// its last value.
std::map<std::string, std::string> desktop_entry(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::size_t start = 0;
  bool in_entry = false;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      // Any other group header, such as an action group, ends the entry, so its keys never
      // overwrite the entry's own.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    auto eq = line.find('=');
    if (in_entry && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Width and height from a PNG's header.
std::pair<unsigned, unsigned> png_size(const std::string& bytes) {
  // Short, unsigned or non-IHDR data gives {0, 0}, so each size check fails instead of reading
  // past the end.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  // Reads big-endian. Each byte goes through unsigned char so bytes of 0x80 and above don't
  // sign-extend: 00 00 01 00 gives 256.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

TEST(ShellInstall, InstallsTheExecutableTheDesktopEntryAndEveryIconSize) {
  WindowHarness h;  // only its temporary folder
  // The prefix lies inside the harness's temporary folder, so it is removed with the harness.
  const fs::path prefix = h.dir() / "prefix";
  SpawnOptions options;
  options.output = h.dir() / "install.log";
  pid_t pid = spawn({CORVANTA_CMAKE, "--install", CORVANTA_BUILD_DIR, "--prefix", prefix.string()}, options);
  ASSERT_GT(pid, 0);
  auto code = wait_exit(pid, 60s);
  ASSERT_TRUE(code.has_value());
  // On a failed install, the captured output of the install command is printed with the failure.
  ASSERT_EQ(*code, 0) << read_text(h.dir() / "install.log");

  EXPECT_EQ(::access((prefix / "bin" / "corvanta").c_str(), X_OK), 0);

  // A missing key reads as an empty string, because operator[] inserts it.
  auto entry = desktop_entry(read_text(prefix / "share" / "applications" / "corvanta.desktop"));
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Corvanta");
  EXPECT_EQ(entry["Comment"], "Sort event photos by competitor number");
  EXPECT_EQ(entry["Exec"], "corvanta");
  EXPECT_EQ(entry["Icon"], "corvanta");  // the window's icon name
  EXPECT_EQ(entry["StartupWMClass"], "Corvanta");  // the window's class
  EXPECT_EQ(entry["Terminal"], "false");

  for (unsigned size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    // For example, 48 gives the folder "48x48".
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    auto actual = png_size(read_text(prefix / "share" / "icons" / "hicolor" / dir / "apps" / "corvanta.png"));
    EXPECT_EQ(actual.first, size) << dir;
    EXPECT_EQ(actual.second, size) << dir;
  }
}

}  // namespace
}  // namespace corvanta::test
