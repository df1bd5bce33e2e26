// Wren: Write pressed -> the seven bytes (seven separate one-byte writes)
// readable at the encoder's end of a pty, with the real window offscreen; a
// reader thread stamps the arrival, the event loop turns after the timed span.
#include "bench/BenchStats.h"
#include "bench/PtyLine.h"
#include "wren/manual_form.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    PtyLine line;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wren"));
    auto turn = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    manual_form form;
    form.show();
    turn();
    form.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(QStringLiteral("0012345678"));
    QPushButton *write = form.findChild<QPushButton *>(QStringLiteral("Command1"));
    ArrivalStamper stamper(line.master, 7);
    Samples s;
    for (int i = 0; i < runs; ++i) {
        const std::size_t seen = stamper.count();
        const double t0 = Now();
        write->click();
        const double t1 = stamper.waitAfter(seen, 2000);
        if (t1 < 0)
            return 1;
        s.add(t1 - t0);
        turn();
    }
    s.print("write: wren, seven one-byte writes");
    return 0;
}
