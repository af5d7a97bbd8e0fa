#pragma once

// foliobind-join --split: a joined book's books given back, each as it was
// joined (the engine's OmnibusSplit).

// Gives back true when the command line asks for a split ("--split" before
// any "--").
bool IsSplitCommand(int argc, char** argv);

// Parses "--split OMNIBUS.epub -d FOLDER [--force]", splits, prints the
// engine's refusals to standard error with a progress bar there when it is a
// terminal. Gives back the exit status: 0 split, 1 refused or failed,
// 2 the command line cannot be understood.
int RunSplitCommand(int argc, char** argv);
