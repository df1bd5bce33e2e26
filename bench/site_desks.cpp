// A site's desks on one journal server: N desks, each a process of its own
// with its own desk journal, its own issue guard and shipper as the programs
// use them, each pressing one card a second against one local PostgreSQL
// server with durable commits. A third of the desks press, each second, the
// same number as the other racing desks, so the server's claim is what makes
// them take turns.
//
//   site-desks run N SECONDS             the site as it runs
//   site-desks stop N SECONDS AT FOR     the server stopped AT seconds in, for FOR seconds
//   site-desks desk ...                  one desk (started by the two above)
//
// Lines: SITE|N|figure|value|unit (and SITESTOP|... for the stopped server).
#include "bench/BenchStats.h"
#include "journal/core/JournalEntry.h"
#include "journal/core/JournalSettings.h"
#include "journal/hook/Journal.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"
#include "journal/ship/JournalServer.h"
#include "journal/ship/PgConnection.h"
#include "testsupport/PgCluster.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

QString Card(quint64 number)
{
    return QStringLiteral("%1").arg(number, 10, 16, QChar('0')).toUpper();
}

void WaitUntilEpochMs(qint64 at)
{
    for (;;) {
        const qint64 left = at - QDateTime::currentMSecsSinceEpoch();
        if (left <= 0)
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::min<qint64>(left, 50)));
        if (at - QDateTime::currentMSecsSinceEpoch() > 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One desk: presses a card a second from startMs on, each asked of the guard
// first and recorded as the programs record it (a number issued before is
// declined, as an operator answering No would), then waits for its rows to
// reach the server.
int Desk(int index, int desks, int seconds, const std::string &connInfo, const QString &folder, qint64 startMs)
{
    Journal::Options o;
    o.path = QStringLiteral("%1/desk-%2.sqlite").arg(folder).arg(index);
    o.program = QStringLiteral("finch");
    o.readServerSetting = false;
    o.server = CheckServerSetting(connInfo, QStringLiteral("site-desks"));
    Journal journal(o);
    IssuingSettings settings;
    settings.reissue = ReissuePolicy::Ask;
    IssueGuard guard(GuardedRunOf(journal), settings);
    QObject context;
    const bool racing = desks > 1 && index % 3 == 0;
    for (int k = 0; k < seconds; ++k) {
        WaitUntilEpochMs(startMs + qint64(k) * 1000);
        const QString card = racing ? Card(0xE000000000ULL + quint64(k))
                                    : Card(0xD000000000ULL + quint64(index) * 100000 + quint64(k));
        bool answered = false;
        IssueFinding finding;
        const double t0 = Now();
        guard.check(card, true, &context, [&](IssueFinding f) {
            finding = std::move(f);
            answered = true;
        });
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double claimUs = Now() - t0;
        const bool asked = finding.earlier.has_value();
        JournalEntry e = FrameEntry("COM1", "/dev/ttyUSB0", card, std::nullopt, !asked,
                                    asked ? QString::fromLatin1(kReasonAlreadyIssued)
                                          : (finding.deskOnly ? QString::fromLatin1(kReasonDeskOnly) : QString()));
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.at = QDateTime::currentDateTimeUtc();
        journal.Record(e);
        std::printf("PRESS|%d|%s|%d|%d|%.1f|%s\n", index, card.toLatin1().constData(), asked ? 1 : 0,
                    finding.deskOnly ? 1 : 0, claimUs, e.id.toLatin1().constData());
        std::fflush(stdout);
    }
    journal.waitUntilWritten(std::chrono::seconds(30));
    journal.shipNow();
    QElapsedTimer shipped;
    shipped.start();
    while (shipped.elapsed() < 120000) {
        const SyncState s = journal.syncState();
        if (s.waiting == 0)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("DONE|%d|%lld\n", index, static_cast<long long>(journal.syncState().waiting));
    std::fflush(stdout);
    return 0;
}

struct Press {
    int desk = 0;
    QString card;
    bool asked = false;
    bool deskOnly = false;
    double claimUs = 0;
    QString id;
};

void Figure(const char *kind, int n, const char *name, double value, const char *unit)
{
    std::printf("%s|%d|%s|%.1f|%s\n", kind, n, name, value, unit);
    std::fflush(stdout);
}

// Runs the site: the server, N desk processes, and (stopAt > 0) the server
// stopped for stopFor seconds in the middle.
int Site(int n, int seconds, int stopAt, int stopFor)
{
    const char *kind = stopAt > 0 ? "SITESTOP" : "SITE";
    carddesk::testing::PgCluster pg;
    pg.setDurable(true);
    // Two connections a desk (the guard's claims, the shipper) and ours.
    pg.setMaxConnections(2 * n + 20);
    std::string error;
    if (!pg.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        PgConnection setup;
        QString why;
        if (!setup.connect(pg.tcpConnInfo(), &why) || !EnsureServerSchema(setup, &why)) {
            std::fprintf(stderr, "%s\n", why.toUtf8().constData());
            return 1;
        }
        // When each row reached the server, stamped by the server itself:
        // the shipper names its columns, so the default fills this one.
        // Added for the measurement alone.
        const PgResult r = setup.exec(
            "ALTER TABLE carddesk_journal ADD COLUMN arrived timestamptz NOT NULL DEFAULT clock_timestamp()");
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.toUtf8().constData());
            return 1;
        }
    }
    carddesk::testing::TempFolder folder;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch() + 3000 + n * 60;
    std::vector<std::unique_ptr<QProcess>> desks;
    for (int i = 0; i < n; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {"desk", QString::number(i), QString::number(n), QString::number(seconds),
                  QString::fromStdString(pg.tcpConnInfo()), QString::fromStdString(folder.path()),
                  QString::number(startMs)});
        desks.push_back(std::move(p));
    }
    // The server's client connections, sampled once a second.
    std::atomic<bool> sampling{true};
    std::atomic<long long> maxConnections{0};
    std::thread sampler([&] {
        PgConnection c;
        QString why;
        if (!c.connect(pg.superuserConnInfo(), &why))
            return;
        while (sampling.load()) {
            const PgResult r = c.exec(
                "SELECT count(*) - 1 FROM pg_stat_activity WHERE backend_type = 'client backend'");
            if (r.ok && !r.rows.empty() && r.rows[0][0])
                maxConnections = std::max(maxConnections.load(), std::stoll(*r.rows[0][0]));
            else if (!r.ok && !c.isOpen())
                c.connect(pg.superuserConnInfo(), &why);
            for (int i = 0; i < 10 && sampling.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    if (stopAt > 0) {
        WaitUntilEpochMs(startMs + qint64(stopAt) * 1000);
        sampling = false;
        sampler.join();
        pg.stop();
        Figure(kind, n, "server stopped at", stopAt, "s");
        WaitUntilEpochMs(startMs + qint64(stopAt + stopFor) * 1000);
        if (!pg.restart(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        Figure(kind, n, "server started again at", stopAt + stopFor, "s");
    }
    std::vector<Press> presses;
    int unshipped = 0;
    for (auto &p : desks) {
        if (!p->waitForFinished((seconds + 200) * 1000) || p->exitCode() != 0) {
            std::fprintf(stderr, "a desk did not end well\n");
            return 1;
        }
        for (const QByteArray &line : p->readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split('|');
            if (f.size() == 7 && f[0] == "PRESS")
                presses.push_back(Press{f[1].toInt(), QString::fromLatin1(f[2]), f[3] == "1", f[4] == "1",
                                        f[5].toDouble(), QString::fromLatin1(f[6])});
            else if (f.size() == 3 && f[0] == "DONE")
                unshipped += f[2].toLongLong() > 0 ? 1 : 0;
        }
    }
    if (sampler.joinable()) {
        sampling = false;
        sampler.join();
    }

    PgConnection check;
    QString why;
    if (!check.connect(pg.tcpConnInfo(), &why)) {
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        return 1;
    }
    const PgResult arrived = check.exec(
        "SELECT id, (extract(epoch FROM arrived - at) * 1e6)::bigint FROM carddesk_journal");
    const PgResult twice = check.exec(
        "SELECT count(*) FROM (SELECT card FROM carddesk_journal WHERE outcome = 'sent'"
        " AND reason IS DISTINCT FROM 'reissued by the operator' GROUP BY card HAVING count(*) > 1) d");
    if (!arrived.ok || !twice.ok) {
        std::fprintf(stderr, "%s %s\n", arrived.error.toUtf8().constData(), twice.error.toUtf8().constData());
        return 1;
    }
    QHash<QString, double> lag;
    for (const PgRow &r : arrived.rows)
        lag.insert(QString::fromStdString(r[0].value_or("")), std::stod(r[1].value_or("0")));

    Samples claims, claimsServerUp, toServer;
    int sent = 0, asked = 0, deskOnly = 0, lost = 0;
    for (const Press &p : presses) {
        claims.add(p.claimUs);
        if (!p.deskOnly)
            claimsServerUp.add(p.claimUs);
        sent += p.asked ? 0 : 1;
        asked += p.asked ? 1 : 0;
        deskOnly += p.deskOnly ? 1 : 0;
        const auto it = lag.constFind(p.id);
        if (it == lag.constEnd())
            ++lost;
        else if (stopAt == 0)
            toServer.add(*it);
    }
    // The server's own view of the rows written while it was away: when each
    // arrived after its writing.
    if (stopAt > 0)
        for (const Press &p : presses)
            if (const auto it = lag.constFind(p.id); it != lag.constEnd())
                toServer.add(*it);
    Figure(kind, n, "desks", n, "");
    Figure(kind, n, "seconds", seconds, "s");
    Figure(kind, n, "presses", double(presses.size()), "");
    Figure(kind, n, "cards written", sent, "");
    Figure(kind, n, "presses asked (a number another desk had)", asked, "");
    Figure(kind, n, "presses decided by the desk alone (server away or late)", deskOnly, "");
    Figure(kind, n, "claim median", claimsServerUp.quantile(0.5), "us");
    Figure(kind, n, "claim p99", claimsServerUp.quantile(0.99), "us");
    Figure(kind, n, "row to server median", toServer.quantile(0.5) / 1000.0, "ms");
    Figure(kind, n, "row to server p99", toServer.quantile(0.99) / 1000.0, "ms");
    Figure(kind, n, "row to server largest", toServer.quantile(1.0) / 1000.0, "ms");
    Figure(kind, n, "server connections (largest)", double(maxConnections.load()), "");
    Figure(kind, n, "rows written", double(presses.size()), "");
    Figure(kind, n, "rows on the server", double(arrived.rows.size()), "");
    Figure(kind, n, "rows lost", lost, "");
    Figure(kind, n, "desks that ended with rows unshipped", unshipped, "");
    Figure(kind, n, "numbers written on two desks unasked", std::stod(twice.rows[0][0].value_or("0")), "");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 8 && args[1] == "desk")
        return Desk(args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toStdString(), args[6],
                    args[7].toLongLong());
    if (args.size() == 4 && args[1] == "run")
        return Site(args[2].toInt(), args[3].toInt(), 0, 0);
    if (args.size() == 6 && args[1] == "stop")
        return Site(args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
    std::fprintf(stderr, "usage: site-desks run N SECONDS | stop N SECONDS AT FOR\n");
    return 2;
}
