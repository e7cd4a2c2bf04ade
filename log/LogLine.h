// What the file logger writes, worked out with no file access: the text of one line and
// whether a log file from an earlier time is to be rewritten. logger::WriteLine does the
// I/O around them; tests call them directly.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Time.h"

namespace logline {

// Everything one line is made of.
struct Fields {
    platform::LocalTime time;
    std::uint32_t thread = 0;
    std::string subsection;  // left out when empty
    int level = 0;           // 0 ERROR, 1 WARNING, 2 INFO, others as a number
    bool panic = false;      // PANIC whatever the level
    char separator = ' ';
    char substitute = 0;  // replaces the separator in the subsection and the message
    std::string message;  // cut to kMaxMessage characters
};

constexpr std::size_t kMaxMessage = 32768;

// "dd/mm/yyyy<sep>hh:mm:ss,mmm<sep>[thread]<sep>subsection<sep>LEVEL<sep>message\n", the
// milliseconds padded with spaces.
std::string Compose(const Fields& fields);

// With forced clean-up, whether the existing file, last changed at `changed`, is to be
// rewritten rather than appended to: file mode 0 when it is from another day, 1 when from
// another month, 2 (one file per run) when no file is open yet.
bool RewriteDue(int fileMode, const platform::LocalTime& changed, const platform::LocalTime& now,
                bool fileOpen);

}  // namespace logline
