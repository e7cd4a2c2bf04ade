// The configurable file logger: timestamped, levelled lines in files whose
// directory, name, rotation, separators and verbosity come from an INI file that is
// re-read whenever it changes. Two instances live in the program: the sink of the
// viewer's diagnostic log (subsection "Viewer") and the strategy's logger
// (subsection "qorview") used by the connection code and the sockets.
//
// Threads: any thread may write lines at any time. One internal mutex makes each
// line (INI re-read, file choice, open, write, close) atomic, so lines of different
// threads never interleave. Init, Close and the setters are called at start-up.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
struct LocalTime;
}

class logger {
public:
    logger() = default;
    virtual ~logger();
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    // Reads "<directory>/<iniName>"; ready only when that file exists. An empty
    // directory means the current working directory. fieldSepSubstitute 0 is none.
    virtual void Init(const std::string& iniName, const std::string& section,
                      const std::string& subsection, const std::string& directory, char fieldSep,
                      char fieldSepSubstitute);
    virtual void Close();
    virtual void Panic(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void SetDirectory(const std::string& path);
    void SetFileName(const std::string& name);  // also makes the logger ready
    void SetFileMode(int mode);
    void SetDebugMode(int mode);
    void SetForceCleanup(int value);

    bool IsReady() const;
    // Whether a line at this level would be written now: the test a caller makes before
    // formatting anything. Here the INI file is looked at again at most every
    // kIniRecheckMs (a line that is written always looks), so a filtered line costs a
    // clock read and a comparison, not a file-system call.
    bool Wants(int level);
    static constexpr int kIniRecheckMs = 100;
    // The file the next line at this moment would go to (for tests and the README).
    std::string CurrentLogPath() const;

    // Field values, for tests.
    int FileMode() const { return fileMode; }
    int DebugMode() const { return debugMode; }
    char FieldSep() const { return fieldSep; }
    char FieldSepSubstitute() const { return fieldSepSubstitute; }

private:
    // Private members are the implementation's own.
    void WriteLine(int level, bool panic, const char* format, va_list args);
    bool ReadIni();  // caller holds mutex_
    // The rest also run under mutex_. Re-reads a changed INI file; false when that fails.
    bool IniCurrent();
    // Makes `file` the open log file `name`, rewritten or appended to as the file mode
    // and clean-up say (or leaves it null when it cannot be opened).
    void OpenLogFile(const std::string& name, const platform::LocalTime& now);
    // Writes the line to the file (closing it unless it stays open) or to standard error.
    void Emit(const std::string& line);

    mutable std::mutex mutex_;
    std::string iniPath;
    std::string section;
    std::string subsection;
    std::int64_t iniTime = 0;
    std::int64_t iniCheckedMs = -(std::int64_t{1} << 40);  // monotonic ms of the last look (Wants)
    std::string directory;
    int forceCleanup = 1;
    std::string fileName = "logger";
    int fileMode = 0;
    int debugMode = 0;
    bool truncatePending = true;
    char fieldSep = ' ';
    char fieldSepSubstitute = 0;
    int leaveLogOpen = 0;
    std::string currentFile;
    std::FILE* file = nullptr;
    bool ready = false;
};
