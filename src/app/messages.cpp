/*
 * Builds the banner sentences shown after filing commands from counts, a folder name and filing
 * numbers. Each function returns a fresh string; the moved_to helper is shared by the closing and
 * learned messages to choose "photo" or "photos".
 */
#include "app/messages.hpp"

#include <algorithm>

#include "library/numbers.hpp"

namespace corvanta {

std::string unsorted_message(std::uint32_t moved) {
  return "Moved " + std::to_string(moved) + " photos back to Unsorted.";
}

std::string rejected_message(std::uint32_t moved) { return "Set aside " + std::to_string(moved) + " photos."; }

std::string learning_failed_message(std::uint32_t moved, std::string_view folder) {
  return "Moved " + std::to_string(moved) + " photos to " + std::string(folder) +
         ". The look could not be saved because recognition is unavailable.";
}

namespace {

// "Moved 1 photo to {folder}" or "Moved {n} photos to {folder}".
std::string moved_to(std::uint32_t moved, std::string_view folder) {
  // Only a count of exactly 1 takes the singular; 0 and 2 both read "photos".
  std::string text = moved == 1 ? std::string("Moved 1 photo") : "Moved " + std::to_string(moved) + " photos";
  text += " to ";
  text += folder;
  return text;
}

}  // namespace

std::string closing_filed_message(std::uint32_t moved, std::string_view folder) {
  return moved_to(moved, folder) + ". The look was not saved because Corvanta was closing.";
}

std::string learned_message(std::uint32_t moved, std::string_view folder, std::uint32_t rematched,
                            std::size_t similar, bool undone) {
  std::string message = moved_to(moved, folder);
  // This sentence has no period of its own because each branch below either starts with ". " or
  // adds the lone period.
  if (undone) message += ". The look was not saved because the filing was undone";
  // Example: 3 moved to Beach, rematched 0, similar 2, not undone gives "Moved 3 photos to Beach.
  // Their look is saved for the next sort. 2 more look like Beach."
  if (rematched >= 1) {
    message += ". Matched " + std::to_string(rematched) + " more that already had a scan.";
  } else if (undone) {
    message += ".";
  } else {
    message += ". Their look is saved for the next sort.";
  }
  if (similar == 1) {
    message += " 1 more looks like " + std::string(folder) + ".";
  } else if (similar >= 2) {
    message += " " + std::to_string(similar) + " more look like " + std::string(folder) + ".";
  }
  return message;
}

std::string confident_message(std::uint32_t total) {
  if (total == 0) return "No confident suggestions to file.";
  return "Filed " + std::to_string(total) + " photos from confident suggestions.";
}

std::string split_message(const std::vector<std::string>& numbers) {
  std::vector<std::string> filed;
  for (const auto& text : numbers) {
    // Texts that normalize_number rejects are dropped. A number already listed in normal form is
    // skipped, so the numbers keep their first-seen order.
    auto number = normalize_number(text);
    if (number && std::find(filed.begin(), filed.end(), *number) == filed.end()) filed.push_back(*number);
  }
  std::string joined;
  for (std::size_t i = 0; i < filed.size(); ++i) {
    if (i) joined += " and ";
    joined += filed[i];
  }
  return "Filed the photo into " + joined + ".";
}

}  // namespace corvanta
