// Finch (and, built with BENCH_EDITION_LINNET, Linnet: the same sources with
// the Chinese edition): Write pressed -> the seven frame bytes readable at
// the encoder's end of a pty, with the real window offscreen. A reader
// thread stamps the arrival.
//   write-latency-finch RUNS [off|loop|on|server|silent]
// off: the window thread only waits inside the timed span and turns its
// event loop after it. loop: the same Write pressed from the running event loop. The other modes have everything
// on (bench/EverythingOn.h), a new number typed into the number box a moment before each press (a retry of the same
// number would skip the lookup), and are timed as "off" is: the number looked up ahead lets the frame go within the
// click; a press whose check is still under way (with a server, every one) turns the loop until its frame is there.
// server also counts the statements the presses sent to the server, and times a claim of its own between the
// Writes, on a connection of its own.
#include "bench/BenchStats.h"
#include "bench/DeskPress.h"
#include "bench/EverythingOn.h"
#include "bench/FinchHarness.h"
#include "platform/forms/MessageBox.h"

#include <algorithm>
#include <optional>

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
    if (mode == Mode::Server)
        MarkDeskShipped();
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
    NewNumbers numbers;
    // The server's connection (and the first lookup's pages) come with the
    // first card of a run; an operator's first card is not what this
    // measures. Against the silent server every press counts: none may wait
    // past the wait, the first included.
    const int warmUp = mode == Mode::Silent ? 0 : 3;
    if (mode == Mode::Loop) {
        // Everything off, pressed from the running event loop: what the
        // loop and the repaint add to a Write that never leaves the click.
        LoopPress loop;
        ArrivalStamper stamper(finch.line.master, 7, loop.onArrival());
        for (int i = 0; i < presses + warmUp; ++i) {
            LoopPress::settle();
            const double us = loop.press(
                stamper, [&] { finch.form->CmdSend->click(); }, 5000);
            if (us < 0)
                return 1;
            if (i >= warmUp)
                s.add(us);
            LoopPress::settle();
        }
        s.print(name);
        return 0;
    }
    DirectPress direct;
    ArrivalStamper stamper(finch.line.master, 7, direct.onArrival());
    std::optional<ClaimBetweenPresses> claims;
    if (mode == Mode::Server)
        claims.emplace(desk.serverConnInfo());
    long long statementsBefore = 0;
    for (int i = 0; i < presses + warmUp; ++i) {
        if (i == warmUp)
            statementsBefore = carddesk::ProgramIssueGuard().serverStatements();
        // Typed a moment before the press, as an operator types and then
        // clicks; the number is looked up at the press.
        const QString card = numbers.nextHex();
        finch.form->TxtSend->setText(card);
        if (mode == Mode::Fresh)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        else
            TurnFor(3);
        const double us = direct.press(
            stamper, finch.form.get(), [&] { finch.form->CmdSend->click(); }, 5000);
        if (us < 0) {
            std::fprintf(stderr, "press %d: no frame within 5 s\n", i);
            for (const auto &b : boxes.boxes)
                std::fprintf(stderr, "box: %s\n", b.text.toUtf8().constData());
            return 1;
        }
        if (i >= warmUp)
            s.add(us);
        if (mode == Mode::Server) {
            WaitShipped();
            claims->claim(i, i >= warmUp);
        } else if (mode == Mode::On || mode == Mode::Fresh)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        else
            AfterPress();
    }
    direct.print(name);
    s.print(name);
    if (mode == Mode::Server) {
        PrintRoundTrips(name, carddesk::ProgramIssueGuard().serverStatements() - statementsBefore, presses);
        if (!claims->print())
            return 1;
    }
    if (mode == Mode::Silent)
        PrintMax(name, s);
    if (const auto box = UnexpectedBox(mode, boxes.boxes)) {
        std::fprintf(stderr, "box: %s: %s\n", box->caption.toUtf8().constData(), box->text.toUtf8().constData());
        return 1;
    }
    return 0;
}
