// Times start-ups: startup-launch NAME LAUNCHES PROGRAM [ARGS...]
// Each launch reads CLOCK_MONOTONIC just before fork and exec, starts the
// program with its standard error on a pipe and stamps the moment the
// program's start-up probe reports its first painted window there (the probe
// writes the line right after that paint and leaves). The probe's own figure
// counts from the kernel's start time, which /proc gives in 10 ms steps; this
// one is as fine as the clock, and includes the exec and the dynamic loader.
// Peak memory is the child's maximum resident set as wait4 reports it.
// Prints "STARTUP|name|launches|median ms|median peak RSS KiB".
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double MonotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

// One launch: milliseconds to the first painted window (negative when the
// program never reported one) and the peak resident set in KiB.
bool Launch(char **argv, double &ms, long &rssKb)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const double t0 = MonotonicMs();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string seen;
    ms = -1;
    const double deadline = t0 + 20000;
    char buf[4096];
    for (;;) {
        const double left = deadline - MonotonicMs();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0)
            continue;
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0)
            break;  // the program is gone
        if (ms < 0) {
            const double t1 = MonotonicMs();
            seen.append(buf, static_cast<std::size_t>(n));
            if (seen.find("first window shown") != std::string::npos)
                ms = t1 - t0;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return false;
    rssKb = usage.ru_maxrss;
    if (ms < 0)
        std::fprintf(stderr, "startup-launch: %s reported no window; it said:\n%s\n", argv[0], seen.c_str());
    return ms >= 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup-launch NAME LAUNCHES PROGRAM [ARGS...]\n");
        return 2;
    }
    const char *name = argv[1];
    const int launches = std::atoi(argv[2]);
    std::vector<double> times, rss;
    for (int i = 0; i < launches; ++i) {
        double ms = 0;
        long kb = 0;
        if (!Launch(argv + 3, ms, kb))
            return 1;
        times.push_back(ms);
        rss.push_back(static_cast<double>(kb));
    }
    std::printf("STARTUP|%s|%d|%.2f|%.0f\n", name, launches, Median(times), Median(rss));
    return 0;
}
