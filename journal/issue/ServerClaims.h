#pragma once
// The journal server's side of the issue check: claims on a number's first
// issue on one connection, kept open, on a thread of its own, so a server
// that does not answer holds neither the window nor the desk's look-up. The
// asker waits for its answer until its deadline and then goes on without
// it; an answer that comes later goes to the asker's late handler (a
// duplicate then known is told, not dropped), and a claim whose asker has
// gone on before it was sent is never sent: the shipper claims its row.

#include "journal/ship/FirstIssue.h"
#include "journal/ship/PgConnection.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace carddesk {

class ServerClaims {
public:
    ServerClaims(std::string connInfo, std::chrono::milliseconds timeout);
    ~ServerClaims();
    ServerClaims(const ServerClaims &) = delete;
    ServerClaims &operator=(const ServerClaims &) = delete;

    // Ends every wait now, the asker's and the connection's.
    void stop();

    struct Job;
    using Answered = std::function<void(FirstIssueAnswer)>;

    // Queues the claim and returns at once: `answered` gets the server's
    // answer on the server's thread, unless abandon() came first.
    std::shared_ptr<Job> claimLater(const FirstIssueRow &row, Answered answered);

    // The asker goes on without the answer: true when it had not come, and
    // then it never will to the asker. late: what becomes of an answer to a
    // claim already on its way to the server (on the server's thread); a
    // claim not sent yet is not sent at all.
    bool abandon(const std::shared_ptr<Job> &job, Answered late = {});

    // The server's answer by deadline, or nothing (and then late gets it,
    // as with abandon()).
    std::optional<FirstIssueAnswer> claim(const FirstIssueRow &row, std::chrono::steady_clock::time_point deadline,
                                          Answered late = {});

    // Statements sent for presses so far: the connection's set-up (its
    // tables) not counted.
    long long claimStatements() const;

    struct Job {
        FirstIssueRow row;
        bool answered = false;
        bool abandoned = false;
        FirstIssueAnswer answer;
        Answered then;  // empty: the asker waits in claim()
        Answered late;  // for an answer that comes after the asker went on
    };

private:
    void run();
    // Empty when connected; else why not.
    QString connect();
    QString connectAndSetUp();

    const std::string m_connInfo;
    const int m_wakeFd;
    PgConnection m_pg;  // the server thread's own
    std::atomic<long long> m_setUpStatements{0};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_answered;
    std::deque<std::shared_ptr<Job>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace carddesk
