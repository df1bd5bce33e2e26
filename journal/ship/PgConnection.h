#pragma once
// A PostgreSQL connection through libpq, driven without blocking: every wait
// is a poll on the server's socket and on a wake-up descriptor, so the owner
// can stop a connect or a query to a server that does not answer at once,
// and every step has a deadline. Parameters are always bound, never pasted
// into the text of a statement.

#include <QString>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

namespace carddesk {
struct LibPqApi;
}

namespace carddesk {

using PgValue = std::optional<std::string>;  // nullopt is SQL NULL
using PgRow = std::vector<PgValue>;

struct PgResult {
    bool ok = false;
    QString error;         // libpq's or the server's words
    std::string sqlState;  // five characters from the server, when it sent one
    std::vector<PgRow> rows;
    long long affected = 0;  // rows a command changed
};

class PgConnection {
public:
    // wakeFd: a descriptor (eventfd, pipe) that turns readable when the
    // owner wants every wait to end now; -1 for none.
    explicit PgConnection(int wakeFd = -1);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // On failure error holds the whole sentence for the operator: which
    // server (host and port), what went wrong, the remedy where there is one.
    bool connect(const std::string &connInfo, QString *error);
    bool isOpen() const { return m_conn != nullptr; }
    void close();

    PgResult exec(const std::string &sql, const std::vector<PgValue> &params = {});
    // Statements handed to a server so far, each one round trip; readable
    // from any thread.
    long long statementsSent() const { return m_sent.load(std::memory_order_relaxed); }

private:
    enum class Wait { Ready, TimedOut, Woken, Failed };
    Wait waitFor(bool forWrite, std::chrono::steady_clock::time_point deadline);
    int m_wakeFd;
    std::chrono::milliseconds m_timeout{std::chrono::seconds(10)};
    const LibPqApi *m_pq = nullptr;  // opened at the first connect
    PGconn *m_conn = nullptr;
    std::atomic<long long> m_sent{0};
};

// The words connect() gives for libpq's reason words about host, port and
// user; apart for tests of the wording.
QString ConnectFailureText(const QString &words, const QString &host, const QString &port, const QString &user);

}  // namespace carddesk
