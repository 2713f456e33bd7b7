#include "crash/panic.hpp"

#include "crash/breadcrumbs.hpp"
#include "crash/crash_fixture.hpp"
#include "crash/report.hpp"
#include "records/json.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace corvanta {
namespace {

using testing::CrashRoot;

class PanicTest : public ::testing::Test {
 protected:
    void SetUp() override {
        crash_detail::clear_breadcrumbs();
        install_crash_hook(dir.root);
    }
    void TearDown() override { crash_detail::clear_breadcrumbs(); }
    CrashRoot dir;
};

TEST_F(PanicTest, GuardPassesValuesThrough) {
    auto a = run_guarded("job", [] { return 7; });
    static_assert(std::is_same_v<decltype(a), std::expected<int, std::string>>);
    EXPECT_EQ(a, 7);
    auto b = run_guarded("job", [] {});
    EXPECT_TRUE(b);
    auto c = run_guarded("job", []() -> std::expected<int, std::string> { return std::unexpected("no"); });
    static_assert(std::is_same_v<decltype(c), std::expected<int, std::string>>);
    EXPECT_EQ(c.error(), "no");
    EXPECT_FALSE(read_pending_crash(dir.root));
}

TEST_F(PanicTest, EscapingExceptionBecomesTheReportAndTheUnitsFailure) {
    push_breadcrumb("import_photos");
    int line = __LINE__ + 1;
    auto r = run_guarded("task 7", []() -> int { throw std::runtime_error("boom in /home/ann/x.jpg"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "task 7 panicked with message boom in /home/ann/x.jpg");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->message.starts_with("panicked at panic_test.cpp:" + std::to_string(line) + ":"))
        << report->message;
    EXPECT_TRUE(report->message.ends_with(":\nboom in [path]")) << report->message;
    EXPECT_EQ(report->breadcrumbs, std::vector<std::string>{"import_photos"});
    EXPECT_NE(report->stack.find("#0 "), std::string::npos) << report->stack;
}

TEST_F(PanicTest, ExceptionWithoutTextAddsNothing) {
    auto r = run_guarded("sort thread", [] { throw 42; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sort thread panicked");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message.find('\n'), std::string::npos) << report->message;
    EXPECT_TRUE(report->message.starts_with("panicked at panic_test.cpp:"));
}

TEST_F(PanicTest, StackTextNamesFunctionsWithFileAndLine) {
    std::string stack = capture_stack_text();
    EXPECT_NE(stack.find("#0 "), std::string::npos) << stack;
    EXPECT_NE(stack.find("panic_test.cpp:"), std::string::npos) << stack;
    EXPECT_EQ(stack.find("/work/"), std::string::npos) << stack;  // no build-machine path
}

TEST_F(PanicTest, PayloadTexts) {
    EXPECT_EQ(panic_payload_text(std::make_exception_ptr(std::logic_error("x"))), "x");
    EXPECT_EQ(panic_payload_text(std::make_exception_ptr(std::string("s"))), "s");
    EXPECT_EQ(panic_payload_text(std::make_exception_ptr(3)), std::nullopt);
    EXPECT_EQ(panic_payload_text(nullptr), std::nullopt);
}

TEST_F(PanicTest, InstallingRemovesAPendingFileThatCanNeverBeShown) {
    dir.write_pending("{\"appVersion\": ");
    install_crash_hook(dir.root);
    EXPECT_FALSE(std::filesystem::exists(dir.pending()));
    ASSERT_TRUE(write_crash_report(dir.root, "kept", ""));
    install_crash_hook(dir.root);
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "kept");
}

// --- death tests: the child installs the hook, crashes, and the parent reads
// the report it left.

// An address in the never-mapped first page, read at run time so the
// compiler cannot drop the write; not null, so the undefined-behaviour
// sanitizer lets the fault itself happen.
int* volatile g_bad_target = reinterpret_cast<int*>(16);

[[gnu::noinline]] void write_through_null() { *g_bad_target = 1; }

volatile int g_depth_limit = 1 << 30;  // never reached: the stack runs out first

[[gnu::noinline]] int recurse_forever(int n) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(n);
    if (n > g_depth_limit) return 0;
    return recurse_forever(n + 1) + pad[0];
}

void crash_child(const std::filesystem::path& root, void (*crash)()) {
    install_crash_hook(root);
    push_breadcrumb("start_sort");
    crash();
}

using CrashDeathTest = PanicTest;

TEST_F(CrashDeathTest, SegfaultLeavesAReport) {
    EXPECT_DEATH(crash_child(dir.root, [] { write_through_null(); }), "");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "fatal signal SIGSEGV (invalid memory access) at address 0x10");
    EXPECT_EQ(report->breadcrumbs, std::vector<std::string>{"start_sort"});
    EXPECT_NE(report->stack.find("write_through_null"), std::string::npos) << report->stack;
    EXPECT_EQ(report->os, "linux");
    EXPECT_EQ(dir.pending_bytes(), to_pretty_json(*report).value());  // the stored form, byte for byte
    EXPECT_TRUE(dir.other_files().empty());
}

TEST_F(CrashDeathTest, AbortLeavesAReport) {
    EXPECT_DEATH(crash_child(dir.root, [] { std::abort(); }), "");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->message.starts_with("fatal signal SIGABRT")) << report->message;
}

