// Finch (and, built with BENCH_EDITION_LINNET, Linnet: the same sources with
// the Chinese edition): Write pressed -> the seven frame bytes readable at
// the encoder's end of a pty, with the real window offscreen. A reader
// thread stamps the arrival.
//   write-latency-finch RUNS [off|loop|on|server|silent]
// off: the window thread only waits inside the timed span and turns its
// event loop after it. loop: the same, pressed as the modes below press. The other modes have everything on
// (bench/EverythingOn.h): the number's check answers through the window's event loop, so the press is made from the
// running loop, a new number typed into the number box before each press (a retry of the same number would skip the
// lookup).
#include "bench/BenchStats.h"
#include "bench/EverythingOn.h"
#include "bench/FinchHarness.h"
#include "platform/forms/MessageBox.h"

#include <algorithm>

using namespace carddesk::bench;

#ifdef BENCH_EDITION_LINNET
static const char kProgram[] = "linnet";
static const finch::Edition &TheEdition()
{
    return finch::LinnetEdition();
}
#else
static const char kProgram[] = "finch";
static const finch::Edition &TheEdition()
{
    return finch::FinchEdition();
}
#endif

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    const Mode mode = ModeOf(argc, argv);
    EverythingOn desk(mode);
    QApplication app(argc, argv);
    // Boxes shown beside the window (verification's "no read" among them)
    // are recorded, not painted; a question would hold its frame back and
    // end the run at the press's time-out.
    carddesk::MessageBoxRecorder boxes;
    FinchHarness finch(TheEdition());
    const std::string name = std::string("write: ") + kProgram + Suffix(mode, kSilentWaitMs);
    Samples s;
    if (mode == Mode::Off) {
        ArrivalStamper stamper(finch.line.master, 7);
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
        s.print(name);
        return 0;
    }
    // Each press against a silent server waits the whole wait: a few tell.
    const int presses = mode == Mode::Silent ? std::min(runs, 30) : runs;
    LoopPress loop;
    ArrivalStamper stamper(finch.line.master, 7, loop.onArrival());
    NewNumbers numbers;
    // The number is typed and the box repainted before the press, as an
    // operator types and then clicks; everything off presses one number
    // again and again, as "off" does.
    const auto type = [&] {
        if (mode != Mode::Loop)
            finch.form->TxtSend->setText(numbers.nextHex());
        LoopPress::settle();
    };
    // The server's connection (and the first lookup's pages) come with the
    // first card of a run; an operator's first card is not what this
    // measures. Against the silent server every press counts: none may wait
    // past the wait, the first included.
    for (int i = 0; i < (mode == Mode::Silent ? 0 : 3); ++i) {
        type();
        if (loop.press(
                stamper, [&] { finch.form->CmdSend->click(); }, 5000) < 0)
            return 1;
        LoopPress::settle(20);
    }
    for (int i = 0; i < presses; ++i) {
        type();
        const double us = loop.press(
            stamper, [&] { finch.form->CmdSend->click(); }, 5000);
        if (us < 0) {
            std::fprintf(stderr, "press %d: no frame within 5 s\n", i);
            for (const auto &b : boxes.boxes)
                std::fprintf(stderr, "box: %s\n", b.text.toUtf8().constData());
            return 1;
        }
        s.add(us);
        LoopPress::settle();
    }
    s.print(name);
    if (mode == Mode::Silent)
        PrintMax(name, s);
    if (const auto box = UnexpectedBox(mode, boxes.boxes)) {
        std::fprintf(stderr, "box: %s: %s\n", box->caption.toUtf8().constData(), box->text.toUtf8().constData());
        return 1;
    }
    return 0;
}
