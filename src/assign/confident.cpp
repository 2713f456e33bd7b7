/*
 * Two review-screen filings that also teach looks. Each takes the library lock, makes one
 * FilingTransaction before reading the catalog and files photos by hand. It adds the photos'
 * samples to the gallery while TaughtLooks notes each change, then writes the looks file and lets
 * resuggest_unsorted file the photos the new looks make confident. Finally it sets the undo list
 * and commits with any sharing records. The looks file is kept, and the taught looks are stamped
 * with the catalog's undo ids, only after commit_filing has succeeded.
 */
#include "assign/confident.hpp"

#include <algorithm>

#include "assign/apply.hpp"
#include "assign/rules.hpp"
#include "library/filing.hpp"
#include "library/looks_file.hpp"
#include "library/numbers.hpp"
#include "library/selections.hpp"
#include "library/sharing_queue.hpp"
#include "library/store.hpp"
#include "library/taught_looks.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

void append_folder(Catalog& catalog, const std::string& number) {
    if (std::find(catalog.folders.begin(), catalog.folders.end(), number) == catalog.folders.end()) {
        catalog.folders.push_back(number);
    }
}

// Teaches the number the photo's looks, noting the change for an undo.
void teach(Gallery& gallery, const std::vector<Subject>& subjects, const std::string& number,
           TaughtLooks& taught) {
    // Copied before teaching. operator[] creates an empty entry for a number not yet in the
    // gallery, so a new number's before list is empty.
    const std::vector<Sample> before = gallery.numbers[number];
    for (Sample& sample : samples_for_number(subjects, number)) {
        add_sample(gallery, number, std::move(sample));
    }
    note_looks_change(taught, number, before, gallery.numbers[number]);
}

// The filing is done: its looks are what an undo of it takes back.
void remember_taught(const LibraryGuard& guard, const fs::path& root, TaughtLooks& taught, const Catalog& catalog) {
    // Stamps the taught looks with the undo list just set, so they belong to this filing. A failed
    // write calls forget_taught_looks instead.
    taught.undo_ids = catalog.undo_ids;
    if (!write_taught_looks(guard, root, taught)) forget_taught_looks(guard, root);
}

}  // namespace

std::vector<std::string> similar_unsorted_ids(const Catalog& catalog, std::string_view number) {
    std::vector<std::string> ids;
    for (const Photo& photo : catalog.photos) {
        if (top_suggestion_matches(number, photo)) ids.push_back(photo.id);
    }
    return ids;
}

