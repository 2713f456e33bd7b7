#pragma once
// Shared helpers of the library tests: the temporary folder fixture and
// photo builders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "records/records.hpp"
#include "support/temp_folder.hpp"

namespace corvanta::testing_support {

namespace fs = std::filesystem;

// A fresh <temp>/corvanta-library-XXXXXX per test.
class TempFolderTest : public test_support::TempFolderTest {
 protected:
  TempFolderTest() : test_support::TempFolderTest("corvanta-library") {}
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
