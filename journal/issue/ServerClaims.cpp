#include "journal/issue/ServerClaims.h"

#include "journal/ship/JournalServer.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace carddesk {

ServerClaims::ServerClaims(std::string connInfo, std::chrono::milliseconds timeout)
    : m_connInfo(std::move(connInfo)), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_pg(m_wakeFd)
{
    m_pg.setTimeout(timeout);
    m_thread = std::thread([this] { run(); });
}

ServerClaims::~ServerClaims()
{
    stop();
    m_thread.join();
    m_pg.close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void ServerClaims::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    const std::uint64_t one = 1;
    // An eventfd only refuses a write when its count is full: woken already.
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
    }
    m_wake.notify_all();
    m_answered.notify_all();
}

std::shared_ptr<ServerClaims::Job> ServerClaims::claimLater(const FirstIssueRow &row, Answered answered)
{
    auto job = std::make_shared<Job>();
    job->row = row;
    job->then = std::move(answered);
    std::lock_guard lock(m_mutex);
    m_queue.push_back(job);
    m_wake.notify_all();
    return job;
}

bool ServerClaims::abandon(const std::shared_ptr<Job> &job, Answered late)
{
    std::lock_guard lock(m_mutex);
    if (job->answered)
        return false;
    job->abandoned = true;
    job->late = std::move(late);
    return true;
}

std::optional<FirstIssueAnswer> ServerClaims::claim(const FirstIssueRow &row,
                                                    std::chrono::steady_clock::time_point deadline, Answered late)
{
    auto job = std::make_shared<Job>();
    job->row = row;
    std::unique_lock lock(m_mutex);
    m_queue.push_back(job);
    m_wake.notify_all();
    if (m_answered.wait_until(lock, deadline, [&] { return job->answered || m_stop; }) && job->answered)
        return std::move(job->answer);
    // Decided under the lock the server's thread answers under: either
    // the answer is here now, or it never will be.
    job->abandoned = true;
    job->late = std::move(late);
    return std::nullopt;
}

void ServerClaims::run()
{
    // Connected before the first card, so its claim costs one round trip.
    connect();
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            if (job->abandoned)
                continue;
        }
        FirstIssueAnswer answer;
        if (!m_pg.isOpen())
            answer.error = connect();
        if (m_pg.isOpen())
            answer = ClaimFirstIssue(m_pg, job->row);
        Answered then;
        {
            std::lock_guard lock(m_mutex);
            if (job->abandoned) {
                // The asker went on while the claim was out: a late answer,
                // handed to what the asker left for it.
                then = std::move(job->late);
                job->late = nullptr;
            } else {
                job->answered = true;
                if (job->then) {
                    then = std::move(job->then);
                } else {
                    job->answer = std::move(answer);
                    m_answered.notify_all();
                }
            }
        }
        // Outside the lock: it hands the answer on to the asker's thread.
        if (then)
            then(std::move(answer));
    }
}

long long ServerClaims::claimStatements() const
{
    return m_pg.statementsSent() - m_setUpStatements.load(std::memory_order_relaxed);
}

QString ServerClaims::connect()
{
    const long long before = m_pg.statementsSent();
    const QString error = connectAndSetUp();
    m_setUpStatements.fetch_add(m_pg.statementsSent() - before, std::memory_order_relaxed);
    return error;
}

QString ServerClaims::connectAndSetUp()
{
    QString error;
    if (!m_pg.connect(m_connInfo, &error))
        return error;
    if (!EnsureServerSchema(m_pg, &error)) {
        m_pg.close();
        return QStringLiteral("the journal server refused its tables: %1").arg(error);
    }
    return {};
}

}  // namespace carddesk
