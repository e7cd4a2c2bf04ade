/*
 * Writes levelled, timestamped lines to log files whose settings come from a section and an
 * optional subsection of an INI file. Init reads the INI and makes the logger ready. Each level
 * method hands its va_list to WriteLine, which holds the one mutex while it re-reads a changed
 * INI, filters by debugMode, formats the text, picks the file for the line's day, opens it and
 * emits the composed line. Wants runs the same filter with a throttled INI check, so callers can
 * skip formatting. A line with no open file goes to standard error.
 */
#include "log/logger.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "log/LogLine.h"
#include "platform/Profile.h"
#include "platform/Sync.h"
#include "platform/Time.h"

namespace {

constexpr std::size_t kFormatBuffer = 64 * 1024;

// printf into at most kFormatBuffer bytes (terminator included); longer text is cut.
std::string FormatText(const char* format, va_list args) {
    if (format == nullptr) {
        return std::string();
    }
    // Most lines fit this stack buffer. Only the copy of args is consumed here, so args is still
    // unused for the second pass.
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(n));
    }
    // For example, n = 100000 gives size 65536 and a text of 65535 characters.
    std::size_t size = std::min(static_cast<std::size_t>(n) + 1, kFormatBuffer);
    std::vector<char> buf(size);
    std::vsnprintf(buf.data(), size, format, args);
    return std::string(buf.data(), std::min(static_cast<std::size_t>(n), size - 1));
}

// A FieldSep value counts only in the form "x" (quotes included); anything else keeps
// the current separator.
void TakeQuotedChar(const std::string& value, char& target) {
    // The three-character value ";" in quotes sets ';'. An empty value, the INI default below,
    // leaves the target unchanged.
    if (value.size() == 3 && value[0] == '"' && value[2] == '"') {
        target = value[1];
    }
}

void WriteStderr(const std::string& line) {
    // One call, so a line cannot interleave with other writers of the stream.
    ssize_t r = ::write(STDERR_FILENO, line.data(), line.size());
    (void)r;
}

}  // namespace

logger::~logger() {
    // Close does nothing when the logger is not ready, so a file still open then is closed here.
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

void logger::Init(const std::string& iniName, const std::string& section,
                  const std::string& subsection, const std::string& directory, char fieldSep,
                  char fieldSepSubstitute) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Init is ignored until Close clears ready.
    if (ready) {
        return;
    }
    this->section = section;
    this->subsection = subsection;
    fileName = "logger";
    this->fieldSep = fieldSep;
    this->fieldSepSubstitute = fieldSepSubstitute;
    fileMode = 0;
    debugMode = 0;
    iniTime = 0;
    // The INI is looked for in this directory. ReadIni may then replace directory with the INI's
    // Directory key, which decides where the logs go.
    this->directory = directory.empty() ? platform::CurrentDirectory() : directory;
    iniPath = this->directory + "/" + iniName;
    currentFile.clear();
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    // Without the INI file the logger stays not ready and drops every line, unless SetFileName
    // makes it ready.
    ready = ReadIni();
}

bool logger::ReadIni() {
    std::int64_t stamp = 0;
    if (iniPath.empty() || !platform::GetFileModificationTime(iniPath, stamp)) {
        return false;
    }
    // The stamp lets IniCurrent re-read only when the file's modification time changes.
    iniTime = stamp;

    auto readSection = [this](const std::string& name, const std::string& defDirectory,
                              const std::string& defFileName, int defCleanup, int defDebug,
                              const std::string& defMode, int defLeave) {
        using platform::GetPrivateProfileInt;
        using platform::GetPrivateProfileString;
        directory = GetPrivateProfileString(name, "Directory", defDirectory, iniPath);
        fileName = GetPrivateProfileString(name, "FileName", defFileName, iniPath);
        forceCleanup = GetPrivateProfileInt(name, "ForceCleanup", defCleanup, iniPath);
        debugMode = GetPrivateProfileInt(name, "DebugMode", defDebug, iniPath);
        // Only the text oneFile gives mode 0; any other value gives 1, a file per day of the
        // month. Mode 2 comes only from SetFileMode.
        fileMode = GetPrivateProfileString(name, "FileMode", defMode, iniPath) == "oneFile" ? 0 : 1;
        TakeQuotedChar(GetPrivateProfileString(name, "FieldSep", "", iniPath), fieldSep);
        TakeQuotedChar(GetPrivateProfileString(name, "FieldSepSubstitute", "", iniPath),
                       fieldSepSubstitute);
        leaveLogOpen = GetPrivateProfileInt(name, "leaveLogOpen", defLeave, iniPath);
    };

    // Missing section keys fall back to these fixed values, except Directory and the two
    // separators, which keep their current values.
    readSection(section, directory, "logger", 1, 0, "oneFile", 0);
    if (!subsection.empty()) {
        // The subsection's defaults are the section's results, so it overrides the section key by
        // key. A file mode of 1 is passed as month, which maps back to 1.
        readSection(subsection, directory, fileName, forceCleanup, debugMode,
                    fileMode == 0 ? "oneFile" : "month", leaveLogOpen);
    }
    return true;
}

void logger::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Not ready means nothing to undo; after Close, Init may run again.
    if (!ready) {
        return;
    }
    iniPath.clear();
    section.clear();
    subsection.clear();
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    currentFile.clear();
    ready = false;
}

