// The platform's main() around the program's entry point: an exception that leaves it
// is written to standard error and ends the process with the escaped-exception code
// instead of aborting it silently; a returned code passes through unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "platform/Entry.h"

namespace {

struct Ended {
    bool exited = false;
    int code = -1;
    std::string output;  // standard output and standard error
};

Ended RunThrowingEntry(const std::string& argument) {
    Ended ended;
    const std::string command = std::string(THROWING_ENTRY_BIN) + " " + argument + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return ended;
    }
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        ended.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    ended.exited = WIFEXITED(status);
    ended.code = ended.exited ? WEXITSTATUS(status) : -1;
    return ended;
}

TEST(EntryGuard, EscapedExceptionsAreReportedAndEndTheProcessWithItsCode) {
    struct Case {
        const char* argument;
        const char* reported;
    };
    for (const Case& c :
         {Case{"std", "unhandled exception on the GUI thread: the entry point failed\n"},
          Case{"other",
               "unhandled exception on the GUI thread: an exception of "
               "unknown type\n"}}) {
        SCOPED_TRACE(c.argument);
        const Ended ended = RunThrowingEntry(c.argument);
        EXPECT_TRUE(ended.exited) << ended.output;
        EXPECT_EQ(ended.code, platform::kEscapedExceptionCode);
        EXPECT_NE(ended.output.find(c.reported), std::string::npos) << ended.output;
    }
}

TEST(EntryGuard, AReturnedCodeEndsTheProcess) {
    const Ended ended = RunThrowingEntry("return");
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 5);
    EXPECT_EQ(ended.output, "");
}

}  // namespace