[[gnu::noinline]] void trap_instruction() {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#elif defined(__aarch64__)
    __asm__ volatile("brk #0xf000");
#else
    ::raise(SIGTRAP);
#endif
}

// Signals that do not come back when the handler returns: each still leaves a
// report and ends the process by that same signal.
TEST_F(CrashDeathTest, TrapsAndOtherFatalSignalsLeaveAReportAndEndTheProcess) {
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
        const char* message;
    };
    const Case cases[] = {
        {"trap instruction", [] { trap_instruction(); }, SIGTRAP, "fatal signal SIGTRAP (trap)"},
        {"sent trap", [] { ::raise(SIGTRAP); }, SIGTRAP, "fatal signal SIGTRAP (trap)"},
        {"bad system call", [] { ::raise(SIGSYS); }, SIGSYS, "fatal signal SIGSYS (bad system call)"},
        {"file size limit", [] { ::raise(SIGXFSZ); }, SIGXFSZ, "fatal signal SIGXFSZ (file size limit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.root / std::string(kPendingCrashFile));
        EXPECT_EXIT(crash_child(dir.root, c.crash), ::testing::KilledBySignal(c.signal), "");
        auto report = read_pending_crash(dir.root);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->message, c.message);
        EXPECT_EQ(report->breadcrumbs, std::vector<std::string>{"start_sort"});
    }
}

TEST_F(CrashDeathTest, ExceptionEscapingAThreadLeavesAReport) {
    EXPECT_DEATH(crash_child(dir.root,
                             [] {
                                 std::thread([] { throw std::runtime_error("worker failed"); }).join();
                             }),
                 "");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->message.starts_with("panicked at std::terminate")) << report->message;
    EXPECT_TRUE(report->message.ends_with(":\nworker failed")) << report->message;
    EXPECT_NE(report->stack.find("panic_test.cpp:"), std::string::npos) << report->stack;  // where it was thrown
}

TEST_F(CrashDeathTest, StackOverflowIsReportedFromTheAlternateStack) {
    EXPECT_DEATH(crash_child(dir.root, [] { (void)recurse_forever(0); }), "");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->message.starts_with("fatal signal SIGSEGV")) << report->message;
}

// A data root shared with the child of a "threadsafe" death test, which runs
// the test again from its start in a fresh process: the parent makes it and
// the child finds it in the environment.
std::filesystem::path shared_crash_root(CrashRoot& own) {
    if (const char* inherited = std::getenv("CORVANTA_TEST_CRASH_ROOT")) return inherited;
    ::setenv("CORVANTA_TEST_CRASH_ROOT", own.root.c_str(), 1);
    return own.root;
}

