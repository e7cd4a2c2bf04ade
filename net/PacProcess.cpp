#include "net/PacProcess.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "net/PacEngine.h"
#include "net/PacFrames.h"
#include "platform/ChildProcess.h"
#include "platform/Debug.h"
#include "platform/ProgramModule.h"

namespace {

// The engine stops a script itself after five seconds; this covers its start-up and
// the steps its own deadline cannot interrupt.
constexpr auto kProcessDeadline = std::chrono::seconds(7);
// Resident memory the engine's process may reach: the engine and a script within the
// engine's own limits use well under half of it.
constexpr std::uint64_t kProcessMemoryLimit = 256 * 1024 * 1024;
// How often the process's memory is looked at while it runs.
constexpr int kWatchIntervalMs = 10;
// How long a process that has answered may take to end.
constexpr int kExitGraceMs = 1000;

enum class Outcome { kAnswered, kPastDeadline, kOverMemory, kBroken };

// The engine's process, or -1 after one line on standard error when it cannot be started.
pid_t StartEngineProcess(int channel) {
    const std::string program = platform::ProgramFile("qorview-pac");
    std::string error;
    const pid_t pid = platform::StartChild(
        program, {program}, {{channel, STDIN_FILENO}, {channel, STDOUT_FILENO}, {2, 2}}, error);
    if (pid < 0) {
        static std::once_flag told;
        std::call_once(told, [&error] { platform::ReportMissingFeature("PAC engine", error); });
    }
    return pid;
}

// Sends the request and reads the answer to its end, watching the process as it runs.
Outcome Exchange(int channel, pid_t pid, const std::string& request, std::string& answer) {
    const auto deadline = std::chrono::steady_clock::now() + kProcessDeadline;
    std::size_t sent = 0;
    char buffer[4096];
    for (;;) {
        if (platform::ChildResidentBytes(pid) > kProcessMemoryLimit) {
            return Outcome::kOverMemory;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Outcome::kPastDeadline;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p = {channel, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, kWatchIntervalMs)));
        if (ready < 0 && errno != EINTR) {
            return Outcome::kBroken;
        }
        if (ready <= 0) {
            continue;
        }
        if ((p.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(channel, request.data() + sent, request.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                if (sent == request.size()) {
                    ::shutdown(channel, SHUT_WR);
                }
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return Outcome::kBroken;
            }
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::recv(channel, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) {
                return Outcome::kAnswered;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return Outcome::kBroken;
            }
            if (n > 0) {
                if (answer.size() + static_cast<std::size_t>(n) >
                    kPacHeaderSize + kMaxPacAnswerSize) {
                    return Outcome::kBroken;
                }
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace

int RunPacProcess(const std::string& text, char* result, int size) {
    if (result == nullptr || size <= 0) {
        return kPacTooLong;
    }
    result[0] = '\0';
    if (text.size() > kMaxPacText) {
        platform::OutputDebugString("PAC: the script is too long to evaluate");
        return kPacFailed;
    }
    int channels[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channels) != 0) {
        return kPacNoRuntime;
    }
    const pid_t pid = StartEngineProcess(channels[1]);
    ::close(channels[1]);
    if (pid < 0) {
        ::close(channels[0]);
        return kPacNoRuntime;
    }
    // An answer longer than the engine process fills is too long for the caller too.
    const auto answerSize =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kMaxPacAnswerSize));
    std::string answer;
    const Outcome outcome = Exchange(channels[0], pid, EncodePacRequest(text, answerSize), answer);
    ::close(channels[0]);
    // A process that has answered gets a moment to end; it has nothing left to do.
    const int status = platform::EndChild(pid, outcome == Outcome::kAnswered ? kExitGraceMs : 0);
    switch (outcome) {
        case Outcome::kPastDeadline:
            platform::OutputDebugString("PAC: evaluation stopped at the deadline");
            return kPacFailed;
        case Outcome::kOverMemory:
            platform::OutputDebugString("PAC: evaluation stopped for using too much memory");
            return kPacFailed;
        case Outcome::kBroken:
            platform::OutputDebugString("PAC: the engine's process could not be followed");
            return kPacFailed;
        case Outcome::kAnswered:
            break;
    }
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        platform::OutputDebugString(status >= 0 && WIFSIGNALED(status)
                                        ? "PAC: the engine's process ended with signal " +
                                              std::to_string(WTERMSIG(status))
                                        : "PAC: the engine's process failed");
        return kPacFailed;
    }
    return DecodePacAnswer(answer, result, static_cast<int>(answerSize));
}
