// A batch's files at a big site's size:
//   import — a 50,000-holder file as an older spreadsheet saves it
//            (Windows-1252, semicolons, quoted names with commas, one with
//            a line break) read from disk, decoded, split and every line
//            checked, card numbers in w26 read; its floor is Python's csv
//            module reading the same file (bench/holders_csv_floor.py);
//   export — 50,000 verified cards to the access-control CSV (name, id,
//            w26-fc, w26-cn, dez10) written to a file, its peer sqlite3
//            -csv writing the same columns of the same rows from a file;
//   sheet  — the hand-over sheet of 500 cards rendered and written;
//   window — the same 50,000 holders read and checked through the window's
//            import dialog, from the file chosen to every line checked, and
//            the longest the dialog's thread went without turning its event
//            loop meanwhile (a 1 ms precise timer's longest gap).
// Lines: BENCH|name|runs|median_us|p99_us.
//   batch-files-bench [RUNS]
#include "batch/export/CardExport.h"
#include "batch/export/PrivateFile.h"
#include "batch/holders/HolderImport.h"
#include "batch/holders/HolderImportDialog.h"
#include "batch/holders/HolderReader.h"
#include "batch/sheet/HandoverSheet.h"
#include "bench/BenchStats.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

constexpr int kHolders = 50000;
constexpr int kSheetCards = 500;

QByteArray HoldersFile()
{
    QByteArray out = "Name;Staff no;Access;From;To;Badge\r\n";
    for (int i = 0; i < kHolders; ++i) {
        QByteArray name = i % 7 == 0 ? QByteArray("\"M\xFCller, J\xF6rg ") + QByteArray::number(i) + "\""
                                     : QByteArray("Holder ") + QByteArray::number(i);
        if (i == 100) {
            name = "\"Ann\r\nSecond line\"";
        }
        out += name + ";S" + QByteArray::number(i) + ";Staff;04.01.2027;31.12.2027;" +
               QByteArray::number(i / 65536 + 1).rightJustified(3, '0') + "," +
               QByteArray::number(i % 65536).rightJustified(5, '0') + "\r\n";
    }
    return out;
}

bool Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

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
        return std::max(m_longest, Now() - m_last);
    }