void logger::Panic(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Panic and Error both write at level 0, Warning at 1 and Info at 2.
    WriteLine(0, true, format, args);
    va_end(args);
}

void logger::Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(0, false, format, args);
    va_end(args);
}

void logger::Info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(2, false, format, args);
    va_end(args);
}

void logger::Warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(1, false, format, args);
    va_end(args);
}

void logger::Log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(level, false, format, args);
    va_end(args);
}

namespace {

std::string LogPath(const std::string& directory, const std::string& fileName, int fileMode,
                    const platform::LocalTime& now) {
    std::string path = directory + "/" + fileName;
    // For example, mode 1 on the 7th gives dir/logger.07.log, so each name is reused a month
    // later; any other mode gives dir/logger.log.
    if (fileMode == 1) {
        char day[8];
        std::snprintf(day, sizeof day, ".%02d", now.day);
        path += day;
    }
    return path + ".log";
}

}  // namespace

void logger::WriteLine(int level, bool panic, const char* format, va_list args) {
    // Everything from the INI check to the close is one step so that lines of different
    // threads never mix. The text is formatted only once the line is known to be written:
    // a filtered line costs no formatting.
    logline::Fields fields;
    fields.level = level;
    fields.panic = panic;

    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready) {
        return;
    }
    if (!IniCurrent()) {
        return;
    }
    // A line passes only when its level is below debugMode: 3 writes levels 0 to 2, 1 only Panic
    // and Error, and 0 or less nothing.
    if (debugMode < 0 || level >= debugMode) {
        return;
    }
    // The time is read after the filter and serves both the line and the file name, so a line near
    // midnight goes to the file of its own timestamp.
    fields.time = platform::GetLocalTime();
    fields.thread = platform::CurrentThreadId();
    fields.message = FormatText(format, args);
    const std::string name = LogPath(directory, fileName, fileMode, fields.time);
    OpenLogFile(name, fields.time);
    fields.subsection = subsection;
    fields.separator = fieldSep;
    fields.substitute = fieldSepSubstitute;
    Emit(logline::Compose(fields));
}

bool logger::Wants(int level) {
    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready) {
        return false;
    }
    // iniCheckedMs starts far in the past, so the first call always looks at the INI.
    if (nowMs - iniCheckedMs >= kIniRecheckMs) {
        iniCheckedMs = nowMs;
        if (!IniCurrent()) {
            return false;
        }
    }
    return debugMode >= 0 && level < debugMode;
}

bool logger::IniCurrent() {
    std::int64_t stamp = 0;
    // When the INI cannot be stat'ed, the settings read last stay in force. The result is false
    // only when ReadIni itself fails.
    if (platform::GetFileModificationTime(iniPath, stamp) && stamp != iniTime) {
        return ReadIni();
    }
    return true;
}

void logger::OpenLogFile(const std::string& name, const platform::LocalTime& now) {
    bool rewrite = false;
    std::int64_t fileStamp = 0;
    // A rewrite is considered only with ForceCleanup set and an existing log file; RewriteDue
    // decides from that file's modification time and now.
    if (forceCleanup != 0 && platform::GetFileModificationTime(name, fileStamp)) {
        rewrite = logline::RewriteDue(fileMode, platform::LocalTimeFromFileTime(fileStamp), now,
                                      file != nullptr);
    }

    // A file kept open is reused unless the line's file name changed or a rewrite is due. Then it
    // is reopened: "w" truncates, "a" appends, and "e" asks glibc for close-on-exec.
    if (leaveLogOpen != 0 && file != nullptr && (currentFile != name || rewrite)) {
        std::fclose(file);
        file = std::fopen(name.c_str(), rewrite ? "we" : "ae");
        currentFile = name;
    }
    if (file != nullptr) {
        return;
    }
    // Mode 2 empties the file once per logger. The flag clears only after a successful open, so a
    // failed attempt is retried on the next line.
    if (fileMode == 2) {
        if (truncatePending) {
            ::unlink(name.c_str());
            file = std::fopen(name.c_str(), "we");
            if (file != nullptr) {
                truncatePending = false;
            }
        } else {
            file = std::fopen(name.c_str(), "ae");
        }
    } else {
        file = std::fopen(name.c_str(), rewrite ? "we" : "ae");
    }
    // This is set even when fopen failed; Emit then writes the line to standard error.
    currentFile = name;
}

void logger::Emit(const std::string& line) {
    if (file == nullptr) {
        WriteStderr(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), file);
    // With leaveLogOpen 0, each line opens and closes the file, so OpenLogFile finds file null
    // every time.
    if (leaveLogOpen != 0) {
        std::fflush(file);
    } else {
        std::fclose(file);
        file = nullptr;
    }
}

void logger::SetDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    directory = path.empty() ? platform::CurrentDirectory() : path;
}

void logger::SetFileName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    fileName = name;
    // A logger can thus run on setter values without any INI. IniCurrent keeps those values while
    // no INI can be stat'ed.
    ready = true;
}

void logger::SetFileMode(int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    fileMode = mode;
}

void logger::SetDebugMode(int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    debugMode = mode;
}

void logger::SetForceCleanup(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    forceCleanup = value;
}

bool logger::IsReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready;
}

std::string logger::CurrentLogPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Uses the current time, so in mode 1 the answer changes at midnight.
    return LogPath(directory, fileName, fileMode, platform::GetLocalTime());
}
