// The issuing journal's costs:
//   record  — a frame's seven bytes to a pty and read at the master (the
//             frame's own path), then Journal::Record of its row: both per
//             press, median and p99, on a fresh desk file;
//   scale   — a million rows: file size, CSV export of all of them, the
//             numbers-issued-more-than-once query;
//   ship    — 100,000 waiting rows shipped to a local PostgreSQL server
//             started for the run (durable writes on): rows per second.
// Lines: BENCH|name|runs|median_us|p99_us and JOURNAL|name|value|unit.
#include "bench/BenchStats.h"
#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "journal/ship/JournalServer.h"
#include "journal/viewer/JournalCsv.h"
#include "journal/viewer/JournalQuery.h"
#include "testsupport/PgCluster.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <random>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

// Measures the issuing journal in three independent parts, picked in main by the first argument,
// each in a temporary folder of its own and each returning 0 or 1. Record times single presses
// through a Journal, while Scale and Ship have OpenAndFill build a JournalStore before their
// clocks start, then time reading it back or sending it to a server. Distributions over many
// presses are printed by Samples; single values go through Figure, which flushes each line so that
// figures already measured are out before the next long step. Times from Now are in microseconds.
void Figure(const char *name, double value, const char *unit)
{
    std::printf("JOURNAL|%s|%.1f|%s\n", name, value, unit);
    std::fflush(stdout);
}

int Record(int runs)
{
    carddesk::testing::TempFolder dir;
    // The tests' pty pair: the slave raw, both ends closed with it.
    const carddesk::testing::PtyPair pty(carddesk::testing::PtyPair::Slave::Keep);
    if (!pty.ok())
        return 1;
    const int master = pty.masterFd(), slave = pty.slaveFd();
    Journal::Options o;
    o.path = QString::fromStdString(dir.file("journal.sqlite"));
    o.program = "bench";
    o.readServerSetting = false;
    Journal journal(o);
    const unsigned char frame[7] = {0x02, 0x00, 0x00, 0xBC, 0x61, 0x4E, 0x03};
    Samples framePath, record, both;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        // A short write or a frame that does not come back whole ends the run, so no sample covers
        // a partial frame.
        if (::write(slave, frame, sizeof frame) != ssize_t(sizeof frame) || !ReadExactly(master, 7, 2000))
            return 1;
        const double t1 = Now();
        // The loop counter serves as the card number, so no two presses share one: press 255 is
        // 00000000ff. Building the entry falls inside the timed span along with the Record call.
        journal.Record(FrameEntry("COM1", "/dev/pts/0", QStringLiteral("%1").arg(i, 10, 16, QChar('0')), i, true));
        const double t2 = Now();
        framePath.add(t1 - t0);
        record.add(t2 - t1);
        both.add(t2 - t0);
    }
    // This wait lies outside the timed spans, so none of the samples include it. If it fails, no
    // figures are printed.
    if (!journal.waitUntilWritten())
        return 1;
    framePath.print("journal: frame path alone (write + read at the pty)");
    record.print("journal: Record after the frame (WAL, synchronous=FULL)");
    both.print("journal: frame path then Record");
    return 0;
}

// Opens the store and fills it as four desks would, a new program run every
// 500 rows, with numbers that repeat now and then. False when the file does
// not open.
bool OpenAndFill(JournalStore &store, int rows)
{
    QString error;
    if (!store.open(&error))
        return false;
    // The fixed seed gives the same numbers and outcomes on every run; only the UUIDs differ.
    std::mt19937_64 rng(42);
    std::vector<JournalEntry> batch;
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    QString run;
    for (int i = 0; i < rows; ++i) {
        if (i % 500 == 0)
            run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // About one row in twenty draws from 0 to 999, and these are the repeats: a million rows
        // give some 50,000 draws, about 50 for each number. The rest are unique and start at
        // 100000, clear of that range; row 3 gets 100021.
        const quint64 number = (rng() % 20 == 0) ? rng() % 1000 : quint64(i) * 7 + 100000;
        JournalEntry e = FrameEntry("COM1", "/dev/ttyUSB0",
                                    QStringLiteral("%1").arg(number, 10, 16, QChar('0')).toUpper(), qint64(number),
                                    rng() % 50 != 0, QString());
        if (e.outcome == JournalOutcome::NotSent)
            e.reason = "port lost";
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.at = start.addMSecs(qint64(i) * 1500);
        // Desk and program both follow the block of 500 rows: row 1700 is in block 3, so it gets
        // desk-3 and sorrel.
        e.desk = QStringLiteral("desk-%1").arg(i / 500 % 4);
        e.operatorName = "operator";
        e.program = i / 500 % 3 == 0 ? "sorrel" : "finch";
        e.runId = run;
        batch.push_back(e);
        // Inserting in batches keeps at most 10,000 entries in memory; 25,000 rows make two full
        // batches and a last one of 5,000 after the loop.
        if (batch.size() == 10000) {
            store.insert(batch, nullptr);
            batch.clear();
        }
    }
    if (!batch.empty())
        store.insert(batch, nullptr);
    return true;
}

