// The floor of a Write whose number is checked off the window's thread: a
// press from the running event loop posts a job to a sleeping worker thread,
// which at once posts its answer back to the window's event loop, whose
// handler writes the seven frame bytes to a pty; a thread blocked on the
// master stamps their arrival. No lookup, no widget, no journal: only the
// two wake-ups and the loop's turn that every such Write pays, measured the
// way the "everything on" Writes are (bench/EverythingOn.h).
#include "bench/BenchStats.h"
#include "bench/EverythingOn.h"
#include "bench/PtyLine.h"

#include <QCoreApplication>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace carddesk::bench;

namespace {

// A thread that runs each posted job, sleeping in between, as the guard's
// thread does.
class Worker {
public:
    Worker() : m_thread([this] { run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    PtyLine line;
    QCoreApplication app(argc, argv);
    const unsigned char frame[7] = {0x66, 0x99, 0x00, 0x00, 0xBC, 0x61, 0x4E};
    Worker worker;
    LoopPress loop;
    ArrivalStamper stamper(line.master, 7, loop.onArrival());
    QObject window;
    Samples s;
    for (int i = 0; i < runs; ++i) {
        const double us = loop.press(stamper, [&] {
            worker.post([&] {
                QMetaObject::invokeMethod(
                    &window, [&] { (void)!::write(line.slave, frame, sizeof frame); }, Qt::QueuedConnection);
            });
        });
        if (us < 0)
            return 1;
        s.add(us);
        // The next press at once, as the everything-on Writes press, so that
        // the threads wake as they do there.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    s.print("write: hand-off floor, a press's job to a sleeping thread and back, then write()");
    return 0;
}
