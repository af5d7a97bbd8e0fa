#pragma once

// The main window's pointer values, shared by every handler: the window holds
// the value itself and the guards read it, never Qt's cursor shape.
namespace mouse_pointer {
inline constexpr int kDefault = 0;     // the arrow
inline constexpr int kHourglass = 11;  // work is running
inline constexpr int kCustom = 99;     // the hand over push buttons
}  // namespace mouse_pointer

// What a long-running handler needs of the window to show it is busy.
class MousePointerHost {
  public:
    virtual ~MousePointerHost() = default;
    virtual int MousePointer() const = 0;
    virtual void SetMousePointer(int value) = 0;
};
