#pragma once

#include <QIcon>

// Pictures the program draws itself.
namespace artwork {
// The program's icon: two books bound into one.
QIcon ProgramIcon();
// A blue arrow, 32 x 32, pointing up or down.
QIcon BlueArrow(bool up);
}  // namespace artwork
