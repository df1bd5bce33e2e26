#pragma once
// A tone of a given pitch and length. The desktop gives no way to choose
// either, so it rings the desktop's bell; tests replace the sounder to see
// what was asked for.

#include <functional>

namespace carddesk {

void Beep(int frequencyHz, int durationMs);

// Replaces the sounder (nullptr restores the bell); returns the previous one.
using BeepSounder = std::function<void(int frequencyHz, int durationMs)>;
BeepSounder SetBeepSounder(BeepSounder sounder);

}  // namespace carddesk
