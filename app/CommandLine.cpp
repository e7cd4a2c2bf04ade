#include "app/CommandLine.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "connect/BlowfishPasswordEncryptor.h"
#include "connect/SocketConnector.h"
#include "log/logger.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "rfb/ViewerOptions.h"

namespace {

// Resource numbers of the connecting window and its two dialogs.
constexpr int kSplashIcon = 159;
constexpr int kProxyDialog = 161;
constexpr int kProxyHostEdit = 1052;
constexpr int kProxyPortEdit = 1047;
constexpr int kCredentialsDialog = 162;
constexpr int kUserEdit = 1053;
constexpr int kPasswordEdit = 1054;

constexpr int kMaxPort = 64535;

// The strategy's logger lives until the process ends; every options record that
// points at it shares this one.
std::unique_ptr<logger> gStrategyLogger;
// Where the strategy and its sockets find that logger. A process-wide holder rather
// than a field of one options record, so it outlives every record that points at it.
logger* gStrategyLoggerHolder = nullptr;

void ArgumentError(const char* text) {
    platform::MessageBox(platform::kNoWindow, text, "Argument error",
                         platform::MB_OK | platform::MB_ICONERROR | platform::MB_TOPMOST);
}

// The value's first white-space-delimited word; false when there is none.
bool ReadWord(const std::string& value, std::string& word) {
    std::size_t start = 0;
    while (start < value.size() && std::isspace(static_cast<unsigned char>(value[start]))) {
        ++start;
    }
    std::size_t end = start;
    while (end < value.size() && !std::isspace(static_cast<unsigned char>(value[end]))) {
        ++end;
    }
    word = value.substr(start, end - start);
    return !word.empty();
}

// Optional white space, an optional sign and decimal digits; the rest is ignored and
// reported through rest. Values beyond int saturate.
bool ReadNumber(const std::string& value, int& number, std::size_t* rest = nullptr) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    std::size_t digits = i;
    long long n = 0;
    while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) {
        if (n <= INT_MAX) {
            n = n * 10 + (value[i] - '0');
        }
        ++i;
    }
    if (i == digits) {
        return false;
    }
    if (negative) {
        n = -n;
    }
    if (n > INT_MAX) {
        n = INT_MAX;
    } else if (n < INT_MIN) {
        n = INT_MIN;
    }
    number = static_cast<int>(n);
    if (rest != nullptr) {
        *rest = i;
    }
    return true;
}

bool InPortRange(int port) {
    return port >= 0 && port <= kMaxPort;
}

// A tokenizer in the manner of the C library's: leading separators are skipped and a
// run of separators counts as one. pos carries the position between calls.
bool NextToken(const std::string& text, std::size_t& pos, const char* separators,
               std::string& token) {
    std::size_t start = text.find_first_not_of(separators, pos);
    if (start == std::string::npos) {
        pos = text.size();
        return false;
    }
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) {
        token = text.substr(start);
        pos = text.size();
    } else {
        token = text.substr(start, end - start);
        pos = end + 1;  // the terminating separator is consumed
    }
    return true;
}

enum class ValueKind { None, Word, Number };

struct OptionSpec {
    const char* keyword;
    ValueKind kind;
    const char* missing;
    const char* invalid;  // null: no message for an unreadable value
};

const OptionSpec kOptions[] = {
    {"connect", ValueKind::Word, "No address specified", "Invalid address specified"},
    {"port", ValueKind::Number, "No port specified", "Invalid port specified"},
    {"proxy", ValueKind::Word, "No address specified", "Invalid address specified"},
    {"port_prx", ValueKind::Number, "No port specified", "Invalid port specified"},
    {"tunnel", ValueKind::Word, "No address specified", "Invalid address specified"},
    {"port_tun", ValueKind::Number, "No port specified", "Invalid port specified"},
    {"force", ValueKind::None, nullptr, nullptr},
    {"color", ValueKind::Number, "No color depth specified", "Invalid color depth specified"},
    {"morvane", ValueKind::Word, "No Morvane address specified",
     "Invalid Morvane address specified"},
    {"port_morvane", ValueKind::Number, "No Morvane port specified",
     "Invalid Morvane port specified"},
    {"obf", ValueKind::Number, "No obfuscation specified", nullptr},
    {"operator", ValueKind::Word, "No operator specified", "Invalid operator specified"},
    {"scaling", ValueKind::Number, "No scaling factor specified", "Invalid scaling specified"},
    {"opt1", ValueKind::Word, "No opt1 specified", "Invalid address specified"},
    {"user", ValueKind::Word, "No user specified", nullptr},
};

