#include "platform/forms/StartupProbe.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace carddesk {

namespace {

// Milliseconds since the process was started by the kernel, so the figure
// includes loading the program and its libraries.
double msSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Field 22 (starttime) counted from field 3 (state) after the name.
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    rest >> startTicks;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return nowMs - static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class FirstShowFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint) {
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && w->isWindow() && w->isVisible()) {
                m_done = true;
                // Let this paint finish, then report and leave.
                QTimer::singleShot(0, qApp, [] {
                    std::fprintf(stderr, "first window shown after %.1f ms\n", msSinceProcessStart());
                    std::fflush(stderr);
                    ::_exit(0);
                });
            }
        }
        return false;
    }

private:
    bool m_done = false;
};

}  // namespace

void InstallStartupProbe(QApplication &app)
{
    if (qEnvironmentVariableIsEmpty("CARDDESK_STARTUP_PROBE"))
        return;
    app.installEventFilter(new FirstShowFilter(&app));
}

}  // namespace carddesk
