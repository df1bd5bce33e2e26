// What the check before a Write costs:
//   frame   — a frame's seven bytes to a pty and read at the master: the
//             frame's own path, for scale;
//   lookup  — the desk journal's lookup of a number at a million rows (half
//             the numbers issued before, half new), on the thread that
//             runs it, as the guard runs it;
//   press   — the look-up at the press (IssueGuard::answerNow) on the
//             window's thread, through the connection that thread keeps:
//             warm, and with the journal's pages dropped from the page
//             cache before each press (posix_fadvise DONTNEED on the file
//             and its -wal), as the first press after a quiet hour finds
//             them;
//   check   — IssueGuard::check to its answer on the caller's event loop,
//             desk only: the lookup plus the hand-offs to the guard's
//             thread and back, the way a press goes when the file cannot
//             be read at once;
//   claim   — the claim on a number's first issue, one round trip to a
//             local PostgreSQL server started for the run (durable writes
//             on): a new number, and one another desk claimed first.
// Lines: BENCH|name|runs|median_us|p99_us and ISSUE|name|value|unit.
#include "bench/BenchStats.h"
#include "bench/JournalFill.h"
#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "journal/issue/DeskIssues.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"
#include "journal/ship/FirstIssue.h"
#include "journal/ship/JournalServer.h"
#include "testsupport/PgCluster.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

void Figure(const char *name, double value, const char *unit)
{
    std::printf("ISSUE|%s|%.1f|%s\n", name, value, unit);
    std::fflush(stdout);
}

QString Card(quint64 number)
{
    return CardHex(number);
}

// The numbers looked up: every other one issued before (somewhere in the
// file), the rest never.
QString Asked(int i, int rows)
{
    return i % 2 == 0 ? Card(quint64((i * 7919) % rows) * 7 + 100000) : Card(quint64(0xF000000000) + quint64(i));
}

// The journal's pages out of the page cache: the file's and its -wal's. The
// connection's own few pages stay, as they do at a desk.
void DropPages(const QString &path)
{
    for (const QString &name : {path, path + QStringLiteral("-wal")}) {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

int Frame(int runs)
{
    const carddesk::testing::PtyPair pty(carddesk::testing::PtyPair::Slave::Keep);
    if (!pty.ok())
        return 1;
    const unsigned char frame[7] = {0x02, 0x00, 0x00, 0xBC, 0x61, 0x4E, 0x03};
    Samples s;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        if (::write(pty.slaveFd(), frame, sizeof frame) != ssize_t(sizeof frame) ||
            !ReadExactly(pty.masterFd(), 7, 2000))
            return 1;
        s.add(Now() - t0);
    }
    s.print("issue: frame path alone (write + read at the pty)");
    return 0;
}

int Desk(int runs, int rows)
{
    carddesk::testing::TempFolder dir;
    const QString path = QString::fromStdString(dir.file("journal.sqlite"));
    double t0 = Now();
    if (!FillDeskJournal(path, rows))
        return 1;
    Figure("issue: filling the desk journal, a million rows", (Now() - t0) / 1e6, "s");

    {
        DeskIssues desk(path, 100);
        QString problem;
        const QString plan = desk.plan(true, &problem);
        if (!plan.contains(QLatin1String("journal_card"))) {
            std::fprintf(stderr, "the lookup does not use the card index: %s %s\n", plan.toUtf8().constData(),
                         problem.toUtf8().constData());
            return 1;
        }
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Samples s;
        int found = 0;
        for (int i = 0; i < runs; ++i) {
            const QString card = Asked(i, rows);
            t0 = Now();
            const auto earlier = desk.first(card, run, &problem);
            s.add(Now() - t0);
            found += earlier ? 1 : 0;
            if (!problem.isEmpty()) {
                std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
                return 1;
            }
        }
        s.print("issue: desk lookup, a million rows");
        Figure("issue: numbers found issued before", 100.0 * found / runs, "%");
    }

    Journal::Options o;
    o.path = path;
    o.program = "bench";
    o.readServerSetting = false;
    Journal journal(o);
    IssueGuard guard(GuardedRunOf(journal), IssuingSettings{});
    // Between two presses at a desk the row of the first is committed by
    // the journal's writer: the look-up after it finds the file changed and
    // reads its pages afresh.
    JournalStore writer(path, JournalStore::Mode::ReadWrite);
    QString why;
    if (!writer.open(&why)) {
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        return 1;
    }
    enum class Before { Nothing, Commit, Dropped };
    for (const Before before : {Before::Nothing, Before::Commit, Before::Dropped}) {
        Samples press;
        for (int i = 0; i < runs; ++i) {
            if (before == Before::Dropped)
                DropPages(path);
            if (before == Before::Commit) {
                JournalEntry e = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                                            Card(quint64(0xE000000000) + quint64(i)), std::nullopt, true);
                e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                e.at = QDateTime::currentDateTimeUtc();
                e.desk = QStringLiteral("desk-2");
                e.operatorName = QStringLiteral("operator");
                e.program = QStringLiteral("wren");
                e.runId = QStringLiteral("bench-writer");
                if (!writer.insert({e}, &why)) {
                    std::fprintf(stderr, "%s\n", why.toUtf8().constData());
                    return 1;
                }
            }
            const QString card = Asked(i, rows);
            t0 = Now();
            const std::optional<IssueFinding> f = guard.answerNow(card, true);
            press.add(Now() - t0);
            if (!f) {
                std::fprintf(stderr, "the press could not read the desk journal at once\n");
                return 1;
            }
        }
        press.print(before == Before::Dropped
                        ? "issue: look-up at the press on the window's thread, a million rows, pages dropped"
                    : before == Before::Commit
                        ? "issue: look-up at the press on the window's thread, a million rows, just after a commit"
                        : "issue: look-up at the press on the window's thread, a million rows, warm");
    }
    Samples s;
    QObject context;
    for (int i = 0; i < runs; ++i) {
        bool answered = false;
        t0 = Now();
        guard.check(Asked(i, rows), true, &context, [&](IssueFinding) { answered = true; });
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        s.add(Now() - t0);
    }
    s.print("issue: check to its answer on the window's loop, desk only, a million rows");
    return 0;
}

