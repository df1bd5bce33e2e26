// Reader console round trips on loopback, with the real Tern window
// (offscreen): a button pressed -> the button's whole frame sequence read at
// the reader's end; a reply sent -> Text1 showing it. The reader's end is a
// plain socket, polled between turns of the window's event loop.
#include "bench/BenchStats.h"
#include "heron/Tern.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace carddesk::bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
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

    QLineEdit *text1 = tern.findChild<QLineEdit *>("Text1");
    Samples s;
    unsigned char reply[13] = {0x02, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < runs; ++i) {
        reply[8] = static_cast<unsigned char>(i);  // a different text each time
        text1->clear();
        const double t0 = Now();
        if (::send(reader, reply, sizeof reply, 0) != static_cast<ssize_t>(sizeof reply))
            return 1;
        while (text1->text().isEmpty()) {
            if (Now() - t0 > 2e6)
                return 1;
            pollfd p{-1, 0, 0};
            ::poll(&p, 0, 0);
            turn();
        }
        s.add(Now() - t0);
    }
    s.print("heron: reply");
    return 0;
}
