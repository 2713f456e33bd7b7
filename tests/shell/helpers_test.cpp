// The window's pure rules: which addresses the page may go to, which go to
// the desktop's handler, file-chooser patterns and starting folders, and the
// embedded files.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace corvanta::shell {
namespace {

TEST(ShellRules, NavigationStaysOnTheAppsOwnPagesAndLinksGoOutByScheme) {
  struct Case {
    const char* uri;
    const char* scheme;
    bool inside;
    bool outside;
  };
  const Case cases[] = {
      {"corvanta://app/index.html", "corvanta", true, false},
      {"CORVANTA://app/assets/index.js", "corvanta", true, false},
      {"corvanta-evil://app/index.html", "corvanta-evil", false, false},
      {"https://example.com/", "https", false, true},
      {"HTTP://example.com/", "http", false, true},
      {"mailto:someone@example.com", "mailto", false, true},
      {"tel:+441234567", "tel", false, true},
      {"file:///etc/passwd", "file", false, false},
      {"about:blank", "about", false, false},
      {"data:text/html,hi", "data", false, false},
      {"javascript:alert(1)", "javascript", false, false},
      {"ftp://example.com/", "ftp", false, false},
      {"", "", false, false},
      {"no scheme here", "", false, false},
      {":corvanta", "", false, false},
      {"1http://x", "", false, false},
      {"/index.html", "", false, false},
      // Only the app's own pages: another host is another origin, and the
      // calls' path is never a page.
      {"corvanta://app", "corvanta", true, false},
      {"corvanta://app/", "corvanta", true, false},
      {"corvanta://app/index.html?x=1#top", "corvanta", true, false},
      {"corvanta://evil/index.html", "corvanta", false, false},
      {"corvanta://APP/index.html", "corvanta", false, false},
      {"corvanta://app.evil/index.html", "corvanta", false, false},
      {"corvanta://apps/index.html", "corvanta", false, false},
      {"corvanta://user@app/index.html", "corvanta", false, false},
      {"corvanta://app:1420/index.html", "corvanta", false, false},
      {"corvanta:app/index.html", "corvanta", false, false},
      {"corvanta:///index.html", "corvanta", false, false},
      {"corvanta://app/__bridge__/invoke", "corvanta", false, false},
      {"corvanta://app/__bridge__/", "corvanta", false, false},
      {"corvanta://app/__bridge__", "corvanta", false, false},
      {"corvanta://app/%5F%5Fbridge%5F%5F/invoke", "corvanta", false, false},
      {"corvanta://app/%5f%5fbridge__/dialog", "corvanta", false, false},
      {"corvanta://app/assets/__bridge__/invoke", "corvanta", true, false},
      {"corvanta://app/__bridge__x/index.html", "corvanta", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uri_scheme(c.uri), c.scheme) << c.uri;
    EXPECT_EQ(navigation_stays_inside(c.uri), c.inside) << c.uri;
    EXPECT_EQ(opens_in_default_handler(c.uri), c.outside) << c.uri;
  }
}

// The first line of a call names the command as a JSON string. What the
// page cannot send as UTF-8 becomes U+FFFD, so the name lookup rejects the
// name as sent; a line that is no JSON string is no call.
TEST(ShellRules, CommandNamesAreReadFromTheCallsFirstLine) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"("list_events")", "list_events"},
      {R"(  "list_events" )", "list_events"},
      {R"("a\u0062c")", "abc"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("list_\ud800events")", "list_\uFFFDevents"},
      {R"("\udc00\ud800")", "\uFFFD\uFFFD"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain text
      {"\"caf\xe9\"", "caf\uFFFD"},
      {R"("\ud800)", std::nullopt},
      {"list_events", std::nullopt},
      {"[\"list_events\"]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge_command_name(c.line), c.name) << c.line;
}

TEST(ShellRules, FileChooserPatternsMatchEveryLetterCase) {
  EXPECT_EQ(any_case_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(any_case_pattern("CR3"), "*.[cC][rR]3");
  EXPECT_EQ(any_case_pattern("rw2"), "*.[rR][wW]2");
  // Glob characters of a strange extension match only themselves.
  EXPECT_EQ(any_case_pattern("a*?[]"), "*.[aA][*][?][[][]]");
  EXPECT_EQ(any_case_pattern(""), "*.");
}

// A file dialog opens in the folder chosen last while it is still a folder
// (a card reader pulled out is not), else in the home folder.
TEST(ShellRules, FileDialogsStartInTheLastFolderChosenElseAtHome) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvanta-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "CARD");
  std::ofstream(dir / "notes.txt") << "x";
  const std::string home = "/home/me";
  EXPECT_EQ(dialog_start_folder((dir / "CARD").string(), home), (dir / "CARD").string());
  EXPECT_EQ(dialog_start_folder("", home), home);
  EXPECT_EQ(dialog_start_folder((dir / "GONE").string(), home), home);
  EXPECT_EQ(dialog_start_folder((dir / "notes.txt").string(), home), home);
  std::filesystem::remove_all(dir);
}

TEST(ShellAssets, ServesTheEmbeddedFilesByPath) {
  const Asset* page = find_asset("/");
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(page->path, "/index.html");
  EXPECT_EQ(content_type(*page), "text/html; charset=utf-8");
  EXPECT_EQ(find_asset("/index.html"), page);
  EXPECT_EQ(find_asset(""), page);
  EXPECT_EQ(find_asset("/nothing-here.js"), nullptr);
  EXPECT_EQ(find_asset("/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset("/assets/../index.html"), nullptr);
  for (const Asset& asset : embedded_assets()) {
    EXPECT_EQ(asset.path[0], '/') << asset.path;
    EXPECT_STRNE(asset.mime, "application/octet-stream") << asset.path;
  }
  // Text is served as UTF-8; a named charset and binary types stay as given.
  struct Case {
    const char* mime;
    const char* served;
  };
  for (const Case& c : {Case{"text/javascript", "text/javascript; charset=utf-8"},
                        Case{"text/css; charset=utf-8", "text/css; charset=utf-8"},
                        Case{"application/json", "application/json; charset=utf-8"},
                        Case{"image/svg+xml", "image/svg+xml; charset=utf-8"},
                        Case{"image/png", "image/png"}, Case{"font/woff2", "font/woff2"}}) {
    EXPECT_EQ(content_type(Asset{"/x", c.mime, nullptr, 0}), c.served);
  }
  std::string bridge = bridge_script();
  EXPECT_NE(bridge.find("__CORVANTA__"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::shell
