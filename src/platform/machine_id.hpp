#pragma once
// The machine identity that crash reports and sharing uploads carry.

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// 64 lower-case hexadecimal digits: HMAC-SHA256, under a fixed key of this
// application, of the machine id (/etc/machine-id, then
// /var/lib/dbus/machine-id, one trailing line feed removed) or, when neither
// holds anything but white space, of "host|user". Computed afresh at every
// call; never fails.
std::string machine_id();

// The same digest from given sources, so the rule can be tested:
// `machine_file` is the content of the machine-id file as read (none when it
// could not be read), `host` and `user` the fallback names.
std::string machine_id_from(const std::optional<std::string>& machine_file,
                            std::string_view host, std::string_view user);

// HMAC-SHA256 of `message` under the application's identity key, as 64
// lower-case hexadecimal digits.
std::string identity_digest(std::string_view message);

}  // namespace corvanta
