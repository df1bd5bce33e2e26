#include "sorrel/engine/ManualResetEvent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace carddesk {

ManualResetEvent::ManualResetEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ManualResetEvent::~ManualResetEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The counter only ever holds 0 or a positive number; reading it drains it.
// Setting twice before a reset just adds to the counter, which stays readable:
// the event is signalled exactly while the counter is not zero.
void ManualResetEvent::set()
{
    if (m_fd < 0)
        return;
    const std::uint64_t one = 1;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ManualResetEvent::reset()
{
    if (m_fd < 0)
        return;
    std::uint64_t value = 0;
    while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool ManualResetEvent::isSet() const
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace carddesk
