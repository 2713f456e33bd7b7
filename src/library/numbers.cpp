/*
 * Brings competitor numbers and folder names to one form: normalize_folder passes the two fixed
 * folder names through unchanged and sends any other text to normalize_number.
 */
#include "library/numbers.hpp"

#include "platform/text.hpp"

namespace corvanta {

std::optional<std::string> normalize_number(std::string_view text) {
  std::string_view digits = trim_unicode(text);
  // Allowing at most four digits keeps the value at or below 9999, so the unsigned sum cannot
  // overflow.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return std::to_string(value);
}

std::optional<std::string> normalize_folder(std::string_view text) {
  if (text == "Unsorted" || text == "Rejected") return std::string(text);
  return normalize_number(text);
}

}  // namespace corvanta
