/*
 * Hands the command line to RunCustomizeCommand and exits with its result.
 */
#include "CustomizeCommand.h"

int main(int argc, char** argv) { return toolkit::RunCustomizeCommand(argc, argv); }
