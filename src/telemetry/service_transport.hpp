#pragma once
// The transport of the service client: one POST of JSON bytes to a path
// under the service's base address, over libcurl.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvanta {

inline constexpr std::size_t kServiceBodyMax = 10 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kServiceTimeout{8000};

// Where requests go. The base address is compiled in from the CMake cache
// value CORVANTA_SERVICE_URL (empty by default); the environment variables
// CORVANTA_SERVICE_URL and CORVANTA_SERVICE_CA_FILE, when set, take the place
// of the compiled values. An empty base sends nothing.
struct ServiceSettings {
    std::string base_url;
    std::string ca_file;  // extra trust anchors (PEM); empty: the system's
    std::chrono::milliseconds timeout = kServiceTimeout;  // the whole request
};

// The compiled settings with the environment's overrides, read afresh.
ServiceSettings service_settings();

// Whether the settings name a service at all: a base address that is not
// empty once its trailing "/"s are taken off. Without one nothing is sent.
bool service_address_set(const ServiceSettings& settings);

// The request URL: the base without its trailing "/"s, then the path. The
// base must be "https://host[:port]" (a path after it is kept), or
// "http://" to a loopback host (localhost, 127.x.x.x, [::1]); no user part.
// Fails with the transport error text.
std::expected<std::string, std::string> service_url(std::string_view base, std::string_view path);

// A response as received: any status, and the body as text (invalid UTF-8
// repaired; "{}" when the body was over 10 MiB or could not be read).
struct RawServiceResponse {
    std::uint16_t status = 0;
    std::string body;
};

// POSTs `json` with "Content-Type: application/json": no redirect followed,
// TLS verification on, one timeout for the whole request. Fails only when no
// response arrived, with a sentence saying the service could not be reached.
std::expected<RawServiceResponse, std::string> service_post_bytes(const ServiceSettings& settings,
                                                                  std::string_view path, std::string_view json);

}  // namespace corvanta
