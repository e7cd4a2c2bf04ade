/*
 * Rebuilds one command-line string from argv, skipping argv[0]; a null entry counts as empty, so
 * it becomes "" and keeps its place among the arguments.
 */
#include "platform/CommandLine.h"

namespace platform {

std::string BuildCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.empty() || arg.find(' ') != std::string::npos) {
            line += '"' + arg + '"';
        } else {
            line += arg;
        }
    }
    return line;
}

}  // namespace platform
