/*
 * Reads the wall clock and file timestamps through POSIX calls and converts epoch seconds into
 * local broken-down time. File stamps travel as one 64-bit count of nanoseconds, which
 * LocalTimeFromFileTime splits back into seconds and milliseconds.
 */
#include "platform/Time.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace platform {

namespace {
// struct tm counts years from 1900 and months from 0, hence the offsets; the milliseconds come
// from the caller.
LocalTime Broken(time_t seconds, int ms) {
    struct tm tmv {};
    localtime_r(&seconds, &tmv);
    LocalTime t;
    t.year = tmv.tm_year + 1900;
    t.month = tmv.tm_mon + 1;
    t.day = tmv.tm_mday;
    t.hour = tmv.tm_hour;
    t.minute = tmv.tm_min;
    t.second = tmv.tm_sec;
    t.milliseconds = ms;
    return t;
}
constexpr std::int64_t kNanos = 1000000000LL;
}  // namespace

LocalTime GetLocalTime() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Broken(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

bool GetFileModificationTime(const std::string& path, std::int64_t& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanos + st.st_mtim.tv_nsec;
    return true;
}

LocalTime LocalTimeFromFileTime(std::int64_t stamp) {
    return Broken(static_cast<time_t>(stamp / kNanos),
                  static_cast<int>((stamp % kNanos) / 1000000));
}

std::string CurrentDirectory() {
    std::vector<char> buf(4096);
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles from 4096 until
    // the path fits; past 1 MiB, or on any other error, the result is an empty string.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            return std::string();
        }
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace platform
