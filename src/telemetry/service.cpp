/*
 * Posts a JSON body to the service and returns the status together with the reply parsed as JSON.
 * Transport failures from service_post_bytes pass through unchanged, and any reply that arrived is
 * returned whatever its status.
 */
#include "telemetry/service.hpp"

namespace corvanta {

JsonValue parse_service_body(std::string_view text) {
    auto value = parse_json_value(text);
    if (value) return std::move(*value);
    // Text that does not parse is kept whole as the "error" string.
    JsonValue wrapped = JsonValue::object();
    wrapped.set("error", JsonValue(std::string(text)));
    return wrapped;
}

std::expected<ServiceResponse, std::string> service_post(const ServiceSettings& settings, std::string_view path,
                                                         const JsonValue& body) {
    auto raw = service_post_bytes(settings, path, to_compact_json(body));
    if (!raw) return std::unexpected(raw.error());
    return ServiceResponse{raw->status, parse_service_body(raw->body)};
}

std::expected<ServiceResponse, std::string> service_post(std::string_view path, const JsonValue& body) {
    return service_post(service_settings(), path, body);
}

}  // namespace corvanta
