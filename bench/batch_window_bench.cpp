// A batch written through its window against the encoder simulator and its
// reader, the card taking its number 70 ms after the frame (--write-ms 70)
// and read at once: each next Write pressed the moment the next card is
// shown. Lines:
//   BENCH|batch window: press to the frame handed to the line|N|median_us|p99_us
//   BENCH|batch window: the tool's own time per card (a card's whole time less the simulator's 70 ms)|...
//   BATCH|batch window: N cards, wall time against the simulator's own|wall_s|sim_s|ratio
// The presses are clicks the toolkit is given on the Write button (the
// window on the offscreen platform), not X events.
//   batch-window-bench [CARDS]
#include "batch/logic/BatchJournal.h"
#include "batch/logic/BatchPlan.h"
#include "batch/window/BatchWindow.h"
#include "bench/BenchStats.h"
#include "journal/hook/Journal.h"
#include "journal/verify/VerifySettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

constexpr double kWriteMs = 70;

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "batch-window-bench: %s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    const int cards = argc > 1 ? std::atoi(argv[1]) : 500;
    QTemporaryDir dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    QDir().mkpath(dir.filePath(QStringLiteral("config/carddesk")));
    QDir().mkpath(dir.filePath(QStringLiteral("data/carddesk")));
    {
        QFile ini(dir.filePath(QStringLiteral("config/carddesk/carddesk.ini")));
        if (!ini.open(QIODevice::WriteOnly) || ini.write("[Verify]\nReader=COM2\nFormat=ascii\nTimeout=5\n") <= 0)
            Fail("cannot write the settings");
    }
    QProcess sim;
    sim.start(QStringLiteral(CARDDESK_BIN_DIR "/encoder-sim"),
              {QStringLiteral("--card-reader"), QStringLiteral("--write-ms"), QString::number(kWriteMs),
               QStringLiteral("--read-delay"), QStringLiteral("0")});
    if (!sim.waitForStarted(10000))
        Fail("encoder-sim did not start");
    QStringList lines;
    while (lines.size() < 2 && sim.waitForReadyRead(10000))
        while (sim.canReadLine() && lines.size() < 2)
            lines << QString::fromLocal8Bit(sim.readLine()).trimmed();
    if (lines.size() < 2)
        Fail("encoder-sim gave no devices");
    qputenv("CARDDESK_COM1", QFile::encodeName(lines[0]));
    qputenv("CARDDESK_COM2", QFile::encodeName(lines[1]));
    // Its log is not needed; read off so that its pipe never fills.
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, &sim, [&sim] { sim.readAllStandardOutput(); });

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("batch"));
    Journal &journal = Journal::instance();
    std::vector<std::uint64_t> numbers;
    for (int i = 0; i < cards; ++i)
        numbers.push_back(0x0300000000ull + std::uint64_t(i));
    for (const JournalEntry &e : PlanRows({QStringLiteral("bench"), 1, numbers, QStringLiteral("bench")}))
        journal.Record(e);
    if (!journal.waitUntilWritten())
        Fail("the plan's rows were not written");
    BatchWindow::Setup setup;
    QString error;
    if (!ReadBatch(journal.path(), QStringLiteral("bench"), &setup.state, &error) || !setup.state.planned())
        Fail("the plan is not in the journal");
    setup.journalPath = journal.path();
    setup.desk = ReadDeskNumbers();
    setup.verify = ReadVerifySettings();
    setup.journal = &journal;
    BatchWindow window(std::move(setup));
    window.show();
    auto *write = window.findChild<QPushButton *>(QStringLiteral("write"));
    if (!write)
        Fail("no Write button");

    Samples toLine, ownTime;
    double pressedAt = 0, start = 0;
    int done = 0;
    auto press = [&] {
        pressedAt = Now();
        QTest::mouseClick(write, Qt::LeftButton);
    };
    QObject::connect(&window, &BatchWindow::recorded, &window, [&](const JournalEntry &row) {
        if (row.outcome == JournalOutcome::Sent) {
            toLine.add(Now() - pressedAt);
        } else if (row.outcome == JournalOutcome::Verified) {
            ownTime.add(Now() - pressedAt - kWriteMs * 1000);
            if (++done == cards)
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
            else
                QTimer::singleShot(0, &window, press);  // the next card is up once this returns
        } else if (row.outcome == JournalOutcome::Mismatch || row.outcome == JournalOutcome::NoRead) {
            Fail("a card was not verified");
        }
    });
    QTimer::singleShot(200, &window, [&] {
        start = Now();
        press();
    });
    QTimer::singleShot(std::max(60000, cards * 1000), &app, [] { Fail("the batch did not finish in time"); });
    app.exec();
    const double wall = (Now() - start) / 1e6;
    const double own = cards * kWriteMs / 1000.0;
    toLine.print("batch window: press to the frame handed to the line");
    ownTime.print("batch window: the tool's own time per card (a card's whole time less the simulator's 70 ms)");
    std::printf("BATCH|batch window: %d cards, wall time against the simulator's own|%.2f|%.2f|%.3f\n", cards, wall,
                own, wall / own);
    journal.close();
    sim.terminate();
    sim.waitForFinished(5000);
    return window.state().finished() ? 0 : 1;
}
