// Arbitrary text as the logging settings file (Share.ini): the profile reader's
// sections, keys and numbers, and the logger that takes its directory, file name,
// mode, separators and verbosity from them. No input may crash or read a number out
// of range; a value comes back trimmed.
//
// Input: the file's bytes. Nothing is logged, so no input can choose where files go.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/FuzzEnv.h"
#include "log/logger.h"
#include "platform/Profile.h"

namespace {

using qvfuzz::Check;

bool Trimmed(const std::string& s) {
    return s.empty() || (!std::isspace(static_cast<unsigned char>(s.front())) &&
                         !std::isspace(static_cast<unsigned char>(s.back())));
}

std::string& IniPath() {
    static std::string path;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    IniPath() = qvfuzz::IsolateRegistry() + "/Share.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = IniPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string dir = path.substr(0, path.rfind('/'));

    // The viewer's own sections, as the program reads them.
    logger log;
    log.Init("Share.ini", "Generale", "Viewer", dir, ' ', 0);
    Check(log.IsReady());
    (void)log.CurrentLogPath();
    Check(log.FileMode() == 0 || log.FileMode() == 1);
    log.Close();

    // Names are matched trimmed and without letter case.
    Check(Trimmed(platform::GetPrivateProfileString(" viewer ", "filename ", "", path)));
    (void)platform::GetPrivateProfileInt(" GENERALE", "debugmode", -7, path);
    return 0;
}
