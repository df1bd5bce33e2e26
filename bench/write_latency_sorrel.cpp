// Sorrel: Write pressed -> the seven frame bytes readable at the encoder's
// end of a pty, with the real dialog offscreen: the click converts and hands
// the frame to the engine, whose monitor thread purges and writes it.
#include "BenchStats.h"
#include "Beep.h"
#include "MessageBox.h"
#include "PtyLine.h"
#include "SorrelDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <unistd.h>

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    char dir[] = "/tmp/carddesk-bench-XXXXXX";
    if (::chdir(::mkdtemp(dir)) != 0)
        return 1;
    PtyLine line;
    QApplication app(argc, argv);
    carddesk::SetBeepSounder([](int, int) {});
    carddesk::MessageBoxRecorder boxes;
    auto turn = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };

    SorrelDlg dlg;
    dlg.show();
    turn();
    dlg.findChild<QPushButton *>(QStringLiteral("1002"))->click();  // Open COM1
    dlg.findChild<QLineEdit *>(QStringLiteral("1006"))->setText(QStringLiteral("12345678"));
    dlg.findChild<QLineEdit *>(QStringLiteral("1008"))->setText(QStringLiteral("00001"));
    QPushButton *write = dlg.findChild<QPushButton *>(QStringLiteral("1000"));
    for (int i = 0; i < 100; ++i)
        turn();

    Samples s;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        write->click();
        if (!ReadExactly(line.master, 7, 2000, turn))
            return 1;
        s.add(Now() - t0);
        // An operator's next press comes long after the engine has reported
        // the write; let that report through first.
        dlg.waitAndDispatch(std::chrono::milliseconds(100));
        turn();
    }
    s.print("write: sorrel");
    if (!boxes.boxes.empty())
        return 1;
    return 0;
}
