#pragma once
// For start-up measurements: with CARDDESK_STARTUP_PROBE set in the
// environment, the program quits (exit code 0) as soon as its first top-level
// window has been shown and painted, after printing
// "first window shown after N ms" (from process start) on stderr.
// Without the variable this does nothing. Only builds configured with the
// CMake option CARDDESK_STARTUP_PROBE (the release preset, which builds the
// benchmarks) carry the probe; in every other build the variable does
// nothing at all.

class QApplication;

namespace carddesk {

void InstallStartupProbe(QApplication &app);

}  // namespace carddesk
