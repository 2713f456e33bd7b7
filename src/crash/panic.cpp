#include "crash/panic.hpp"

#include "corvanta_version.hpp"
#include "crash/breadcrumbs.hpp"
#include "crash/report.hpp"
#include "crash/report_core.hpp"
#include "crash/scrub.hpp"
#include "crash/scrub_core.hpp"
#include "platform/datadir.hpp"
#include "platform/machine_id.hpp"
#include "platform/process.hpp"
#include "telemetry/sharing.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace corvanta {
namespace {

using crash_detail::FixedText;
using crash_detail::StringText;

// Every signal whose default action ends the process as a failure: the
// faults, abort, traps (the JavaScript engine's and the allocator's checks end
// with a trap instruction), bad system calls and exceeded limits. A request
// to stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT) is not a crash.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};
// The fatal signals that the kernel raises on the thread whose instruction
// faulted. One that the thread blocks is not held off: it ends the process
// with the default action, and the handler never runs.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackSize = 256 * 1024;

// --- state prepared at start-up (never destroyed, read by the signal path) --

struct Prepared {
    char final_path[PATH_MAX] = {};
    char tmp_path[PATH_MAX] = {};
    char machine_id[65] = {};
    ScrubSecrets secrets;  // written before the handlers are installed
    crash_detail::SecretView views[crash_detail::kMaxSecretViews];
    std::size_t view_count = 0;
    Prepared* older = nullptr;  // the state it replaced, kept: a signal may still be reading it
};

Prepared* g_prepared = nullptr;  // set once, then only read
std::atomic<bool> g_installed{false};
backtrace_state* g_backtrace = nullptr;
struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_terminate_reported{false};
std::atomic<int> g_signal_writer{0};  // 0 free, 1 writing, 2 done
std::mutex g_install_mutex;

// A claimed signal taken back from a handler installed after ours (see
// reclaim_fatal_signals): that handler still gets the signals that threads
// of this process send each other.
struct sigaction g_taken_from[NSIG];
std::atomic<bool> g_has_taken_from[NSIG];
thread_local bool t_in_taken_from_handler = false;

// Set while this thread walks the stack of a fatal signal: a fault in the
// walk comes back here instead of ending the process unreported.
thread_local sigjmp_buf* t_walk_escape = nullptr;

// Buffers of the signal path; one writer at a time (g_signal_writer).
char g_raw_stack[32 * 1024];
char g_repaired[32 * 1024];
char g_replaced[40 * 1024];
char g_scrubbed[48 * 1024];
char g_message[1024];
char g_message_scrubbed[4096];
char g_report[160 * 1024];

// --- stack text -----------------------------------------------------------

struct FrameSink {
    void* out;
    void (*append)(void*, std::string_view);
    bool demangle;
    int index = 0;
    void put(std::string_view s) { append(out, s); }
};

template <class Out>
void append_to(void* out, std::string_view s) {
    static_cast<Out*>(out)->append(s);
}

void put_number(FrameSink& sink, unsigned long long value, int base = 10) {
    char buf[32];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(value % base);
        buf[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value);
    char out[32];
    for (int i = 0; i < n; ++i) out[i] = buf[n - 1 - i];
    sink.put({out, static_cast<std::size_t>(n)});
}

void put_function_name(FrameSink& sink, const char* name) {
    if (sink.demangle && name[0] == '_' && name[1] == 'Z') {
        int status = 0;
        char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        if (status == 0 && plain) {
            sink.put(plain);
            std::free(plain);
            return;
        }
        std::free(plain);
    }
    sink.put(name);
}

void on_syminfo(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
    auto* sink = static_cast<FrameSink*>(data);
    if (symname) put_function_name(*sink, symname);
    else sink->put("??");
}

void on_error(void*, const char*, int) {}

int on_frame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
    auto* sink = static_cast<FrameSink*>(data);
    if (sink->index >= kMaxFrames) return 1;
    if (pc == 0 || pc == static_cast<uintptr_t>(-1)) return 0;
    sink->put("#");
    put_number(*sink, static_cast<unsigned>(sink->index++));
    sink->put(" ");
    if (function) put_function_name(*sink, function);
    else if (g_backtrace) backtrace_syminfo(g_backtrace, pc, on_syminfo, on_error, sink);
    else sink->put("??");
    if (filename) {
        sink->put(" at ");
        sink->put(filename);
        if (lineno > 0) {
            sink->put(":");
            put_number(*sink, static_cast<unsigned>(lineno));
        }
    } else {
        sink->put(" (0x");
        put_number(*sink, pc, 16);
        sink->put(")");
    }
    sink->put("\n");
    return 0;
}

