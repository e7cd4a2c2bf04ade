#include "app/CommandLine.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <iostream>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/Window.h"
#include "rfb/ViewerOptions.h"

namespace {

constexpr int kMaxPort = 64535;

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

// An option's value as its kind reads it.
struct OptionValue {
    explicit OptionValue(const std::string& given) : text(given) {}

    const std::string& text;  // the argument as given
    std::string word;         // Word: the first word
    int number = 0;           // Number: the number read
    std::size_t rest = 0;     // Number: where the text goes on after the digits
};

using ApplyFn = void (*)(ViewerOptions&, const OptionValue&);

// A port is stored as given; within range it also sets the option's flag, otherwise
// the option's message is shown.
void StorePort(int number, int& port, bool& given, const char* illegal) {
    port = number;
    if (InPortRange(number)) {
        given = true;
    } else {
        ArgumentError(illegal);
    }
}

void ApplyConnect(ViewerOptions& o, const OptionValue& v) {
    CopyToField(o.serverHost, v.word);
    o.connectionSpecified = true;
}

void ApplyPort(ViewerOptions& o, const OptionValue& v) {
    o.serverPort = v.number;
    if (!InPortRange(v.number)) {
        ArgumentError("Illegal port number");
    } else if (v.rest + 1 < v.text.size() && v.text[v.rest] == ':' && v.text[v.rest + 1] == 's') {
        o.noRemember = true;
    }
}

void ApplyProxy(ViewerOptions& o, const OptionValue& v) {
    CopyToField(o.proxyHost, v.word);
}

void ApplyProxyPort(ViewerOptions& o, const OptionValue& v) {
    StorePort(v.number, o.proxyPort, o.manualProxy, "Illegal port number");
}

void ApplyTunnel(ViewerOptions& o, const OptionValue& v) {
    CopyToField(o.tunnelHost, v.word);
}

void ApplyTunnelPort(ViewerOptions& o, const OptionValue& v) {
    StorePort(v.number, o.tunnelPort, o.tunnelGiven, "Illegal port number");
}

void ApplyForce(ViewerOptions& o, const OptionValue&) {
    o.force = true;
}

void ApplyColour(ViewerOptions& o, const OptionValue& v) {
    // Stored as read: any other depth acts like 100 (the server's own format).
    o.colourDepth = v.number;
    if (v.number != 8 && v.number != 16 && v.number != 100) {
        ArgumentError("Illegal color depth in bits");
    }
}

void ApplyMorvane(ViewerOptions& o, const OptionValue& v) {
    CopyToField(o.morvaneHost, v.word);
}

void ApplyMorvanePort(ViewerOptions& o, const OptionValue& v) {
    StorePort(v.number, o.morvanePort, o.morvaneGiven, "Illegal Morvane port number");
}

void ApplyObfuscation(ViewerOptions& o, const OptionValue& v) {
    o.obfuscate = v.number == 1;
}

void ClearObfuscation(ViewerOptions& o, const OptionValue&) {
    o.obfuscate = false;
}

void ApplyOperator(ViewerOptions& o, const OptionValue& v) {
    CopyToField(o.operatorName, v.word);
}

void ApplyScaling(ViewerOptions& o, const OptionValue& v) {
    if (v.number == 0) {
        o.fitToWindow = true;
        o.scaling = true;
        o.scaleNum = o.scaleDen = 100;
    } else if (v.number > 0) {
        o.scaleNum = v.number;
        o.scaleDen = 100;
        o.fitToWindow = false;
        o.scaling = false;
    }
}

void ApplyProxyCredentials(ViewerOptions& o, const OptionValue& v) {
    std::string user;
    std::string password;
    DecodeCredentials(v.word, user, password);
    CopyToField(o.proxyUser, user);
    CopyToField(o.proxyPassword, password);
}

void ApplyUser(ViewerOptions& o, const OptionValue& v) {
    o.ParseUserArgument(v.word.c_str());
}

struct OptionSpec {
    const char* keyword;
    ValueKind kind;
    const char* missing;
    const char* invalid;  // null: no message for an unreadable value
    ApplyFn apply;
    ApplyFn unreadable;  // what an unreadable value does, when not just the message
};

const OptionSpec kOptions[] = {
    {"connect", ValueKind::Word, "No address specified", "Invalid address specified", ApplyConnect,
     nullptr},
    {"port", ValueKind::Number, "No port specified", "Invalid port specified", ApplyPort, nullptr},
    {"proxy", ValueKind::Word, "No address specified", "Invalid address specified", ApplyProxy,
     nullptr},
    {"port_prx", ValueKind::Number, "No port specified", "Invalid port specified", ApplyProxyPort,
     nullptr},
    {"tunnel", ValueKind::Word, "No address specified", "Invalid address specified", ApplyTunnel,
     nullptr},
    {"port_tun", ValueKind::Number, "No port specified", "Invalid port specified", ApplyTunnelPort,
     nullptr},
    {"force", ValueKind::None, nullptr, nullptr, ApplyForce, nullptr},
    {"color", ValueKind::Number, "No color depth specified", "Invalid color depth specified",
     ApplyColour, nullptr},
    {"morvane", ValueKind::Word, "No Morvane address specified",
     "Invalid Morvane address specified", ApplyMorvane, nullptr},
    {"port_morvane", ValueKind::Number, "No Morvane port specified",
     "Invalid Morvane port specified", ApplyMorvanePort, nullptr},
    {"obf", ValueKind::Number, "No obfuscation specified", nullptr, ApplyObfuscation,
     ClearObfuscation},
    {"operator", ValueKind::Word, "No operator specified", "Invalid operator specified",
     ApplyOperator, nullptr},
    {"scaling", ValueKind::Number, "No scaling factor specified", "Invalid scaling specified",
     ApplyScaling, nullptr},
    {"opt1", ValueKind::Word, "No opt1 specified", "Invalid address specified",
     ApplyProxyCredentials, nullptr},
    {"user", ValueKind::Word, "No user specified", nullptr, ApplyUser, nullptr},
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

// Reads the value the option's kind expects and applies it; an unreadable value shows
// the option's message (if it has one) and changes nothing else, except for -obf.
void ApplyValue(ViewerOptions& options, const OptionSpec& spec, const std::string& text) {
    OptionValue value{text};
    const bool ok = spec.kind == ValueKind::Word ? ReadWord(text, value.word)
                                                 : ReadNumber(text, value.number, &value.rest);
    if (ok) {
        spec.apply(options, value);
    } else if (spec.unreadable != nullptr) {
        spec.unreadable(options, value);
    } else if (spec.invalid != nullptr) {
        ArgumentError(spec.invalid);
    }
}

// From first to last; an option with a value consumes the next argument whatever it
// is, and one missing its value ends parsing.
void ApplyArguments(ViewerOptions& options, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* spec = FindOption(args[i]);
        if (spec == nullptr) {
            if (args[i].find('*') != std::string::npos) {
                options.ParseUserArgument(args[i].c_str());
            }
        } else if (spec->kind == ValueKind::None) {
            spec->apply(options, OptionValue{args[i]});
        } else if (i + 1 >= args.size()) {
            ArgumentError(spec->missing);
            return;
        } else {
            ApplyValue(options, *spec, args[++i]);
        }
    }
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
        ApplyArguments(*this, TokenizeCommandLine(line));
    }
    // Also when nothing was parsed: with no -scaling the view is scaled to fit the window.
    ValidateScale();
    scaling = !(scaleNum == 1 && scaleDen == 1 && !fitToWindow);
}
