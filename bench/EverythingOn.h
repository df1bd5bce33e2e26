#pragma once
// A Write as a desk makes it with everything on: the desk journal (bench/run
// fills it with a million rows in the XDG_DATA_HOME it gives), the reissue
// question (Reissue=ask, so every number is looked up first) and read-back
// verification from a reader on COM2 that never answers (each card waits and
// ends "no read"; that must stay off the frame's path). Optionally a journal
// server: one that answers (a local PostgreSQL) or one that takes the
// connection and never says a word.
//
// The settings are read once per process, so a benchmark makes one of these
// before its window and measures one mode per process. The mode is the
// benchmark's second argument:
//   off | fresh | loop | on | server | silent
// fresh: everything off, a new number typed before each press, as "on"
// presses; off presses one number again and again.

#include "bench/BenchStats.h"
#include "bench/PtyLine.h"
#include "journal/core/JournalSettings.h"
#include "journal/core/JournalStore.h"
#include "journal/ship/FirstIssue.h"
#include "journal/ship/PgConnection.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/PgCluster.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UniqueFd.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace carddesk::bench {

// loop: everything off, the press made from the running event loop.
enum class Mode { Off, Fresh, Loop, On, Server, Silent };

inline Mode ModeOf(int argc, char **argv)
{
    const std::string m = argc > 2 ? argv[2] : "off";
    if (m == "off")
        return Mode::Off;
    if (m == "fresh")
        return Mode::Fresh;
    if (m == "loop")
        return Mode::Loop;
    if (m == "on")
        return Mode::On;
    if (m == "server")
        return Mode::Server;
    if (m == "silent")
        return Mode::Silent;
    std::fprintf(stderr, "mode must be off, loop, on, server or silent, not %s\n", m.c_str());
    std::exit(2);
}

// What a figure's name gets in each mode: the "off" name is the one the
// page has always shown.
inline std::string Suffix(Mode mode, int silentWaitMs)
{
    switch (mode) {
    case Mode::Off:
        return {};
    case Mode::Fresh:
        return ", a new number each press";
    case Mode::Loop:
        return ", pressed from the running event loop";
    case Mode::On:
        return ", everything on";
    case Mode::Server:
        return ", everything on, with server";
    case Mode::Silent:
        return ", everything on, server never answering (ServerWait=" + std::to_string(silentWaitMs) + ")";
    }
    return {};
}

// The wait set for the silent server: short, so that a round of presses
// that each wait it in full stays short.
inline constexpr int kSilentWaitMs = 100;

// A server that takes connections into its backlog and never reads them.
struct SilentServer {
    SilentServer()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listener.get(), 8) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
            std::perror("silent server");
            std::exit(1);
        }
        port = ntohs(addr.sin_port);
    }
    testing::UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
};

class EverythingOn {
public:
    explicit EverythingOn(Mode mode) : m_mode(mode)
    {
        if (mode == Mode::Off || mode == Mode::Fresh || mode == Mode::Loop)
            return;
        // The million rows are bench/run's; a benchmark run by hand without
        // them would measure an empty file and say nothing about the desk.
        const QString journal = DefaultJournalPath();
        if (QFileInfo(journal).size() < 100 * 1024 * 1024) {
            std::fprintf(stderr, "everything on needs the desk journal of a million rows at %s (bench/run fills it)\n",
                         journal.toUtf8().constData());
            std::exit(1);
        }
        std::string ini = "[Issuing]\nReissue=ask\n";
        if (mode == Mode::Silent)
            ini += "ServerWait=" + std::to_string(kSilentWaitMs) + "\n";
        ini += "[Verify]\nReader=COM2\n";
        if (mode == Mode::Server) {
            m_pg = std::make_unique<testing::PgCluster>();
            m_pg->setDurable(true);
            std::string error;
            if (!m_pg->start(&error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                std::exit(1);
            }
            ini += "[Journal]\nServer=" + m_pg->tcpConnInfo() + "\n";
        } else if (mode == Mode::Silent) {
            m_silent = std::make_unique<SilentServer>();
            ini += "[Journal]\nServer=host=127.0.0.1 port=" + std::to_string(m_silent->port) +
                   " dbname=journal user=desk connect_timeout=30\n";
        }
        std::filesystem::create_directories(m_config.path() + "/carddesk");
        std::ofstream(m_config.path() + "/carddesk/carddesk.ini") << ini;
        m_environment.set("XDG_CONFIG_HOME", m_config.path());
        m_reader = std::make_unique<PtyLine>(2);
    }
    EverythingOn(const EverythingOn &) = delete;
    EverythingOn &operator=(const EverythingOn &) = delete;

    // The answering server's connection string; empty in other modes.
    std::string serverConnInfo() const { return m_pg ? m_pg->tcpConnInfo() : std::string(); }

private:
    Mode m_mode;
    testing::TempFolder m_config;
    testing::SavedEnvironment m_environment;
    std::unique_ptr<testing::PgCluster> m_pg;
    std::unique_ptr<SilentServer> m_silent;
    // The reader's line: held open, never answered.
    std::unique_ptr<PtyLine> m_reader;
};

// A desk that ships to its server has shipped its older rows long ago: the
// million rows filled for the run are marked as on the server, so that the
// Writes measured do not share the server with shipping them. Needs the
// application (Qt SQL).
inline void MarkDeskShipped()
{
    JournalStore store(DefaultJournalPath(), JournalStore::Mode::ReadWrite);
    QString error;
    const qint64 last = store.open(&error) ? store.maxSeq(&error) : -1;
    if (last < 0 || !store.noteShipped(last, QDateTime::currentDateTimeUtc(), &error)) {
        std::fprintf(stderr, "marking the desk journal shipped: %s\n", error.toUtf8().constData());
        std::exit(1);
    }
}

// Card numbers no journal holds: bench/run's million rows hold numbers below
// 0x0100000000, and a number from an earlier process of the same run is
// another program run's issue (it would be asked about). Each process draws
// 24 random bits above its own 4096 presses.
// For a box that may be in decimal mode (Wren), ten decimal digits from
// 1,000,000,000 up: above every filled number read as decimal or as hex.
class NewNumbers {
public:
    NewNumbers() : m_random(std::random_device{}()) {}
    QString nextHex()
    {
        return QStringLiteral("%1").arg(m_hexBase + (m_count++ & 0xFFF), 10, 16, QChar('0')).toUpper();
    }
    QString nextDecimal() { return QString::number(m_decimalBase + m_count++); }

private:
    quint32 m_random;
    quint64 m_hexBase = 0xE000000000ull + (quint64(m_random & 0xFFFFFFu) << 12);
    quint64 m_decimalBase = 1000000000ull + m_random % 1100000000ull;
    quint64 m_count = 0;
};

// What a press's stamper runs on each arrival: ends the loop *measuring
// points to, on the window's thread, when a press waits in one.
inline std::function<void()> QuitOnArrival(QEventLoop *const *measuring)
{
    return [measuring] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [measuring] {
                if (*measuring)
                    (*measuring)->quit();
            },
            Qt::QueuedConnection);
    };
}

