/*
 * Tests the breadcrumb ring. push_breadcrumb keeps only letters, digits and underscores, drops
 * names left empty, and cuts names to 64 characters. current_breadcrumbs returns the last twelve,
 * oldest first.
 */
#include "crash/breadcrumbs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvanta {
namespace {

class Breadcrumbs : public ::testing::Test {
 protected:
    // The ring outlives each test, so it is cleared before and after to keep names from leaking
    // between tests.
    void SetUp() override { crash_detail::clear_breadcrumbs(); }
    void TearDown() override { crash_detail::clear_breadcrumbs(); }
};

TEST_F(Breadcrumbs, KeepsLettersDigitsAndUnderscoreOnly) {
    push_breadcrumb("file-photos!");
    push_breadcrumb("----");
    push_breadcrumb("");
    push_breadcrumb(std::string(70, 'x'));
    push_breadcrumb("start_sort2");
    EXPECT_EQ(current_breadcrumbs(), (std::vector<std::string>{"filephotos", std::string(64, 'x'), "start_sort2"}));
}

// With twelve kept, the first of thirteen names is dropped.
TEST_F(Breadcrumbs, ThirteenthNameDropsTheOldest) {
    for (int i = 1; i <= 13; ++i) push_breadcrumb("c" + std::to_string(i));
    auto names = current_breadcrumbs();
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "c2");
    EXPECT_EQ(names.back(), "c13");
}

// 8000 pushes from four threads. Each of the twelve kept names must be a whole seven-character
// name, never torn or mixed.
TEST_F(Breadcrumbs, ManyThreadsKeepTheRingWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) push_breadcrumb("thread" + std::to_string(t));
        });
    for (auto& th : threads) th.join();
    auto names = current_breadcrumbs();
    ASSERT_EQ(names.size(), 12u);
    for (const auto& n : names) EXPECT_TRUE(n.size() == 7 && n.starts_with("thread")) << n;
}

}  // namespace
}  // namespace corvanta
