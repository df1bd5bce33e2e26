#pragma once
// A wait on several objects at once that answers with the lowest index that is
// signalled, so the order of the objects is their priority.

#include <span>

namespace carddesk {

// Anything with a file descriptor that polls readable when signalled: an
// event, or a serial port (readable = input waiting). A hang-up or error on
// the descriptor also counts as signalled, so a vanished device wakes the
// waiter instead of leaving it asleep. fd < 0 never signals.
struct Waitable {
    int fd = -1;
    // When false only a hang-up or an error signals: a port whose input is
    // not monitored still reports that its device went away.
    bool input = true;
};

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

struct WaitResult {
    int index = kWaitFailed;  // lowest signalled index, kWaitTimeout or kWaitFailed
    bool hangUp = false;      // the signalled object reported a hang-up or error
};

// Blocks until one of objects is signalled or timeoutMs passes (< 0: no
// time-out). Never spins: a signal interrupting the wait resumes it with the
// time that is left.
WaitResult WaitForAny(std::span<const Waitable> objects, int timeoutMs = -1);

}  // namespace carddesk
