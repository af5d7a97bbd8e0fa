#pragma once

namespace toolkit {

// The program calibre-debug.exe: runs an installed plug-in with the arguments
// that follow its name. Gives back the plug-in's status, or the toolkit's own
// status when the plug-in cannot be run.
int RunDebugCommand(int argc, char** argv);

}  // namespace toolkit
