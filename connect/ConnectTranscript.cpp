/*
 * Keeps one transcript file open behind gMutex. Open closes any earlier file, rotates the earlier
 * runs and writes a header. Append stamps each line with the local time and the time since Open,
 * then flushes it. EndRun adds the outcome line through Append, and Close shuts the file. Append
 * and EndRun write nothing before a successful Open or after Close.
 */
#include "connect/ConnectTranscript.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/Time.h"

namespace {

std::mutex gMutex;
std::FILE* gFile = nullptr;
// Set by each successful Open, so elapsed times restart with every run.
std::chrono::steady_clock::time_point gStart;

std::string Stamp(const platform::LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.milliseconds);
    return text;
}

// Lines may carry a server's or proxy's words (a tunnel error text); control bytes
// there would break the one-line-per-step layout or a terminal showing the file.
std::string Printable(const std::string& line) {
    std::string out = line;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Tabs, newlines and carriage returns are replaced too, so a multi-line message stays on
        // one line.
        if (u < 0x20 || u == 0x7f) {
            c = ' ';
        }
    }
    return out;
}

}  // namespace

std::string ConnectTranscript::PathOf(const std::string& directory, int run) {
    const std::string base = directory.empty() ? std::string(".") : directory;
    if (run == 0) {
        return base + "/" + kFileName;
    }
    return base + "/qorview-connect." + std::to_string(run) + ".log";
}

bool ConnectTranscript::Open(const std::string& directory, const std::string& version) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFile != nullptr) {
        std::fclose(gFile);
        gFile = nullptr;
    }
    // The oldest kept run is deleted first, then 3 becomes 4, 2 becomes 3, 1 becomes 2 and the
    // current file becomes 1. Going oldest first means no rename lands on a file that has not yet
    // moved. Failures, as for files that do not exist yet, are ignored.
    std::remove(PathOf(directory, kKeptRuns).c_str());
    for (int run = kKeptRuns - 1; run >= 0; --run) {
        std::rename(PathOf(directory, run).c_str(), PathOf(directory, run + 1).c_str());
    }
    gFile = std::fopen(PathOf(directory, 0).c_str(), "we");
    if (gFile == nullptr) {
        return false;
    }
    gStart = std::chrono::steady_clock::now();
    std::fprintf(gFile, "qorview %s connection transcript, run started %s\n",
                 Printable(version).c_str(), Stamp(platform::GetLocalTime()).c_str());
    std::fflush(gFile);
    return true;
}

void ConnectTranscript::Append(const std::string& line) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFile == nullptr) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - gStart);
    const long long ms = static_cast<long long>(elapsed.count());
    // Example: 12345 ms since Open prints as +12.345s.
    std::fprintf(gFile, "%s  +%lld.%03llds  %s\n", Stamp(platform::GetLocalTime()).c_str(),
                 ms / 1000, ms % 1000, Printable(line).c_str());
    // Each line reaches the file at once: the run may end in a crash or a kill.
    std::fflush(gFile);
}

void ConnectTranscript::EndRun(bool connected) {
    // Append takes the mutex itself, so EndRun holds no lock of its own.
    Append(connected ? "Run ended: connected" : "Run ended: no connection");
}

void ConnectTranscript::Close() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFile != nullptr) {
        std::fclose(gFile);
        gFile = nullptr;
    }
}
