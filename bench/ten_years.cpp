// A desk's years in one file: the desk journal at ten million rows, written
// as a desk writes them (four programs, runs, a check after the frames of
// every other run), and what grows with it:
//   lookup     — the number's lookup at the press (half issued before, half
//                new), warm, and with the file's pages dropped from the page
//                cache before each lookup;
//   duplicates — carddesk-journal --duplicates of the whole file;
//   size       — the file's bytes per million rows;
//   claim      — the server's claim on a number's first issue with ten
//                million first issues in its table, beside the same claim at
//                an empty table, on one local PostgreSQL with durable commits.
// The journal window and --csv at the same file are journal-window-bench's,
// run by bench/run on the folder this one keeps.
//   ten-years FOLDER [ROWS] [RUNS]
// Lines: BENCH|name|runs|median_us|p99_us and YEARS|name|value|unit.
#include "bench/BenchStats.h"
#include "bench/JournalFill.h"
#include "journal/issue/DeskIssues.h"
#include "journal/ship/FirstIssue.h"
#include "journal/ship/JournalServer.h"
#include "journal/ship/PgConnection.h"
#include "testsupport/PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

std::string Suffix;

void Figure(const std::string &name, double value, const char *unit)
{
    std::printf("YEARS|%s|%.1f|%s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

// Drops a file's pages from the page cache, as after a night's other work.
void DropPages(const QString &path)
{
    for (const QString &p : {path, path + "-wal", path + "-shm"}) {
        const int fd = ::open(p.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Every other number looked up was issued before, somewhere in the file.
QString Asked(int i, int rows)
{
    return i % 2 == 0 ? CardHex(quint64((i * 7919) % rows) * 7 + 100000) : CardHex(quint64(0xF000000000) + quint64(i));
}

int Lookups(const QString &path, int rows, int runs)
{
    DeskIssues desk(path, 0);
    QString problem;
    const QString plan = desk.plan(true, &problem);
    if (!plan.contains(QLatin1String("journal_card"))) {
        std::fprintf(stderr, "the lookup does not use the card index: %s %s\n", plan.toUtf8().constData(),
                     problem.toUtf8().constData());
        return 1;
    }
    const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Samples warm, cold;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        desk.first(Asked(i, rows), run, &problem);
        warm.add(Now() - t0);
    }
    for (int i = 0; i < runs / 10; ++i) {
        DropPages(path);
        const double t0 = Now();
        desk.first(Asked(i + runs, rows), run, &problem);
        cold.add(Now() - t0);
    }
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
        return 1;
    }
    warm.print("years: lookup at the press, warm" + Suffix);
    cold.print("years: lookup at the press, the file's pages dropped" + Suffix);
    return 0;
}

int Duplicates(const QString &journalBin, const QString &dataHome)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dataHome);
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    const double t0 = Now();
    p.start(journalBin, {"--duplicates"});
    if (!p.waitForFinished(1200000) || p.exitCode() != 0) {
        std::fprintf(stderr, "--duplicates failed: %s\n", p.readAllStandardError().constData());
        return 1;
    }
    Figure("years: carddesk-journal --duplicates" + Suffix, (Now() - t0) / 1e6, "s");
    return 0;
}

int Claims(qint64 firstIssues, int runs)
{
    carddesk::testing::PgCluster pg;
    pg.setDurable(true);
    std::string error;
    if (!pg.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    PgConnection c;
    c.setTimeout(std::chrono::minutes(30));
    QString why;
    if (!c.connect(pg.tcpConnInfo(), &why) || !EnsureServerSchema(c, &why)) {
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        return 1;
    }
    auto row = [](quint64 number) {
        FirstIssueRow r;
        r.card = CardHex(number);
        r.at = QDateTime::currentDateTimeUtc();
        r.desk = "desk-a";
        r.operatorName = "operator";
        r.program = "finch";
        r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return r;
    };
    for (const qint64 issued : {qint64(0), firstIssues}) {
        if (issued > 0) {
            // Ten years of first issues, as the desks' claims leave them.
            const double t0 = Now();
            const PgResult fill = c.exec(
                "INSERT INTO carddesk_first_issue (card, id, at, desk, operator, program, run)"
                " SELECT upper(lpad(to_hex(n * 7 + 100000), 10, '0')), gen_random_uuid()::text,"
                " now() - make_interval(secs => n), 'desk-' || (n % 50), 'operator', 'finch', gen_random_uuid()::text"
                " FROM generate_series(1, $1::bigint) AS n ON CONFLICT DO NOTHING",
                {std::to_string(issued)});
            if (!fill.ok || !c.exec("VACUUM ANALYZE carddesk_first_issue").ok) {
                std::fprintf(stderr, "%s\n", fill.error.toUtf8().constData());
                return 1;
            }
            Figure("years: the server's table of first issues filled", (Now() - t0) / 1e6, "s");
        }
        Samples fresh;
        for (int i = 0; i < runs; ++i) {
            const double t0 = Now();
            const FirstIssueAnswer a = ClaimFirstIssue(c, row(quint64(0xC000000000) + quint64(issued) + quint64(i)));
            fresh.add(Now() - t0);
            if (!a.ok || !a.inserted) {
                std::fprintf(stderr, "claim %d: %s\n", i, a.error.toUtf8().constData());
                return 1;
            }
        }
        fresh.print(issued == 0 ? std::string("years: claim of a new number, an empty table")
                                : "years: claim of a new number, " + std::to_string(issued) + " first issues");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ten-years FOLDER [ROWS] [RUNS]\n");
        return 2;
    }
    // The folder is an XDG_DATA_HOME: the journal is where the programs and
    // journal-window-bench look for it, and is kept for the next run.
    const QString data = QString::fromLocal8Bit(argv[1]);
    const int rows = argc > 2 ? std::atoi(argv[2]) : 10000000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 2000;
    if (rows != 10000000)
        Suffix = ", at " + std::to_string(rows) + " rows";
    const QString path = data + "/carddesk/journal.sqlite";
    if (!QDir().mkpath(data + "/carddesk"))
        return 1;
    if (!QFileInfo::exists(path)) {
        const double t0 = Now();
        if (!FillDeskJournal(path, rows, true))
            return 1;
        Figure("years: filling the desk journal" + Suffix, (Now() - t0) / 1e6, "s");
    }
    Figure("years: rows in the file", rows, "rows");
    Figure("years: the file's size per million rows", double(QFileInfo(path).size()) / (rows / 1e6) / (1 << 20), "MiB");
    int rc = Lookups(path, rows, runs);
    rc |= Duplicates(QStringLiteral(CARDDESK_JOURNAL_BIN), data);
    rc |= Claims(rows, runs);
    return rc;
}
