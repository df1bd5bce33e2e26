#pragma once
// A desk's journal file of many rows, made fast (batches of ten thousand in
// one transaction each): rows from four desks, a new program run every 500
// rows, one in twenty a number from a small set that repeats, as on a desk
// that reissues now and then. Every number is below 0x0100000000, so the
// benchmarks' new numbers are never in it.

#include "journal/core/JournalEntry.h"
#include "journal/core/JournalStore.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace carddesk::bench {

inline QString CardHex(quint64 number)
{
    return QStringLiteral("%1").arg(number, 10, 16, QChar('0')).toUpper();
}

// The number of the i-th row of a file of `rows`. Repeats are drawn from a
// pool small enough that a small journal has some too; a million rows draw
// from the thousand they always did.
inline quint64 NumberOfRow(int i, int rows, std::mt19937_64 &rng)
{
    return (rng() % 20 == 0) ? rng() % std::min<quint64>(1000, std::max(rows / 20, 1)) : quint64(i) * 7 + 100000;
}

// asADesk: the rows as a desk of today writes them: four programs, and in
// every other run a reader beside the encoder, so that a sent frame is
// followed by its check (one in forty a mismatch or no read); the checks
// count among the rows. Without it, frames alone, as the Write benchmarks'
// journal always held.
inline bool FillDeskJournal(const QString &path, int rows, bool asADesk = false)
{
    JournalStore store(path, JournalStore::Mode::ReadWrite);
    QString error;
    if (!store.open(&error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return false;
    }
    std::mt19937_64 rng(42);
    std::vector<JournalEntry> batch;
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    QString run;
    for (int i = 0; i < rows; ++i) {
        if (i % 500 == 0)
            run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const quint64 number = NumberOfRow(i, rows, rng);
        JournalEntry e = FrameEntry("COM1", "/dev/ttyUSB0", CardHex(number), qint64(number), rng() % 50 != 0,
                                    QString());
        if (e.outcome == JournalOutcome::NotSent)
            e.reason = "port lost";
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.at = start.addMSecs(qint64(i) * 1500);
        e.desk = QStringLiteral("desk-%1").arg(i / 500 % 4);
        e.operatorName = QStringLiteral("operator-%1").arg(i / 1500 % 7);
        e.program = i / 500 % 3 == 0 ? "sorrel" : "finch";
        if (asADesk) {
            static const char *const programs[] = {"sorrel", "finch", "linnet", "wren"};
            e.program = QString::fromLatin1(programs[i / 500 % 4]);
        }
        e.runId = run;
        batch.push_back(e);
        if (asADesk && i / 500 % 2 == 0 && e.outcome == JournalOutcome::Sent && i + 1 < rows) {
            const std::uint64_t r = rng() % 40;
            const JournalOutcome outcome = r == 0 ? JournalOutcome::Mismatch
                                                  : (r == 1 ? JournalOutcome::NoRead : JournalOutcome::Verified);
            JournalEntry c = VerificationEntry(e.id, e.portName, e.device, e.cardHex, outcome,
                                               outcome == JournalOutcome::Mismatch ? CardHex(number ^ 1)
                                               : outcome == JournalOutcome::NoRead ? QString()
                                                                                   : e.cardHex,
                                               false, QString());
            c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            c.at = e.at.addMSecs(300);
            c.desk = e.desk;
            c.operatorName = e.operatorName;
            c.program = e.program;
            c.runId = run;
            batch.push_back(c);
            ++i;
        }
        if (batch.size() >= 10000) {
            if (!store.insert(batch, &error)) {
                std::fprintf(stderr, "%s\n", error.toUtf8().constData());
                return false;
            }
            batch.clear();
        }
    }
    if (!batch.empty() && !store.insert(batch, &error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return false;
    }
    store.database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return true;
}

}  // namespace carddesk::bench
