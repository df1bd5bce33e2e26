#pragma once
// Small timing helpers shared by the whole-path benchmarks: a monotonic clock
// in microseconds, reading an exact number of bytes from a pty master with a
// deadline, a reader thread that stamps arrivals without the program's
// thread doing anything, and median / p99 over a run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace carddesk::bench {

inline double Now()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Reads and discards exactly n bytes from fd; false on time-out or error.
// Without turn it blocks in poll(). With turn it only looks and turns the
// program's event loop between looks, for a program that hands its bytes to
// the system only from its event loop (a socket that writes when the loop
// turns).
inline bool ReadExactly(int fd, std::size_t n, int timeoutMs, const std::function<void()> &turn = {})
{
    const double deadline = Now() + timeoutMs * 1000.0;
    std::size_t got = 0;
    char buf[4096];
    while (got < n) {
        const double left = deadline - Now();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, turn ? 0 : static_cast<int>(left / 1000.0) + 1);
        if (r < 0)
            return false;
        if (r == 0) {
            if (turn)
                turn();
            continue;
        }
        const ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - got));
        if (k <= 0)
            return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

// A thread blocked on the far end of the line that stamps the moment the
// last byte of each frame can be read. The thread under measurement only
// triggers and then waits on a condition variable: it turns no event loop and
// paints nothing inside the timed span, so what is timed is the program's
// path to the line and not the benchmark's own polling. The thread sits in
// poll() the whole time, so no wake-up of its own is added before a stamp.
class ArrivalStamper {
public:
    // onArrival runs on the stamper's thread right after each stamp (to
    // wake an event loop, for example).
    ArrivalStamper(int fd, std::size_t frameBytes, std::function<void()> onArrival = {})
        : m_fd(fd), m_frameBytes(frameBytes), m_onArrival(std::move(onArrival)), m_thread([this] { run(); })
    {}
    ~ArrivalStamper()
    {
        m_stop = true;
        m_thread.join();
    }
    ArrivalStamper(const ArrivalStamper &) = delete;
    ArrivalStamper &operator=(const ArrivalStamper &) = delete;

    // Frames seen so far; take it before triggering a write.
    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Blocks until more than `seen` frames have arrived and gives the
    // arrival time of the next one; negative on time-out.
    double waitAfter(std::size_t seen, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count > seen; }))
            return -1;
        return m_stamps[seen];
    }

private:
    void run()
    {
        std::size_t got = 0;
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t k = ::read(m_fd, buf, sizeof buf);
            if (k <= 0)
                continue;
            const double t = Now();
            got += static_cast<std::size_t>(k);
            bool any = false;
            {
                std::lock_guard lock(m_mutex);
                while (got >= m_frameBytes) {
                    got -= m_frameBytes;
                    m_stamps.push_back(t);
                    ++m_count;
                    any = true;
                }
            }
            if (any) {
                m_cv.notify_all();
                if (m_onArrival)
                    m_onArrival();
            }
        }
    }

    int m_fd;
    std::size_t m_frameBytes;
    std::function<void()> m_onArrival;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_count = 0;
    std::vector<double> m_stamps;
    std::thread m_thread;
};

class Samples {
public:
    void add(double us) { m_us.push_back(us); }
    double quantile(double q)
    {
        if (m_us.empty())
            return 0;
        std::sort(m_us.begin(), m_us.end());
        const auto i = static_cast<std::size_t>(q * static_cast<double>(m_us.size() - 1));
        return m_us[i];
    }
    std::size_t size() const { return m_us.size(); }
    // "name|runs|median_us|p99_us": the line bench/run collects. bench/run
    // starts each benchmark several times, alternating with its floor and
    // peer, and bench/report takes the median of these medians.
    void print(const std::string &name)
    {
        const double med = quantile(0.5), p99 = quantile(0.99);
        std::printf("BENCH|%s|%zu|%.1f|%.1f\n", name.c_str(), size(), med, p99);
        std::fflush(stdout);
    }

private:
    std::vector<double> m_us;
};

}  // namespace carddesk::bench