int Claim(int runs)
{
    carddesk::testing::PgCluster pg;
    pg.setDurable(true);
    std::string error;
    if (!pg.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    PgConnection a, b;
    QString why;
    if (!a.connect(pg.tcpConnInfo(), &why) || !EnsureServerSchema(a, &why) || !b.connect(pg.tcpConnInfo(), &why)) {
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        return 1;
    }
    auto row = [](int i, const char *desk) {
        FirstIssueRow r;
        r.card = Card(quint64(0xC000000000) + quint64(i));
        r.at = QDateTime::currentDateTimeUtc();
        r.desk = QString::fromLatin1(desk);
        r.operatorName = "operator";
        r.program = "finch";
        r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return r;
    };
    Samples fresh, taken;
    for (int i = 0; i < runs; ++i) {
        double t0 = Now();
        const FirstIssueAnswer first = ClaimFirstIssue(a, row(i, "desk-a"));
        fresh.add(Now() - t0);
        t0 = Now();
        const FirstIssueAnswer second = ClaimFirstIssue(b, row(i, "desk-b"));
        taken.add(Now() - t0);
        if (!first.ok || !first.inserted || !second.ok || second.inserted) {
            std::fprintf(stderr, "claim %d: %s %s\n", i, first.error.toUtf8().constData(),
                         second.error.toUtf8().constData());
            return 1;
        }
    }
    fresh.print("issue: claim round trip, a new number (local PostgreSQL, durable)");
    taken.print("issue: claim round trip, a number another desk claimed");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int rows = argc > 3 ? std::atoi(argv[3]) : 1000000;
    int rc = 0;
    if (what == "frame" || what == "all")
        rc |= Frame(runs);
    if (what == "desk" || what == "all")
        rc |= Desk(runs, rows);
    if (what == "claim" || what == "all")
        rc |= Claim(runs);
    return rc;
}
