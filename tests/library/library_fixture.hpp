#pragma once
// Shared helpers of the library tests: a fresh temporary folder per test,
// whole-file put/get, a tiny tmpfs for full-disk cases, and photo builders.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace corvanta::testing_support {

namespace fs = std::filesystem;

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvanta-library-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A tmpfs of `kib` KiB at <dir>/disk; false when mounting is not allowed.
  bool tiny_disk(int kib) {
    mount_ = dir_ / "disk";
    fs::create_directory(mount_);
    std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = ::mount("tmpfs", mount_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }

  fs::path dir_;
  fs::path mount_;
  bool mounted_ = false;
};

inline Photo photo(std::string id, std::vector<std::pair<std::string, std::string>> copies,
                   std::string placement = "unsorted") {
  Photo p;
  p.id = std::move(id);
  p.file_name = p.id + ".jpg";
  p.placement = std::move(placement);
  for (auto& [folder, name] : copies) p.copies.emplace(std::move(folder), std::move(name));
  return p;
}

}  // namespace corvanta::testing_support
