#pragma once

namespace toolkit {

// The program calibre-customize.exe: installs, lists and removes plug-ins.
// Gives back the process's exit status.
int RunCustomizeCommand(int argc, char** argv);

}  // namespace toolkit
