// Planning a batch against a desk's journal of a million rows: 10,000
// numbers, every one looked up as the panel reads it, and the plan's rows
// recorded and on disk, as `carddesk-batch --plan` does it. Two panels: one
// that reads all 40 bits (no number was issued before) and a Wiegand 26
// panel, to which a thousand of the file's numbers are one credential with
// planned ones (left out).
// Lines: BENCH|name|runs|median_us|p99_us.
//   batch-plan-bench JOURNAL [RUNS]    (JOURNAL is copied; the copy is written)
#include "batch/logic/BatchCommands.h"
#include "bench/BenchStats.h"
#include "journal/hook/Journal.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace carddesk;
using namespace carddesk::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: batch-plan-bench JOURNAL [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), path)) {
        std::fprintf(stderr, "batch-plan-bench: cannot copy %s\n", argv[1]);
        return 1;
    }
    Journal::Options o;
    o.path = path;
    o.program = QStringLiteral("batch");
    o.readServerSetting = false;
    Journal journal(o);
    const RecordRows record = [&journal](std::vector<JournalEntry> rows, QString *error) {
        for (JournalEntry &e : rows)
            journal.Record(std::move(e));
        if (journal.waitUntilWritten(std::chrono::seconds(120)))
            return true;
        *error = QStringLiteral("not written");
        return false;
    };
    const struct {
        const char *name;
        NumberView panel;
        EarlierIssues earlier;
    } panels[] = {
        {"batch plan: 10,000 numbers against the desk's journal, panel hex", NumberView::Hex, EarlierIssues::Refuse},
        {"batch plan: 10,000 numbers against the desk's journal, panel w26 (issued before left out)", NumberView::W26,
         EarlierIssues::LeaveOut},
    };
    int n = 0;
    for (const auto &p : panels) {
        Samples samples;
        DeskNumbers desk;
        desk.panel = p.panel;
        for (int r = 0; r < runs; ++r, ++n) {
            PlanRequest request;
            request.name = QStringLiteral("bench %1").arg(n);
            // Fresh numbers: the file's are all below 0100000000.
            request.first = QStringLiteral("hex:%1").arg(0x0200000000ull + std::uint64_t(n) * 0x100000ull, 10, 16,
                                                         QLatin1Char('0'));
            request.count = 10000;
            request.earlier = p.earlier;
            const double t0 = Now();
            const CommandResult result = PlanCommand(request, desk, path, QStringLiteral("bench"), record);
            samples.add(Now() - t0);
            if (result.exitCode != 0) {
                std::fprintf(stderr, "batch-plan-bench: %s%s\n", result.out.toUtf8().constData(),
                             result.err.toUtf8().constData());
                return 1;
            }
        }
        samples.print(p.name);
    }
    journal.close();
    return 0;
}
