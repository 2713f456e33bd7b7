#include "platform/accounts.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace corvanta {
namespace {

// Runs a reentrant look-up (getpwuid_r, getgrgid_r) with a buffer that grows
// while the system says it is too small, up to `limit` bytes; the entry, or
// nothing when the system does not know it.
template <class Entry, class Lookup>
std::optional<Entry> look_up(int size_name, std::size_t limit, Lookup lookup, std::vector<char>& buffer) {
  const long size = ::sysconf(size_name);
  buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < limit) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return entry;  // its texts point into `buffer`
  }
}

}  // namespace

std::optional<UserAccount> system_user(uid_t uid) {
  std::vector<char> buffer;
  const auto entry = look_up<passwd>(
      _SC_GETPW_R_SIZE_MAX, 1u << 20,
      [uid](passwd* e, char* b, std::size_t n, passwd** found) { return ::getpwuid_r(uid, e, b, n, found); }, buffer);
  if (!entry) return std::nullopt;
  return UserAccount{entry->pw_name != nullptr ? entry->pw_name : "", entry->pw_gid,
                     entry->pw_dir != nullptr ? entry->pw_dir : ""};
}

std::optional<GroupAccount> system_group(gid_t gid) {
  std::vector<char> buffer;
  const auto entry = look_up<group>(
      _SC_GETGR_R_SIZE_MAX, 1u << 24,
      [gid](group* e, char* b, std::size_t n, group** found) { return ::getgrgid_r(gid, e, b, n, found); }, buffer);
  if (!entry) return std::nullopt;
  GroupAccount account{entry->gr_name != nullptr ? entry->gr_name : "", {}};
  for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
    account.members.emplace_back(*member);
  }
  return account;
}

}  // namespace corvanta
