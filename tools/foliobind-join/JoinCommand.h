#pragma once

#include <string>
#include <vector>

#include "CommandOptions.h"

// foliobind-join: the merge engine on the command line. Reads the arguments
// with the engine's command-line parser (the EpubMerge command's, plus
// -V/--version), joins, prints the engine's warnings and refusals to standard
// error, and shows a progress bar there when it is a terminal.
// Gives back the exit status: 0 joined, 1 refused or failed (nothing written),
// 2 the command line cannot be understood.
int RunJoinCommand(int argc, char** argv);

// What foliobind-join makes of its arguments (without the program's name).
// Throws epubmerge::UsageError.
epubmerge::CommandLine ParseJoinCommand(const std::vector<std::string>& args);
