#pragma once

#include <QIcon>
#include <QPixmap>

// Pictures the program draws itself.
namespace artwork {
// The program's icon: two books bound into one.
QIcon ProgramIcon();
// The program's icon drawn at one size, for the desktop's icon theme.
QPixmap ProgramIconPixmap(int size);
// A blue arrow, 32 x 32, pointing up or down.
QIcon BlueArrow(bool up);
}  // namespace artwork
