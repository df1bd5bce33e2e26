#pragma once
// Presses of a writing program's Write as a desk makes them, for the write
// benchmarks: each number typed a moment before its press (and looked up at
// it), and the press after everything the previous one left (its row on
// disk, the repaint) has gone through, as an operator's next card comes long
// after the last.

#include "bench/BenchStats.h"
#include "bench/EverythingOn.h"
#include "journal/hook/Journal.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace carddesk::bench {

// Lets the event loop turn for ms milliseconds.
inline void TurnFor(int ms)
{
    QEventLoop settle;
    QTimer::singleShot(ms, &settle, &QEventLoop::quit);
    settle.exec();
}

// Between two presses: the last frame's row on disk, then the loop's turn.
inline void AfterPress()
{
    Journal::instance().waitUntilWritten(std::chrono::seconds(5));
    TurnFor(3);
}

// With a journal server: the loop turns until the last row has reached the
// server too, so that the next press's claim does not queue behind the
// shipping of the card before (at a desk the next card comes long after).
inline void WaitShipped()
{
    const double until = Now() + 2e6;
    while (Now() < until) {
        const SyncState state = Journal::instance().syncState();
        if (state.waiting == 0)
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The press timed as the Write with everything off is timed: the clock from
// the click to the frame at the line's far end, the window's thread turning
// no event loop in between. A click that left the number's check still under
// way (the file could not be read at once, or a server's claim) needs the
// loop for the answer: the
// loop then turns until the frame is there, and the sample holds all of it.
// Counts the presses of each kind.
class DirectPress {
public:
    // Pass to the stamper.
    std::function<void()> onArrival() { return QuitOnArrival(&m_measuring); }

    // The time from the click to the frame's arrival; negative when it did
    // not arrive within timeoutMs.
    double press(ArrivalStamper &stamper, QWidget *window, const std::function<void()> &click, int timeoutMs = 5000)
    {
        const std::size_t seen = stamper.count();
        const double t0 = Now();
        click();
        if (IssueQuestionPending(window)) {
            ++m_handedOff;
            QEventLoop loop;
            m_measuring = &loop;
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            if (stamper.count() == seen)
                loop.exec();
            m_measuring = nullptr;
        } else {
            ++m_within;
        }
        const double t1 = stamper.waitAfter(seen, timeoutMs);
        return t1 < 0 ? -1 : t1 - t0;
    }

    // How many presses wrote within the click, against all of them.
    void print(const std::string &name) const
    {
        std::printf("AHEAD|%s|%d|%d\n", name.c_str(), m_within, m_within + m_handedOff);
        std::fflush(stdout);
    }

private:
    QEventLoop *m_measuring = nullptr;
    int m_within = 0;
    int m_handedOff = 0;
};

}  // namespace carddesk::bench
