#include "platform/accounts.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace corvanta {

std::optional<UserAccount> system_user(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return UserAccount{entry.pw_name != nullptr ? entry.pw_name : "", entry.pw_gid,
                       entry.pw_dir != nullptr ? entry.pw_dir : ""};
  }
}

std::optional<GroupAccount> system_group(gid_t gid) {
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    GroupAccount account{entry.gr_name != nullptr ? entry.gr_name : "", {}};
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
      account.members.emplace_back(*member);
    }
    return account;
  }
}

}  // namespace corvanta
