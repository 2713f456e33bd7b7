#include "crash/panic.hpp"

#include "crash/breadcrumbs.hpp"
#include "crash/crash_fixture.hpp"
#include "crash/report.hpp"
#include "records/json.hpp"

#include <gtest/gtest.h>

#include <glib-unix.h>
#include <glib.h>

#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// A library may start a thread before the hook is installed (the web view's
// script engine starts its allocator's scavenger thread before `main`): that
// thread is prepared all the same, so a stack overflow on it once the hook
// is there is reported.
TEST(CrashStartUpDeathTest, AThreadStartedBeforeTheHookReportsAStackOverflow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CrashRoot dir;
    const std::filesystem::path root = shared_crash_root(dir);
    EXPECT_DEATH(
        {
            std::atomic<bool> installed{false};
            std::thread early([&installed] {
                while (!installed.load()) std::this_thread::yield();
                (void)recurse_forever(0);
            });
            install_crash_hook(root);
            installed = true;
            early.join();
        },
        "");
    ::unsetenv("CORVANTA_TEST_CRASH_ROOT");
    auto report = read_pending_crash(root);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->message.starts_with("fatal signal SIGSEGV")) << report->message;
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

// --- faults on threads that hold the fault signals off ----------------------
//
// GLib starts its worker thread ("gmain") with every signal blocked, and
// Mesa its rendering threads with every signal but SIGSEGV and SIGSYS
// blocked: each
// blocks them around pthread_create, so the new thread inherits the mask. A
// synchronous fault on a thread that blocks its signal ends the process by
// the default action, the handler never runs; so the threads that the hook
// starts take the fault signals back at their start.

#if defined(__x86_64__)
[[gnu::noinline]] void undefined_instruction() { __asm__ volatile("ud2"); }

// In assembly: the undefined-behaviour sanitizer would catch it in C++.
[[gnu::noinline]] void divide_by_zero() {
    __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}

// A page of a file mapped past the file's end (the file is empty).
[[gnu::noinline]] void read_past_the_end_of_a_mapped_file() {
    const int fd = ::memfd_create("empty", 0);
    auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    (void)page[0];
}

// A system call that a filter on this thread traps (as a sandbox does).
[[gnu::noinline]] void forbidden_system_call() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
    ::syscall(SYS_getppid);
}
#endif

TEST_F(CrashDeathTest, FaultsOnAThreadStartedWithTheSignalsBlockedLeaveAReport) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the faults are written for x86-64";
#else
    struct Fault {
        const char* name;
        void (*fault)();
        int signal;
        const char* message;  // the report's message starts so
    };
    const Fault faults[] = {
        {"call through a null function pointer", call_through_null, SIGSEGV,
         "fatal signal SIGSEGV (invalid memory access) at address 0x0"},
        {"jump to 0x10", jump_to_0x10, SIGSEGV, "fatal signal SIGSEGV (invalid memory access) at address 0x10"},
        {"broken stack", return_on_a_broken_stack, SIGSEGV,
         "fatal signal SIGSEGV (invalid memory access) at address 0x10"},
        {"stack overflow", [] { (void)recurse_forever(0); }, SIGSEGV, "fatal signal SIGSEGV (invalid memory access)"},
        {"undefined instruction", undefined_instruction, SIGILL, "fatal signal SIGILL (illegal instruction)"},
        {"trap instruction", trap_instruction, SIGTRAP, "fatal signal SIGTRAP (trap)"},
        {"division by zero", divide_by_zero, SIGFPE, "fatal signal SIGFPE (arithmetic error)"},
        {"read past the end of a mapped file", read_past_the_end_of_a_mapped_file, SIGBUS,
         "fatal signal SIGBUS (bus error) at address 0x"},
        {"forbidden system call", forbidden_system_call, SIGSYS, "fatal signal SIGSYS (bad system call)"},
    };
    struct Mask {
        const char* name;
        std::vector<int> left_unblocked;
    };
    const Mask masks[] = {
        {"every signal blocked (GLib's worker)", {}},
        {"every signal but SIGSEGV and SIGSYS blocked (Mesa's rendering threads)", {SIGSEGV, SIGSYS}},
    };
    static void (*g_fault)() = nullptr;
    static sigset_t g_mask;
    // The debug information is read here once, not again in every child.
    (void)capture_stack_text();
    for (const Mask& mask : masks) {
        for (const Fault& f : faults) {
            if (std::ranges::find(mask.left_unblocked, f.signal) != mask.left_unblocked.end()) continue;
            SCOPED_TRACE(std::string(f.name) + ", " + mask.name);
            g_fault = f.fault;
            sigfillset(&g_mask);
            for (int sig : mask.left_unblocked) sigdelset(&g_mask, sig);
            std::filesystem::remove(dir.pending());
            auto crash = +[] {
                // Blocked around the start, as the libraries do: the thread inherits it.
                sigset_t previous;
                ::pthread_sigmask(SIG_SETMASK, &g_mask, &previous);
                std::thread worker(g_fault);
                ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                worker.join();
            };
#if defined(__SANITIZE_ADDRESS__)
            EXPECT_DEATH(crash_child(dir.root, crash), "");
#else
            EXPECT_EXIT(crash_child(dir.root, crash), ::testing::KilledBySignal(f.signal), "");
#endif
            auto report = read_pending_crash(dir.root);
            if (!report) {
                ADD_FAILURE() << "no report";
                continue;
            }
            EXPECT_TRUE(report->message.starts_with(f.message)) << report->message;
            EXPECT_EQ(report->breadcrumbs, std::vector<std::string>{"start_sort"});
            EXPECT_TRUE(dir.other_files().empty());
        }
    }
