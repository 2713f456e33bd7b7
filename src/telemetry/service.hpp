#pragma once
// The one way out to the vendor's web service: a JSON POST to a path under
// the service's base address.

#include "records/json.hpp"
#include "telemetry/service_transport.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvanta {

struct ServiceResponse {
    std::uint16_t status = 0;
    JsonValue body;
};

// The body as a JSON value of any kind, or {"error": text} when it is not
// one JSON value.
JsonValue parse_service_body(std::string_view text);

// `body` written compact (object keys in byte order) and posted with
// `service_settings()`.
std::expected<ServiceResponse, std::string> service_post(std::string_view path, const JsonValue& body);
std::expected<ServiceResponse, std::string> service_post(const ServiceSettings& settings, std::string_view path,
                                                         const JsonValue& body);

}  // namespace corvanta
