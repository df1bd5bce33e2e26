#pragma once
// A small journal with known answers, written to a desk's file the way the
// programs write it, and shipped to a server when a test wants one.

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "journal/ship/JournalServer.h"
#include "testsupport/JournalTesting.h"

#include <string>

namespace carddesk::testing {

// UTC times on 2026-03-01 .. 2026-03-03; each run is one program start.
//   run 1, desk A, finch:  0000000001 sent five times (one auto-write run)
//   run 2, desk A, sorrel: 0000000002 sent         } the same number on
//   run 3, desk B, sorrel: 0000000002 sent         } two desks
//   run 4, desk A, wren:   0000000003 sent         } the same number in two
//   run 5, desk A, wren:   0000000003 sent         } runs of one desk
//   run 6, desk B, linnet: 0000000004 sent, run 7: 0000000004 not sent
//   run 8, desk "O'Brien's \"desk\"", wren: 00000000AB sent, decimal 171
struct SampleRow {
    int run;
    const char *desk;
    const char *program;
    const char *card;
    bool sent;
    const char *at;
};

inline const std::vector<SampleRow> &SampleRows()
{
    static const std::vector<SampleRow> rows = {
        {1, "desk-a", "finch", "0000000001", true, "2026-03-01T12:00:00.000Z"},
        {1, "desk-a", "finch", "0000000001", true, "2026-03-01T12:00:00.500Z"},
        {1, "desk-a", "finch", "0000000001", true, "2026-03-01T12:00:01.000Z"},
        {1, "desk-a", "finch", "0000000001", true, "2026-03-01T12:00:01.500Z"},
        {1, "desk-a", "finch", "0000000001", true, "2026-03-01T12:00:02.000Z"},
        {2, "desk-a", "sorrel", "0000000002", true, "2026-03-01T13:00:00.000Z"},
        {3, "desk-b", "sorrel", "0000000002", true, "2026-03-02T09:00:00.000Z"},
        {4, "desk-a", "wren", "0000000003", true, "2026-03-02T10:00:00.000Z"},
        {5, "desk-a", "wren", "0000000003", true, "2026-03-02T11:00:00.000Z"},
        {6, "desk-b", "linnet", "0000000004", true, "2026-03-03T08:00:00.000Z"},
        {7, "desk-b", "linnet", "0000000004", false, "2026-03-03T08:30:00.000Z"},
        {8, "O'Brien's \"desk\"", "wren", "00000000AB", true, "2026-03-03T12:00:00.000Z"},
    };
    return rows;
}

// Each run's operator: runs 2 and 3 (one number on two desks) by two people.
inline QString OperatorOf(int run)
{
    return run == 2 ? QStringLiteral("alice") : run == 3 ? QStringLiteral("bob") : QStringLiteral("carol");
}

inline QString RunId(int run)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(run, 12, 10, QChar('0'));
}

inline void WriteSampleJournal(const QString &path)
{
    JournalTestApp();
    Journal::Options o;
    o.path = path;
    o.program = "test";
    o.readServerSetting = false;
    Journal journal(o);
    for (const SampleRow &r : SampleRows()) {
        JournalEntry e = FrameEntry("COM1", "/dev/ttyUSB0", r.card,
                                    r.run == 8 ? std::optional<qint64>(171) : std::nullopt, r.sent,
                                    r.sent ? QString() : QStringLiteral("port lost"));
        e.desk = QString::fromUtf8(r.desk);
        e.program = r.program;
        e.operatorName = OperatorOf(r.run);
        e.runId = RunId(r.run);
        e.at = JournalTimeFromText(r.at);
        journal.Record(e);
    }
}

// Read-back checks on 2026-03-04, desk-a, sorrel, run 9, every card
// starting 000000001:
//   0000000010 sent, verified          0000000013 sent, nothing on record
//   0000000011 sent, mismatch (00EE)   0000000014 not sent
//   0000000012 sent, no read
inline void WriteVerifiedRows(const QString &path)
{
    JournalTestApp();
    Journal::Options o;
    o.path = path;
    o.program = "sorrel";
    o.readServerSetting = false;
    Journal journal(o);
    auto id = [](int n) { return QStringLiteral("00000000-0000-4000-9000-%1").arg(n, 12, 10, QChar('0')); };
    auto put = [&](JournalEntry e, int n, const char *at) {
        e.id = id(n);
        e.desk = QStringLiteral("desk-a");
        e.operatorName = OperatorOf(9);
        e.runId = RunId(9);
        e.at = JournalTimeFromText(QString::fromLatin1(at));
        journal.Record(e);
    };
    put(FrameEntry("COM1", "/dev/ttyUSB0", "0000000010", {}, true), 1, "2026-03-04T10:00:00.000Z");
    put(VerificationEntry(id(1), "COM2", "/dev/ttyUSB1", "0000000010", JournalOutcome::Verified, "0000000010", false,
                          {}),
        11, "2026-03-04T10:00:01.000Z");
    put(FrameEntry("COM1", "/dev/ttyUSB0", "0000000011", {}, true), 2, "2026-03-04T10:01:00.000Z");
    put(VerificationEntry(id(2), "COM2", "/dev/ttyUSB1", "0000000011", JournalOutcome::Mismatch, "00000000EE", false,
                          "the card holds 00000000EE"),
        12, "2026-03-04T10:01:01.000Z");
    put(FrameEntry("COM1", "/dev/ttyUSB0", "0000000012", {}, true), 3, "2026-03-04T10:02:00.000Z");
    put(VerificationEntry(id(3), "COM2", "/dev/ttyUSB1", "0000000012", JournalOutcome::NoRead, {}, true,
                          "no card was read within 10 s"),
        13, "2026-03-04T10:02:10.000Z");
    put(FrameEntry("COM1", "/dev/ttyUSB0", "0000000013", {}, true), 4, "2026-03-04T10:03:00.000Z");
    put(FrameEntry("COM1", "/dev/ttyUSB0", "0000000014", {}, false, "port lost"), 5, "2026-03-04T10:04:00.000Z");
}

// Ships the file's rows to a server; empty on success, else the reason.
inline std::string ShipAll(const QString &path, const std::string &connInfo)
{
    JournalStore store(path, JournalStore::Mode::ReadWrite);
    PgConnection pg;
    const ShipReport r = ShipWaiting(store, pg, connInfo, 100);
    return r.ok ? std::string() : r.error.toStdString();
}

}  // namespace carddesk::testing