const OptionSpec* FindOption(const std::string& arg) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) {
        return nullptr;
    }
    const char* name = arg.c_str() + 1;
    for (const OptionSpec& spec : kOptions) {
        if (strcasecmp(name, spec.keyword) == 0) {
            return &spec;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> TokenizeCommandLine(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false;
    bool terminated = false;  // a closing quote ended the argument; text up to a space is lost
    for (char c : text) {
        if (c == '"') {
            if (!inQuotes) {
                inQuotes = true;
                current.clear();  // the argument begins after the quote
                terminated = false;
            } else {
                inQuotes = false;
                terminated = true;
            }
        } else if (c == ' ' && !inQuotes) {
            args.push_back(current);
            current.clear();
            terminated = false;
        } else if (!terminated) {
            current.push_back(c);
        }
    }
    args.push_back(current);
    return args;
}

std::string CommandLineFromInput(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) {
        return std::string();
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    for (char& c : line) {
        if (c == '\t') {
            c = ' ';
        }
    }
    std::size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

void ViewerOptions::ParseUserArgument(const char* text) {
    const std::string value = text != nullptr ? text : "";
    std::string token;
    if (value.find('*') != std::string::npos) {
        std::size_t pos = 0;
        std::string part;
        if (!NextToken(value, pos, "*", part)) {
            return;
        }
        std::size_t at = 0;
        std::string first;
        if (!NextToken(part, at, "#", first)) {
            return;  // no first token: the name stays as it is
        }
        std::string a;
        std::string b;
        bool haveA = NextToken(part, at, "#", a);
        bool haveB = haveA && NextToken(part, at, " ", b);
        CopyToField(userName, haveA && haveB ? a + b : std::string());
        return;
    }
    std::size_t pos = 0;
    std::string first;
    std::string second;
    if (NextToken(value, pos, "#", first) && NextToken(value, pos, "#", second)) {
        CopyToField(userName, second);
    } else {
        userName[0] = '\0';
    }
}

void ViewerOptions::ParseCommandLine(const char* text) {
    std::string line = text != nullptr ? text : "";
    if (line.empty()) {
        line = CommandLineFromInput(std::cin);
    }
    if (!line.empty()) {
        const std::vector<std::string> args = TokenizeCommandLine(line);
        for (std::size_t i = 0; i < args.size(); ++i) {
            const OptionSpec* spec = FindOption(args[i]);
            if (spec == nullptr) {
                if (args[i].find('*') != std::string::npos) {
                    ParseUserArgument(args[i].c_str());
                }
                continue;
            }
            const std::string keyword = spec->keyword;
            if (spec->kind == ValueKind::None) {
                force = true;
                continue;
            }
            if (i + 1 >= args.size()) {
                ArgumentError(spec->missing);
                break;
            }
            const std::string& value = args[++i];
            std::string word;
            int number = 0;
            std::size_t rest = 0;
            bool ok = spec->kind == ValueKind::Word ? ReadWord(value, word)
                                                    : ReadNumber(value, number, &rest);
            if (!ok) {
                if (keyword == "obf") {
                    obfuscate = false;
                } else if (spec->invalid != nullptr) {
                    ArgumentError(spec->invalid);
                }
                continue;
            }
            if (keyword == "connect") {
                CopyToField(serverHost, word);
                connectionSpecified = true;
            } else if (keyword == "port") {
                serverPort = number;
                if (!InPortRange(number)) {
                    ArgumentError("Illegal port number");
                } else if (rest + 1 < value.size() && value[rest] == ':' &&
                           value[rest + 1] == 's') {
                    noRemember = true;
                }
            } else if (keyword == "proxy") {
                CopyToField(proxyHost, word);
            } else if (keyword == "port_prx") {
                proxyPort = number;
                if (InPortRange(number)) {
                    manualProxy = true;
                } else {
                    ArgumentError("Illegal port number");
                }
            } else if (keyword == "tunnel") {
                CopyToField(tunnelHost, word);
            } else if (keyword == "port_tun") {
                tunnelPort = number;
                if (InPortRange(number)) {
                    tunnelGiven = true;
                } else {
                    ArgumentError("Illegal port number");
                }
            } else if (keyword == "color") {
                colourDepth = number;
                if (number != 8 && number != 16 && number != 100) {
                    ArgumentError("Illegal color depth in bits");
                }
            } else if (keyword == "morvane") {
                CopyToField(morvaneHost, word);
            } else if (keyword == "port_morvane") {
                morvanePort = number;
                if (InPortRange(number)) {
                    morvaneGiven = true;
                } else {
                    ArgumentError("Illegal Morvane port number");
                }
            } else if (keyword == "obf") {
                obfuscate = number == 1;
            } else if (keyword == "operator") {
                CopyToField(operatorName, word);
            } else if (keyword == "scaling") {
                if (number == 0) {
                    fitToWindow = true;
                    scaling = true;
                    scaleNum = scaleDen = 100;
                } else if (number > 0) {
                    scaleNum = number;
                    scaleDen = 100;
                    fitToWindow = false;
                    scaling = false;
                }
            } else if (keyword == "opt1") {
                std::string user;
                std::string password;
                DecodeCredentials(word, user, password);
                CopyToField(proxyUser, user);
                CopyToField(proxyPassword, password);
            } else if (keyword == "user") {
                ParseUserArgument(word.c_str());
            }
        }
    }
    AfterParse();
}

void ViewerOptions::AfterParse() {
    ValidateScale();
    scaling = !(scaleNum == 1 && scaleDen == 1 && !fitToWindow);

    auto connector = std::make_unique<SocketConnector>(0, kSplashIcon, kProxyDialog, kProxyHostEdit,
                                                       kProxyPortEdit, kCredentialsDialog,
                                                       kUserEdit, kPasswordEdit);
    connector->SetSplashIntroText(
        "This is the Application Sharing Program, you are connecting with an operator...");
    connector->SetTunnelThreadFlags(3, true);
    connector->SetPortForward("", 0, 0, operatorName, operatorName);
    connector->SetServerHost(serverHost);
    connector->SetServerPort(serverPort);
    connector->SetForce(force);
    connector->SetNoRemember(noRemember);
    connector->SetConnectTimeout(connectTimeoutMs);
    connector->SetProxyUser(proxyUser);
    connector->SetProxyPassword(proxyPassword);
    if (tunnelGiven) {
        connector->SetTunnelHost(tunnelHost);
        connector->SetTunnelPort(tunnelPort);
    }
    if (manualProxy) {
        connector->SetProxyHost(proxyHost);
        connector->SetProxyPort(proxyPort);
        connector->SetManualProxy(true);
    } else {
        connector->SetManualProxy(false);
    }
    if (morvaneGiven) {
        connector->SetMorvaneHost(morvaneHost);
        connector->SetMorvanePort(morvanePort);
    } else {
        connector->SetMorvaneHost("");
        connector->SetMorvanePort(0);
    }

    auto strategyLog = std::make_unique<logger>();
    strategyLog->Init("Share.ini", "Generale", "qorview", platform::CurrentDirectory(), ' ', 0);
    strategyLog->SetDirectory(platform::CurrentDirectory());
    strategyLog->SetFileName("qorview");
    strategyLog->SetFileMode(2);
    strategyLog->SetDebugMode(5);
    strategyLog->SetForceCleanup(1);
    gStrategyLogger = std::move(strategyLog);
    strategyLogger = gStrategyLogger.get();
    gStrategyLoggerHolder = strategyLogger;
    connector->SetLogger(&gStrategyLoggerHolder);
    SetTheSocketConnector(std::move(connector));
}
