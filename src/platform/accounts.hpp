#pragma once
// The system's user and group data.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvanta {

struct UserAccount {
  std::string name;
  gid_t primary_group = 0;
  std::string home;  // the home folder the system lists; empty when none
};
struct GroupAccount {
  std::string name;
  std::vector<std::string> members;  // as listed for the group
};

// The account of `uid` and the group `gid`; nothing when the system does not
// know them.
std::optional<UserAccount> system_user(uid_t uid);
std::optional<GroupAccount> system_group(gid_t gid);

}  // namespace corvanta