#endif
}

// The thread id of this process's thread named `name`, once it is there.
pid_t thread_named(const std::string& name) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (DIR* tasks = ::opendir("/proc/self/task")) {
            pid_t found = 0;
            while (dirent* entry = ::readdir(tasks)) {
                if (entry->d_name[0] == '.') continue;
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string line;
                if (std::getline(comm, line) && line == name) found = std::atoi(entry->d_name);
            }
            ::closedir(tasks);
            if (found) return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

#if defined(__x86_64__)
// What a debugger does to put a fault into a running thread: stop it, set its
// next instruction to `address`, let it go. Run from another process (a
// thread cannot trace its own process). 0 when done.
int make_thread_jump(pid_t thread, unsigned long long address) {
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) return 1;
    if (::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) return 2;
    int status = 0;
    if (::waitpid(thread, &status, __WALL) != thread) return 3;
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, thread, nullptr, &regs) != 0) return 4;
    regs.rip = address;
    regs.orig_rax = static_cast<unsigned long long>(-1);  // no system call to restart there
    if (::ptrace(PTRACE_SETREGS, thread, nullptr, &regs) != 0) return 5;
    return ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr) == 0 ? 0 : 6;
}
#endif

constexpr int kCannotTrace = 42;
constexpr int kNoWorker = 43;

// GLib's own worker thread, started by GLib as the window starts it (a
// signal source wakes it), jumps to a bad address, as a debugger makes it:
// the report is written on that thread.
TEST_F(CrashDeathTest, AJumpToABadAddressOnGLibsWorkerThreadLeavesAReport) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the jump is set in x86-64 registers";
#else
    static int g_status = 0;
    auto record = [](int status) {
        g_status = status;
        return true;
    };
    EXPECT_EXIT(
        {
            install_crash_hook(dir.root);
            push_breadcrumb("start_sort");
            g_unix_signal_add(SIGUSR2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
            const pid_t worker = thread_named("gmain");
            if (worker == 0) std::_Exit(kNoWorker);
            const pid_t helper = ::fork();
            if (helper == 0) ::_exit(make_thread_jump(worker, 0x10) == 0 ? 0 : kCannotTrace);
            int status = 0;
            ::waitpid(helper, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::_Exit(kCannotTrace);
            std::this_thread::sleep_for(std::chrono::seconds(20));  // ended before by the fault
            std::_Exit(3);
        },
        record, "");
    if (WIFEXITED(g_status) && WEXITSTATUS(g_status) == kCannotTrace) GTEST_SKIP() << "threads cannot be traced here";
    if (WIFEXITED(g_status) && WEXITSTATUS(g_status) == kNoWorker)
        GTEST_SKIP() << "this GLib starts no worker thread for a signal source";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(WIFSIGNALED(g_status) && WTERMSIG(g_status) == SIGSEGV) << g_status;
#endif
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "fatal signal SIGSEGV (invalid memory access) at address 0x10");
    EXPECT_EQ(report->breadcrumbs, std::vector<std::string>{"start_sort"});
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
