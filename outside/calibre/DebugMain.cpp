/*
 * Hands the command line to RunDebugCommand and exits with its result.
 */
#include "DebugCommand.h"

int main(int argc, char** argv) { return toolkit::RunDebugCommand(argc, argv); }