private:
    QTimer m_timer;
    double m_last = 0, m_longest = 0;
};

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "batch-files-bench: %s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    QTemporaryDir dir;
    const QString holdersPath = dir.filePath(QStringLiteral("holders.csv"));
    if (!Write(holdersPath, HoldersFile())) {
        Fail("cannot write the holders file");
    }

    // Import: the file from disk to holders taken, as the window's worker does.
    const auto columns = ParseHolderColumns(
        QStringLiteral("name=Name,id=Staff no,group=Access,start=From,end=To,card=w26:Badge"));
    const CardTextReader readCard = ViewCardReader(NumberView::W26, 0x0A00);
    Samples import;
    for (int r = 0; r < runs; ++r) {
        const double t0 = Now();
        QFile f(holdersPath);
        if (!f.open(QIODevice::ReadOnly)) {
            Fail("cannot read the holders file");
        }
        const HolderFile file = ReadHolderFile(f.readAll());
        const auto taken = TakeHolders(file, *columns, readCard);
        import.add(Now() - t0);
        if (!taken || taken->holders.size() != kHolders || !taken->bad.isEmpty()) {
            Fail("the import did not take every holder");
        }
    }
    import.print("batch files: import of 50,000 holders (Windows-1252, semicolons, w26 cards)");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CARDDESK_SOURCE_DIR "/bench/holders_csv_floor.py"),
                                                      holdersPath, QString::number(runs)});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        Fail("the Python floor failed");
    }
    std::fputs(python.readAllStandardOutput().constData(), stdout);

    // Export: 50,000 verified cards to a private file.
    QList<ExportCard> cards;
    cards.reserve(kHolders);
    QByteArray sqlRows = "CREATE TABLE cards(name TEXT, id TEXT, fc TEXT, cn TEXT, dez10 TEXT);\nBEGIN;\n";
    for (int i = 0; i < kHolders; ++i) {
        ExportCard c;
        c.position = i + 1;
        c.card = 0x0A00000000ULL | std::uint64_t(i / 65536 + 1) << 16 | std::uint64_t(i % 65536);
        c.verified = true;
        c.name = i % 7 == 0 ? QStringLiteral("M\u00fcller, J\u00f6rg %1").arg(i) : QStringLiteral("Holder %1").arg(i);
        c.id = QStringLiteral("S%1").arg(i);
        cards.append(c);
        sqlRows += QStringLiteral("INSERT INTO cards VALUES('%1','%2','%3','%4','%5');\n")
                       .arg(c.name, c.id, QString::fromStdString(FormatNumberView(c.card, NumberView::W26)).left(3),
                            QString::fromStdString(FormatNumberView(c.card, NumberView::W26)).mid(4),
                            QString::fromStdString(FormatNumberView(c.card, NumberView::Dez10)))
                       .toUtf8();
    }
    sqlRows += "COMMIT;\n";
    ExportOptions options;
    options.columns = *ParseExportColumns(QStringLiteral("name,id,w26-fc,w26-cn,dez10"));
    options.panel = NumberView::W26;
    const QString exportPath = dir.filePath(QStringLiteral("export.csv"));
    Samples exportTimes;
    for (int r = 0; r < runs; ++r) {
        const double t0 = Now();
        const auto bytes = ExportCards(cards, options);
        if (!bytes || !WritePrivateFile(exportPath, *bytes)) {
            Fail("the export failed");
        }
        exportTimes.add(Now() - t0);
    }
    exportTimes.print("batch files: export of 50,000 cards to a file");

    const QString db = dir.filePath(QStringLiteral("cards.sqlite"));
    {
        QProcess fill;
        fill.start(QStringLiteral("sqlite3"), {db});
        fill.write(sqlRows);
        fill.closeWriteChannel();
        if (!fill.waitForFinished(120000) || fill.exitCode() != 0) {
            Fail("sqlite3 could not fill the peer's file");
        }
    }
    Samples peer;
    for (int r = 0; r < runs; ++r) {
        QProcess p;
        p.setStandardOutputFile(dir.filePath(QStringLiteral("peer.csv")));
        const double t0 = Now();
        p.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-csv"), QStringLiteral("-header"), QStringLiteral("-readonly"), db,
                 QStringLiteral("SELECT name, id, fc, cn, dez10 FROM cards ORDER BY rowid")});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            Fail("sqlite3 -csv failed");
        }
        peer.add(Now() - t0);
    }
    peer.print("batch files: sqlite3 -csv of the same 50,000 rows to a file (peer, a process of its own)");

    // The sheet of 500 cards.
    QList<SheetRow> rows;
    for (int i = 0; i < kSheetCards; ++i) {
        SheetRow s;
        s.position = i + 1;
        s.holder = i % 5 == 0 ? QString::fromUtf8("\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E %1").arg(i) : cards[i].name;
        s.id = cards[i].id;
        s.numbers = {QString::fromStdString(FormatNumberView(cards[i].card, NumberView::Hex)),
                     QString::fromStdString(FormatNumberView(cards[i].card, NumberView::W26))};
        s.issuedAt = QDateTime::currentDateTime();
        s.verified = true;
        rows.append(s);
    }
    SheetHeading heading;
    heading.batch = QStringLiteral("North Wing");
    heading.desk = QStringLiteral("desk-1");
    heading.operatorName = QStringLiteral("bench");
    heading.views = {QStringLiteral("hex"), QStringLiteral("w26")};
    heading.planned = heading.verified = kSheetCards;
    heading.printedAt = QDateTime::currentDateTime();
    Samples sheet;
    for (int r = 0; r < runs; ++r) {
        const double t0 = Now();
        if (!WriteHandoverSheet(dir.filePath(QStringLiteral("sheet.pdf")), heading, rows, SheetPaper::A4)) {
            Fail("the sheet was not written");
        }
        sheet.add(Now() - t0);
    }
    sheet.print("batch files: hand-over sheet of 500 cards (A4, Chinese names among them)");

    // The window's import: chosen to checked, the dialog's thread turning.
    Samples window;
    Samples stall;
    for (int r = 0; r < runs; ++r) {
        HolderImportDialog dialog(0x0A00);
        dialog.show();
        int takes = 0;
        QObject::connect(&dialog, &HolderImportDialog::holdersTaken, [&] { ++takes; });
        StallMeter meter;
        meter.start();
        const double t0 = Now();
        dialog.openFile(holdersPath);
        const double deadline = t0 + 60e6;
        // The first take is of the columns the dialog guessed from the
        // header: name, staff no, access and from.
        while (takes == 0 && Now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        window.add(Now() - t0);
        stall.add(meter.stop());
        if (takes == 0) {
            Fail("the import dialog did not check the file");
        }
    }
    window.print("batch files: window import of 50,000 holders, chosen to every line checked");
    stall.print("batch files: window import of 50,000 holders, longest event-loop gap meanwhile");
    return 0;
}
