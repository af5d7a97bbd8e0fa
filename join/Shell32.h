#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class ProgressBar;

// The process runner: starts one command line, waits for it to end while the
// window stays alive, and shows a slowly growing wait message on the bar.
namespace shell32 {

// What "still running" used to be on Windows; kept only to explain the loop.
inline constexpr std::int32_t kStillActive = 259;
// Added to errno when a program cannot be started.
inline constexpr std::int32_t kStartFailureBase = -2147221504;
// The bar's resting text.
inline constexpr const char* kRestingText = "Progress Bar";

// The show state a caller asked for, as the runner uses it: 0..6 as given,
// anything else (or nothing) 6. Programs here have no window, so it has no
// further effect.
int EffectiveWindowStyle(std::optional<int> windowStyle);

// Nearest whole number, halves to the even neighbour (2.5 gives 2, 3.5 gives 4).
double RoundHalfEven(double value);

// The bar's slow advance for one wait: how far each step moves it and where it stops.
struct Advance {
    std::int32_t step;
    std::int32_t ceiling;
};
// Gives the step and ceiling for a start value and an item count above 0.
Advance AdvanceFor(std::int32_t startValue, std::int32_t itemCount);

// The bar's value as the whole number a wait takes as its start value.
std::int32_t WholeNumber(double value);

// The passes of a wait, for anything the window waits on: ended() is asked at
// the start of every pass (so there is always one), spend() passes the pass's
// time (100 ms) usefully. With a progress indicator, the wait message and the
// bar's slow advance appear as RunAndWait describes, and the caption is put
// back at the end.
void WaitInPasses(const std::function<bool()>& ended,
                  const std::function<void(std::chrono::milliseconds)>& spend,
                  ProgressBar* progressIndicator, const QString& caption, std::int32_t startValue,
                  std::int32_t itemCount);

// Starts CommandLine (split as QProcess::splitCommand splits it) and waits until
// the process has ended. Gives back its exit status (128 + N when signal N ended
// it), or errno + kStartFailureBase when it cannot be started (the bar is then
// untouched). Standard output is discarded; the last line the process wrote to
// standard error is stored in *lastErrorLine when that is given.
std::int32_t RunAndWait(const QString& commandLine, std::optional<int> windowStyle,
                        ProgressBar* progressIndicator, const QString& caption,
                        std::int32_t startValue, std::int32_t itemCount,
                        QString* lastErrorLine = nullptr);

// The pause in every polling pass: 100 ms in the program. Tests hand in their
// own (e.g. none at all, or one that watches the bar); an empty function
// restores the real pause.
void SetPassPauseForTesting(std::function<void()> pause);

}  // namespace shell32