// A fresh process whose first stack text is the one of the fatal signal: the
// names are looked up there and then. (The child of a "threadsafe" death test
// runs the whole test again, so each test holds one crash.)
void expect_a_fresh_process_to_name(void (*crash)(), const char* frame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CrashRoot dir;
    const std::filesystem::path root = shared_crash_root(dir);
    EXPECT_DEATH(crash_child(root, crash), "");
    ::unsetenv("CORVANTA_TEST_CRASH_ROOT");
    auto report = read_pending_crash(root);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->message.starts_with("fatal signal SIGSEGV")) << report->message;
    EXPECT_NE(report->stack.find(frame), std::string::npos) << report->stack;
    EXPECT_NE(report->stack.find("panic_test.cpp:"), std::string::npos) << report->stack;
    EXPECT_EQ(dir.pending_bytes(), to_pretty_json(*report).value());
}

TEST(CrashStartUpDeathTest, AFreshProcessNamesTheFramesOfItsFirstFault) {
    expect_a_fresh_process_to_name([] { write_through_null(); }, "write_through_null");
}

// The same on the alternate stack, after the thread's own stack ran out.
TEST(CrashStartUpDeathTest, AFreshProcessNamesTheFramesOfAStackOverflow) {
    expect_a_fresh_process_to_name([] { (void)recurse_forever(0); }, "recurse_forever");
}

