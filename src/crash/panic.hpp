#pragma once
// The crash hook: every panic of the process becomes the pending crash
// report. A panic is an exception that escapes a unit of work (a command
// body, a blocking job, a thread's body, a C callback), std::terminate, or a
// fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
// SIGXCPU, SIGXFSZ).
//
// How to use it:
//  - `run` calls `install_crash_hook()` first, on the main thread, before any
//    other thread exists.
//  - Every thread entry and every callback boundary (GLib callbacks, command
//    bodies, blocking jobs, the sort thread) runs its body inside
//    `run_guarded`; no exception may cross a C frame. An escaping exception
//    becomes the crash report and the unit's failure text
//    "{unit} panicked with message {text}" (or "{unit} panicked" when the
//    exception carries no text), e.g. unit "task 7".

#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvanta {

// Installs the std::terminate handler and the fatal-signal handlers (on an
// alternate signal stack, chained to the handlers installed before them) and
// prepares, once, everything the signal path needs: the report's path in
// `data_root`, the machine identity, the texts to scrub and the
// symbolizer's state. The no-argument form uses `app_data_dir()`.
// Calling it again updates the data root.
void install_crash_hook();
void install_crash_hook(const std::filesystem::path& data_root);

// Gives the calling thread its own alternate signal stack, so that a stack
// overflow on it is still reported. Every thread started through
// pthread_create calls it before anything else, also one started before the
// hook is installed (the hook's pthread_create does, and then unblocks the
// fault signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGSYS that the
// thread may have inherited blocked); `run_guarded` calls it too. Idempotent.
void prepare_thread_for_crashes() noexcept;

// Takes back every claimed fatal signal whose handler was replaced after
// the hook was installed: by a library's own handler, or by the default or
// ignore action. A signal that one thread of this process sends to another
// (or to itself) is then still handed to that library's handler; any other
// arrival of it (from the kernel, or sent by a process) is a crash. Returns
// the signals taken back, in the order of the claimed list. The window calls
// it once its web view has started: the web view's script engine takes
// SIGXCPU for messages between its own threads.
std::vector<int> reclaim_fatal_signals();

// The claimed fatal signals whose handler is not the hook's at this moment.
std::vector<int> fatal_signals_not_held();

// The claimed fatal signals taken back from another handler, which still
// gets the messages between this process's threads.
std::vector<int> fatal_signals_shared();

// The current thread's stack as text, one line per frame,
// "#N function at file:line" (file and line where known), the innermost
// frame first; `skip` frames of the caller's own are left out.
std::string capture_stack_text(int skip = 0);

// The stack of a caught exception: where it was thrown when this thread's
// last throw was that exception (recorded by the throw itself), else the
// current stack.
std::string panic_stack_text(const std::exception_ptr& error);

// The exception's text: what() of a std::exception, a thrown string or C
// string; none for any other kind.
std::optional<std::string> panic_payload_text(std::exception_ptr error) noexcept;

// Records a panic that a guard caught: writes the crash report (message
// "panicked at {file}:{line}:{column}:\n{text}", or without ":\n{text}" when
// the exception has no text) with `stack`, writes that message to standard
// error (the standard hook's job), and returns the unit's failure text.
// Never throws.
std::string report_panic(std::string_view unit, std::exception_ptr error, const std::source_location& where,
                         std::string_view stack) noexcept;

template <class T>
struct is_text_expected : std::false_type {};
template <class T>
struct is_text_expected<std::expected<T, std::string>> : std::true_type {};

// Runs `body()` and returns its value; an exception that escapes it is a
// panic: reported as above and returned as the failure text. A body that
// already returns std::expected<T, std::string> keeps that type; any other
// result R becomes std::expected<R, std::string> (void included).
template <class F>
auto run_guarded(std::string_view unit, F&& body, std::source_location where = std::source_location::current())
    -> std::conditional_t<is_text_expected<std::invoke_result_t<F&>>::value, std::invoke_result_t<F&>,
                          std::expected<std::invoke_result_t<F&>, std::string>> {
    using R = std::invoke_result_t<F&>;
    prepare_thread_for_crashes();
    try {
        if constexpr (std::is_void_v<R>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        return std::unexpected(report_panic(unit, error, where, panic_stack_text(error)));
    }
}

}  // namespace corvanta
