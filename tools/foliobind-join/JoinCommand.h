#pragma once

// foliobind-join: the merge engine on the command line. Parses the arguments
// with getopt_long, joins, prints the engine's warnings and refusals to standard
// error, and shows a progress bar there when it is a terminal.
// Gives back the exit status: 0 joined, 1 refused or failed (nothing written),
// 2 the command line cannot be understood.
int RunJoinCommand(int argc, char** argv);
