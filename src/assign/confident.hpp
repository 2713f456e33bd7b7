// Confident filing and split filing: the two review-screen filings that also
// teach looks and match the unsorted photos again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

// The three values a filing operation replies with.
struct FilingCounts {
    std::vector<std::string> similar;  // unsorted photos that now look like the filed numbers
    std::uint32_t filed = 0;           // photos filed by the operation itself
    std::uint32_t rematched = 0;       // photos the re-matching filed
    // Told beside the counts: copies left where they lie, listed there,
    // that the operation or a filing killed before it was to delete
    // (`commit_filing`).
    std::vector<std::string> not_removed;
};

// A top suggestion scoring at least this is filed by `file_confident_core`.
inline constexpr float kConfidentFilingMin = 0.82f;

// Ids, in catalog order, of the photos waiting in "Unsorted" (not placed by
// hand) whose first suggestion is `number`.
std::vector<std::string> similar_unsorted_ids(const Catalog& catalog, std::string_view number);

// Files every "Unsorted" photo whose top suggestion scores at least 0.82 and
// passes the start list into that number by hand, teaches the numbers their
// looks and matches the unsorted photos again. The undo list becomes the
// filed ids followed by the re-matched ones (also when nothing was filed).
// Takes the library lock. All or nothing: on any failure the copies, looks
// file, catalog and sharing queue stay as they were.
std::expected<FilingCounts, std::string> file_confident_core(const std::filesystem::path& data_root,
                                                             std::string_view event_id);

// Files one photo into the folder of each given number (normalised; at least
// two), placement "manual", teaches each number its looks, matches the
// unsorted photos again and lists the photos that now look like one of the
// numbers. Takes the library lock. All or nothing as above.
std::expected<FilingCounts, std::string> file_split_core(const std::filesystem::path& data_root,
                                                         std::string_view event_id,
                                                         std::string_view photo_id,
                                                         const std::vector<std::string>& numbers);

}  // namespace corvanta
