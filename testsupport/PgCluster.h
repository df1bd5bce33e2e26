#pragma once
// A real PostgreSQL 15 server for one test: a fresh cluster in a temporary
// folder, listening on 127.0.0.1 at a free port and on a unix socket inside
// the folder. The server is a child of the test process that dies with it
// (parent-death signal), and the destructor stops it and removes the folder,
// so nothing outlives the test whatever way it ends. Run as root, the
// cluster belongs to the unprivileged "nobody", as the server refuses root.

#include "testsupport/TempFolder.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace carddesk::testing {

class PgCluster {
public:
    // Binaries of the server; CARDDESK_PG_BINDIR overrides.
    static std::string binDir();

    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // initdb and start; false with the reason (and the server's log) when
    // the cluster cannot be made.
    bool start(std::string *error);
    // Whether the server syncs its writes (off by default: tests need no
    // durability, and syncs slow them down on a shared machine).
    void setDurable(bool durable) { m_durable = durable; }
    // The server's connection limit (40 by default: a test's few clients).
    void setMaxConnections(int connections) { m_maxConnections = connections; }
    bool stop();
    bool restart(std::string *error);
    bool running() const { return m_pid > 0; }

    int port() const { return m_port; }
    const std::string &folder() const { return m_folder.path(); }

    // Connection strings: over TCP on loopback, or as the superuser over the
    // unix socket (trusted, for the test's own set-up and checks).
    std::string tcpConnInfo(const std::string &user = "postgres", const std::string &db = "postgres") const;
    std::string superuserConnInfo(const std::string &db = "postgres") const;

    // Runs SQL as the superuser; the first column of every row, joined by
    // newlines, or an empty string on error (with error set).
    std::string query(const std::string &sql, std::string *error = nullptr) const;
    long long count(const std::string &sql) const;

    // Makes TCP connections ask for a password (scram-sha-256) and creates
    // role with password; the unix socket stays trusted.
    bool requirePassword(const std::string &role, const std::string &password, std::string *error);

    // Ends every connection whose application_name is appName.
    void dropConnections(const std::string &appName);

private:
    bool runAsOwner(const std::vector<std::string> &argv, const std::string &logFile, std::string *error);
    std::string logTail() const;
    TempFolder m_folder;
    std::string m_dataDir;
    std::string m_socketDir;
    std::string m_log;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_durable = false;
    int m_maxConnections = 40;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

}  // namespace carddesk::testing
