// The options record of one connection: defaults, the command-line keywords that set
// each field, and the scale check after parsing. Owned by the application and copied
// into each session. ParseCommandLine lives with the application (app/CommandLine.cpp),
// which reads the command line; it only fills the record, and the application builds
// the connection strategy and its logger from it.
//
// Threads: filled on the GUI thread before any session exists; a session reads its
// own copy. In a session's copy, viewOnly alone is shared between threads: the reader
// thread sets it on the server's view-mode message while the GUI thread gates input on
// it, so it is a SharedFlag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class logger;

// A bool that one thread may write while another reads it. Copying takes the current
// value, so a record holding one still copies as a plain value.
class SharedFlag {
public:
    explicit SharedFlag(bool initial = false) : value(initial) {}
    SharedFlag(const SharedFlag& other) : value(other.value.load()) {}
    SharedFlag& operator=(const SharedFlag& other) {
        value.store(other.value.load());
        return *this;
    }
    SharedFlag& operator=(bool next) {
        value.store(next);
        return *this;
    }
    operator bool() const { return value.load(); }

private:
    std::atomic<bool> value;
};

class ViewerOptions {
public:
    static constexpr std::size_t kHostSize = 256;
    static constexpr std::size_t kNameSize = 24;
    static constexpr std::uint64_t kDefaultMaxImagePixels = std::uint64_t{1} << 26;

    ViewerOptions();

    // Tokenises the text, fills the record, then always checks the scale. Problems are
    // shown in message boxes; parsing never stops on one.
    void ParseCommandLine(const char* text);
    void ValidateScale();
    void CopyFrom(const ViewerOptions& other);

    SharedFlag viewOnly;
    int preferredEncoding;
    bool swapMouse;
    bool emulate3Buttons;
    int emulate3Timeout;
    int emulate3Fuzz;
    bool shared;
    bool deiconifyOnBell;
    bool disableClipboard;
    int localCursor;
    bool scaling;
    bool fitToWindow;
    int scaleNum, scaleDen;
    bool useCompressLevel;
    int compressLevel;
    bool enableJpeg;
    int jpegQuality;
    bool requestShapeUpdates;
    bool ignoreShapeUpdates;
    bool useEncoding[9];
    bool connectionSpecified;
    char serverHost[kHostSize];
    int serverPort;
    char userName[kNameSize];
    char tunnelHost[kHostSize];
    char proxyHost[kHostSize];
    char morvaneHost[kHostSize];
    char operatorName[kNameSize];
    char proxyUser[kHostSize];
    char proxyPassword[kHostSize];
    int tunnelPort;
    int proxyPort;
    int morvanePort;
    bool tunnelGiven;
    bool manualProxy;
    bool morvaneGiven;
    bool obfuscate;
    bool force;
    bool noRemember;
    int colourDepth;
    // The longest the whole handshake may take, from the server's banner to ServerInit,
    // before the start fails (milliseconds).
    int handshakeTimeoutMs;
    // The longest wait of each TCP connect the strategy makes (milliseconds); handed to
    // the strategy after parsing.
    int connectTimeoutMs;
    // The largest local image the session allocates (pixels); a server asking for more
    // ends the session with a log line. Whoever creates sessions may lower it.
    std::uint64_t maxImagePixels;
    // The strategy's logger, set by the application that owns it once it is built; it
    // outlives every session, and copies of the record share it.
    logger* strategyLogger;

    // ParseUserArgument sets userName from a "#"-separated text (see CommandLine.cpp).
    void ParseUserArgument(const char* text);
};

// Copies text into a fixed field, cutting it to fit (size - 1 characters and a NUL).
void CopyToField(char* field, std::size_t size, const char* text);
template <std::size_t N>
void CopyToField(char (&field)[N], const std::string& text) {
    CopyToField(field, N, text.c_str());
}
