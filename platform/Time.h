// Local time with milliseconds and file modification times, in the broken-down
// form the loggers print and compare.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct LocalTime {
    int year = 0;   // e.g. 2026
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

LocalTime GetLocalTime();

// Seconds since the epoch (with nanoseconds folded in, so any change is seen).
// Returns false when the file cannot be examined.
bool GetFileModificationTime(const std::string& path, std::int64_t& stamp);

// The local date of a stamp from GetFileModificationTime.
LocalTime LocalTimeFromFileTime(std::int64_t stamp);

// The process's current working directory ("" when it cannot be read).
std::string CurrentDirectory();

bool FileExists(const std::string& path);

}  // namespace platform
