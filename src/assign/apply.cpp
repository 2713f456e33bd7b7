/*
 * Turns recognition reports and typed start lists into catalog changes under the library lock,
 * each through one FilingTransaction that commit_filing finishes last. apply_recognition stages
 * the report's crops, adds samples of clearly read numbers to the gallery and recomputes
 * suggestions. It then either auto-files the photo into its confident numbers or marks it
 * unsorted. The looks file is written before the commit, but looks.keep and crops.commit run only
 * once the commit has succeeded. set_start_list stores the parsed roster and calls
 * resuggest_unsorted to file the photos the new list makes confident.
 */
#include "assign/apply.hpp"

#include <algorithm>

#include "assign/crops.hpp"
#include "assign/rules.hpp"
#include "library/filing.hpp"
#include "library/looks_file.hpp"
#include "library/numbers.hpp"
#include "library/orderings.hpp"
#include "library/selections.hpp"
#include "library/store.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

// Length in bytes of the start-list separator at the front of `text`: a comma
// or one of the 25 Unicode White_Space characters in UTF-8; 0 otherwise.
std::size_t separator_length(std::string_view text) {
    // Reads each byte as unsigned, so the comparisons with bytes of 0x80 and above hold where char
    // is signed. byte(0) is read unchecked, so callers must pass a non-empty view;
    // parse_start_list does, with text.substr(i) for i below the size.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(0);
    if (c == ',' || c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // The size check comes before byte(1) is read, so a lone 0xC2 at the end of the text is not a
    // separator.
    if (c == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (text.size() < 3) return 0;
    const unsigned char c1 = byte(1);
    const unsigned char c2 = byte(2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 &&
        ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

// Linear scan for the first photo with this id. The pointer points into catalog.photos and is null
// when no photo matches.
Photo* find_photo(Catalog& catalog, std::string_view id) {
    for (Photo& photo : catalog.photos) {
        if (photo.id == id) return &photo;
    }
    return nullptr;
}

void append_missing_folders(Catalog& catalog, const std::vector<std::string>& numbers) {
    for (const auto& number : numbers) {
        if (std::find(catalog.folders.begin(), catalog.folders.end(), number) == catalog.folders.end()) {
            catalog.folders.push_back(number);
        }
    }
}

}  // namespace

std::vector<std::string> parse_start_list(std::string_view text) {
    std::vector<std::string> numbers;
    // Keeps a piece only when normalize_number accepts it and its normal form is not already
    // listed, so the first occurrence wins.
    const auto take = [&](std::string_view piece) {
        auto number = normalize_number(piece);
        if (number && std::find(numbers.begin(), numbers.end(), *number) == numbers.end()) {
            numbers.push_back(std::move(*number));
        }
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t sep = separator_length(text.substr(i));
        if (sep == 0) {
            ++i;
            continue;
        }
        // Two adjacent separators yield an empty piece, which still goes through take. For "12, 7
        // 12" the pieces are "12", "", "7" and "12".
        take(text.substr(start, i - start));
        i += sep;
        start = i;
    }
    take(text.substr(start));
    // Sorts after deduplication. With the example above, and normal forms equal to the input, the
    // result is "7", "12".
    sort_numbers_by_value(numbers);
    return numbers;
}

std::expected<std::vector<std::string>, std::string> resuggest_unsorted(FilingTransaction& tx,
                                                                        Catalog& catalog,
                                                                        const Gallery& gallery) {
    std::vector<std::string> filed;
    const LookIndex looks(gallery);
    for (const std::size_t position : collect_resuggest_candidates(catalog.photos)) {
        Photo& photo = catalog.photos[position];
        SuggestOutcome outcome = suggest_numbers(photo.subjects, looks, catalog.roster);
        photo.suggestions = std::move(outcome.suggestions);
        photo.hold_reason = std::move(outcome.hold_reason);
        if (outcome.confident.empty()) continue;
        // Folders are added before filing, so each target number is in the catalog's folder list
        // when auto_file runs.
        append_missing_folders(catalog, outcome.confident);
        if (auto done = auto_file(tx, photo, outcome.confident); !done) {
            // Stops at the first failed filing. Photos filed earlier in the loop stay in tx, and
            // the callers shown return without committing it.
            return std::unexpected(done.error());
        }
        filed.push_back(photo.id);
    }
    return filed;
}

std::expected<Applied, std::string> apply_recognition(const fs::path& data_root,
                                                      std::string_view event_id,
                                                      std::string_view photo_id,
                                                      std::vector<Subject> subjects,
                                                      std::optional<FileLook> analysed) {
    const LibraryGuard guard = lock_library(data_root);
    auto opened = open_event(guard, data_root, event_id, EventUse::write, WithLooks::yes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::filesystem::path& root = opened->root;
    Catalog* catalog = &opened->catalog;
    Gallery* gallery = &opened->gallery;
    // Made before the photo is looked up: it may rewrite the catalog.
    FilingTransaction tx(guard, root, *catalog);

    // May be null. replaced() dereferences it, so it is only called once the null check in the
    // condition below has passed.
    Photo* photo = find_photo(*catalog, photo_id);
    const auto replaced = [&] {
        const auto file = locate_photo_file(root, *photo);
        // True when the photo's file can no longer be located or its current look differs from
        // analysed.
        return !file || look_of(*file) != analysed;
    };
    // With no analysed look the file check is skipped, so only a missing photo or one that is no
    // longer a candidate drops the report.
    if (!photo || !is_sort_candidate(*photo) || (analysed && replaced())) {
        // The report is dropped; the looks did not change, so only the
        // catalog is written back, as it was read.
        if (auto written = write_catalog(guard, root, *catalog); !written) {
            return std::unexpected(written.error());
        }
        Applied untouched;
        if (!tx.recovered().empty()) untouched.not_removed.push_back(tx.recovered());
        return untouched;
    }

    // Crops are written aside now and put in place with the catalog write.
    StagedCrops crops = StagedCrops::stage(guard, root, photo->id, subjects);
    // stage has already decoded the crops, so the base64 text is dropped before the subjects are
    // stored on the photo.
    for (Subject& subject : subjects) subject.number_crop.reset();

    bool looks_changed = false;
    for (const Subject& subject : subjects) {
        if (const auto number = clear_read(subject)) {
            // add_sample is evaluated first, so it runs for every clear read even after
            // looks_changed has become true.
            looks_changed = add_sample(*gallery, *number, subject_sample(subject)) || looks_changed;
        }
    }

    SuggestOutcome outcome = suggest_numbers(subjects, *gallery, catalog->roster);
    photo->subjects = std::move(subjects);
    photo->suggestions = std::move(outcome.suggestions);
    photo->hold_reason = std::move(outcome.hold_reason);

    bool filed = false;
    if (!outcome.confident.empty()) {
        append_missing_folders(*catalog, outcome.confident);
        if (auto done = auto_file(tx, *photo, outcome.confident); !done) {
            return std::unexpected(done.error());  // tx and crops roll back
        }
        filed = true;
    } else {
        photo->placement = "unsorted";
    }
    // Installed after filing and before commit_filing, so the stored crop list matches the folder
    // in place. A later failure lets the StagedCrops destructor roll the folder back.
    photo->crops = crops.install();

    // Declared outside the branch so keep() can run after the commit. The looks file is written
    // only when a sample was added.
    LooksFileChange looks;
    if (looks_changed) {
        if (auto written = looks.write(guard, root, *gallery); !written) {
            return std::unexpected(written.error());
        }
    }
    // A failed write rolls back looks, crops and tx.
    auto done = commit_filing(guard, data_root, tx, *catalog);
    if (!done) return std::unexpected(done.error());
    looks.keep();
    crops.commit();
    return Applied{filed, std::move(*done)};
}

std::expected<RosterOutcome, std::string> set_start_list(const fs::path& data_root, std::string_view event_id,
                                                         std::string_view text) {
    std::vector<std::string> roster = parse_start_list(text);
    const LibraryGuard guard = lock_library(data_root);
    auto opened = open_event(guard, data_root, event_id, EventUse::write, WithLooks::yes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::filesystem::path& root = opened->root;
    Catalog* catalog = &opened->catalog;
    // The roster is in place before re-matching, so resuggest_unsorted checks candidates against
    // the new list. It is stored as a copy so roster can still be returned at the end.
    catalog->roster = roster;
    const Gallery* gallery = &opened->gallery;

    FilingTransaction tx(guard, root, *catalog);
    // The photos filed here are not recorded: the undo list keeps its value.
    if (auto filed = resuggest_unsorted(tx, *catalog, *gallery); !filed) {
        return std::unexpected(filed.error());
    }
    auto done = commit_filing(guard, data_root, tx, *catalog);
    if (!done) return std::unexpected(done.error());
    return RosterOutcome{std::move(roster), std::move(*done)};
}

}  // namespace corvanta
