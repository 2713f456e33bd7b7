// Storing recognition results on photos, the start list, and matching the
// unsorted photos again whenever the start list or the learned looks change.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/source_facts.hpp"
#include "records/records.hpp"

namespace corvanta {

class FilingTransaction;

// What storing a report did: whether the photo was filed, and what to tell
// beside it: copies left where they lie, listed there, that a filing killed
// before was to delete, or that this one could not (`commit_filing`).
struct Applied {
    bool filed = false;
    std::vector<std::string> not_removed;
};

// Stores one recognition report on a photo: its number crops, the looks of
// every clearly read number, suggestions and hold reason, and files it into
// its confident numbers. Takes the library lock for the whole call. Filed
// when the photo was filed. A photo that is gone, or that is no longer a
// sort candidate (the user filed, rejected or deleted it meanwhile), is left
// untouched: not filed. So is a photo whose file no longer looks as
// `analysed` says the engine's file did (its copy was brought up to a
// completed source meanwhile): the report is about other bytes. All or
// nothing on disk: on any failure the copies, crops, looks file and catalog
// stay as they were.
std::expected<Applied, std::string> apply_recognition(const std::filesystem::path& data_root,
                                                      std::string_view event_id,
                                                      std::string_view photo_id,
                                                      std::vector<Subject> subjects,
                                                      std::optional<FileLook> analysed = std::nullopt);

// Runs the assignment rules again over every analysed photo that waits in
// "Unsorted" (catalog order) and files those that became confident, through
// the caller's filing transaction (whose root is the event root). Returns
// the ids of the photos it filed, in catalog order, or the first filing
// error. Writes no catalog or looks file: the caller holds the library lock,
// writes the catalog and then commits the transaction.
std::expected<std::vector<std::string>, std::string> resuggest_unsorted(FilingTransaction& tx,
                                                                        Catalog& catalog,
                                                                        const Gallery& gallery);

// The start list a user typed: pieces split at commas and Unicode white
// space, each kept when it is a competitor number (normal form, first
// occurrence), in ascending numeric order.
std::vector<std::string> parse_start_list(std::string_view text);

// The body of `set_roster`: stores the parsed start list in the catalog and
// matches the unsorted photos against it. Takes the library lock for the
// whole call. Returns the stored list, and a copy that a filing killed before
// left where it lies, listed there, to tell beside it (`commit_filing`). On
// any failure nothing changes on disk.
std::expected<RosterOutcome, std::string> set_start_list(
    const std::filesystem::path& data_root, std::string_view event_id, std::string_view text);

}  // namespace corvanta
