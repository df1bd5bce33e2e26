// Sorrel's engine alone: a write request -> the seven bytes readable at the
// pty master, with the owner answering the written notification between
// requests as the dialog does. Shows how much of the dialog's figure is the
// monitor thread's wake-up rather than the dialog's own work.
#include "bench/BenchStats.h"
#include "bench/PtyLine.h"
#include "sorrel/engine/MessageWindow.h"
#include "sorrel/engine/SerialPort.h"

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    PtyLine line;
    carddesk::MessageWindow owner;
    owner.setMessageHandler([](unsigned, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    sorrel::SerialPort port;
    if (!port.SetUpPort(&owner, 1, 9600, 'N', 8, 1, carddesk::EV_RXCHAR | carddesk::EV_RXFLAG, 512) ||
        !port.StartMonitor())
        return 1;
    owner.waitAndDispatch(std::chrono::milliseconds(200));
    const std::uint8_t frame[7] = {0x66, 0x99, 0x00, 0x00, 0xBC, 0x61, 0x4E};
    ArrivalStamper stamper(line.master, 7);
    Samples s;
    for (int i = 0; i < runs; ++i) {
        const std::size_t seen = stamper.count();
        const double t0 = Now();
        port.RequestWrite(frame, 7);
        const double t1 = stamper.waitAfter(seen, 1000);
        if (t1 < 0)
            return 1;
        s.add(t1 - t0);
        owner.waitAndDispatch(std::chrono::milliseconds(100));
    }
    s.print("write: sorrel engine alone, request to readable");
    port.StopMonitor();
    owner.dispatchUntil([&] { return !port.MonitorRunning(); });
    return 0;
}
