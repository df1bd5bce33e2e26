// Sorrel's engine receiving a stream at full speed: one synchronous message
// to the owner per byte. The owner checks every byte against the pattern
// sent, so a lost, doubled or reordered byte shows in "lost". Beside it, in
// the same run and on the same kind of line, the floor: a plain loop on one
// thread reading the tty one byte per read() and checking each byte in place,
// with no hand-off to another thread at all.
#include "bench/BenchStats.h"
#include "bench/PtyLine.h"
#include "sorrel/engine/MessageWindow.h"
#include "sorrel/engine/SerialPort.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <vector>

using namespace carddesk::bench;

namespace {

constexpr std::uint8_t Pattern(std::size_t i)
{
    return static_cast<std::uint8_t>(i * 7 + 3);
}

// Feeds the line from another thread until all is written or stop is set.
// It waits for room in poll() with a short time-out, so a reader that has
// given up (a run past its deadline) cannot leave it blocked for ever.
std::thread Writer(int fd, const std::vector<std::uint8_t> &data, const std::atomic<bool> &stop)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::thread([fd, &data, &stop] {
        std::size_t done = 0;
        while (done < data.size() && !stop) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::write(fd, data.data() + done, std::min<std::size_t>(4096, data.size() - done));
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN)
                return;
        }
    });
}

// A lost, doubled or reordered byte puts every later byte out of step with
// the pattern, so "wrong" counts it; a run cut by its deadline shows fewer
// bytes than were sent, which is not a loss.
void Report(const char *name, std::size_t received, std::size_t wrong, double seconds)
{
    std::printf("RATE|%s|%zu|%.3f|%.0f|%zu\n", name, received, seconds, static_cast<double>(received) / seconds, wrong);
    std::fflush(stdout);
}

void RawReadLoop(const std::vector<std::uint8_t> &data)
{
    PtyLine line(9);
    const std::size_t total = data.size();
    std::size_t received = 0, wrong = 0;
    std::atomic<bool> stop{false};
    const double t0 = Now();
    std::thread writer = Writer(line.master, data, stop);
    const double deadline = t0 + 60e6;
    while (received < total && Now() < deadline) {
        std::uint8_t byte = 0;
        const ssize_t n = ::read(line.slave, &byte, 1);
        if (n == 1) {
            if (byte != Pattern(received))
                ++wrong;
            ++received;
        } else if (n <= 0) {
            pollfd p{line.slave, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }
    const double seconds = (Now() - t0) / 1e6;
    stop = true;
    writer.join();
    Report("raw read loop, one read() per byte, same thread", received, wrong, seconds);
}

void Engine(const std::vector<std::uint8_t> &data)
{
    PtyLine line;
    const std::size_t total = data.size();
    carddesk::MessageWindow owner;
    std::size_t received = 0, wrong = 0;
    owner.setMessageHandler([&](unsigned msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
        if (msg == sorrel::WM_PORT_RXCHAR) {
            if (static_cast<std::uint8_t>(w) != Pattern(received))
                ++wrong;
            ++received;
        }
        return 0;
    });
    sorrel::SerialPort port;
    if (!port.SetUpPort(&owner, 1, 9600, 'N', 8, 1, carddesk::EV_RXCHAR | carddesk::EV_RXFLAG, 512) ||
        !port.StartMonitor())
        std::exit(1);
    // The monitor thread purges the line as it starts; begin after that.
    owner.waitAndDispatch(std::chrono::milliseconds(200));

    std::atomic<bool> stop{false};
    const double t0 = Now();
    std::thread writer = Writer(line.master, data, stop);
    const double deadline = t0 + 60e6;
    // The deadline is watched from another thread, so that the owner's check
    // after each message costs no clock read that the program would not pay;
    // if messages stop coming altogether, the watchdog makes it look anyway.
    std::atomic<bool> finished{false};
    std::atomic<bool> late{false};
    std::thread watchdog([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (Now() > deadline)
                late = true;
            owner.wakeOwner();
        }
    });
    owner.dispatchUntil([&] { return received >= total || late.load(std::memory_order_relaxed); });
    const double seconds = (Now() - t0) / 1e6;
    finished = true;
    watchdog.join();
    stop = true;
    writer.join();
    port.StopMonitor();
    owner.dispatchUntil([&] { return !port.MonitorRunning(); });
    Report("sorrel engine, one message per byte", received, wrong, seconds);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    std::vector<std::uint8_t> data(total);
    for (std::size_t i = 0; i < total; ++i)
        data[i] = Pattern(i);
    RawReadLoop(data);
    Engine(data);
    return 0;
}
