#pragma once
// Competitor numbers and folder names in their one normal form.

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// The normal form of a competitor number: Unicode white space trimmed from
// both ends, then 1 to 4 ASCII digits with a value from 1 to 9999, written
// without leading zeros ("  007 " gives "7"). Anything else gives none.
std::optional<std::string> normalize_number(std::string_view text);

// Exactly "Unsorted" or "Rejected" unchanged; any other text through
// `normalize_number`.
std::optional<std::string> normalize_folder(std::string_view text);

}  // namespace corvanta
