#include "crash/scrub.hpp"

#include "crash/scrub_core.hpp"
#include "platform/datadir.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>
#include "platform/accounts.hpp"
#include <unistd.h>
#include <vector>

namespace corvanta {
namespace {

using crash_detail::SecretView;

std::string clean_folder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

namespace crash_detail {

// The secrets worth replacing, in the order they are tried: folders (longest
// first), then names (longest first: a host named "jdoe-laptop" is the host,
// not its user "jdoe" and more). A host named by a full domain name
// ("jdoe-laptop.corp.example") is also named by its own part before the first
// dot. A folder must be absolute and more than "/"; names of fewer than two
// characters, and names that tell nothing about the person ("root",
// "localhost"), are left alone.
std::size_t secret_views(const ScrubSecrets& s, SecretView (&out)[kMaxSecretViews]) {
    std::size_t n = 0;
    auto folder_ok = [](const std::string& f) { return f.size() > 1 && f.front() == '/'; };
    const std::string* folders[2] = {&s.data_root, &s.home};
    const char* folder_repl[2] = {"[data]", "~"};
    int order[2] = {0, 1};
    if (s.home.size() > s.data_root.size()) std::swap(order[0], order[1]);
    for (int k : order)
        if (folder_ok(*folders[k])) out[n++] = {*folders[k], folder_repl[k], false};
    const std::size_t names = n;
    auto add_name = [&](std::string_view name, const char* replacement) {
        if (name.size() < 2 || name == "root" || name == "localhost") return;
        out[n++] = {name, replacement, true};
    };
    add_name(s.user, "[user]");
    const std::string_view host = s.host;
    add_name(host, "[host]");
    if (const std::size_t dot = host.find('.'); dot != std::string_view::npos) add_name(host.substr(0, dot), "[host]");
    std::stable_sort(out + names, out + n,
                     [](const SecretView& a, const SecretView& b) { return a.needle.size() > b.needle.size(); });
    return n;
}

}  // namespace crash_detail

const ScrubSecrets& process_scrub_secrets() {
    static const ScrubSecrets secrets = [] {
        ScrubSecrets s;
        const auto account = system_user(::getuid());
        if (const char* home = std::getenv("HOME"); home && *home == '/') s.home = clean_folder(home);
        else if (account) s.home = clean_folder(account->home);
        if (const char* user = std::getenv("USER"); user && *user) s.user = user;
        else if (account) s.user = account->name;
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) == 0) s.host = host;
        s.data_root = clean_folder(app_data_dir().string());
        return s;
    }();
    return secrets;
}

std::string scrub_text(std::string_view text, const ScrubSecrets& secrets) {
    crash_detail::StringText repaired, replaced, scrubbed;
    crash_detail::repair_utf8(text, repaired);
    SecretView views[crash_detail::kMaxSecretViews];
    std::size_t n = crash_detail::secret_views(secrets, views);
    crash_detail::replace_secrets(repaired.text, views, n, replaced);
    crash_detail::scrub_words(replaced.text, scrubbed);
    return std::move(scrubbed.text);
}

std::string scrub_text(std::string_view text) { return scrub_text(text, process_scrub_secrets()); }

std::string scrub_word(std::string_view word) {
    crash_detail::StringText out;
    crash_detail::scrub_word_to(word, out);
    return std::move(out.text);
}

std::string truncate_utf8(std::string_view text, std::size_t limit) {
    return std::string(crash_detail::truncate_view(text, limit));
}

}  // namespace corvanta
