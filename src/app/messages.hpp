#pragma once
// The banner messages of the filing commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// "Moved {} photos back to Unsorted." / "Set aside {} photos."
std::string unsorted_message(std::uint32_t moved);
std::string rejected_message(std::uint32_t moved);
// "Moved {} photos to {}. The look could not be saved because recognition is unavailable."
std::string learning_failed_message(std::uint32_t moved, std::string_view folder);
// "Moved 1 photo to {}" or "Moved {} photos to {}", then
// ". The look was not saved because Corvanta was closing."
std::string closing_filed_message(std::uint32_t moved, std::string_view folder);
// Head, body and tail of a filing whose look learning ran. When the filing
// was undone before its look was learned (`undone`), the body says that
// instead of "Their look is saved for the next sort.".
std::string learned_message(std::uint32_t moved, std::string_view folder, std::uint32_t rematched,
                            std::size_t similar, bool undone = false);
// "No confident suggestions to file." / "Filed {} photos from confident suggestions."
std::string confident_message(std::uint32_t total);
// "Filed the photo into 12 and 7.": the numbers as filed (normal form, each
// once, in the order given; texts that are no number are left out).
std::string split_message(const std::vector<std::string>& numbers);

}  // namespace corvanta
