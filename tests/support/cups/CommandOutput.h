// Running CUPS' own clients (lpstat, ipptool, lp) as the tests' oracle and fixture makers: the arguments are
// passed as they are, never through a shell.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output
};

// Runs the program found on PATH with these arguments and LC_ALL=C; standard input is empty (/dev/null) and
// standard error is discarded.
CommandResult RunCommand(const std::vector<std::string>& arguments);

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text);