// Installing the hook reads no debug information: the process's peak memory
// barely moves. (The sanitizers' own bookkeeping would swamp the figure.)
TEST(CrashStartUpDeathTest, InstallingTheHookLeavesTheDebugInformationUnread) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "peak memory is not meaningful under the sanitizers";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CrashRoot dir;
    auto peak_kb = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    EXPECT_EXIT(
        {
            const long before = peak_kb();
            install_crash_hook(dir.root);
            const long grown = peak_kb() - before;
            std::fprintf(stderr, "peak grew by %ld KB\n", grown);
            std::_Exit(grown < 4 * 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// Jumps to bad addresses and a broken stack: the stack walk cannot get past
// such a frame (reading it faults once more), yet the report is there, names
// the signal and the address, and the process ends by the signal it got.
#if defined(__x86_64__)
void (*volatile g_null_function)() = nullptr;

[[gnu::noinline]] void call_through_null() { g_null_function(); }  // return address pushed, pc 0

[[gnu::noinline]] void jump_to_0x10() { __asm__ volatile("movq $0x10, %%rax\n\tjmp *%%rax" ::: "rax", "memory"); }

// The stack pointer goes astray, then the return reads from it.
[[gnu::noinline]] void return_on_a_broken_stack() { __asm__ volatile("movq $0x10, %%rsp\n\tret" ::: "memory"); }
#endif

TEST_F(CrashDeathTest, BadJumpsAndABrokenStackLeaveAReportOnAnyThread) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the faults are written for x86-64";
#else
    struct Case {
        const char* name;
        void (*fault)();
        const char* message;
    };
    const Case cases[] = {
        {"call through a null function pointer", call_through_null,
         "fatal signal SIGSEGV (invalid memory access) at address 0x0"},
        {"jump to 0x10", jump_to_0x10, "fatal signal SIGSEGV (invalid memory access) at address 0x10"},
        {"broken stack", return_on_a_broken_stack, "fatal signal SIGSEGV (invalid memory access) at address 0x10"},
    };
    static void (*g_fault)() = nullptr;
    for (const Case& c : cases) {
        g_fault = c.fault;
        // On the main thread, and on a thread that never ran a guard.
        for (bool worker : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (worker ? " on a worker" : " on the main thread"));
            std::filesystem::remove(dir.pending());
            auto crash = worker ? +[] { std::thread([] { g_fault(); }).join(); } : +[] { g_fault(); };
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer's own handler, which the hook hands on to, ends the process.
            EXPECT_DEATH(crash_child(dir.root, crash), "");
#else
            EXPECT_EXIT(crash_child(dir.root, crash), ::testing::KilledBySignal(SIGSEGV), "");
#endif
            auto report = read_pending_crash(dir.root);
            if (!report) {
                ADD_FAILURE() << "no report";
                continue;
            }
            EXPECT_EQ(report->message, c.message);
            EXPECT_EQ(report->breadcrumbs, std::vector<std::string>{"start_sort"});
            EXPECT_EQ(dir.pending_bytes(), to_pretty_json(*report).value());
            EXPECT_TRUE(dir.other_files().empty());
        }
    }
#endif
}

// A library that takes a claimed signal after the hook, for messages between
// its own threads (the web view's script engine takes SIGXCPU so).
std::atomic<int> g_library_messages{0};
void library_handler(int, siginfo_t*, void*) { g_library_messages.fetch_add(1); }

[[maybe_unused]] void take_signal_for_the_library(int sig) {
    struct sigaction action {};
    action.sa_sigaction = library_handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

TEST_F(CrashDeathTest, TakenBackSignalsStillCarryTheLibrarysOwnThreadMessages) {
    EXPECT_EXIT(
        {
            install_crash_hook(dir.root);
            take_signal_for_the_library(SIGXCPU);
            if (fatal_signals_not_held() != std::vector<int>{SIGXCPU}) std::_Exit(2);
            if (reclaim_fatal_signals() != std::vector<int>{SIGXCPU}) std::_Exit(3);
            if (!fatal_signals_not_held().empty() || !reclaim_fatal_signals().empty()) std::_Exit(4);
            // One thread of this process signals another, and itself.
            std::thread([] { ::pthread_kill(::pthread_self(), SIGXCPU); }).join();
            ::pthread_kill(::pthread_self(), SIGXCPU);
            std::_Exit(g_library_messages.load() == 2 ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(dir.pending()));
}

// The same signal from the kernel (the processor time limit) or from another
// process is a crash: reported, and the process ends by it.
TEST_F(CrashDeathTest, ATakenBackSignalFromOutsideIsACrash) {
    struct Case {
        const char* name;
        void (*crash)();
    };
    const Case cases[] = {
        {"processor time limit",
         [] {
             rlimit limit{1, RLIM_INFINITY};
             ::setrlimit(RLIMIT_CPU, &limit);
             volatile unsigned long spin = 0;
             while (true) spin = spin + 1;
         }},
        {"sent with kill", [] { ::kill(::getpid(), SIGXCPU); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.pending());
        g_library_messages = 0;
        EXPECT_EXIT(
            {
                install_crash_hook(dir.root);
                take_signal_for_the_library(SIGXCPU);
                (void)reclaim_fatal_signals();
                push_breadcrumb("start_sort");
                c.crash();
                std::_Exit(1);
            },
            ::testing::KilledBySignal(SIGXCPU), "");
        auto report = read_pending_crash(dir.root);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->message, "fatal signal SIGXCPU (processor time limit)");
    }
}

// A library handler that passes on what it does not own, to the handler it
// replaced (the hook's): such a message is a crash, as before the hook took
// the signal back, and no endless round between the two.
struct sigaction g_replaced_by_library;
void passing_library_handler(int sig, siginfo_t* info, void* context) {
    g_replaced_by_library.sa_sigaction(sig, info, context);
}

TEST_F(CrashDeathTest, AMessageTheLibraryPassesBackIsACrash) {
    EXPECT_EXIT(
        {
            install_crash_hook(dir.root);
            struct sigaction action {};
            action.sa_sigaction = passing_library_handler;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGXCPU, &action, &g_replaced_by_library);
            if (reclaim_fatal_signals() != std::vector<int>{SIGXCPU}) std::_Exit(3);
            ::pthread_kill(::pthread_self(), SIGXCPU);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXCPU), "");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "fatal signal SIGXCPU (processor time limit)");
}

// A claimed signal reset to its default or ignored is taken back as well.
TEST_F(CrashDeathTest, AClaimedSignalResetByALibraryIsTakenBack) {
    EXPECT_EXIT(
        {
            install_crash_hook(dir.root);
            ::signal(SIGXFSZ, SIG_IGN);
            ::signal(SIGSYS, SIG_DFL);
            if (reclaim_fatal_signals() != std::vector<int>{SIGSYS, SIGXFSZ}) std::_Exit(3);
            ::raise(SIGXFSZ);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "fatal signal SIGXFSZ (file size limit)");
}

TEST_F(CrashDeathTest, ASignalKeepsAnEarlierReport) {
    ASSERT_TRUE(write_crash_report(dir.root, "the first one", ""));
    EXPECT_DEATH(crash_child(dir.root, [] { write_through_null(); }), "");
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "the first one");
    EXPECT_TRUE(dir.other_files().empty());
}

}  // namespace
}  // namespace corvanta
