// Arbitrary command lines through the viewer's parser: the arguments a companion agent
// passes are joined into the one text the program parses, which is tokenised and
// applied option by option (ports, depths, scaling, the user argument, -opt1 credential
// texts deciphered with the installation's passphrase). No input may crash or leave a
// text field unterminated or a scale that is not positive.
//
// Input: words separated by zero bytes, as the process's arguments (argv[1..]); with
// byte 0 odd, the rest is one command-line text handed over as it stands.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzEnv.h"
#include "platform/CommandLine.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Registry.h"
#include "rfb/ViewerOptions.h"

namespace {

using qvfuzz::Check;

namespace {

// The parser's messages are answered at once and kept nowhere: the headless presenter
// would print each and keep it for tests, which grows with every input.
class SilentPresenter : public platform::HeadlessPresenter {
public:
    void ShowMessageBox(const platform::MessageBoxRequest& request,
                        std::function<void(int)> answer) override {
        answer(platform::DefaultMessageBoxAnswer(request.flags));
    }
};

}  // namespace

template <std::size_t N>
void CheckTerminated(const char (&field)[N]) {
    Check(::strnlen(field, N) < N);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::IsolateRegistry();
    platform::SetPresenter(std::make_shared<SilentPresenter>());
    // -opt1 texts are deciphered with the passphrase, as on an installed machine.
    platform::RegSetString(platform::Hive::LocalMachine, "Software\\Varlo\\Tessaron",
                           "CredentialPassphrase", "fuzz-passphrase");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    std::string line;
    if ((data[0] & 1) != 0) {
        line.assign(text, ::strnlen(text, length));
    } else {
        std::vector<std::string> words{"qorview"};
        std::size_t start = 0;
        while (start <= length) {
            const void* zero = std::memchr(text + start, '\0', length - start);
            const std::size_t end =
                zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                                : length;
            words.emplace_back(text + start, end - start);
            start = end + 1;
        }
        std::vector<const char*> argv;
        for (const std::string& w : words) {
            argv.push_back(w.c_str());
        }
        line = platform::BuildCommandLine(static_cast<int>(argv.size()), argv.data());
    }
    // An empty command line would be read from standard input instead.
    if (line.empty()) {
        return 0;
    }

    ViewerOptions options;
    options.ParseCommandLine(line.c_str());

    Check(options.scaleNum >= 1 && options.scaleDen >= 1);
    CheckTerminated(options.serverHost);
    CheckTerminated(options.userName);
    CheckTerminated(options.tunnelHost);
    CheckTerminated(options.proxyHost);
    CheckTerminated(options.morvaneHost);
    CheckTerminated(options.operatorName);
    CheckTerminated(options.proxyUser);
    CheckTerminated(options.proxyPassword);
    return 0;
}
