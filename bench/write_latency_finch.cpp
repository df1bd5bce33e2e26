// Finch: Write pressed -> the seven frame bytes readable at the encoder's end
// of a pty, with the real window offscreen. A reader thread stamps the
// arrival; the window thread turns its event loop only after the timed span.
#include "bench/BenchStats.h"
#include "bench/FinchHarness.h"

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    QApplication app(argc, argv);
    FinchHarness finch;
    ArrivalStamper stamper(finch.line.master, 7);
    Samples s;
    for (int i = 0; i < runs; ++i) {
        const std::size_t seen = stamper.count();
        const double t0 = Now();
        finch.form->CmdSend->click();
        const double t1 = stamper.waitAfter(seen, 2000);
        if (t1 < 0)
            return 1;
        s.add(t1 - t0);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    s.print("write: finch");
    return 0;
}
