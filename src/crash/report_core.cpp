/*
 * Produces the UTC time text and the stored report file without allocating. utc_now_text turns
 * clock_gettime seconds into a date through civil_from_days and prints fixed-width fields with
 * put_digits. replace_report and place_report both first call write_temporary, which writes the
 * bytes through write_all and flushes them, and only then give the file its final name. Failures
 * come back as errno values.
 */
#include "crash/report_core.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvanta::crash_detail {
namespace {

// Fills exactly `width` characters from right to left, zero-padded (7 at width 2 gives "07");
// higher digits are dropped.
char* put_digits(char* p, long long value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) noexcept {
    // Moves day zero to a March 1, so February ends each computed year, and splits time into
    // 400-year eras of 146097 days. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, giving
    // day 1, month 1, year 1969 raised to 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Loops over short writes and retries on EINTR. On other errors it returns false with errno left
// for the caller.
bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string_view utc_now_text(char* buf) noexcept {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = ts.tv_sec;
    // Floors toward minus infinity so `rem` stays within 0..86399. For secs = -1 this gives days
    // -1 and rem 86399.
    long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    long long rem = secs - days * 86400;
    long long y;
    unsigned mo, d;
    civil_from_days(days, y, mo, d);
    char* p = buf;
    // Clamps negative years to 0. Years past 9999 lose their leading digits.
    p = put_digits(p, y < 0 ? 0 : y, 4);
    *p++ = '-';
    p = put_digits(p, mo, 2);
    *p++ = '-';
    p = put_digits(p, d, 2);
    *p++ = 'T';
    p = put_digits(p, rem / 3600, 2);
    *p++ = ':';
    p = put_digits(p, rem / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, rem % 60, 2);
    long ns = ts.tv_nsec;
    if (ns != 0) {
        *p++ = '.';
        // Uses the shortest of 3, 6 or 9 digits that holds the nanoseconds exactly: 123000000
        // prints "123".
        if (ns % 1000000 == 0) p = put_digits(p, ns / 1000000, 3);
        else if (ns % 1000 == 0) p = put_digits(p, ns / 1000, 6);
        else p = put_digits(p, ns, 9);
    }
    for (char c : std::string_view("+00:00")) *p++ = c;
    return {buf, static_cast<std::size_t>(p - buf)};
}

namespace {

// Writes the whole temporary file and flushes it: 0, or the errno of the
// failed step with the file removed.
int write_temporary(const char* tmp_path, std::string_view bytes) noexcept {
    ::unlink(tmp_path);  // a leftover of an earlier crash of this writer
    // O_EXCL fails if the name reappeared after the unlink. O_NOFOLLOW refuses a symbolic link
    // there.
    int fd = ::open(tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    // Flushes before the file gets its final name, so that name never shows partly written data.
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp_path);
        return err;
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp_path);
        return err;
    }
    return 0;
}

}  // namespace

int replace_report(const char* tmp_path, const char* final_path, std::string_view bytes) noexcept {
    if (int err = write_temporary(tmp_path, bytes); err != 0) return err;
    // rename replaces any file already at `final_path`.
    if (::rename(tmp_path, final_path) == 0) return 0;
    int err = errno;
    ::unlink(tmp_path);
    return err;
}

int place_report(const char* tmp_path, const char* final_path, std::string_view bytes,
                 bool (*replace_damaged)(const char*)) noexcept {
    if (int err = write_temporary(tmp_path, bytes); err != 0) return err;
    // link fails with EEXIST when a report is already present, so it is never overwritten.
    if (::link(tmp_path, final_path) == 0) {
        ::unlink(tmp_path);
        return 0;
    }
    int err = errno;
    if (err != EEXIST) {
        // A file system without hard links: rename without replacing.
        if (::syscall(SYS_renameat2, AT_FDCWD, tmp_path, AT_FDCWD, final_path, RENAME_NOREPLACE) == 0) return 0;
        err = errno;
    }
    // Overwrites the existing report only when the callback judges it damaged.
    if (err == EEXIST && replace_damaged && replace_damaged(final_path)) {
        if (::rename(tmp_path, final_path) == 0) return 0;
        err = errno;
        ::unlink(tmp_path);
        return err;
    }
    ::unlink(tmp_path);
    // The -1 result is kept apart from the errno values, which are positive.
    return err == EEXIST ? -1 : err;
}

}  // namespace corvanta::crash_detail