backtrace_state* symbolizer() {
    static backtrace_state* state = [] {
        backtrace_state* s = backtrace_create_state(nullptr, 1, on_error, nullptr);
        g_backtrace = s;
        return s;
    }();
    return state;
}

int on_raw_frame(void*, uintptr_t) { return 1; }  // one frame is enough

// --- where exceptions were thrown ----------------------------------------
//
// Each throw records its return addresses (cheap; names are looked up only
// when a guard reports the exception), so a report shows where an escaping
// exception was thrown, not only where the guard caught it.

struct ThrowTrace {
    void* object;
    int count;
    void* pcs[kMaxFrames];
};
thread_local ThrowTrace t_throw_trace;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow real_cxa_throw() {
    static CxaThrow real = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

void* exception_object(const std::exception_ptr& error) {
    // libstdc++'s exception_ptr holds the thrown object's address.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    void* object;
    std::memcpy(&object, &error, sizeof object);
    return object;
}

struct PcSink {
    FrameSink* sink;
    uintptr_t pc;
    bool named = false;
};

int on_pc_frame(void* data, uintptr_t, const char* filename, int lineno, const char* function) {
    auto* p = static_cast<PcSink*>(data);
    p->named = true;
    return on_frame(p->sink, p->pc, filename, lineno, function);
}

sigset_t fault_signal_set() noexcept {
    sigset_t faults;
    sigemptyset(&faults);
    for (int sig : kFaultSignals) sigaddset(&faults, sig);
    return faults;
}

// --- alternate signal stack per thread ------------------------------------

struct ThreadAltStack {
    void* memory = nullptr;
    ~ThreadAltStack() {
        if (!memory) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        ::munmap(memory, kAltStackSize);
    }
};

thread_local ThreadAltStack t_alt_stack;

// --- the signal path --------------------------------------------------------

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (invalid memory access)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
        case SIGTRAP: return "SIGTRAP (trap)";
        case SIGSYS: return "SIGSYS (bad system call)";
        case SIGXCPU: return "SIGXCPU (processor time limit)";
        case SIGXFSZ: return "SIGXFSZ (file size limit)";
        default: return "unknown";
    }
}

// Walks the stack from the signal frame on into `raw`. A frame that cannot
// be read (a jump to a bad address, a broken stack) makes the unwinder fault
// in its turn: that fault returns here and the walk ends with what it had.
// False when it ended so.
[[gnu::noinline]] bool walk_signal_stack(FixedText& raw) {
    if (!g_backtrace) return true;
    const sigset_t faults = fault_signal_set();
    sigjmp_buf escape;
    // The handler's own signal mask is saved here and comes back with a fault.
    if (sigsetjmp(escape, 1) != 0) return false;
    sigset_t handler_mask;
    ::pthread_sigmask(SIG_UNBLOCK, &faults, &handler_mask);  // the signal being handled included
    t_walk_escape = &escape;
    FrameSink sink{&raw, append_to<FixedText>, false};
    backtrace_full(g_backtrace, 3, on_frame, on_error, &sink);  // from the signal frame on
    t_walk_escape = nullptr;
    ::pthread_sigmask(SIG_SETMASK, &handler_mask, nullptr);
    return true;
}

// Scrubs and cuts one text of the signal path into `out_buf`.
std::string_view scrub_for_report(const Prepared* p, std::string_view text, char* out_buf, std::size_t out_cap,
                                  std::size_t limit) {
    FixedText repaired{g_repaired, sizeof g_repaired};
    crash_detail::repair_utf8(text, repaired);
    FixedText replaced{g_replaced, sizeof g_replaced};
    crash_detail::replace_secrets(repaired.view(), p->views, p->view_count, replaced);
    FixedText scrubbed{out_buf, out_cap};
    crash_detail::scrub_words(replaced.view(), scrubbed);
    return crash_detail::truncate_view(scrubbed.view(), limit);
}

