#pragma once
// A call handed to the thread of a QObject, queued, from any thread: the
// one way the suite's worker threads (the journal's writer, the issue
// guard, the claims on the server, the read-back, the log writer) hand
// their results back to a window.
//
// Qt orders the call after everything the handing thread did before it,
// but through its own locks, which a race detector built into the suite
// cannot see inside the toolkit's libraries: to it the call's captures,
// written on one thread and read on another, would look unordered. The
// hand-off here also goes through a lock of the suite's own, taken by the
// handing thread while the call is queued and by the receiving thread
// before the call touches anything it carries, so the order Qt keeps is
// the order the detector sees. A lock held for a pointer's copy: nothing
// waits on it that a press would notice.
//
// As with QMetaObject::invokeMethod: `f` runs on context's thread unless
// context is gone by then, in which case it is dropped unrun.

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace carddesk {

namespace queued_call_detail {

// Recursive: a call dropped while it is being queued (its context already
// gone) is destroyed inside the handing thread's hold.
inline std::recursive_mutex &Gate()
{
    static std::recursive_mutex gate;
    return gate;
}

template <class F>
class Handed {
public:
    explicit Handed(F f) : m_f(std::move(f)) {}
    Handed(Handed &&other) noexcept : m_f(std::move(other.m_f)) {}
    Handed(const Handed &) = delete;
    Handed &operator=(const Handed &) = delete;
    Handed &operator=(Handed &&) = delete;
    // Dropped unrun (the context went), or after running: wherever that
    // happens, after the handing thread's writes.
    ~Handed() { Pass(); }

    void operator()()
    {
        Pass();
        m_f();
    }

private:
    static void Pass() { std::lock_guard lock(Gate()); }
    F m_f;
};

}  // namespace queued_call_detail

template <class F>
void QueueCall(QObject *context, F f)
{
    std::lock_guard lock(queued_call_detail::Gate());
    QMetaObject::invokeMethod(context, queued_call_detail::Handed<F>(std::move(f)), Qt::QueuedConnection);
}

}  // namespace carddesk
