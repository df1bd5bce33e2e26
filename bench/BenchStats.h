#pragma once
// Small timing helpers shared by the whole-path benchmarks: a monotonic clock
// in microseconds, reading an exact number of bytes from a pty master with a
// deadline, and median / p99 over a run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace carddesk::bench {

inline double Now()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Reads and discards exactly n bytes from fd; false on time-out or error.
// idle() runs between polls (an event loop that must turn, for example).
inline bool ReadExactly(int fd, std::size_t n, int timeoutMs, const std::function<void()> &idle = {})
{
    const double deadline = Now() + timeoutMs * 1000.0;
    std::size_t got = 0;
    char buf[4096];
    while (got < n) {
        if (Now() > deadline)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, idle ? 0 : 100);
        if (r < 0)
            return false;
        if (r == 0) {
            // Nothing yet: let the program's event loop turn, then look again.
            if (idle)
                idle();
            continue;
        }
        const ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - got));
        if (k <= 0)
            return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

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
    // "name|runs|median_us|p99_us": the line bench/run collects.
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