// The report of a fatal signal: first its fixed part (signal, address,
// breadcrumbs, time) without a stack, placed unless a report is pending;
// then the stack is walked and the report written again with it. So a
// stack that cannot be walked never costs the report.
[[gnu::noinline]] void write_signal_report(int sig, siginfo_t* info) {
    const Prepared* p = g_prepared;
    if (!p || p->final_path[0] == '\0') return;  // no data root: nothing is written anywhere else
    // Message.
    FixedText message{g_message, sizeof g_message};
    message.append("fatal signal ");
    message.append(signal_name(sig));
    if ((sig == SIGSEGV || sig == SIGBUS) && info && info->si_code > 0) {
        FrameSink sink{&message, append_to<FixedText>, false};
        message.append(" at address 0x");
        put_number(sink, reinterpret_cast<uintptr_t>(info->si_addr), 16);
    }
    std::string_view msg =
        scrub_for_report(p, message.view(), g_message_scrubbed, sizeof g_message_scrubbed, kCrashMessageMax);
    crash_detail::BreadcrumbCopy crumbs;
    crash_detail::try_copy_breadcrumbs(crumbs);
    char time_buf[48];
    crash_detail::ReportFields fields{kAppVersion, crash_os_name(), crash_arch_name(), msg, "", &crumbs,
                                      p->machine_id, "", crash_detail::utc_now_text(time_buf)};
    FixedText report{g_report, sizeof g_report};
    crash_detail::format_report(fields, report);
    if (report.full) return;
    if (crash_detail::place_report(p->tmp_path, p->final_path, report.view(), nullptr) != 0) return;
    // Stack.
    FixedText raw{g_raw_stack, sizeof g_raw_stack};
    if (!walk_signal_stack(raw)) raw.append("(the rest of the stack could not be read)\n");
    if (raw.len == 0) return;
    fields.stack = scrub_for_report(p, raw.view(), g_scrubbed, sizeof g_scrubbed, kCrashStackMax);
    report.clear();
    crash_detail::format_report(fields, report);
    if (report.full) return;
    crash_detail::replace_report(p->tmp_path, p->final_path, report.view());
}

// A signal that one thread of this process sent to another (or to itself),
// for the handler we took the signal from.
bool is_message_between_own_threads(int sig, const siginfo_t* info) {
    return g_has_taken_from[sig].load(std::memory_order_acquire) && info && info->si_code == SI_TKILL &&
           info->si_pid == ::getpid();
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* escape = t_walk_escape) {  // the stack walk of a fatal signal faulted
        t_walk_escape = nullptr;
        siglongjmp(*escape, 1);
    }
    // (A handler that passes a message it does not own on to the one it
    // replaced, ours, comes back here: that is a crash, as it was before.)
    if (is_message_between_own_threads(sig, info) && !t_in_taken_from_handler) {
        const struct sigaction& owner = g_taken_from[sig];
        t_in_taken_from_handler = true;
        if (owner.sa_flags & SA_SIGINFO) owner.sa_sigaction(sig, info, context);
        else owner.sa_handler(sig);
        t_in_taken_from_handler = false;
        return;
    }
    int saved_errno = errno;
    if (!g_terminate_reported.load()) {
        int expected = 0;
        if (g_signal_writer.compare_exchange_strong(expected, 1)) {
            write_signal_report(sig, info);
            g_signal_writer.store(2);
        } else {
            // Another thread is writing: let it finish before this one ends
            // the process (at most about two seconds).
            for (int i = 0; i < 2000 && g_signal_writer.load() == 1; ++i) {
                struct timespec ms{0, 1000000};
                ::nanosleep(&ms, nullptr);
            }
        }
    }
    // The process ends: so do the helpers of the children that end with it.
    kill_groups_ending_with_us();
    // Hand the signal on to whatever handled it before us.
    struct sigaction previous = g_previous[sig];
    ::sigaction(sig, &previous, nullptr);
    errno = saved_errno;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(sig);
        return;
    }
    // Default action: a fault repeats when its instruction runs again. Any
    // other signal (sent, a trap instruction that has already run, a limit)
    // would not come back: it is raised again and arrives, with the default
    // action, once this handler returns.
    bool repeats = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0;
    if (!repeats) ::raise(sig);
}

// --- std::terminate ----------------------------------------------------------

