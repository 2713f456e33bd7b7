// Finding the worker script and the interpreter over temporary folder trees.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/locate.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own fresh folder tree under the system temporary folder and
// removes it afterwards; every path a test builds or expects is relative to root_.
class LocateTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    std::string pattern = (fs::temp_directory_path() / "corvanta-locate-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in the string's own buffer, so afterwards pattern holds
    // the created folder's path; a failure stops the test before root_ is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // This overload does not throw, so a tree that cannot be fully removed does not make TearDown
    // fail.
    fs::remove_all(root_, ec);
  }

  // Creates root/rel (and its folders) as a file; returns its path.
  fs::path file(const std::string& rel) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream writes a short body and closes at the end of the statement, so the file
    // exists with content before the path is returned.
    std::ofstream(p) << "#\n";
    return p;
  }
  fs::path folder(const std::string& rel) {
    const fs::path p = root_ / rel;
    fs::create_directories(p);
    return p;
  }
  // Maps a tree-relative string to an absolute path without creating anything; the empty string
  // maps to root_ itself.
  fs::path at(const std::string& rel) const { return rel.empty() ? root_ : root_ / rel; }

  fs::path root_;
};

// One row of the worker search table; an empty cwd or exe leaves that input unset in LocateInputs.
struct WorkerCase {
  const char* name;
  std::vector<std::string> files;  // created below the tree
  std::string cwd;                 // below the tree
  std::string exe;                 // below the tree ("" = unknown)
  std::string expected;            // below the tree ("" = missing)
};

// Worked depth example: with cwd 1/2/3/4/5 the levels searched are 1/2/3/4/5, 1/2/3/4, 1/2/3, 1/2,
// 1 and root, so root is the fifth parent and still searched; from 1/2/3/4/5/6 root would be the
// sixth and is not. At each executable level, engine/ is tried before resources/engine/, and that
// level comes before the next level up.
TEST_F(LocateTree, WorkerSearchOrderAndDepth) {
  const std::vector<WorkerCase> cases = {
      {"in the working folder", {"a/engine/worker.py"}, "a", "", "a/engine/worker.py"},
      {"fifth parent of the working folder",
       {"engine/worker.py"}, "1/2/3/4/5", "", "engine/worker.py"},
      {"sixth parent is too far", {"engine/worker.py"}, "1/2/3/4/5/6", "", ""},
      {"nearest level wins", {"engine/worker.py", "1/engine/worker.py"}, "1/2", "", "1/engine/worker.py"},
      {"a folder named worker.py is not a file", {"w/engine/worker.py/x"}, "w", "", ""},
      {"only resources below the executable",
       {"app/resources/engine/worker.py"}, "elsewhere", "app/corvanta", "app/resources/engine/worker.py"},
      {"engine beside the executable wins over resources",
       {"app/resources/engine/worker.py", "app/engine/worker.py"}, "elsewhere", "app/corvanta",
       "app/engine/worker.py"},
      {"resources at a level wins over engine a level up",
       {"app/resources/engine/worker.py", "engine/worker.py"}, "", "app/corvanta",
       "app/resources/engine/worker.py"},
      {"working folder wins over the executable",
       {"app/engine/worker.py", "cwd/engine/worker.py"}, "cwd/deep", "app/corvanta", "cwd/engine/worker.py"},
      {"executable fifth parent", {"engine/worker.py"}, "", "1/2/3/4/5/corvanta", "engine/worker.py"},
      {"executable sixth parent is too far", {"engine/worker.py"}, "", "1/2/3/4/5/6/corvanta", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // root_ itself is removed, so it is created again; each case starts from an empty tree.
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& f : c.files) file(f);
    LocateInputs in;
    if (!c.cwd.empty()) in.current_dir = folder(c.cwd);
    if (!c.exe.empty()) in.executable = file(c.exe);
    auto found = locate_worker(in);
    if (c.expected.empty()) {
      // The streamed operand is evaluated only when the assertion fails, that is when a path was
      // found, so dereferencing found is valid there.
      ASSERT_FALSE(found.has_value()) << *found;
      EXPECT_EQ(found.error(), "The recognition engine is missing from this install.");
    } else {
      // Likewise, error() is read only when no path was found.
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_EQ(*found, at(c.expected));
    }
  }
}

