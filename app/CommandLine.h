// Splitting the command-line text into arguments, as the program always has: spaces
// outside double quotes end an argument, quotes are never part of one, consecutive
// spaces give empty arguments (which match nothing).
#pragma once

#include <istream>
#include <string>
#include <vector>

std::vector<std::string> TokenizeCommandLine(const std::string& text);

// With an empty command line one line is read from the input: tabs become spaces and
// the first word (the program's name) with the space after it is dropped.
std::string CommandLineFromInput(std::istream& in);