[[noreturn]] void on_terminate() {
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true) && g_prepared) {
        try {
            std::string message = "panicked at std::terminate";
            std::exception_ptr error = std::current_exception();
            if (error) {
                message += " (uncaught exception)";
                if (auto text = panic_payload_text(error)) message += ":\n" + *text;
            }
            std::string stack = error ? panic_stack_text(error) : capture_stack_text(1);
            std::filesystem::path root = std::filesystem::path(g_prepared->final_path).parent_path();
            (void)write_crash_report(root, message, stack);
            g_terminate_reported.store(true);
        } catch (...) {
        }
    }
    if (g_previous_terminate && g_previous_terminate != on_terminate) g_previous_terminate();
    std::abort();
}

void install_signal_handlers() {
    for (int sig : kFatalSignals) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        struct sigaction previous {};
        ::sigaction(sig, &action, &previous);
        if (previous.sa_sigaction != on_fatal_signal) g_previous[sig] = previous;
    }
}

bool handled_by_hook(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_fatal_signal;
}

// --- threads ----------------------------------------------------------------

// Every thread started through pthread_create gets its alternate signal
// stack before it runs anything: a thread whose stack is exhausted or broken
// could not take the signal otherwise, and would end unreported. It also
// takes back the fault signals: a library that starts a thread with every
// signal blocked (GLib its worker, Mesa its rendering threads) blocks them
// around pthread_create, and the new thread inherits that mask; blocked, a
// fault would end the process unreported, and they hold off nothing else.
struct ThreadStart {
    void* (*start)(void*);
    void* arg;
};

void* start_prepared_for_crashes(void* data) {
    ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    prepare_thread_for_crashes();
    const sigset_t faults = fault_signal_set();
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    return start.start(start.arg);
}

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreate real_pthread_create() {
    static PthreadCreate real = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

void upload_thread_panicked(std::string_view unit, std::exception_ptr error) {
    (void)report_panic(unit, error, std::source_location::current(), panic_stack_text(error));
}

void copy_c(char* dst, std::size_t cap, const std::string& src) {
    std::size_t n = std::min(src.size(), cap - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace

void prepare_thread_for_crashes() noexcept {
    if (t_alt_stack.memory) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // has one already
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAltStackSize);
        return;
    }
    t_alt_stack.memory = memory;
}

std::string capture_stack_text(int skip) {
    StringText out;
    backtrace_state* state = symbolizer();
    if (!state) return {};
    FrameSink sink{&out, append_to<StringText>, true};
    backtrace_full(state, skip + 1, on_frame, on_error, &sink);
    return std::move(out.text);
}

std::string panic_stack_text(const std::exception_ptr& error) {
    const ThrowTrace& trace = t_throw_trace;
    if (!error || trace.count <= 1 || trace.object != exception_object(error)) return capture_stack_text(1);
    backtrace_state* state = symbolizer();
    if (!state) return {};
    StringText out;
    FrameSink sink{&out, append_to<StringText>, true};
    for (int i = 1; i < trace.count && sink.index < kMaxFrames; ++i) {  // 0 is the throw hook itself
        uintptr_t pc = reinterpret_cast<uintptr_t>(trace.pcs[i]) - 1;  // inside the call
        PcSink pc_sink{&sink, pc};
        backtrace_pcinfo(state, pc, on_pc_frame, on_error, &pc_sink);
        if (!pc_sink.named) on_frame(&sink, pc, nullptr, 0, nullptr);
    }
    return std::move(out.text);
}

std::optional<std::string> panic_payload_text(std::exception_ptr error) noexcept {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            return std::string(e.what());
        } catch (...) {
            return std::nullopt;
        }
    } catch (const std::string& s) {
        try {
            return s;
        } catch (...) {
            return std::nullopt;
        }
    } catch (const char* s) {
        try {
            return s ? std::optional<std::string>(s) : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
}

std::string report_panic(std::string_view unit, std::exception_ptr error, const std::source_location& where,
                         std::string_view stack) noexcept {
    try {
        auto text = panic_payload_text(error);
        std::string message = "panicked at ";
        message += where.file_name();
        message += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column());
        if (text) message += ":\n" + *text;
        std::filesystem::path root = g_prepared ? std::filesystem::path(g_prepared->final_path).parent_path()
                                                : app_data_dir();
        (void)write_crash_report(root, message, stack);
        std::string line = std::string(unit) + " " + message + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        std::string failure(unit);
        failure += " panicked";
        if (text) failure += " with message " + *text;
        return failure;
    } catch (...) {
        return "a unit of work panicked";
    }
}

