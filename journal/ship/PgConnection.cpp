/*
 * Connects to PostgreSQL and runs one statement at a time through libpq's non-blocking calls,
 * turning failures into sentences for the operator. connect() and exec() both compute one deadline
 * up front and hand it to waitFor(), which polls the server's socket beside the owner's wake
 * descriptor. The library table is opened at the first connect and kept; the connection itself is
 * given up on a timeout, a wake-up or a transport error, so the owner must connect again before
 * the next exec(). An error the server merely reports leaves it open.
 */
#include "journal/ship/PgConnection.h"

#include "journal/core/JournalSettings.h"
#include "journal/core/LibPq.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

namespace {

// libpq's words end in a line break, sometimes with blanks before it.
QString Trimmed(const char *text)
{
    // A null pointer from libpq becomes an empty string, so callers can test isEmpty().
    return QString::fromUtf8(text ? text : "").trimmed();
}

// The password file libpq reads, as it finds it: PGPASSFILE, else .pgpass
// in the home folder. shownAs is how the operator would type it.
QString PasswordFile(QString *shownAs)
{
    // An empty PGPASSFILE counts as unset and falls through to the home folder.
    if (const QString set = qEnvironmentVariable("PGPASSFILE"); !set.isEmpty()) {
        *shownAs = set;
        return set;
    }
    *shownAs = QStringLiteral("~/.pgpass");
    QString home = qEnvironmentVariable("HOME");
    // Without HOME the account database is asked, by effective user id; if that gives nothing
    // either, the path stays empty and no note is made.
    if (home.isEmpty()) {
        home = HomeOf(::geteuid());
    }
    return home.isEmpty() ? QString() : home + QStringLiteral("/.pgpass");
}

// libpq skips a password file others may read, with a warning on stderr
// nobody sees when the program was started from a menu: said here instead.
QString PasswordFileNote()
{
    QString shownAs;
    const QString path = PasswordFile(&shownAs);
    struct stat st {};
    // A file that is missing or cannot be looked at adds nothing to the message; the caller's own
    // words already say what to do.
    if (path.isEmpty() || ::stat(path.toLocal8Bit().constData(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("; %1 is not a regular file, so libpq ignores it").arg(shownAs);
    // One bit for group or others is enough: 0644 & 0077 leaves 0044 and gives the note, 0600
    // leaves 0.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("; %1 can be read by others, so libpq ignores it: chmod 600 %1").arg(shownAs);
    return {};
}

QString Where(const QString &host, const QString &port)
{
    if (host.isEmpty())
        return port.isEmpty() ? QString() : QStringLiteral(" at port ") + port;
    // libpq takes a host beginning with a slash as the folder of a Unix socket.
    if (host.startsWith(QLatin1Char('/')))
        return QStringLiteral(" at the socket in ") + host +
               (port.isEmpty() ? QString() : QStringLiteral(" (port %1)").arg(port));
    return QStringLiteral(" at ") + host + (port.isEmpty() ? QString() : QStringLiteral(" port ") + port);
}

}  // namespace

// Plain words for a failed connect, from libpq's and the server's; never a
// password, which neither repeats.
QString ConnectFailureText(const QString &words, const QString &host, const QString &port, const QString &user)
{
    const QString who = user.isEmpty() ? QString() : QStringLiteral(" for user ") + user;
    // The cause is found by matching the English text; words that match neither case end in the
    // general sentence, which still quotes them whole.
    if (words.contains(QLatin1String("password authentication failed")))
        return QStringLiteral("the journal server") + Where(host, port) + QStringLiteral(" refused the password") +
               who + QStringLiteral(" (") + words + QStringLiteral(")") + PasswordFileNote();
    // This is also where a password file with loose permissions ends up: libpq skips it, sends no
    // password, and the note at the end names the real cause.
    if (words.contains(QLatin1String("no password supplied")))
        return QStringLiteral("the journal server") + Where(host, port) + QStringLiteral(" asks for a password") + who +
               QStringLiteral(" and none was found: put it in ~/.pgpass (or the file PGPASSFILE names), readable by "
                              "this account alone") +
               PasswordFileNote();
    return QStringLiteral("cannot reach the journal server") + Where(host, port) + QStringLiteral(": ") + words;
}

// The descriptor stays the owner's: it is polled here, never read or closed.
PgConnection::PgConnection(int wakeFd) : m_wakeFd(wakeFd) {}

PgConnection::~PgConnection()
{
    close();
}

// May be called repeatedly and on a connection never opened. m_pq is kept, so a later connect()
// need not load the library again.
void PgConnection::close()
{
    if (m_conn)
        m_pq->PQfinish(m_conn);
    m_conn = nullptr;
}

// Waits until the socket can go on, the owner wakes us or the deadline passes. The wake descriptor
// is not drained, so once readable it ends the following waits too, until its owner resets it.
PgConnection::Wait PgConnection::waitFor(bool forWrite, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Recomputed on each turn, so an interrupted poll does not start the full time again. A
        // rest below one millisecond rounds down to 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Wait::TimedOut;
        // The socket is asked for afresh because libpq may change it while connecting, for
        // instance when it tries the next address.
        pollfd fds[2] = {{m_pq->PQsocket(m_conn), short(forWrite ? POLLOUT : POLLIN), 0}, {m_wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, int(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Wait::Failed;
        // Checked before the socket, so a stop wins even when the server has data ready.
        if (m_wakeFd >= 0 && (fds[1].revents & POLLIN))
            return Wait::Woken;
        // Errors and hang-ups count as ready too: the libpq call that follows finds and words
        // them. If poll ran out of time nothing is set, and the next turn returns TimedOut.
        if (fds[0].revents)
            return Wait::Ready;
    }
}

bool PgConnection::connect(const std::string &connInfo, QString *error)
{
    close();
    // A failed load leaves m_pq null, so the next connect() tries again.
    if (!m_pq) {
        QString why;
        m_pq = LibPq(&why);
        if (!m_pq) {
            *error = QStringLiteral("cannot reach the journal server: the PostgreSQL client library is not available "
                                    "(%1)")
                         .arg(why);
            return false;
        }
    }
    // The connection string is taken whole as "dbname" and expanded by libpq;
    // keys before it are defaults the string may override, keys after it
    // win. Every text we send is UTF-8, whatever the server's database
    // holds or PGCLIENTENCODING says: the server converts, or refuses one
    // row plainly, instead of storing or rejecting bytes it misreads.
    const char *keys[] = {"application_name", "dbname", "client_encoding", nullptr};
    const char *values[] = {"carddesk", connInfo.c_str(), "UTF8", nullptr};
    m_conn = m_pq->PQconnectStartParams(keys, values, 1);
    if (!m_conn) {
        *error = QStringLiteral("cannot reach the journal server: out of memory");
        return false;
    }
    // Host, port and user belong to the connection, so the sentence is built before close() frees
    // them.
    auto failed = [&](const QString &words) {
        auto text = [](const char *s) { return QString::fromUtf8(s ? s : ""); };
        *error = ConnectFailureText(words, text(m_pq->PQhost(m_conn)), text(m_pq->PQport(m_conn)),
                                    text(m_pq->PQuser(m_conn)));
        close();
        return false;
    };
    // A string libpq cannot parse fails here, before there is a socket to wait on.
    if (m_pq->PQstatus(m_conn) == CONNECTION_BAD)
        return failed(Trimmed(m_pq->PQerrorMessage(m_conn)));
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    // libpq asks that the first wait be for writing, as if PQconnectPoll had just returned that.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    for (;;) {
        if (st == PGRES_POLLING_OK)
            break;
        if (st == PGRES_POLLING_FAILED)
            return failed(Trimmed(m_pq->PQerrorMessage(m_conn)));
        const Wait w = waitFor(st == PGRES_POLLING_WRITING, deadline);
        if (w != Wait::Ready)
            return failed(w == Wait::TimedOut ? QStringLiteral("the server did not answer in time")
                                              : QStringLiteral("stopped"));
        st = m_pq->PQconnectPoll(m_conn);
    }
    // Without this PQsendQueryParams could block on a full socket, out of reach of the deadline
    // and the wake descriptor.
    if (m_pq->PQsetnonblocking(m_conn, 1) != 0) {
        *error = Trimmed(m_pq->PQerrorMessage(m_conn));
        close();
        return false;
    }
    return true;
}

// Runs one statement with its parameters sent as text. When ok is false, isOpen() tells the cases
// apart: still open means the server refused the statement, closed means the connection is gone.
// Rows gathered before a loss may remain in the result, so check ok first.
PgResult PgConnection::exec(const std::string &sql, const std::vector<PgValue> &params)
{
    PgResult r;
    if (!m_conn) {
        r.error = QStringLiteral("not connected");
        return r;
    }
    // Pointers into params, not copies; a null pointer is how libpq is told SQL NULL, as against
    // an empty string.
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const PgValue &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    auto lost = [&](QString why) {
        r.ok = false;
        r.error = std::move(why);
        // A connection in an unknown state is never reused.
        close();
        return r;
    };
    m_sent.fetch_add(1, std::memory_order_relaxed);
    if (!m_pq->PQsendQueryParams(m_conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        return lost(Trimmed(m_pq->PQerrorMessage(m_conn)));
    // Shared by sending and receiving, so a slow send leaves less time for the answer.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        const int f = m_pq->PQflush(m_conn);
        if (f == 0)
            break;
        if (f < 0)
            return lost(Trimmed(m_pq->PQerrorMessage(m_conn)));
        const Wait w = waitFor(true, deadline);
        if (w != Wait::Ready)
            return lost(w == Wait::TimedOut ? QStringLiteral("the server did not answer in time")
                                            : QStringLiteral("stopped"));
    }
    bool failed = false;
    // libpq accepts no new statement until PQgetResult has returned null, so the results are
    // drained even after an error.
    for (;;) {
        while (m_pq->PQisBusy(m_conn)) {
            const Wait w = waitFor(false, deadline);
            if (w != Wait::Ready)
                return lost(w == Wait::TimedOut ? QStringLiteral("the server did not answer in time")
                                                : QStringLiteral("stopped"));
            if (!m_pq->PQconsumeInput(m_conn))
                return lost(Trimmed(m_pq->PQerrorMessage(m_conn)));
        }
        PGresult *res = m_pq->PQgetResult(m_conn);
        if (!res)
            break;
        const ExecStatusType st = m_pq->PQresultStatus(res);
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
            if (!failed) {
                const int nr = m_pq->PQntuples(res), nc = m_pq->PQnfields(res);
                for (int i = 0; i < nr; ++i) {
                    PgRow row;
                    row.reserve(std::size_t(nc));
                    // PQgetvalue gives an empty string for NULL, hence the separate question. The
                    // text is copied because PQclear frees it.
                    for (int c = 0; c < nc; ++c)
                        row.push_back(m_pq->PQgetisnull(res, i, c) ? PgValue() : PgValue(m_pq->PQgetvalue(res, i, c)));
                    r.rows.push_back(std::move(row));
                }
                const char *n = m_pq->PQcmdTuples(res);
                // PQcmdTuples returns text, "3" after three inserted rows, and an empty string for
                // commands that count nothing.
                r.affected = (n && *n) ? std::atoll(n) : 0;
            }
        } else if (!failed) {
            // The first error is kept; later results neither replace it nor add rows.
            failed = true;
            r.error = Trimmed(m_pq->PQresultErrorMessage(res));
            if (const char *s = m_pq->PQresultErrorField(res, PG_DIAG_SQLSTATE))
                r.sqlState = s;
        }
        m_pq->PQclear(res);
    }
    // A server ending the session can send an error and then hang up; the words are taken before
    // lost() closes the connection.
    if (m_pq->PQstatus(m_conn) == CONNECTION_BAD) {
        const QString why = r.error.isEmpty() ? Trimmed(m_pq->PQerrorMessage(m_conn)) : r.error;
        return lost(why.isEmpty() ? QStringLiteral("the connection was lost") : why);
    }
    r.ok = !failed;
    return r;
}

}  // namespace carddesk
