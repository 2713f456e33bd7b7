#pragma once
// The built front end, embedded in the executable.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::shell {

struct Asset {
  const char* path;  // "/index.html", "/assets/index.js", ...
  const char* mime;
  const unsigned char* data;
  std::size_t size;
};

std::span<const Asset> embedded_assets();

// The asset served for a request path; "/" is the page itself.
const Asset* find_asset(std::string_view path);

// The Content-Type header of an asset: its type, with "; charset=utf-8"
// added to text types that do not name a charset (the built front end is
// UTF-8 throughout).
std::string content_type(const Asset& asset);

}  // namespace corvanta::shell
