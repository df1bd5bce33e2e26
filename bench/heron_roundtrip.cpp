// Reader console round trips on loopback, with the real Tern window
// (offscreen): a button pressed -> the button's whole frame sequence read at
// the reader's end; a reply sent -> Text1 showing it, and then that reply
// painted, as a row of its own, both also in the window thread's CPU time.
// The reader's end is a plain socket, polled between turns of the window's
// event loop.
#include "bench/BenchStats.h"
#include "heron/Tern.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

using namespace carddesk::bench;

namespace {

// Notes that the watched widget has been sent a paint event.
class PaintWatch : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            seen = true;
        return QObject::eventFilter(watched, event);
    }
};

// CPU time of the window's thread: on a loaded machine the wall clock also
// holds the turns of other programs, and a reply's row swung with them.
double CpuNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A window asks to be painted through a timer (5 ms by default); at 0
    // the paint comes on the loop's next turn, so waiting on it times the
    // painting rather than the timer.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
    QApplication app(argc, argv);
    auto turn = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 1;

    Tern tern;
    tern.show();
    tern.findChild<QLineEdit *>("TEXT_IP")->setText("127.0.0.1");
    tern.findChild<QLineEdit *>("TEXT_PORT")->setText(QString::number(ntohs(addr.sin_port)));
    tern.findChild<QPushButton *>("CMD_CONNECT")->click();
    int reader = -1;
    const double deadline = Now() + 5e6;
    while (reader < 0 && Now() < deadline) {
        turn();
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 1) == 1)
            reader = ::accept(listener, nullptr, nullptr);
    }
    if (reader < 0)
        return 1;
    const int one = 1;
    ::setsockopt(reader, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (int i = 0; i < 50; ++i)
        turn();

    auto button = [&](const char *name, std::size_t bytes, const char *label) {
        QPushButton *b = tern.findChild<QPushButton *>(name);
        Samples s;
        for (int i = 0; i < runs; ++i) {
            const double t0 = Now();
            b->click();
            if (!ReadExactly(reader, bytes, 2000, turn))
                std::exit(1);
            s.add(Now() - t0);
        }
        s.print(label);
    };
    button("Req_AnticollCMD", 12, "heron: request");
    button("Sel_LoadK_AuthenCMD", 32, "heron: select");

    // A reply's handler and the paint it causes are timed apart. Each sample
    // starts from a settled window: the previous reply's text cleared and
    // that clearing painted, so no sample pays for the one before it. The
    // paint is timed from Text1 showing the reply to the window having
    // painted it; the update request's idle wait is set to nothing below, so
    // the row holds the painting and not the platform's timer.
    QLineEdit *text1 = tern.findChild<QLineEdit *>("Text1");
    PaintWatch painted;
    text1->installEventFilter(&painted);
    auto settle = [&] {
        const double until = Now() + 2e6;
        while (!painted.seen) {
            if (Now() > until)
                std::exit(1);
            turn();
        }
        turn();
    };
    unsigned char reply[13] = {0x02, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0x11, 0x22, 0x33, 0x44};
    auto sendReply = [&](int i) {
        reply[8] = static_cast<unsigned char>(i);  // a different text each time
        const double t0 = Now();
        if (::send(reader, reply, sizeof reply, 0) != static_cast<ssize_t>(sizeof reply))
            std::exit(1);
        while (text1->text().isEmpty()) {
            if (Now() - t0 > 2e6)
                std::exit(1);
            pollfd p{-1, 0, 0};
            ::poll(&p, 0, 0);
            turn();
        }
    };
    auto replies = [&](const std::string &label) {
        Samples handled, handledCpu;
        Samples paint, paintCpu;
        for (int i = 0; i < runs; ++i) {
            painted.seen = false;
            text1->clear();
            text1->update();  // a paint to wait for even when Text1 was already empty
            settle();
            painted.seen = false;
            const double c0 = CpuNow();
            const double t0 = Now();
            sendReply(i);
            const double c1 = CpuNow();
            const double t1 = Now();
            handled.add(t1 - t0);
            handledCpu.add(c1 - c0);
            settle();
            paint.add(Now() - t1);
            paintCpu.add(CpuNow() - c1);
        }
        handled.print("heron: reply" + label);
        handledCpu.print("heron: reply" + label + " (cpu)");
        paint.print("heron: reply paint" + label);
        paintCpu.print("heron: reply paint" + label + " (cpu)");
        // The longest of each: the window may not be held over 100 ms once.
        std::printf("MAX|heron: reply%s|%zu|%.1f\n", label.c_str(), handled.size(), handled.quantile(1.0));
        std::printf("MAX|heron: reply paint%s|%zu|%.1f\n", label.c_str(), paint.size(), paint.quantile(1.0));
        std::fflush(stdout);
    };
    replies("");
    // A working day: the console's log holds a day of replies; a reply must
    // cost what it did at the start.
    for (int i = 0; i < 20000; ++i) {
        text1->clear();
        sendReply(i);
    }
    replies(", after 20,000 replies");
    return 0;
}
