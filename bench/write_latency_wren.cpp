// Wren: Write pressed -> the seven bytes (seven separate one-byte writes)
// readable at the encoder's end of a pty, with the real window offscreen; a
// reader thread stamps the arrival.
//   write-latency-wren RUNS [off|fresh|on]
// off: the event loop turns after the timed span. on: everything on
// (bench/EverythingOn.h), a new number typed a moment before each press, timed
// as "off" is (the number looked up ahead lets the frame go within the click;
// a press whose check is still under way turns the loop until its frame is
// there).
#include "bench/BenchStats.h"
#include "bench/DeskPress.h"
#include "bench/EverythingOn.h"
#include "bench/PtyLine.h"
#include "platform/forms/MessageBox.h"
#include "wren/manual_form.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    const Mode mode = ModeOf(argc, argv);
    if (mode != Mode::Off && mode != Mode::Fresh && mode != Mode::On)
        return 2;
    EverythingOn desk(mode);
    PtyLine line;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wren"));
    carddesk::MessageBoxRecorder boxes;
    auto turn = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    manual_form form;
    form.show();
    turn();
    auto *number = form.findChild<QLineEdit *>(QStringLiteral("Text1"));
    number->setText(QStringLiteral("0012345678"));
    QPushButton *write = form.findChild<QPushButton *>(QStringLiteral("Command1"));
    const std::string name = "write: wren, seven one-byte writes" + Suffix(mode, kSilentWaitMs);
    Samples s;
    if (mode == Mode::Off) {
        ArrivalStamper stamper(line.master, 7);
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
        s.print(name);
        return 0;
    }
    DirectPress direct;
    ArrivalStamper stamper(line.master, 7, direct.onArrival());
    NewNumbers numbers;
    // The first lookup's pages come with the first card of a run.
    for (int i = 0; i < runs + 3; ++i) {
        // Typed a moment before the press, as an operator types and then
        // clicks; the number is looked up at the press.
        const QString decimal = numbers.nextDecimal();
        number->setText(decimal);
        turn();
        const double us = direct.press(
            stamper, &form, [&] { write->click(); }, 5000);
        if (us < 0) {
            std::fprintf(stderr, "press %d: no frame within 5 s\n", i);
            for (const auto &b : boxes.boxes)
                std::fprintf(stderr, "box: %s\n", b.text.toUtf8().constData());
            return 1;
        }
        if (i >= 3)
            s.add(us);
        turn();
    }
    direct.print(name);
    s.print(name);
    if (const auto box = UnexpectedBox(mode, boxes.boxes)) {
        std::fprintf(stderr, "box: %s: %s\n", box->caption.toUtf8().constData(), box->text.toUtf8().constData());
        return 1;
    }
    return 0;
}
