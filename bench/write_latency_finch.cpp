// Finch: Write pressed -> the seven frame bytes readable at the encoder's end
// of a pty, with the real window offscreen.
#include "BenchStats.h"
#include "FinchHarness.h"

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    QApplication app(argc, argv);
    FinchHarness finch;
    auto turn = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    Samples s;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        finch.form->CmdSend->click();
        if (!ReadExactly(finch.line.master, 7, 2000, turn))
            return 1;
        s.add(Now() - t0);
    }
    s.print("write: finch");
    return 0;
}
