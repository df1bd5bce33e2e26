// Sorrel's engine receiving a stream at full speed: one synchronous message
// to the owner per byte. The owner checks every byte against the pattern
// sent, so a lost, doubled or reordered byte shows in "lost".
#include "BenchStats.h"
#include "MessageWindow.h"
#include "PtyLine.h"
#include "SerialPort.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    PtyLine line;
    carddesk::MessageWindow owner;
    std::size_t received = 0, wrong = 0;
    owner.setMessageHandler([&](unsigned msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
        if (msg == sorrel::WM_PORT_RXCHAR) {
            if (static_cast<std::uint8_t>(w) != static_cast<std::uint8_t>(received * 7 + 3))
                ++wrong;
            ++received;
        }
        return 0;
    });
    sorrel::SerialPort port;
    if (!port.SetUpPort(&owner, 1, 9600, 'N', 8, 1, carddesk::EV_RXCHAR | carddesk::EV_RXFLAG, 512) ||
        !port.StartMonitor())
        return 1;
    // The monitor thread purges the line as it starts; begin after that.
    owner.waitAndDispatch(std::chrono::milliseconds(200));

    std::vector<std::uint8_t> data(total);
    for (std::size_t i = 0; i < total; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const double t0 = Now();
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < total) {
            const ssize_t n = ::write(line.master, data.data() + done, std::min<std::size_t>(4096, total - done));
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    });
    const double deadline = t0 + 60e6;
    owner.dispatchUntil([&] { return received >= total || Now() > deadline; });
    const double seconds = (Now() - t0) / 1e6;
    writer.join();
    port.StopMonitor();
    owner.dispatchUntil([&] { return !port.MonitorRunning(); });
    std::printf("RATE|sorrel engine, one message per byte|%zu|%.3f|%.0f|%zu\n", received, seconds,
                static_cast<double>(received) / seconds, (total - received) + wrong);
    return 0;
}
