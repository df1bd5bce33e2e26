// The journal window and carddesk-journal --csv at a working day's end: a
// journal file of a million rows (four desks, a new program run every 500
// rows, a number repeated now and then), built once in a temporary folder,
// then in rounds:
//   first rows — window made and shown until its first page is painted;
//   Show       — Show pressed until the first page of the new view is in;
//   duplicates — "Numbers issued more than once" ticked until they are in;
//   export     — the view's every row written as CSV by the window;
//   --csv      — the program's --csv of every row to a file, beside
//                sqlite3 -csv of the same query on the same file (the peer).
// For each window operation the longest the window's thread went without
// turning its event loop is given too (a 1 ms precise timer's longest gap),
// and the CPU time the window's thread spent on it (which, unlike the gap,
// does not grow with the machine's load).
// Lines: BENCH|name|runs|median_us|p99_us and JOURNAL|name|value|unit.
//   journal-window-bench [ROUNDS] [ROWS] [KEPT-DATA-FOLDER]
#include "bench/BenchStats.h"
#include "bench/JournalFill.h"
#include "journal/core/JournalStore.h"
#include "journal/viewer/JournalWindow.h"
#include "testsupport/TempFolder.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

void Figure(const std::string &name, double value, const char *unit)
{
    std::printf("JOURNAL|%s|%.1f|%s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

// The longest time the window's thread went without turning its event loop
// while the meter ran.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = Now();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = Now();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        m_longest = std::max(m_longest, Now() - m_last);
        return m_longest;
    }

private:
    QTimer m_timer;
    double m_last = 0, m_longest = 0;
};

// Turns the event loop until done holds; false after a minute. It sleeps
// in the loop's own wait between events (a timer wakes it to look), so the
// window's thread spends nothing of its own meanwhile.
bool Until(const std::function<bool()> &done)
{
    const double deadline = Now() + 60e6;
    QTimer look;
    look.start(5);
    while (!done()) {
        if (Now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU time of the calling thread: what an operation cost the window's
// thread itself, whatever else the machine was doing.
double ThreadCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Names of a run at another size than a day's end say the size; the
// million-row run keeps the names the page has always used.
std::string RowsSuffix;

struct Op {
    Samples time, stall, cpu;
    double cpu0 = 0;
    void begin(StallMeter &m)
    {
        cpu0 = ThreadCpu();
        m.start();
    }
    void end(StallMeter &m, double t0)
    {
        time.add(Now() - t0);
        stall.add(m.stop());
        cpu.add(ThreadCpu() - cpu0);
    }
    void print(const std::string &name)
    {
        time.print("journal: window, " + name + RowsSuffix);
        stall.print("journal: window, longest window-thread stall, " + name + RowsSuffix);
        cpu.print("journal: window, window-thread CPU, " + name + RowsSuffix);
    }
};

int Run(int rounds, int rows, const QString &journalBin, const QString &keptData)
{
    if (rows != 1000000)
        RowsSuffix = ", at " + std::to_string(rows) + " rows";
    carddesk::testing::TempFolder dir;
    // A kept folder (third argument) holds the file from one run to the next.
    const QString data = keptData.isEmpty() ? QString::fromStdString(dir.file("data")) : keptData;
    const QString path = data + QStringLiteral("/carddesk/journal.sqlite");
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
    QDir().mkpath(data + QStringLiteral("/carddesk"));
    const double built = Now();
    if (!QFileInfo::exists(path)) {
        if (!FillDeskJournal(path, rows))
            return 1;
        Figure("journal: window, building the journal file", (Now() - built) / 1e6, "s");
    }
    Figure("journal: window, rows in the file", rows, "rows");

    Op first, show, dups, exportOp;
    Samples csv, peer;
    StallMeter meter;
    const QString out = QString::fromStdString(dir.file("out.csv"));
    const QString sql = QStringLiteral("SELECT id, at, desk, operator, program, run_id, port, device, card, decimal, "
                                       "outcome, reason FROM journal ORDER BY at DESC, seq DESC");
    for (int r = 0; r < rounds; ++r) {
        {
            first.begin(meter);
            const double t0 = Now();
            JournalWindow w;
            w.show();
            auto *table = w.findChild<QTableView *>("TblRows");
            if (!Until([&] { return table->model()->rowCount() > 0; }))
                return 1;
            table->viewport()->repaint();
            first.end(meter, t0);

            show.begin(meter);
            double t1 = Now();
            w.findChild<QPushButton *>("CmdShow")->click();
            if (!Until([&] { return table->model()->rowCount() > 0; }))
                return 1;
            table->viewport()->repaint();
            show.end(meter, t1);

            dups.begin(meter);
            t1 = Now();
            w.findChild<QCheckBox *>("ChkDuplicates")->setChecked(true);
            if (!Until([&] { return table->model()->rowCount() > 0; }))
                return 1;
            table->viewport()->repaint();
            dups.end(meter, t1);
            w.findChild<QCheckBox *>("ChkDuplicates")->setChecked(false);

            bool finished = false, ok = false;
            QObject::connect(&w, &JournalWindow::exportFinished, [&](bool good, const QString &) {
                finished = true;
                ok = good;
            });
            exportOp.begin(meter);
            t1 = Now();
            w.exportCsv(out);
            if (!Until([&] { return finished; }) || !ok)
                return 1;
            exportOp.end(meter, t1);
        }
        // The command and its peer, one after the other, to one file each time.
        for (int k = 0; k < 2; ++k) {
            QProcess p;
            if (k == 0) {
                p.setStandardOutputFile(out);
                p.start(journalBin, {"--csv"});
            } else {
                p.setStandardOutputFile(out);
                p.start(QStringLiteral("sqlite3"), {"-csv", "-readonly", path, sql});
            }
            const double t0 = Now();
            if (!p.waitForFinished(600000) || p.exitCode() != 0) {
                std::fprintf(stderr, "%s failed: %s\n", k == 0 ? "--csv" : "sqlite3",
                             p.readAllStandardError().constData());
                return 1;
            }
            (k == 0 ? csv : peer).add(Now() - t0);
        }
    }
    first.print("first rows shown");
    show.print("Show, first page in");
    dups.print("numbers issued more than once");
    exportOp.print("Export CSV of every row");
    if (RowsSuffix.empty()) {
        csv.print("journal: carddesk-journal --csv, a million rows");
        peer.print("journal: sqlite3 -csv, the same query (peer)");
        Figure("journal: --csv against sqlite3 -csv", csv.quantile(0.5) / peer.quantile(0.5), "x");
    } else if (rows > 1000000) {
        csv.print("journal: carddesk-journal --csv" + RowsSuffix);
        peer.print("journal: sqlite3 -csv, the same query (peer)" + RowsSuffix);
        Figure("journal: --csv against sqlite3 -csv" + RowsSuffix, csv.quantile(0.5) / peer.quantile(0.5), "x");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const QString kept = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    return Run(rounds, rows, QStringLiteral(CARDDESK_JOURNAL_BIN), kept);
}
