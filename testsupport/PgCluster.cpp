/*
 * Starts and drives a private PostgreSQL server as a child of the test process. The first start
 * prepares the folders and runs initdb, then forks the server and pings it until it answers; a
 * restart forks it again over the same data. The forks share one helper, which waits for a tool
 * such as initdb to end but only records the process id of the server. That id, cleared once the
 * child is reaped, decides whether there is a server to stop. SQL goes through libpq as the
 * superuser over the unix socket, so it keeps working after TCP connections begin to need a
 * password.
 */
#include "testsupport/PgCluster.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace carddesk::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Binds to port 0, so the kernel picks a free port, and reads the choice back; 0 means failure.
// The socket is closed before returning, so another process can take the port before the server
// binds it, which is why start tries several ports.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Waits for a child with a deadline; kills it when the deadline passes.
int WaitChild(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal gives 128 plus its number, as a shell does: SIGKILL, 9,
        // becomes 137.
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        // After the kill the wait blocks, so that the child is reaped and leaves no zombie.
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Quotes a value for a libpq connection string, where a backslash escapes a quote or another
// backslash: a'b becomes 'a\'b'. SQL literals follow another rule, so the two helpers are not
// interchangeable.
std::string Quoted(const std::string &v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// A string literal in SQL: quotes doubled (standard_conforming_strings is on).
std::string SqlLiteral(const std::string &v)
{
    std::string out = "'";
    // For example, it's becomes 'it''s'.
    for (char c : v) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace

std::string PgCluster::binDir()
{
    // An empty variable counts as unset.
    if (const char *d = std::getenv("CARDDESK_PG_BINDIR"); d && *d)
        return d;
    return "/usr/lib/postgresql/15/bin";
}

PgCluster::PgCluster()
{
    m_dataDir = m_folder.file("data");
    m_socketDir = m_folder.file("sock");
    m_log = m_folder.file("server.log");
    m_uid = ::geteuid();
    m_gid = ::getegid();
    if (m_uid == 0) {
        if (const passwd *pw = ::getpwnam("nobody")) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
}

PgCluster::~PgCluster()
{
    // Runs before the members are destroyed, so the server has ended by the time its folder goes.
    stop();
}

bool PgCluster::runAsOwner(const std::vector<std::string> &argv, const std::string &logFile, std::string *error)
{
    // The pointers lead into argv's own strings, and the array ends with the null that execv
    // needs. It is built before the fork, so the child allocates nothing for it.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Opened before the change of user, so the log needs no write permission for the cluster's
        // owner. The copies made by dup2 survive the exec, while this descriptor closes.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::setsid();
        // Groups go first and the user last, since after setuid the process may no longer change
        // its groups.
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0))
            ::_exit(126);
        // After the change of user: the kernel clears it on a change of
        // credentials.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The server is meant to keep running, so success here means only that it was forked; the
    // callers ping it to learn whether it is up.
    if (argv[0].ends_with("/postgres")) {
        m_pid = pid;
        return true;
    }
    const int rc = WaitChild(pid, std::chrono::seconds(120));
    if (rc != 0) {
        *error = argv[0] + " failed (" + std::to_string(rc) + "): " + logTail();
        return false;
    }
    return true;
}

std::string PgCluster::logTail() const
{
    std::ifstream in(m_log);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

bool PgCluster::start(std::string *error)
{
    namespace fs = std::filesystem;
    std::string scratch;
    if (!error)
        error = &scratch;
    // An existing data folder means initdb has run, so a later start reuses the cluster and its
    // data.
    if (!fs::exists(m_dataDir)) {
        std::error_code ec;
        fs::create_directories(m_socketDir, ec);
        fs::permissions(m_folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);
        // Without root these are the process's own ids and the call changes nothing.
        if (::chown(m_socketDir.c_str(), m_uid, m_gid) != 0 || ::chown(m_folder.path().c_str(), m_uid, m_gid) != 0) {
            *error = "cannot give the cluster's folder to its owner";
            return false;
        }
        if (!runAsOwner({binDir() + "/initdb", "-D", m_dataDir, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                         "--locale=C", "--no-sync"},
                        m_log, error))
            return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreeLoopbackPort();
        if (!runAsOwner({binDir() + "/postgres", "-D", m_dataDir, "-p", std::to_string(m_port), "-k", m_socketDir, "-c",
                         "listen_addresses=127.0.0.1", "-c", m_durable ? "fsync=on" : "fsync=off", "-c",
                         "max_connections=" + std::to_string(m_maxConnections), "-c", "shared_buffers=16MB"},
                        m_log, error))
            return false;
        // Built after the port is chosen, because the name of the unix socket contains the port
        // too.
        const std::string probe = superuserConnInfo();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            if (PQping(probe.c_str()) == PQPING_OK)
                return true;
            int status = 0;
            // This wait already reaps a server that exited, so the id is cleared at once: the
            // kernel may reuse it, and stop must not signal a stranger.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Either the server died (most likely the port was taken meanwhile)
        // or it never answered: try another port once more.
        if (m_pid > 0)
            stop();
    }
    *error = "the server did not start: " + logTail();
    return false;
}

bool PgCluster::stop()
{
    if (m_pid <= 0)
        return true;
    // Fast shutdown: clients are cut off, the data is consistent on disk.
    ::kill(m_pid, SIGINT);
    // A server still running after 30 seconds is killed, and stop then returns false.
    const int rc = WaitChild(m_pid, std::chrono::seconds(30));
    m_pid = -1;
    return rc == 0;
}

bool PgCluster::restart(std::string *error)
{
    stop();
    // Keeps the port, unlike start, so connection strings handed out earlier stay valid. Here
    // error must not be null.
    const int port = m_port;
    if (!runAsOwner({binDir() + "/postgres", "-D", m_dataDir, "-p", std::to_string(port), "-k", m_socketDir, "-c",
                     "listen_addresses=127.0.0.1", "-c", m_durable ? "fsync=on" : "fsync=off", "-c",
                     "max_connections=" + std::to_string(m_maxConnections), "-c", "shared_buffers=16MB"},
                    m_log, error))
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (PQping(superuserConnInfo().c_str()) == PQPING_OK)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "the server did not come back: " + logTail();
    return false;
}

std::string PgCluster::tcpConnInfo(const std::string &user, const std::string &db) const
{
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " user=" + Quoted(user) + " dbname=" + Quoted(db);
}

std::string PgCluster::superuserConnInfo(const std::string &db) const
{
    // libpq takes a host that begins with a slash as the folder of a unix socket.
    return "host=" + Quoted(m_socketDir) + " port=" + std::to_string(m_port) + " user=postgres dbname=" + Quoted(db) +
           " connect_timeout=10";
}

std::string PgCluster::query(const std::string &sql, std::string *error) const
{
    // Each call has its own connection, so session state does not carry over to the next. It must
    // be finished even when connecting failed.
    PGconn *c = PQconnectdb(superuserConnInfo().c_str());
    std::string out;
    if (PQstatus(c) != CONNECTION_OK) {
        if (error)
            *error = PQerrorMessage(c);
        PQfinish(c);
        return out;
    }
    PGresult *r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    // A command without rows, such as CREATE ROLE, succeeds with an empty string, so only error
    // tells it from a failure.
    if (st == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i) {
            if (i)
                out += '\n';
            out += PQgetisnull(r, i, 0) ? "" : PQgetvalue(r, i, 0);
        }
    } else if (st != PGRES_COMMAND_OK && error) {
        *error = PQresultErrorMessage(r);
    }
    PQclear(r);
    PQfinish(c);
    return out;
}

long long PgCluster::count(const std::string &sql) const
{
    std::string error;
    const std::string v = query(sql, &error);
    // Gives -1 on an error, no rows or a null value. Only the first row counts, as atoll stops at
    // the newline.
    return v.empty() ? -1 : std::atoll(v.c_str());
}

bool PgCluster::requirePassword(const std::string &role, const std::string &password, std::string *error)
{
    // Role and password come from the test itself; they are quoted all the
    // same, as the server's own quoting functions would.
    std::string err;
    query("SET password_encryption = 'scram-sha-256'", &err);
    const std::string quotedRole = query("SELECT quote_ident(" + SqlLiteral(role) + ")", &err);
    const std::string quotedPassword = query("SELECT quote_literal(" + SqlLiteral(password) + ")", &err);
    query("CREATE ROLE " + quotedRole + " LOGIN PASSWORD " + quotedPassword, &err);
    query("GRANT ALL ON SCHEMA public TO " + quotedRole, &err);
    // query sets err on failure and leaves it alone on success, so this one check covers the calls
    // above, and the access rules stay untouched if one failed.
    if (!err.empty()) {
        *error = err;
        return false;
    }
    {
        // The first matching line wins, so the postgres line must stand before the general one.
        // The block closes the file, and so flushes it, before the reload reads it.
        std::ofstream hba(m_dataDir + "/pg_hba.conf", std::ios::trunc);
        hba << "local all all trust\nhost all postgres 127.0.0.1/32 trust\nhost all all 127.0.0.1/32 scram-sha-256\n";
    }
    query("SELECT pg_reload_conf()", &err);
    // The reload is asynchronous: wait until a connection of the role without
    // a password is turned away.
    const std::string probe = tcpConnInfo(role) + " passfile=/nonexistent connect_timeout=10";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        PGconn *c = PQconnectdb(probe.c_str());
        const bool refused = PQstatus(c) != CONNECTION_OK;
        PQfinish(c);
        if (refused)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "the server did not take the new pg_hba.conf";
    return false;
}

void PgCluster::dropConnections(const std::string &appName)
{
    // The server only signals the matching sessions, so they may still be ending when this
    // returns.
    query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = " + SqlLiteral(appName));
}

}  // namespace carddesk::testing
