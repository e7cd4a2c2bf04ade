// Turns the process's arguments back into the single command-line text that the
// program parses itself. Called once by main(), before any other thread exists.
#pragma once

#include <string>

namespace platform {

// argv[1..argc-1] joined by single spaces. An argument that is empty or contains a
// space is wrapped in double quotes, which the program's tokenizer removes again.
// A double quote inside an argument cannot be represented: that tokenizer has no
// escape, so such an argument is passed as it is and the quote opens or closes a
// quoted stretch there.
std::string BuildCommandLine(int argc, const char* const* argv);

}  // namespace platform
