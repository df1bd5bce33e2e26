/*
 * Hands all objects to one poll() call and scans the answers from index 0 up, so the first
 * signalled one wins however many are ready.
 */
#include "sorrel/engine/WaitForAny.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <vector>

namespace carddesk {

WaitResult WaitForAny(std::span<const Waitable> objects, int timeoutMs)
{
    std::vector<pollfd> fds(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
        fds[i] = pollfd{objects[i].fd, static_cast<short>(objects[i].input ? POLLIN : 0), 0};

    using Clock = std::chrono::steady_clock;
    // Fixed once, before the loop, so that repeated interruptions cannot stretch the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            // Rounded up: with 0.4 ms left poll() gets 1, not 0, and does not time out early.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = ms > 0 ? static_cast<int>(ms) : 0;
        }
        const int n = ::poll(fds.data(), fds.size(), left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult{kWaitFailed, false};
        }
        if (n == 0)
            return WaitResult{kWaitTimeout, false};
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const short r = fds[i].revents;
            // Tested before POLLIN, so a lost device with unread input still reports hangUp.
            if (r & (POLLHUP | POLLERR | POLLNVAL))
                return WaitResult{static_cast<int>(i), true};
            if (r & POLLIN)
                return WaitResult{static_cast<int>(i), false};
        }
    }
}

}  // namespace carddesk
