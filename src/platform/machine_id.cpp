/*
 * Derives a stable machine identifier without exposing the raw machine id. The input is the
 * content of /etc/machine-id or its D-Bus copy, or, when neither has usable text, the host name
 * and user name joined by '|'. That input is run through HMAC-SHA256 under a fixed program key and
 * returned as lowercase hex. machine_id_from holds the choice between these inputs apart from the
 * file and system reads.
 */
#include "platform/machine_id.hpp"

#include "platform/text.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include "platform/accounts.hpp"
#include <unistd.h>
#include <vector>

namespace corvanta {
namespace {

// Public and fixed: programs must not send the raw machine id off the machine,
// and an unkeyed hash of it would be the same value in every program doing so.
constexpr std::string_view kIdentityKey = "Corvanta machine identity 2026 / 7c1e0b59-4d6a-4f3b-9a8e-5f2d3c1b0a97";

std::optional<std::string> read_small_file(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // The read stops once past 4096 bytes, so an oversized or endless file cannot grow the
        // string without bound.
        if (out.size() > 4096) break;  // a machine id is 33 bytes
    }
    ::close(fd);
    return out;
}

// Usable text must be valid UTF-8 and not blank; an empty or whitespace-only file falls through to
// the next source.
bool has_content(const std::optional<std::string>& text) {
    return text && is_valid_utf8(*text) && !trim_unicode(*text).empty();
}

std::string host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and one byte is held back from gethostname, so the name stays
    // terminated even when truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string user_name() {
    // USER is used only when set, non-empty and valid UTF-8. Otherwise the account of the real uid
    // is looked up, with an empty name if there is none.
    if (const char* user = std::getenv("USER"); user && *user && is_valid_utf8(user)) return user;
    const auto account = system_user(::getuid());
    return account ? account->name : std::string();
}

}  // namespace

std::string identity_digest(std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kIdentityKey.data(), static_cast<int>(kIdentityKey.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

std::string machine_id_from(const std::optional<std::string>& machine_file, std::string_view host,
                            std::string_view user) {
    if (has_content(machine_file)) {
        std::string_view id = *machine_file;
        // Only one trailing newline is cut, so the usual "id\n" and a bare "id" give the same
        // digest.
        if (id.ends_with('\n')) id.remove_suffix(1);
        return identity_digest(id);
    }
    std::string fallback;
    fallback.append(host);
    fallback += '|';
    fallback.append(user);
    // Host "pc" and user "ann" give the message "pc|ann".
    return identity_digest(fallback);
}

std::string machine_id() {
    auto file = read_small_file("/etc/machine-id");
    if (!has_content(file)) file = read_small_file("/var/lib/dbus/machine-id");
    if (has_content(file)) return machine_id_from(file, {}, {});
    return machine_id_from(std::nullopt, host_name(), user_name());
}

}  // namespace corvanta
