/*
 * Builds the request URL from the configured base address and sends one JSON POST over libcurl,
 * gathering the reply in memory. service_settings takes the address and CA file from the
 * environment or the compiled defaults. service_url checks the address before any network work,
 * and service_post_bytes then runs the transfer and turns it into a status and body, or into a
 * sentence from unreachable.
 */
#include "telemetry/service_transport.hpp"

#include "platform/text.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#ifndef CORVANTA_SERVICE_URL_DEFAULT
// With this empty default, service_url fails unless the environment names an address.
#define CORVANTA_SERVICE_URL_DEFAULT ""
#endif
#ifndef CORVANTA_SERVICE_CA_FILE_DEFAULT
#define CORVANTA_SERVICE_CA_FILE_DEFAULT ""
#endif

namespace corvanta {
namespace {

// Every transport failure becomes one sentence, with the detail in parentheses when there is one,
// e.g. "... service (no service address is configured). Check ...".
std::string unreachable(std::string_view detail) {
    std::string text = "Could not reach the Corvanta service";
    if (!detail.empty()) {
        text += " (";
        text.append(detail);
        text += ")";
    }
    text += ". Check the internet connection and try again.";
    return text;
}

// Only the input is lowered, and only its ASCII letters, so `prefix` must already be lowercase.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

struct Transfer {
    std::string body;
    bool oversized = false;
};

// Returning less than size*count makes libcurl stop with a write error. Checking before appending
// keeps the body within kServiceBodyMax, and `oversized` marks why the transfer stopped.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > kServiceBodyMax) {
        t->oversized = true;
        return 0;  // stops the transfer
    }
    t->body.append(data, n);
    return n;
}

// call_once makes concurrent first posts run the global setup exactly once.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

ServiceSettings service_settings() {
    ServiceSettings s;
    const char* url = std::getenv("CORVANTA_SERVICE_URL");
    s.base_url = url ? url : CORVANTA_SERVICE_URL_DEFAULT;
    const char* ca = std::getenv("CORVANTA_SERVICE_CA_FILE");
    s.ca_file = ca ? ca : CORVANTA_SERVICE_CA_FILE_DEFAULT;
    return s;
}

bool service_address_set(const ServiceSettings& settings) {
    // True when the base has any character other than "/", so "" and "///" both count as unset.
    return settings.base_url.find_first_not_of('/') != std::string::npos;
}

std::expected<std::string, std::string> service_url(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty()) return std::unexpected(unreachable("no service address is configured"));
    bool https = iequals_prefix(base, "https://");
    bool http = !https && iequals_prefix(base, "http://");
    if (!https && !http) return std::unexpected(unreachable("the service address must begin with https://"));
    std::string_view rest = base.substr(https ? 8 : 7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        authority.find_first_of(" \t\r\n\\") != std::string_view::npos)
        return std::unexpected(unreachable("the service address is not valid"));
    std::string_view host = authority;
    // A bracketed IPv6 host keeps its brackets to match "[::1]". Otherwise the port after ":" is
    // cut, so "localhost:8080" gives "localhost".
    if (host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::unexpected(unreachable("the service address is not valid"));
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (http && !is_loopback_host(host))
        return std::unexpected(unreachable("the service address must begin with https://"));
    std::string url(base);
    url.append(path);
    return url;
}

std::expected<RawServiceResponse, std::string> service_post_bytes(const ServiceSettings& settings,
                                                                  std::string_view path, std::string_view json) {
    auto url = service_url(settings.base_url, path);
    if (!url) return std::unexpected(url.error());
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(unreachable("the HTTP client could not start"));
    Transfer transfer;
    char error[CURL_ERROR_SIZE] = {};
    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url->c_str());
    // Limiting protocols and following no redirect keep the request on the URL checked above.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the data, so `json` must stay alive until curl_easy_perform returns
    // within this call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A status of 0 means no response arrived, and only then does the post fail. The detail is the
    // error buffer's text when filled, else the description of the code.
    if (status <= 0 || status > 65535) {
        std::string detail = error[0] ? error : curl_easy_strerror(rc);
        return std::unexpected(unreachable(detail));
    }
    RawServiceResponse response;
    response.status = static_cast<std::uint16_t>(status);
    // A reply that failed mid-transfer or passed the cap still returns its status, with "{}" as
    // its body.
    if (rc != CURLE_OK || transfer.oversized) response.body = "{}";
    else response.body = utf8_lossy(transfer.body);
    return response;
}

}  // namespace corvanta