TEST_F(LocateTree, WorkerFromTheEnvironment) {
  const fs::path walked = file("cwd/engine/worker.py");
  // The space in the name checks that the path is used whole.
  const fs::path named = file("custom/my worker.py");
  folder("a folder");
  LocateInputs in;
  in.current_dir = at("cwd");

  in.engine_env = named.string();
  // An absolute value naming a regular file is returned as given, ahead of the walk from the
  // working folder.
  EXPECT_EQ(locate_worker(in).value(), named);

  // Relative: taken against the working folder, made absolute, not canonicalised.
  in.engine_env = "../custom/my worker.py";
  // The comparison is lexical: the expected path keeps its ".." component, so this also checks
  // that no canonicalisation happened.
  EXPECT_EQ(locate_worker(in).value(), at("cwd") / "../custom/my worker.py");

  // Ignored: a folder, a missing file, an existing file whose name is not
  // valid UTF-8, empty.
  const fs::path invalid = file("\xff\xfe.py");
  // Each rejected value falls back to the file found by walking up from cwd.
  for (const std::string& bad : {at("a folder").string(), at("missing.py").string(), invalid.string(),
                                std::string()}) {
    in.engine_env = bad;
    EXPECT_EQ(locate_worker(in).value(), walked) << bad;
  }
}

// The parent of "/" is "/", so this checks that the walk ends there. The outcomes depend on the
// real filesystem and are checked only when it lacks those files.
TEST_F(LocateTree, WalkStopsAtTheRoot) {
  LocateInputs in;
  in.current_dir = "/";
  in.executable = "/corvanta-does-not-exist";
  // Nothing to find at "/" on a test machine; the walk ends there.
  auto found = locate_worker(in);
  if (!fs::exists("/engine/worker.py")) {
    EXPECT_FALSE(found.has_value());
  }
  // The worker path need not exist; only its folder is used as the start of the interpreter walk.
  auto python = locate_interpreter(in, "/worker.py");
  if (!fs::exists("/.venv/bin/python") && !fs::exists("/engine/.venv/bin/python")) {
    ASSERT_FALSE(python.has_value());
    EXPECT_EQ(python.error(), "The number reader is not installed with Corvanta.");
  }
}

// Accounts as the check sees them: we (and root) are "me", uid 0, whose
// primary group is gid 0, named `group_name`, listing `members`.
AccountLookup accounts_with(std::string group_name, std::vector<std::string> members, gid_t primary = 0) {
  AccountLookup accounts;
  // Only uid 0 is known; passing a primary other than 0 makes the known group 0 someone else's
  // group. Every other uid yields nullopt.
  accounts.user = [primary](uid_t uid) -> std::optional<UserAccount> {
    if (uid != 0) return std::nullopt;
    return UserAccount{"me", primary, "/home/me"};
  };
  // Only gid 0 is known, with the given name and member list.
  accounts.group = [group_name, members](gid_t gid) -> std::optional<GroupAccount> {
    if (gid != 0) return std::nullopt;
    return GroupAccount{group_name, members};
  };
  return accounts;
}

