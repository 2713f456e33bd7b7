/*
 * Tests how find_data_root_from picks the data root from four sources, given in brace order: an
 * absolute first source, then the second, then the third, each as a home folder under which
 * ".local/share/Tarnwick" is made, and last a per-user folder inside a temporary directory. Each
 * test gets its own fresh folder from SetUp, and TearDown removes it. The temporary fallback must
 * end with mode 0700 and is refused when it is a symlink or belongs to another user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/datadir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

class DataRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern then names the folder
    // it made.
    std::string pattern = (fs::temp_directory_path() / "corvanta-root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(DataRootTest, HomeFoldersInTheirOrder) {
  std::string xdg = (dir_ / "xdg").string();
  std::string home = (dir_ / "home").string();
  std::string pw = (dir_ / "pw").string();
  struct Case {
    DataRootSources sources;
    fs::path root;
  };
  // A relative first source is passed over for the second, and an empty or non-absolute second one
  // for the third.
  const Case cases[] = {
      {{xdg, home, pw, ""}, dir_ / "xdg" / "Tarnwick"},
      {{"relative/xdg", home, pw, ""}, dir_ / "home" / ".local/share/Tarnwick"},
      {{"", home, pw, ""}, dir_ / "home" / ".local/share/Tarnwick"},
      {{"", "", pw, ""}, dir_ / "pw" / ".local/share/Tarnwick"},
      {{"", "not/absolute", pw, ""}, dir_ / "pw" / ".local/share/Tarnwick"},
  };
  for (const Case& c : cases) {
    auto root = find_data_root_from(c.sources);
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(*root, c.root);
    EXPECT_TRUE(fs::is_directory(c.root)) << c.root;
  }
}

TEST_F(DataRootTest, TemporaryFallbackIsPrivateToTheUser) {
  // The fallback folder is named after the effective user id: with euid 1000 it is
  // "corvanta-1000".
  fs::path folder = dir_ / ("corvanta-" + std::to_string(::geteuid()));
  auto root = find_data_root_from({"", "", "", dir_.string()});
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(*root, folder / "Tarnwick");
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that others may write to is made private before use.
  ::chmod(folder.c_str(), 0777);
  // A second lookup on the now 0777 folder still succeeds and sets its mode back to 0700.
  EXPECT_TRUE(find_data_root_from({"", "", "", dir_.string()}).has_value());
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataRootTest, TemporaryFallbackRefusesWhatIsNotOurOwnFolder) {
  fs::path folder = dir_ / ("corvanta-" + std::to_string(::geteuid()));
  fs::create_directory(dir_ / "elsewhere");
  // The fallback name is a symlink to another folder, so the lookup must fail and write nothing
  // into that folder.
  fs::create_directory_symlink(dir_ / "elsewhere", folder);
  auto root = find_data_root_from({"", "", "", dir_.string()});
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error(), "The temporary data folder " + folder.string() +
                              " is not a folder of this user, so Corvanta keeps no files there.");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  fs::remove(folder);
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);  // another user's folder
  EXPECT_FALSE(find_data_root_from({"", "", "", dir_.string()}).has_value());
  EXPECT_FALSE(fs::exists(folder / "Tarnwick"));
}

TEST_F(DataRootTest, AppDataDirFollowsTheEnvironment) {
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  // setenv is never undone, so XDG_DATA_HOME stays set for any later test in this process.
  EXPECT_EQ(app_data_dir(), dir_ / "Tarnwick");
  EXPECT_TRUE(fs::is_directory(dir_ / "Tarnwick"));
  EXPECT_EQ(data_root_error(), "");
}

}  // namespace
}  // namespace corvanta
