// A working day on the windows that grow with every card: what one reply
// costs at the start of the day and after a day's growth, on the real
// window classes (offscreen), beside a blocking round trip on a pty as the
// floor, all in one run.
//   Finch's Display box: a reply written at the encoder's end of the line ->
//   the window's handler has put it in the box; one-byte replies and one-line
//   replies, after 60,000 of each.
//   Wren's reply list: the reply tick's handler adds the line and the list
//   is laid out again; after 40,000 lines.
// Each sample starts with the window settled (nothing pending, the last
// reply painted), so no sample pays for the one before it. The day's growth
// goes in through the same calls the handlers make, without a pty between.
#include "bench/BenchStats.h"
#include "bench/FinchHarness.h"
#include "bench/PtyLine.h"
#include "finch/ReceiveBox.h"
#include "wren/ReplyList.h"
#include "wren/manual_form.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

using namespace carddesk::bench;

namespace {

// CPU time of this thread: on a shared, loaded machine the wall clock holds
// the other programs' turns too; the window thread's own time does not.
double CpuNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Figures {
    Samples wall;
    Samples cpu;
    // The longest sample too: the window may not be held over 100 ms once.
    void print(const std::string &name)
    {
        wall.print(name);
        cpu.print(name + " (cpu)");
        std::printf("MAX|%s|%zu|%.1f\n", name.c_str(), wall.size(), wall.quantile(1.0));
        std::fflush(stdout);
    }
};

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t k = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (k <= 0)
            return false;
        done += k;
    }
    return true;
}

// One byte there and back through the tty layer, every call blocking.
Figures RoundTripFloor(int runs)
{
    PtyLine line(9);
    Figures s;
    char c = 'x';
    for (int i = 0; i < runs; ++i) {
        const double c0 = CpuNow();
        const double t0 = Now();
        if (::write(line.master, &c, 1) != 1 || ::read(line.slave, &c, 1) != 1 || ::write(line.slave, &c, 1) != 1 ||
            ::read(line.master, &c, 1) != 1)
            std::exit(1);
        s.wall.add(Now() - t0);
        s.cpu.add(CpuNow() - c0);
    }
    return s;
}

// Replies sent at the encoder's end until the box changed; `reply` gives
// the i-th reply.
template <typename Reply>
Figures FinchReplies(FinchHarness &finch, int runs, Reply reply)
{
    QTextDocument *doc = finch.form->TxtRec->document();
    int changes = 0;
    const auto c = QObject::connect(doc, &QTextDocument::contentsChanged, [&changes] { ++changes; });
    Figures s;
    for (int i = 0; i < runs; ++i) {
        const QByteArray bytes = reply(i);
        Settle();
        const int before = changes;
        const double c0 = CpuNow();
        const double t0 = Now();
        if (!WriteAll(finch.line.master, bytes))
            std::exit(1);
        while (changes == before) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (Now() - t0 > 5e6)
                std::exit(1);
        }
        s.wall.add(Now() - t0);
        s.cpu.add(CpuNow() - c0);
    }
    QObject::disconnect(c);
    return s;
}

// The reply tick with a line gathered in Text2: the handler adds it to the
// list, and the list lays itself out as it would before the next paint.
Figures WrenTicks(manual_form &form, int runs)
{
    auto *reply = form.findChild<QLineEdit *>(QStringLiteral("Text2"));
    auto *tick = form.findChild<QTimer *>(QStringLiteral("Timer1"));
    auto *list = form.findChild<carddesk::wren::ReplyList *>(QStringLiteral("List1"));
    Figures s;
    for (int i = 0; i < runs; ++i) {
        reply->setText(QStringLiteral("E1%1").arg(i % 1000));
        Settle();
        const double c0 = CpuNow();
        const double t0 = Now();
        QMetaObject::invokeMethod(tick, "timeout", Qt::DirectConnection);
        list->lineRect(list->count() - 1);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        s.wall.add(Now() - t0);
        s.cpu.add(CpuNow() - c0);
    }
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 400;
    QApplication app(argc, argv);

    RoundTripFloor(runs).print("day: blocking round trip on a pty (floor)");

    const auto oneByte = [](int i) { return QByteArray(1, static_cast<char>('A' + i % 26)); };
    const auto oneLine = [](int i) { return QStringLiteral("E1 %1\r\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1(); };
    struct Stream {
        const char *name;
        std::function<QByteArray(int)> reply;
    };
    for (const Stream &stream : {Stream{"one-byte", oneByte}, Stream{"one-line", oneLine}}) {
        FinchHarness finch;
        Settle();
        FinchReplies(finch, runs, stream.reply).print(std::string("day: finch ") + stream.name + " reply, start");
        for (int i = 0; i < 60000; ++i) {
            finch.form->TxtRec->appendReceived(QString::fromLatin1(stream.reply(i)));
            if (i % 1000 == 0)
                Settle();
        }
        FinchReplies(finch, runs, stream.reply)
            .print(std::string("day: finch ") + stream.name + " reply, after 60,000");
        finch.form->close();
    }

    {
        PtyLine line;
        manual_form form;
        form.show();
        Settle();
        WrenTicks(form, runs).print("day: wren reply line, start");
        auto *list = form.findChild<carddesk::wren::ReplyList *>(QStringLiteral("List1"));
        for (int i = 0; i < 40000; ++i) {
            list->addLine(QStringLiteral("E1%1  in DEC mode").arg(i % 1000));
            if (i % 1000 == 0)
                Settle();
        }
        WrenTicks(form, runs).print("day: wren reply line, after 40,000");
        form.close();
    }
    return 0;
}
