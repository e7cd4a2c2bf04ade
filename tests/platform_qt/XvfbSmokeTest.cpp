// The Qt presenter on a real X server: Xvfb on a free display, started and stopped here,
// with a probe program (xvfb/XvfbProbe.cpp) that shows a window and exchanges clipboard
// text with xclip. Skipped where Xvfb or xclip is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A display number that no X server holds (neither its socket nor its lock file).
int FreeDisplay() {
    // Starting at 90 plus the process id modulo 100 (pid 12345 starts at 135) lets separate
    // processes begin at different numbers; a display counts as free only when both its socket and
    // its lock file are absent, and -1 means none below 400 was.
    for (int n = 90 + getpid() % 100; n < 400; ++n) {
        if (!Exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !Exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            return n;
        }
    }
    return -1;
}

// Forks and runs args[0] through the PATH search; with stdoutFd the child's standard output goes
// into a pipe whose read end is handed back, otherwise its output and errors go to /dev/null;
// returns fork's result, or -1 when the pipe fails.
pid_t Spawn(const std::vector<std::string>& args, int* stdoutFd) {
    int pipeFds[2] = {-1, -1};
    if (stdoutFd != nullptr && pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdoutFd != nullptr) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
        } else {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; _exit leaves the process without running destructors or
        // flushing the buffers it copied from the test.
        _exit(127);
    }
    if (stdoutFd != nullptr) {
        // The parent drops the write end so reads see the end of the stream once the child exits.
        close(pipeFds[1]);
        *stdoutFd = pipeFds[0];
    }
    return pid;
}

// The next line the probe writes, or "" after timeoutMs.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    // Polls in 100 ms slices and reads one byte at a time so nothing past the newline is consumed;
    // on timeout or end of stream the partial line is returned.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

std::string Shell(const std::string& command) {
    std::string out;
    // Runs the command through the shell and collects all its output; empty when popen fails.
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
            out += buffer;
        }
        pclose(f);
    }
    return out;
}

class XvfbSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Exists("/usr/bin/Xvfb") || Shell("command -v xclip").empty()) {
            GTEST_SKIP() << "Xvfb or xclip is not installed";
        }
        display_ = FreeDisplay();
        // FreeDisplay gives -1 when no display number was free.
        ASSERT_GT(display_, 0);
        name_ = ":" + std::to_string(display_);
        xvfb_ = Spawn({"Xvfb", name_, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, nullptr);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display_);
        // Waits at most 100 × 50 ms = 5 s for Xvfb to create its socket.
        for (int i = 0; i < 100 && !Exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(Exists(socket)) << "Xvfb did not start on " << name_;
    }
    void TearDown() override {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }

    int display_ = -1;
    std::string name_;
    pid_t xvfb_ = -1;
};

TEST_F(XvfbSmoke, WindowPixelsAndClipboardOnARealXServer) {
    setenv("DISPLAY", name_.c_str(), 1);
    const std::string qpa = getenv("QT_QPA_PLATFORM") != nullptr ? getenv("QT_QPA_PLATFORM") : "";
    // Unset while the probe is spawned so it inherits no platform choice and reaches the X server
    // named by DISPLAY; restored afterwards, as an empty value if it was unset.
    unsetenv("QT_QPA_PLATFORM");
    int out = -1;
    const pid_t probe = Spawn({XVFB_PROBE_BIN}, &out);
    setenv("QT_QPA_PLATFORM", qpa.c_str(), 1);

    // The control byte in the probe's caption shows as a space and the Latin-1 é arrives as UTF-8.
    EXPECT_EQ(ReadLine(out, 20000), "title probe  title\xC3\xA9");
    // Only the prefix is checked, since the size reported depends on the client area.
    EXPECT_EQ(ReadLine(out, 20000).rfind("pixels exact ", 0), 0u);
    // Fatal, because the clipboard steps below depend on the probe having set the clipboard.
    ASSERT_EQ(ReadLine(out, 20000), "clipboard set");
    const std::string xclip = "DISPLAY=" + name_ + " xclip -selection clipboard";
    EXPECT_EQ(Shell(xclip + " -o"), "caf\xC3\xA9 au lait");
    // xclip stays to serve the text (until the X server goes): not waited for.
    Shell("printf 'x\\342\\202\\254y' | " + xclip + " -i >/dev/null 2>&1");
    EXPECT_EQ(ReadLine(out, 20000), "clipboard got x?y");

    int status = -1;
    // Polls without blocking for up to 200 × 100 ms = 20 s; a probe still running afterwards is
    // killed and reaped.
    for (int i = 0; i < 200 && waitpid(probe, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!WIFEXITED(status)) {
        kill(probe, SIGKILL);
        waitpid(probe, &status, 0);
    }
    close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Leaves no DISPLAY pointing at the server TearDown stops.
    unsetenv("DISPLAY");
}

}  // namespace
