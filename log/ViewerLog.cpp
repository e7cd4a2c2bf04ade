#include "log/ViewerLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "log/logger.h"
#include "platform/Debug.h"

ViewerLog::ViewerLog(int mode, int openFlag, const std::string& fileName, bool append) {
    SetMode(mode);
    // The program passes 20, so its file target stays switched on with no file: the
    // lines reach only the logger below.
    if ((mode & ToFile) != 0 && openFlag == -1) {
        SetFile(fileName, append);
    }
    sink = std::make_unique<logger>();
    sink->Init("Share.ini", "Generale", "Viewer", "", ' ', 0);
    sink->Info("Init\n");
}

ViewerLog::~ViewerLog() {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

void ViewerLog::SetMode(int mode) {
    toDebugger = (mode & ToDebugger) != 0;
    if ((mode & ToFile) != 0) {
        toFile = true;
    } else {
        toFile = false;
        if (file != nullptr) {
            std::fclose(file);
            file = nullptr;
        }
    }
    // The console here is the process's standard output; there is nothing to allocate.
    toConsole = (mode & ToConsole) != 0;
}

void ViewerLog::SetFile(const std::string& fileName, bool append) {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    toFile = true;
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        file = ::fdopen(fd, "w");
        if (file == nullptr) {
            ::close(fd);
        }
    }
    if (file == nullptr) {
        toDebugger = true;
        toFile = false;
        Print(0, "Error opening log file %s\n", fileName.c_str());
        return;
    }
    if (append) {
        std::fseek(file, 0, SEEK_END);
    } else if (::ftruncate(fileno(file), 0) != 0) {
        platform::OutputDebugString("Cannot empty log file " + fileName + "\n");
    }
}

void ViewerLog::Print(int level, const char* format, ...) {
    (void)level;  // every line is written whatever its level
    // Lines reach the logger as its information lines; when nothing else takes them and
    // the logger would drop those, nothing is formatted (the hot paths log per read).
    if (!toDebugger && !toConsole && file == nullptr && sink != nullptr &&
        !sink->Wants(kSinkLevel)) {
        return;
    }
    // 1,022 characters leave room for the carriage return and the terminator.
    char text[1024];
    if (format == nullptr) {
        format = "";
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, 1023, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    std::size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') {
        text[len - 1] = '\r';
        text[len] = '\n';
        text[len + 1] = '\0';
        ++len;
    }

    if (toDebugger) {
        platform::OutputDebugString(std::string(text, len));
    }
    if (toConsole) {
        ssize_t r = ::write(STDOUT_FILENO, text, len);
        (void)r;
    }
    if (toFile && file != nullptr) {
        std::fwrite(text, 1, len, file);
        std::fflush(file);
    }
    // The constructor may log an open failure before the sink exists.
    if (sink != nullptr) {
        sink->Log(kSinkLevel, "%s", text);
    }
}

ViewerLog& TheViewerLog() {
    static ViewerLog log(ViewerLog::ToFile, 20, "PelmarViewer.log", false);
    return log;
}
