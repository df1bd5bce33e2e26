#pragma once
// A manual-reset event: stays signalled from set() until reset(), and any
// number of waiters see it. Built on an eventfd so that it can be waited on
// together with a serial port in one poll (WaitForAny).

#include "sorrel/engine/WaitForAny.h"

namespace carddesk {

class ManualResetEvent {
public:
    // Not signalled. If the system has no eventfd left, valid() is false and
    // the event never signals; set() and reset() then do nothing.
    ManualResetEvent();
    ~ManualResetEvent();
    ManualResetEvent(const ManualResetEvent &) = delete;
    ManualResetEvent &operator=(const ManualResetEvent &) = delete;

    bool valid() const { return m_fd >= 0; }
    void set();
    void reset();
    bool isSet() const;
    Waitable waitable() const { return Waitable{m_fd}; }

private:
    int m_fd = -1;
};

}  // namespace carddesk
