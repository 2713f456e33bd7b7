# Writes a C++ source holding every file of the built front end as static
# data, with its path and MIME type. Called at build time:
#   cmake -DDIST=<ui/dist> -DOUT=<file.cpp> -P embed_assets.cmake
# A missing build gives a one-page placeholder, so the back end builds
# without the front end.

function(mime_of path out)
  get_filename_component(ext "${path}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  # Pairs "extension|type"; a type holds no ";" so the list stays whole, and
  # the charset of text types is added below.
  set(types ".html|text/html" ".js|text/javascript" ".css|text/css" ".png|image/png"
            ".svg|image/svg+xml" ".ico|image/x-icon" ".json|application/json" ".woff2|font/woff2"
            ".jpg|image/jpeg" ".webp|image/webp")
  set(result "application/octet-stream")
  foreach(pair IN LISTS types)
    string(FIND "${pair}" "|" bar)
    string(SUBSTRING "${pair}" 0 ${bar} key)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${pair}" ${start} -1 value)
    if(ext STREQUAL key)
      set(result "${value}")
    endif()
  endforeach()
  if(result MATCHES "^text/" OR result STREQUAL "application/json" OR result STREQUAL "image/svg+xml")
    string(APPEND result "; charset=utf-8")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(files "")
if(EXISTS "${DIST}/index.html")
  file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
  list(SORT files)
endif()

set(body "// Generated at build time from the front end's build output. Do not edit.\n")
string(APPEND body "#include \"shell/assets.hpp\"\n\nnamespace corvanta::shell {\nnamespace {\n")
set(table "")
set(index 0)
if(files)
  foreach(rel IN LISTS files)
    file(READ "${DIST}/${rel}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char kData${index}[] = {${bytes}0};\n")
    mime_of("${rel}" mime)
    string(APPEND table "  {\"/${rel}\", \"${mime}\", kData${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
else()
  string(APPEND body "const char kPlaceholder[] = \"<!doctype html><html><head><meta charset=utf-8><title>Corvanta</title></head><body><p>The front end has not been built.</p></body></html>\";\n")
  string(APPEND table "  {\"/index.html\", \"text/html; charset=utf-8\", reinterpret_cast<const unsigned char*>(kPlaceholder), sizeof kPlaceholder - 1},\n")
endif()
string(APPEND body "const Asset kAssets[] = {\n${table}};\n}  // namespace\n\n")
string(APPEND body "std::span<const Asset> embedded_assets() { return kAssets; }\n\n}  // namespace corvanta::shell\n")

if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
