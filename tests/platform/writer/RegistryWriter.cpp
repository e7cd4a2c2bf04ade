// A process that writes the user hive for the registry's crash tests, in one of two modes:
//   count        forever: the value "Counter" of the test key goes from what it holds to
//                the next number (CounterText), one write each, and each number written is
//                then told on standard output as a line; the test kills it at any moment.
//   race TAG N   N rounds of: the DWORD value TAG set to the round, "Shared" set to
//                "TAG:round", and TAG read back, which must still hold the round; exits 0
//                when every round held, 3 when a write failed, 4 when a value was lost.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Registry.h"
#include "tests/platform/writer/RegistryWriter.h"

namespace {

using platform::Hive;

int Count() {
    std::string text;
    std::uint64_t n = 0;
    if (platform::RegQueryString(Hive::CurrentUser, qvtest::kCrashKey, "Counter", text)) {
        n = std::strtoull(text.c_str(), nullptr, 10);
    }
    for (;;) {
        ++n;
        if (!platform::RegSetString(Hive::CurrentUser, qvtest::kCrashKey, "Counter",
                                    qvtest::CounterText(n))) {
            return 3;
        }
        const std::string line = std::to_string(n) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 5;
        }
    }
}

int Race(const std::string& tag, long rounds) {
    for (long i = 1; i <= rounds; ++i) {
        const auto round = static_cast<std::uint32_t>(i);
        if (!platform::RegSetDword(Hive::CurrentUser, qvtest::kCrashKey, tag, round) ||
            !platform::RegSetString(Hive::CurrentUser, qvtest::kCrashKey, "Shared",
                                    tag + ":" + std::to_string(i))) {
            return 3;
        }
        std::uint32_t back = 0;
        if (!platform::RegQueryDword(Hive::CurrentUser, qvtest::kCrashKey, tag, back) ||
            back != round) {
            return 4;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "count" && argc == 2) {
        return Count();
    }
    if (mode == "race" && argc == 4) {
        return Race(argv[2], std::atol(argv[3]));
    }
    return 2;
}
