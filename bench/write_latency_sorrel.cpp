// Sorrel: Write pressed -> the seven frame bytes readable at the encoder's
// end of a pty, with the real dialog: the click converts and hands the frame
// to the engine, whose monitor thread purges and writes it. Two figures:
// - the program's path: a reader thread stamps the arrival while the window
//   thread only waits, so the repaint of the fields Write just changed and
//   the engine's written report are handled after the timed span;
// - the operator's: the click made from the running event loop, the dialog
//   shown and repainting, the clock stopped when the bytes can be read.
#include "bench/BenchStats.h"
#include "bench/PtyLine.h"
#include "platform/forms/Beep.h"
#include "platform/forms/MessageBox.h"
#include "sorrel/SorrelDlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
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

    // The loop of the operator's figure; the stamper ends it from its thread
    // once the bytes are there. Touched on the window thread only.
    QEventLoop *measuring = nullptr;
    ArrivalStamper stamper(line.master, 7, [&] {
        QMetaObject::invokeMethod(
            &app,
            [&] {
                if (measuring)
                    measuring->quit();
            },
            Qt::QueuedConnection);
    });

    Samples path;
    for (int i = 0; i < runs; ++i) {
        const std::size_t seen = stamper.count();
        const double t0 = Now();
        write->click();
        const double t1 = stamper.waitAfter(seen, 2000);
        if (t1 < 0)
            return 1;
        path.add(t1 - t0);
        // An operator's next press comes long after the engine has reported
        // the write and the window has repainted; let both through first.
        dlg.waitAndDispatch(std::chrono::milliseconds(100));
        turn();
    }
    path.print("write: sorrel");

    Samples operatorSeen;
    for (int i = 0; i < runs; ++i) {
        const std::size_t seen = stamper.count();
        double t0 = 0;
        QEventLoop loop;
        measuring = &loop;
        QTimer::singleShot(0, &loop, [&] {
            t0 = Now();
            write->click();
        });
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        measuring = nullptr;
        const double t1 = stamper.waitAfter(seen, 0);
        if (t1 < 0)
            return 1;
        operatorSeen.add(t1 - t0);
        QEventLoop settle;
        QTimer::singleShot(3, &settle, &QEventLoop::quit);
        settle.exec();
    }
    operatorSeen.print("write: sorrel, operator's view (event loop running, dialog repainting)");
    if (!boxes.boxes.empty())
        return 1;
    return 0;
}
