#pragma once
// The breadcrumb ring: the names of the last 12 commands, which every crash
// report carries. It never allocates, and its lock is one atomic flag, so the
// crash writer (the fatal-signal path included) can try it once and never
// waits.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

inline constexpr std::size_t kBreadcrumbsKept = 12;
inline constexpr std::size_t kBreadcrumbMax = 64;

// Records a command name: keeps its ASCII letters, digits and "_" (at most
// 64); a name with none of them records nothing. The 13th name drops the
// oldest. Waits for the ring's lock.
void push_breadcrumb(std::string_view name) noexcept;

namespace crash_detail {

struct BreadcrumbCopy {
    char names[kBreadcrumbsKept][kBreadcrumbMax];
    unsigned char lengths[kBreadcrumbsKept];
    std::size_t count = 0;
    std::string_view name(std::size_t i) const noexcept { return {names[i], lengths[i]}; }
};

// Copies the ring, oldest first, when its lock is free at the first try;
// otherwise (held by anyone, this thread included) the copy is empty.
// Async-signal-safe.
void try_copy_breadcrumbs(BreadcrumbCopy& out) noexcept;

// Empties the ring (tests only).
void clear_breadcrumbs() noexcept;

// Takes / releases the ring's lock as a writer would (tests only).
void lock_breadcrumbs_for_test() noexcept;
void unlock_breadcrumbs_for_test() noexcept;

}  // namespace crash_detail

// The ring's names, oldest first, or an empty list when its lock is held.
std::vector<std::string> current_breadcrumbs();

}  // namespace corvanta
