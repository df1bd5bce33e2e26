#include "journal/viewer/QueryWorker.h"

namespace carddesk {

QueryWorker::QueryWorker() : m_thread([this] { loop(); }) {}

QueryWorker::~QueryWorker()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_jobs.clear();
        m_stop.request();
    }
    m_wake.notify_all();
    m_thread.join();
}

void QueryWorker::post(Job job)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void QueryWorker::cancel()
{
    // Under the lock: a job taken after this sees a fresh stop, and the one
    // running now (if any) is the one this cancel meant.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.clear();
    m_stop.request();
}

void QueryWorker::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
            if (m_quit)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_stop.reset();
        }
        job(m_stop);
    }
}

}  // namespace carddesk
