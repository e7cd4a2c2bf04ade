/*
 * Builds one log line's text and decides whether an existing log file is to be rewritten, with no
 * file access. Compose joins the timestamp, thread, optional subsection, level and message with
 * one separator character; RewriteDue compares the file's change time with now under the file
 * mode.
 */
#include "log/LogLine.h"

#include <algorithm>
#include <cstdio>

namespace logline {

namespace {

// Panic wins over any level; levels other than 0 to 2 give nullptr, so Compose writes the level as
// a number instead.
const char* LevelWord(int level, bool panic) {
    if (panic) {
        return "PANIC";
    }
    switch (level) {
        case 0:
            return "ERROR";
        case 1:
            return "WARNING";
        case 2:
            return "INFO";
        default:
            return nullptr;
    }
}

}  // namespace

std::string Compose(const Fields& fields) {
    const char sep = fields.separator;
    // Substituting the separator with itself would change nothing, so a zero or equal substitute
    // turns replacement off.
    const bool substitute = fields.substitute != 0 && fields.substitute != sep;
    const platform::LocalTime& now = fields.time;
    char stampText[96];
    // "%3d" pads milliseconds with spaces: 7 becomes "  7".
    std::snprintf(stampText, sizeof stampText, "%02d/%02d/%04d%c%02d:%02d:%02d,%3d", now.day,
                  now.month, now.year, sep, now.hour, now.minute, now.second, now.milliseconds);
    std::string line = stampText;
    line += sep;
    line += '[';
    line += std::to_string(fields.thread);
    line += ']';
    if (!fields.subsection.empty()) {
        std::string sub = fields.subsection;
        if (substitute) {
            std::replace(sub.begin(), sub.end(), sep, fields.substitute);
        }
        line += sep;
        line += sub;
    }
    line += sep;
    const char* word = LevelWord(fields.level, fields.panic);
    line += word != nullptr ? std::string(word) : std::to_string(fields.level);

    // Messages longer than kMaxMessage are cut; shorter ones pass whole.
    std::string message = fields.message.substr(0, kMaxMessage);
    if (substitute) {
        std::replace(message.begin(), message.end(), sep, fields.substitute);
    }
    line.reserve(line.size() + message.size() + 2);
    line += sep;
    line += message;
    line += '\n';
    return line;
}

bool RewriteDue(int fileMode, const platform::LocalTime& changed, const platform::LocalTime& now,
                bool fileOpen) {
    // Comparing the year too makes the same month of another year count as another month.
    const bool otherMonth = changed.month != now.month || changed.year != now.year;
    switch (fileMode) {
        case 0:
            return otherMonth || changed.day != now.day;
        case 1:
            return otherMonth;
        // Any mode other than 0 or 1 rewrites only while no file is open.
        default:
            return !fileOpen;
    }
}

}  // namespace logline
