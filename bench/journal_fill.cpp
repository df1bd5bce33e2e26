// Fills the desk journal the "everything on" write benchmarks look up:
//   journal-fill PATH ROWS
// Prints its time as a JOURNAL line.
#include "bench/BenchStats.h"
#include "bench/JournalFill.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: journal-fill PATH ROWS\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int rows = std::atoi(argv[2]);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return 1;
    const double t0 = carddesk::bench::Now();
    if (!carddesk::bench::FillDeskJournal(path, rows))
        return 1;
    std::printf("JOURNAL|write: filling the desk journal, %d rows|%.1f|s\n", rows, (carddesk::bench::Now() - t0) / 1e6);
    return 0;
}