// The planted file in cwd/a is nearer than the good one in cwd, so it wins while intact. Once
// spoiled, the walk skips it and finds the good one; with the good one moved away the walk fails
// and gives the planted file's path and reason; named through engine_env, the planted file is
// still used.
TEST_F(LocateTree, WalkSkipsFilesOthersCouldHavePlanted) {
  const fs::path good = file("cwd/engine/worker.py");
  struct Case {
    const char* name;
    // A plain function pointer, so each spoiler must be a lambda with no captures; ASSERT works
    // inside it because it returns void.
    void (*spoil)(const fs::path& file);
    AccountLookup accounts;
    std::string why;  // the refusal's reason
  };
  // A group-writable folder is refused or accepted depending only on the account data given in
  // each case. With an empty AccountLookup the group has no name, so the reason names it by its
  // number.
  const auto folder_775 = [](const fs::path& f) { ::chmod(f.parent_path().c_str(), 0775); };
  const std::vector<Case> cases = {
      {"folder writable by others", [](const fs::path& f) { ::chmod(f.parent_path().c_str(), 0777); },
       accounts_with("me", {}), "its folder can be changed by every user"},
      {"folder writable by a shared group", folder_775, accounts_with("staff", {"me", "ann"}),
       "its folder can be changed by the group staff"},
      {"folder writable by the owner's group that lists another member", folder_775,
       accounts_with("me", {"ann"}), "its folder can be changed by the group me"},
      {"folder writable by a group of one name that is not the owner's primary", folder_775,
       accounts_with("me", {}, 7), "its folder can be changed by the group me"},
      {"folder writable by a group nobody knows", folder_775, AccountLookup{},
       "its folder can be changed by the group 0"},
      {"file writable by others", [](const fs::path& f) { ::chmod(f.c_str(), 0666); }, accounts_with("me", {}),
       "the file can be changed by every user"},
      {"file of another user", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 12345, 12345), 0); },
       accounts_with("me", {}), "the file belongs to another user"},
      {"folder of another user",
       [](const fs::path& f) { ASSERT_EQ(::chown(f.parent_path().c_str(), 12345, 12345), 0); },
       accounts_with("me", {}), "its folder belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only cwd/a is rebuilt, so the good worker and its permissions stay the same across cases.
    fs::remove_all(at("cwd/a"));
    const fs::path planted = file("cwd/a/engine/worker.py");
    LocateInputs in;
    in.current_dir = at("cwd/a");
    in.accounts = c.accounts;
    // Confirms the nearer file wins on a fresh tree, so the later fallback is caused by the
    // spoiling alone.
    EXPECT_EQ(locate_worker(in).value(), at("cwd/a/engine/worker.py")) << "clean tree";
    c.spoil(planted);
    const auto trusted = trusted_location(planted, in.accounts);
    ASSERT_FALSE(trusted.has_value());
    EXPECT_EQ(trusted.error(), c.why);
    EXPECT_EQ(locate_worker(in).value(), good);
    // The only one found: refused, and the refusal says why.
    fs::rename(good, at("cwd/engine/kept.py"));
    const auto refused = locate_worker(in);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The recognition engine at " + planted.string() + " was not used because " + c.why +
                                   ". Only its owner may be able to change it and its folder.");
    fs::rename(at("cwd/engine/kept.py"), good);
    // Named explicitly, the same file is used.
    in.engine_env = planted.string();
    // An explicit path skips the ownership and permission checks that the walk applies.
    EXPECT_EQ(locate_worker(in).value(), planted);
  }
}

TEST_F(LocateTree, GroupWritableFilesOfTheOwnersPrivateGroupAreUsed) {
  // umask 002 with one group per user: folders 775, files 664.
  const fs::path worker = file("cwd/engine/worker.py");
  const fs::path python = file("cwd/.venv/bin/python");
  for (const fs::path& f : {worker, python}) {
    ::chmod(f.parent_path().c_str(), 0775);
    ::chmod(f.c_str(), 0664);
  }
  LocateInputs in;
  in.current_dir = at("cwd");
  // A private group with no listed members, or listing only "me", counts as the owner's own group
  // and is accepted.
  for (const auto& members : {std::vector<std::string>{}, std::vector<std::string>{"me"}}) {
    in.accounts = accounts_with("me", members);
    EXPECT_TRUE(trusted_location(worker, in.accounts).has_value());
    EXPECT_EQ(locate_worker(in).value(), worker);
    EXPECT_EQ(locate_interpreter(in, worker).value(), python);
  }
  // The same interpreter with a shared group is refused with the reason.
  in.accounts = accounts_with("staff", {"ann"});
  // The tree's interpreter must be refused. If a real venv above the temporary folder is found
  // instead, the test checks only that it is outside the tree.
  const auto refused = locate_interpreter(in, worker);
  if (!refused) {
    EXPECT_EQ(refused.error(), "The Python interpreter at " + python.string() +
                                   " was not used because the file can be changed by the group staff. Only its "
                                   "owner may be able to change it and its folder.");
  } else {
    EXPECT_FALSE(refused->string().starts_with(root_.string())) << *refused;
  }
}

TEST(AccountLookup, SystemDataKnowsRoot) {
  // Reads the machine's real account data, which is expected to map uid 0 and gid 0 to "root".
  const AccountLookup accounts = AccountLookup::system();
  const auto root = accounts.user(0);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->primary_group, 0u);
  const auto group = accounts.group(0);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->name, "root");
}

// One row of the interpreter search table; worker is created as a file and is the starting point
// of the walk.
struct PythonCase {
  const char* name;
  std::vector<std::string> files;
  std::string worker;  // below the tree
  std::string cwd;
  std::string exe;
  std::string expected;
};