std::vector<int> reclaim_fatal_signals() {
    std::vector<int> taken;
    if (!g_installed.load()) return taken;
    std::lock_guard lock(g_install_mutex);
    for (int sig : kFatalSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || handled_by_hook(current)) continue;
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        const bool owner = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                                            : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (owner) {
            // The owner's messages keep arriving as it asked for them: on
            // the same stack, with the same signals held off.
            action.sa_flags = SA_SIGINFO | (current.sa_flags & (SA_ONSTACK | SA_RESTART));
            action.sa_mask = current.sa_mask;
            g_taken_from[sig] = current;
        } else {
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
        }
        g_has_taken_from[sig].store(owner, std::memory_order_release);
        if (::sigaction(sig, &action, nullptr) == 0) taken.push_back(sig);
    }
    return taken;
}

std::vector<int> fatal_signals_not_held() {
    std::vector<int> lost;
    if (!g_installed.load()) return lost;
    for (int sig : kFatalSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || !handled_by_hook(current)) lost.push_back(sig);
    }
    return lost;
}

std::vector<int> fatal_signals_shared() {
    std::vector<int> shared;
    for (int sig : kFatalSignals)
        if (g_has_taken_from[sig].load(std::memory_order_acquire)) shared.push_back(sig);
    return shared;
}

void install_crash_hook() { install_crash_hook(app_data_dir()); }

void install_crash_hook(const std::filesystem::path& data_root) {
    std::lock_guard lock(g_install_mutex);
    auto* p = new Prepared;  // never freed: the signal path may read it at any time
    std::filesystem::path final_path = data_root / std::string(kPendingCrashFile);
    if (!data_root.empty()) {
        copy_c(p->final_path, sizeof p->final_path, final_path.string());
        copy_c(p->tmp_path, sizeof p->tmp_path,
               (data_root / ("crash-pending." + std::to_string(::getpid()) + ".signal.tmp")).string());
    }
    copy_c(p->machine_id, sizeof p->machine_id, machine_id());
    p->secrets = process_scrub_secrets();
    std::string root_text = data_root.string();
    while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
    p->secrets.data_root = root_text;
    p->view_count = crash_detail::secret_views(p->secrets, p->views);
    // The signal path keeps whatever pending file it finds, so a file that
    // can never be shown or sent (damaged, or from an unreadable layout)
    // goes now; otherwise it would block every later report.
    std::error_code ec;
    if (!data_root.empty() && std::filesystem::is_regular_file(final_path, ec) && !read_pending_crash(data_root))
        std::filesystem::remove(final_path, ec);
    // The symbolizer's state is made now, outside any signal handler; it is
    // cheap, as the debug information is read only when a stack is first
    // named (the fatal-signal path may be that first time: the library reads
    // it with its own mmap-based allocator). One raw walk now sets up the
    // unwinder, so that the signal path does not do that first.
    if (backtrace_state* state = symbolizer()) backtrace_simple(state, 0, on_raw_frame, on_error, nullptr);
    p->older = g_prepared;
    g_prepared = p;
    prepare_thread_for_crashes();
    if (!g_installed.exchange(true)) {
        g_previous_terminate = std::set_terminate(on_terminate);
        install_signal_handlers();
        set_upload_thread_hooks({prepare_thread_for_crashes, upload_thread_panicked});
    }
}

}  // namespace corvanta

// Every thread the program starts passes here first (this definition takes
// the place of the C library's, which it then calls), also one that a
// library starts before `main`, before the hook is installed: the handlers,
// installed later, find it prepared. (This may run before the program's own
// static objects are made: it uses only what is made on first use.)
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    corvanta::PthreadCreate real = corvanta::real_pthread_create();
    auto* wrapped = new (std::nothrow) corvanta::ThreadStart{start, arg};
    if (wrapped == nullptr) return real(thread, attr, start, arg);
    int rc = real(thread, attr, corvanta::start_prepared_for_crashes, wrapped);
    if (rc != 0) delete wrapped;
    return rc;
}

// Every throw of the program passes here first (this definition takes the
// place of the C++ runtime's, which it then calls).
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (_GLIBCXX_CDTOR_CALLABI* destroy)(void*)) {
    corvanta::ThrowTrace& trace = corvanta::t_throw_trace;
    trace.object = object;
    trace.count = ::backtrace(trace.pcs, corvanta::kMaxFrames);
    corvanta::real_cxa_throw()(object, type, destroy);
    std::abort();
}
}  // namespace __cxxabiv1
