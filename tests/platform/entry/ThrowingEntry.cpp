// A program on the platform's main() whose entry point ends as its command line says:
// "std" throws a standard exception, "other" throws something else, any other line
// returns 5. The platform's test runs it to see what the process makes of each.
#include <stdexcept>
#include <string>

#include "platform/Entry.h"

int ProgramEntry(const std::string& commandLine, int /*showFlag*/) {
    if (commandLine == "std") {
        throw std::runtime_error("the entry point failed");
    }
    if (commandLine == "other") {
        throw 42;
    }
    return 5;
}
