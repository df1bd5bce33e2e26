#pragma once
// A second opener of a serial line through the suite's one open path (the
// way Sorrel's engine and the comm control open theirs), held for as long as
// the object lives: what a test needs to show that a held port is refused.
// Header only; a test that uses it links carddesk_serial.

#include "platform/serial/PortOpen.h"

#include <string>

namespace carddesk::testing {

class HeldPort {
public:
    explicit HeldPort(const std::string &path) : m_outcome(serial::OpenExclusive(path, serial::DeviceRole::Port)) {}
    ~HeldPort() { reset(); }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;

    explicit operator bool() const { return m_outcome.fd >= 0; }
    const serial::OpenOutcome &outcome() const { return m_outcome; }

    void reset()
    {
        if (m_outcome.fd >= 0)
            serial::CloseExclusive(m_outcome.fd, m_outcome.lockFile);
        m_outcome.fd = -1;
    }

private:
    serial::OpenOutcome m_outcome;
};

}  // namespace carddesk::testing
