// The viewer's diagnostic log: every module of the viewer side logs through Print
// with a verbosity level; each line goes to the debugger output, a console or a file
// as configured, and always to a file logger with the subsection "Viewer".
//
// Threads: Print is called from the GUI thread and every reader thread; each target
// gets a line in one write call, and the logger serialises its own lines.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class logger;

class ViewerLog {
public:
    enum Mode { ToDebugger = 1, ToFile = 2, ToConsole = 4 };

    ViewerLog(int mode, int openFlag, const std::string& fileName, bool append);
    ~ViewerLog();
    ViewerLog(const ViewerLog&) = delete;
    ViewerLog& operator=(const ViewerLog&) = delete;

    void SetMode(int mode);
    void SetFile(const std::string& fileName, bool append);
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    logger* Sink() { return sink.get(); }

private:
    // The logger's level of every line passed on (its information level).
    static constexpr int kSinkLevel = 2;
    bool toDebugger = false;
    bool toConsole = false;
    bool toFile = false;
    std::FILE* file = nullptr;
    std::unique_ptr<logger> sink;
};

// The process's one diagnostic log, built on first use (main builds it before the
// program's entry point runs): mode file, open flag 20, "PelmarViewer.log", no append.
ViewerLog& TheViewerLog();
