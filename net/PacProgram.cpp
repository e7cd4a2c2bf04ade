// qorview-pac: the PAC engine's own process. The viewer starts it for each evaluation
// (net/PacProcess.cpp), hands it the script's text on standard input and reads the
// answer from standard output (net/PacFrames.h); the engine's debugger lines go to the
// standard error it shares with the viewer.
//
// A PAC script is code from the network, and the engine has single native steps (a
// search through a string of a gigabyte) that neither its deadline nor its memory
// check reaches. Here such a step costs only this process: it has a data limit of its
// own, cannot dump core, dies with the viewer, and the viewer kills it at its deadline
// or when its resident memory passes the viewer's limit.
//
// Threads: main's, and the engine's own.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/PacEngine.h"
#include "net/PacFrames.h"
#include "platform/Descriptors.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_PAC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_PAC_SANITIZED 1
#endif
#endif

namespace {

// Heap and anonymous mappings this process may hold: the engine, its start-up and a
// script within the engine's own limits need a fraction of it.
constexpr rlim_t kDataLimit = 384 * 1024 * 1024;
// Processor time, a backstop behind the viewer's own kill at its deadline.
constexpr rlim_t kCpuSeconds = 10;

void Confine() {
    // Killed with the viewer, never leaving a core file with the script's data.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    ::signal(SIGPIPE, SIG_IGN);
    const rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit cpu = {kCpuSeconds, kCpuSeconds + 2};
    ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(QV_PAC_SANITIZED)
    // The sanitizers map terabytes of shadow memory; under them the viewer's watch on
    // resident memory is the limit.
    const rlimit data = {kDataLimit, kDataLimit};
    ::setrlimit(RLIMIT_DATA, &data);
#endif
}

}  // namespace

int main() {
    // A viewer gone before the death signal was asked for has closed its end: the
    // request's read fails.
    Confine();
    std::uint8_t header[kPacHeaderSize];
    std::uint32_t textLength = 0;
    std::uint32_t answerSize = 0;
    if (!platform::ReadAll(STDIN_FILENO, header, sizeof header) ||
        !DecodePacRequestHeader(header, textLength, answerSize)) {
        return 2;
    }
    std::string text(textLength, '\0');
    if (!platform::ReadAll(STDIN_FILENO, text.data(), text.size())) {
        return 2;
    }
    std::vector<char> answer(answerSize, '\0');
    const int code = QvRunPacScript(text.c_str(), answer.data(), static_cast<int>(answerSize));
    return platform::WriteAll(STDOUT_FILENO, EncodePacAnswer(code, answer.data())) ? 0 : 3;
}