std::expected<FilingCounts, std::string> file_confident_core(const fs::path& data_root,
                                                             std::string_view event_id) {
    const LibraryGuard guard = lock_library(data_root);
    auto opened = open_event(guard, data_root, event_id, EventUse::write, WithLooks::yes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::filesystem::path& root = opened->root;
    Catalog* catalog = &opened->catalog;
    Gallery* gallery = &opened->gallery;
    TaughtLooks taught;
    // Made before anything looks into the catalog, which it may rewrite.
    FilingTransaction tx(guard, root, *catalog);

    // Candidates are picked before any filing in this call changes a photo's copies: a photo must
    // wait in "Unsorted" and not be placed by hand.
    std::vector<std::size_t> eligible;
    for (std::size_t i = 0; i < catalog->photos.size(); ++i) {
        const Photo& photo = catalog->photos[i];
        if (photo.copies.contains("Unsorted") && photo.placement != "manual") eligible.push_back(i);
    }

    std::vector<std::string> filed;
    std::vector<RecognitionEvent> records;
    for (const std::size_t position : eligible) {
        Photo& photo = catalog->photos[position];
        if (photo.suggestions.empty()) continue;
        const Suggestion top = photo.suggestions.front();
        // For example, a top score of 0.81 is skipped and 0.82 is filed, if the checks below pass.
        if (top.score < kConfidentFilingMin) continue;
        const auto& roster = catalog->roster;
        // An empty roster accepts any number; otherwise the top number must be on it.
        if (!roster.empty() && std::find(roster.begin(), roster.end(), top.number) == roster.end()) {
            continue;
        }
        if (photo.hold_reason.find("start list") != std::string::npos) continue;
        // The record is built before file_manually and teach change the photo and gallery.
        if (sharing_enabled(data_root)) {
            records.push_back(build_recognition_event(catalog->photos, photo, "accepted_top"));
        }
        append_folder(*catalog, top.number);
        if (auto done = file_manually(tx, photo, top.number); !done) {
            return std::unexpected(done.error());
        }
        teach(*gallery, photo.subjects, top.number, taught);
        push_recent_number(*catalog, top.number);
        filed.push_back(photo.id);
    }

    LooksFileChange looks;
    // Written even when nothing was filed, and before re-matching. It becomes final only with
    // looks.keep() after the commit.
    if (auto written = looks.write(guard, root, *gallery); !written) {
        return std::unexpected(written.error());
    }
    // Uses the gallery with the new samples, so other unsorted photos may now reach a confident
    // number.
    auto rematched = resuggest_unsorted(tx, *catalog, *gallery);
    if (!rematched) return std::unexpected(rematched.error());

    FilingCounts counts;
    counts.filed = static_cast<std::uint32_t>(filed.size());
    counts.rematched = static_cast<std::uint32_t>(rematched->size());
    // The undo list holds the hand-filed ids first, then the re-matched ones: filed a, b and
    // re-matched c give a, b, c. It is set even when both lists are empty.
    std::vector<std::string> undo = std::move(filed);
    undo.insert(undo.end(), rematched->begin(), rematched->end());
    set_undo(*catalog, undo);

    auto done = commit_filing(guard, data_root, tx, *catalog, std::move(records));
    if (!done) return std::unexpected(done.error());
    looks.keep();
    remember_taught(guard, root, taught, *catalog);
    counts.not_removed = std::move(*done);
    return counts;
}

std::expected<FilingCounts, std::string> file_split_core(const fs::path& data_root,
                                                         std::string_view event_id,
                                                         std::string_view photo_id,
                                                         const std::vector<std::string>& numbers) {
    // Entries that do not normalise are dropped before counting, so two entries of which one is
    // invalid fail the check.
    std::vector<std::string> split;
    for (const auto& entry : numbers) {
        if (auto number = normalize_number(entry)) split.push_back(std::move(*number));
    }
    // Checked before the lock is taken, so bad input never opens the event.
    if (split.size() < 2) {
        return std::unexpected(std::string("Choose at least two competition numbers."));
    }

    const LibraryGuard guard = lock_library(data_root);
    auto opened = open_event(guard, data_root, event_id, EventUse::write, WithLooks::yes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::filesystem::path& root = opened->root;
    Catalog* catalog = &opened->catalog;
    Gallery* gallery = &opened->gallery;
    TaughtLooks taught;
    // Made before the photo is looked up: it may rewrite the catalog.
    FilingTransaction tx(guard, root, *catalog);

    auto it = std::find_if(catalog->photos.begin(), catalog->photos.end(),
                           [&](const Photo& p) { return p.id == photo_id; });
    if (it == catalog->photos.end()) return std::unexpected(std::string("Photo not found"));
    Photo& photo = *it;

    std::vector<RecognitionEvent> records;
    if (sharing_enabled(data_root)) {
        // Built before the numbers are taught and the photo filed.
        records.push_back(build_recognition_event(catalog->photos, photo, "filed_other"));
    }
    // Folders, looks and recent numbers are updated for every number before the single auto_file
    // call that files the photo into all of them.
    for (const auto& number : split) {
        append_folder(*catalog, number);
        teach(*gallery, photo.subjects, number, taught);
        push_recent_number(*catalog, number);
    }

    if (auto done = auto_file(tx, photo, split); !done) return std::unexpected(done.error());
    // Set after auto_file, so "manual" is the photo's final placement.
    photo.placement = "manual";

    LooksFileChange looks;
    if (auto written = looks.write(guard, root, *gallery); !written) {
        return std::unexpected(written.error());
    }
    auto rematched = resuggest_unsorted(tx, *catalog, *gallery);
    if (!rematched) return std::unexpected(rematched.error());

    // The split photo's id comes first, then the re-matched ids.
    std::vector<std::string> undo{std::string(photo_id)};
    undo.insert(undo.end(), rematched->begin(), rematched->end());
    set_undo(*catalog, undo);

    FilingCounts counts;
    counts.filed = 1;
    counts.rematched = static_cast<std::uint32_t>(rematched->size());
    // Collected after re-matching, across all numbers, keeping each id once in first-seen order.
    for (const auto& number : split) {
        for (auto& id : similar_unsorted_ids(*catalog, number)) {
            if (std::find(counts.similar.begin(), counts.similar.end(), id) == counts.similar.end()) {
                counts.similar.push_back(std::move(id));
            }
        }
    }

    auto done = commit_filing(guard, data_root, tx, *catalog, std::move(records));
    if (!done) return std::unexpected(done.error());
    looks.keep();
    remember_taught(guard, root, taught, *catalog);
    counts.not_removed = std::move(*done);
    return counts;
}

}  // namespace corvanta