int Scale(int rows)
{
    carddesk::testing::TempFolder dir;
    const QString path = QString::fromStdString(dir.file("journal.sqlite"));
    {
        JournalStore store(path, JournalStore::Mode::ReadWrite);
        if (!OpenAndFill(store, rows))
            return 1;
        // Moves the rows still in the write-ahead log into the main file, as the size below is
        // read from that file alone. The block then closes the store before the file is measured.
        store.database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    Figure("journal: file size, a million rows", double(QFileInfo(path).size()) / (1024.0 * 1024.0), "MiB");
    Figure("journal: bytes per row", double(QFileInfo(path).size()) / rows, "B");

    auto source = MakeLocalSource(path);
    QString error;
    std::size_t bytes = 0;
    long long count = 0;
    double t0 = Now();
    bytes += std::size_t(JournalCsvRecord(JournalCsvHeader()).size());
    // Each record is formatted and its size added up, but nothing is written out, so the time
    // covers reading and formatting without an output file.
    source->rows(
        {},
        [&](const JournalEntry &e) {
            bytes += std::size_t(JournalCsvRecord(JournalCsvFields(e)).size());
            ++count;
            return true;
        },
        &error);
    const double exportS = (Now() - t0) / 1e6;
    if (count != rows)
        return 1;
    Figure("journal: CSV export of a million rows", exportS, "s");
    Figure("journal: CSV size", double(bytes) / (1024.0 * 1024.0), "MiB");

    std::vector<DuplicateNumber> dups;
    t0 = Now();
    source->duplicates({}, &dups, &error);
    Figure("journal: numbers issued more than once, a million rows", (Now() - t0) / 1e6, "s");
    Figure("journal: duplicates found", double(dups.size()), "numbers");
    return 0;
}

int Ship(int rows)
{
    carddesk::testing::PgCluster pg;
    pg.setDurable(true);
    std::string error;
    if (!pg.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    carddesk::testing::TempFolder dir;
    const QString path = QString::fromStdString(dir.file("journal.sqlite"));
    JournalStore store(path, JournalStore::Mode::ReadWrite);
    if (!OpenAndFill(store, rows))
        return 1;
    PgConnection conn;
    const double t0 = Now();
    // Nothing has connected conn yet, so any connecting done in here counts towards the time.
    const ShipReport r = ShipWaiting(store, conn, pg.tcpConnInfo(), 500);
    const double s = (Now() - t0) / 1e6;
    // A partial shipment counts as a failure, since the rate below divides the full row count by
    // the time.
    if (!r.ok || r.shipped != rows) {
        std::fprintf(stderr, "%s\n", r.error.toUtf8().constData());
        return 1;
    }
    Figure("journal: shipping 100,000 waiting rows, time", s, "s");
    Figure("journal: shipping 100,000 waiting rows, rate", rows / s, "rows/s");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2000;
    int rc = 0;
    // The results are combined with OR, so a failed part does not stop the later ones but still
    // makes the exit code 1.
    if (what == "record" || what == "all")
        rc |= Record(runs);
    // Arguments go by position: a row count for this part needs a run count before it, as in scale
    // 2000 50000.
    if (what == "scale" || what == "all")
        rc |= Scale(argc > 3 ? std::atoi(argv[3]) : 1000000);
    if (what == "ship" || what == "all")
        rc |= Ship(argc > 4 ? std::atoi(argv[4]) : 100000);
    return rc;
}