TEST_F(LocateTree, InterpreterSearchOrderAndDepth) {
  const std::vector<PythonCase> cases = {
      {"venv in a parent of the worker's folder", {".venv/bin/python"}, "w/worker.py", "", "", ".venv/bin/python"},
      {"venv of the worker's folder", {"w/.venv/bin/python"}, "w/worker.py", "", "", "w/.venv/bin/python"},
      {"engine/.venv one level up", {"engine/.venv/bin/python"}, "engine/worker.py", "", "",
       "engine/.venv/bin/python"},
      {".venv before engine/.venv at one level",
       {"p/.venv/bin/python", "p/engine/.venv/bin/python"}, "p/worker.py", "", "", "p/.venv/bin/python"},
      {"seventh parent of the worker", {".venv/bin/python"}, "1/2/3/4/5/6/7/worker.py", "", "",
       ".venv/bin/python"},
      {"eighth parent is too far", {".venv/bin/python"}, "1/2/3/4/5/6/7/8/worker.py", "", "", ""},
      {"worker's parents before the working folder",
       {"x/.venv/bin/python", "cwd/.venv/bin/python"}, "x/1/2/worker.py", "cwd", "", "x/.venv/bin/python"},
      {"working folder when the worker has none",
       {"cwd/.venv/bin/python"}, "w/worker.py", "cwd/sub", "", "cwd/.venv/bin/python"},
      {"executable folder last",
       {"app/.venv/bin/python", "cwd/.venv/bin/python"}, "w/worker.py", "cwd", "app/corvanta",
       "cwd/.venv/bin/python"},
      {"executable folder", {"app/engine/.venv/bin/python"}, "w/worker.py", "cwd", "app/bin/corvanta",
       "app/engine/.venv/bin/python"},
      {"no Windows layout on this system", {"w/.venv/Scripts/python.exe"}, "w/worker.py", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& f : c.files) file(f);
    LocateInputs in;
    if (!c.cwd.empty()) in.current_dir = folder(c.cwd);
    if (!c.exe.empty()) in.executable = file(c.exe);
    // The worker file is created after the case's files; its return value is the absolute path
    // passed in.
    auto found = locate_interpreter(in, file(c.worker));
    if (c.expected.empty()) {
      // The walk from the tree may reach a real venv above the temporary
      // folder only on an unusual machine.
      if (found) {
        // An empty expectation tolerates only a venv found outside the tree, never one inside it.
        EXPECT_FALSE(found->string().starts_with(root_.string())) << *found;
      } else {
        EXPECT_EQ(found.error(), "The number reader is not installed with Corvanta.");
      }
    } else {
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_EQ(*found, at(c.expected));
    }
  }
}

TEST_F(LocateTree, InterpreterFromTheEnvironmentAndLinksKeptAsFound) {
  const fs::path worker = file("w/worker.py");
  const fs::path real = file("real/python3.11");
  ::chmod(real.c_str(), 0755);
  folder("w/.venv/bin");
  fs::create_symlink(real, at("w/.venv/bin/python"));
  LocateInputs in;
  in.current_dir = at("w");
  // A venv's python is a link; it is used under the path it was found at.
  EXPECT_EQ(locate_interpreter(in, worker).value(), at("w/.venv/bin/python"));

  const fs::path named = file("named/python");
  in.python_env = named.string();
  EXPECT_EQ(locate_interpreter(in, worker).value(), named);
  in.python_env = "../named/python";
  // A relative value is taken against the working folder w and kept lexically, ".." included.
  EXPECT_EQ(locate_interpreter(in, worker).value(), at("w") / "../named/python");
  in.python_env = at("named").string();  // a folder: ignored
  EXPECT_EQ(locate_interpreter(in, worker).value(), at("w/.venv/bin/python"));
  // A file with this name exists in the working folder, so the value names an existing file; the
  // walk result is still returned.
  file("w/\xc3(");
  in.python_env = std::string("\xc3(");
  EXPECT_EQ(locate_interpreter(in, worker).value(), at("w/.venv/bin/python"));

  // A link to a folder is not an interpreter.
  fs::remove(at("w/.venv/bin/python"));
  // Replaces the link with one pointing to a folder, and the environment value is cleared so only
  // the walk is used.
  fs::create_directory_symlink(at("real"), at("w/.venv/bin/python"));
  in.python_env.reset();
  auto none = locate_interpreter(in, worker);
  // The tree's link must not be returned; only a real interpreter found outside the tree is
  // tolerated.
  if (none) {
    EXPECT_FALSE(none->string().starts_with(root_.string())) << *none;
  }
}

}  // namespace
}  // namespace corvanta
