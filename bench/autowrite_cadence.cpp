// Finch's auto-write cadence as the encoder sees it: a reader thread stamps
// each frame's arrival at the pty master while the window runs its ordinary
// event loop. Prints the median interval, the p99 and largest error of an
// interval against 500 ms, and the drift: the least-squares slope of arrival
// time against tick number, less 500 ms, times the intervals of the run. One
// late tick moves the slope by little, where last-minus-first would read it
// whole as drift.
#include "bench/BenchStats.h"
#include "bench/FinchHarness.h"

#include <QTimer>
#include <cmath>
#include <thread>
#include <vector>

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 60;
    QApplication app(argc, argv);
    FinchHarness finch;

    std::vector<double> arrivals;
    bool ok = true;
    std::thread reader([&] {
        for (int i = 0; i < ticks; ++i) {
            if (!ReadExactly(finch.line.master, 7, 2000)) {
                ok = false;
                break;
            }
            arrivals.push_back(Now());
        }
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    finch.form->CmdLxSend->click();
    app.exec();
    reader.join();
    if (!ok || arrivals.size() < 2)
        return 1;

    Samples intervals, errors;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        const double ms = (arrivals[i] - arrivals[i - 1]) / 1000.0;
        intervals.add(ms);
        errors.add(std::fabs(ms - 500.0));
    }
    // Least squares over (tick number, arrival ms).
    const double n = static_cast<double>(arrivals.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const double x = static_cast<double>(i), y = (arrivals[i] - arrivals.front()) / 1000.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double drift = (slope - 500.0) * (n - 1);
    std::printf("CADENCE|finch auto-write|%zu|%.2f|%.2f|%.2f|%.2f|%.4f\n", arrivals.size(), intervals.quantile(0.5),
                errors.quantile(0.99), errors.quantile(1.0), drift, slope);
    return 0;
}
