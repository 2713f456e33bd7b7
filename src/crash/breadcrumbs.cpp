#include "crash/breadcrumbs.hpp"

#include <atomic>
#include <thread>

namespace corvanta {
namespace {

struct Ring {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    char names[kBreadcrumbsKept][kBreadcrumbMax] = {};
    unsigned char lengths[kBreadcrumbsKept] = {};
    std::size_t first = 0;  // slot of the oldest name
    std::size_t count = 0;
};

// Never destroyed: a crash during exit may still read it.
constinit Ring g_ring;

bool is_kept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The critical sections below cannot throw, so no panic can leave the lock
// held; a fatal signal inside one ends the process (the report then carries
// no breadcrumbs, as the writer only tries the lock once).
void push_breadcrumb(std::string_view name) noexcept {
    char kept[kBreadcrumbMax];
    std::size_t n = 0;
    for (char c : name) {
        if (n == kBreadcrumbMax) break;
        if (is_kept(c)) kept[n++] = c;
    }
    if (n == 0) return;
    while (g_ring.lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    std::size_t slot;
    if (g_ring.count == kBreadcrumbsKept) {
        slot = g_ring.first;
        g_ring.first = (g_ring.first + 1) % kBreadcrumbsKept;
    } else {
        slot = (g_ring.first + g_ring.count) % kBreadcrumbsKept;
        ++g_ring.count;
    }
    for (std::size_t i = 0; i < n; ++i) g_ring.names[slot][i] = kept[i];
    g_ring.lengths[slot] = static_cast<unsigned char>(n);
    g_ring.lock.clear(std::memory_order_release);
}

namespace crash_detail {

void try_copy_breadcrumbs(BreadcrumbCopy& out) noexcept {
    out.count = 0;
    if (g_ring.lock.test_and_set(std::memory_order_acquire)) return;
    for (std::size_t i = 0; i < g_ring.count; ++i) {
        std::size_t slot = (g_ring.first + i) % kBreadcrumbsKept;
        for (std::size_t k = 0; k < g_ring.lengths[slot]; ++k) out.names[i][k] = g_ring.names[slot][k];
        out.lengths[i] = g_ring.lengths[slot];
    }
    out.count = g_ring.count;
    g_ring.lock.clear(std::memory_order_release);
}

void clear_breadcrumbs() noexcept {
    while (g_ring.lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    g_ring.first = 0;
    g_ring.count = 0;
    g_ring.lock.clear(std::memory_order_release);
}

void lock_breadcrumbs_for_test() noexcept {
    while (g_ring.lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void unlock_breadcrumbs_for_test() noexcept { g_ring.lock.clear(std::memory_order_release); }

}  // namespace crash_detail

std::vector<std::string> current_breadcrumbs() {
    crash_detail::BreadcrumbCopy copy;
    crash_detail::try_copy_breadcrumbs(copy);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < copy.count; ++i) out.emplace_back(copy.name(i));
    return out;
}

}  // namespace corvanta
