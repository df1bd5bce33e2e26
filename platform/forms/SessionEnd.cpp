#include "platform/forms/SessionEnd.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace carddesk {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the signal handler, read by the GUI thread's notifier.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0;

QPointer<QWidget> &mainWindow()
{
    static QPointer<QWidget> w;
    return w;
}

extern "C" void onEndSignal(int sig)
{
    if (g_pending) {
        // Asked before and still here: whatever holds the program up, the
        // desk's request wins.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_pending = 1;
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool g_ending = false;

}  // namespace

bool SessionEnding()
{
    return g_ending;
}

void EndSessionInOrder()
{
    if (g_ending)
        return;
    g_ending = true;
    QWidget *main = mainWindow();
    // A close path may ask something (a save that failed, say) in a message
    // box of its own; at the session's end nobody answers it. Such a box is
    // closed as Escape would close it, from the box's own event loop.
    auto *answerer = new QTimer(qApp);
    answerer->setInterval(50);
    QObject::connect(answerer, &QTimer::timeout, qApp, [] {
        QWidget *box = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->reject();
        else if (box)
            box->close();
    });
    answerer->start();
    // A window hidden in the notification area is not among the visible
    // windows that closeAllWindows() closes; it is closed by hand after them.
    const bool mainHidden = main && !main->isVisible();
    QApplication::closeAllWindows();
    if (main && mainHidden)
        main->close();
    QCoreApplication::exit(0);
}

void InstallSessionEnd(QApplication &app, QWidget *window)
{
    mainWindow() = window;
    if (g_pipe[0] < 0) {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
        auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char buffer[16];
            while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
            }
            EndSessionInOrder();
        });
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : kSignals) {
            // Started under nohup (or told to ignore a signal otherwise):
            // that choice stands.
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            ::sigaction(sig, &action, nullptr);
        }
        // The session manager's "save your work": the session ends next, so
        // the program ends now, the same way.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                         [](QSessionManager &) { EndSessionInOrder(); });
    }
}

}  // namespace carddesk
