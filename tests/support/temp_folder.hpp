// A fresh temporary folder per test, whole-file put/get and a tiny tmpfs for
// full-disk cases.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/files.hpp"

namespace corvanta::test_support {

class TempFolderTest : public ::testing::Test {
 protected:
  // The folder is <temp>/<prefix>-XXXXXX.
  explicit TempFolderTest(std::string prefix = "corvanta-test") : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static void put(const std::filesystem::path& path, const std::string& bytes) { write_bytes(path, bytes); }
  static std::string get(const std::filesystem::path& path) { return read_bytes(path); }

  // A tmpfs of `kib` KiB at <dir>/disk; false when mounting is not allowed.
  bool tiny_disk(int kib) {
    mount_ = dir_ / "disk";
    std::filesystem::create_directory(mount_);
    std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = ::mount("tmpfs", mount_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }

  std::filesystem::path dir_;
  std::filesystem::path mount_;
  bool mounted_ = false;

 private:
  std::string prefix_;
};

}  // namespace corvanta::test_support