// The operator's press: made from the running event loop, the clock stopped
// when the stamper has the frame. Everything a window does between the
// press and the frame (the number's check on the guard's thread and back)
// comes through that loop, as it does at a desk. Pass onArrival() to the
// stamper.
class LoopPress {
public:
    std::function<void()> onArrival() { return QuitOnArrival(&m_measuring); }
    // The time from the press to the frame's arrival; negative when it did
    // not arrive within timeoutMs.
    double press(ArrivalStamper &stamper, const std::function<void()> &click, int timeoutMs = 2000)
    {
        const std::size_t seen = stamper.count();
        double t0 = 0;
        QEventLoop loop;
        m_measuring = &loop;
        QTimer::singleShot(0, &loop, [&] {
            t0 = Now();
            click();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        m_measuring = nullptr;
        const double t1 = stamper.waitAfter(seen, 0);
        return t1 < 0 ? -1 : t1 - t0;
    }
    // Lets what the press left behind (the row, repaints, the verification's
    // wait starting) through before the next press, as an operator's next
    // press comes long after.
    static void settle(int ms = 3)
    {
        QEventLoop settle;
        QTimer::singleShot(ms, &settle, &QEventLoop::quit);
        settle.exec();
    }

private:
    QEventLoop *m_measuring = nullptr;
};

// The boxes a run may show: none with everything off; with it on, the
// reader's "no read" notices (the reader never answers), and with a silent
// server what is said of it. A reader that could not be opened would mean
// the run measured no verification at all. Returns the first box that
// should not have been shown, or nothing.
inline std::optional<MessageBoxRequest> UnexpectedBox(Mode mode, const std::vector<MessageBoxRequest> &boxes)
{
    for (const MessageBoxRequest &b : boxes) {
        const bool reader = b.caption == QLatin1String("Card check") &&
                            !b.text.contains(QLatin1String("cannot be read back"));
        const bool server = mode == Mode::Silent && b.text.contains(QLatin1String("server"));
        if (mode == Mode::Off || mode == Mode::Fresh || mode == Mode::Loop || !(reader || server))
            return b;
    }
    return std::nullopt;
}

// The claim's own round trip, taken between the Writes with a server, on a
// connection of its own to the same server: as idle a moment before as each
// press's claim is, which a claim timed back to back is not (from idle the
// server's process and the asker wake from sleep first).
class ClaimBetweenPresses {
public:
    explicit ClaimBetweenPresses(const std::string &connInfo)
    {
        QString why;
        if (!m_pg.connect(connInfo, &why))
            std::fprintf(stderr, "claim between the Writes: %s\n", why.toUtf8().constData());
    }

    // One claim of a number no desk issues; counted from `count` on.
    void claim(int i, bool count)
    {
        FirstIssueRow row;
        row.card = QStringLiteral("BE%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        row.at = QDateTime::currentDateTimeUtc();
        row.desk = QStringLiteral("bench");
        row.operatorName = QStringLiteral("bench");
        row.program = QStringLiteral("bench");
        row.runId = m_run;
        const double t0 = Now();
        const FirstIssueAnswer a = ClaimFirstIssue(m_pg, row);
        const double us = Now() - t0;
        if (!a.ok)
            m_failed = true;
        else if (count)
            m_samples.add(us);
    }

    // False when a claim failed.
    bool print()
    {
        m_samples.print("issue: claim round trip between the Writes, a new number (local PostgreSQL, durable)");
        return !m_failed;
    }

private:
    PgConnection m_pg;
    Samples m_samples;
    const QString m_run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool m_failed = false;
};

// Statements the presses sent to the server against the presses: one round
// trip each is 1.
inline void PrintRoundTrips(const std::string &name, long long statements, int presses)
{
    std::printf("ROUNDTRIPS|%s|%lld|%d\n", name.c_str(), statements, presses);
    std::fflush(stdout);
}

// Samples with their largest value: a wait's bound is judged on its max.
inline void PrintMax(const std::string &name, Samples &s)
{
    std::printf("MAX|%s|%zu|%.1f\n", name.c_str(), s.size(), s.quantile(1.0));
    std::fflush(stdout);
}

}  // namespace carddesk::bench
