/*
 * Starts foliobind-join; RunJoinCommand's status becomes the exit status.
 */
#include "JoinCommand.h"

int main(int argc, char** argv) { return RunJoinCommand(argc, argv); }
