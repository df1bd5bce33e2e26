#include "journal/ship/JournalShipper.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace carddesk {

JournalShipper::JournalShipper(QString journalPath, std::string connInfo, std::function<void()> onChange)
    : JournalShipper(std::move(journalPath), std::move(connInfo), Timing(), std::move(onChange))
{}

JournalShipper::JournalShipper(QString journalPath, std::string connInfo, Timing timing, std::function<void()> onChange)
    : m_path(std::move(journalPath)), m_connInfo(std::move(connInfo)), m_timing(timing),
      m_onChange(std::move(onChange)), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_state.serverSet = true;
    m_thread = std::thread([this] { run(); });
}

JournalShipper::~JournalShipper()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // Ends a connect or a query in progress at once instead of at its deadline.
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // Full counter: it is readable already, which is all we need.
    }
    m_thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void JournalShipper::kick(int rows)
{
    {
        std::lock_guard lock(m_mutex);
        m_kicked = true;
        ++m_generation;
        // Rows were written: they wait until a pass says otherwise.
        if (m_state.waiting >= 0)
            m_state.waiting += rows;
    }
    m_cv.notify_all();
}

SyncState JournalShipper::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::vector<ServerDuplicate> JournalShipper::takeMet()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_met, {});
}

void JournalShipper::run()
{
    PgConnection pg(m_wakeFd);
    pg.setTimeout(m_timing.serverTimeout);
    std::unique_ptr<JournalStore> store;
    for (;;) {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
            m_kicked = false;
            generation = m_generation;
        }
        // The file is opened by this thread and kept while it opens well;
        // one that failed (not there yet, damaged) is tried afresh each pass.
        if (!store || !store->isOpen())
            store = std::make_unique<JournalStore>(m_path, JournalStore::Mode::ReadWrite, 2000);
        const ShipReport report = ShipWaiting(*store, pg, m_connInfo, m_timing.batchRows, [this] {
            std::lock_guard lock(m_mutex);
            return m_stop;
        });
        // Rows written while the pass ran may or may not be in its count, and
        // their kicks raised a figure the pass is about to overwrite: count
        // again until no row arrived between the count and taking it. Each
        // row is on disk before its kick, so a count made after the kick
        // holds it.
        qint64 waiting = report.waiting;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_generation == generation) {
                    m_state.waiting = waiting;
                    break;
                }
                generation = m_generation;
            }
            LocalSyncRecord sync;
            if (!store->isOpen() || !store->syncRecord(&sync, nullptr)) {
                std::lock_guard lock(m_mutex);
                m_state.waiting = std::max<qint64>(waiting, 1);  // the next pass counts them
                break;
            }
            waiting = store->countAfter(sync.shippedUpTo, nullptr);
        }
        // What the desk has learnt of its rows since the last pass, whoever
        // learnt it: the program whose row it is tells its operator.
        std::vector<ServerDuplicate> met;
        if (store->isOpen()) {
            qint64 upTo = std::max<qint64>(m_metUpTo, 0);
            if (ServerDuplicatesAfter(*store, upTo, &met, &upTo, nullptr)) {
                if (m_metUpTo < 0)
                    met.clear();
                m_metUpTo = upTo;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_met.insert(m_met.end(), met.begin(), met.end());
            if (report.contacted)
                m_state.lastContact = QDateTime::currentDateTimeUtc();
            m_state.lastError = report.ok ? QString() : report.error;
            for (const RefusedRow &row : report.refused) {
                m_state.refused << RefusedRowText(row);
                std::fprintf(stderr, "carddesk: %s\n", RefusedRowText(row).toUtf8().constData());
            }
        }
        if (m_onChange)
            m_onChange();
        std::unique_lock lock(m_mutex);
        const auto pause = report.ok ? m_timing.idle : m_timing.retry;
        m_cv.wait_for(lock, pause, [this] { return m_stop || m_kicked; });
    }
}

}  // namespace carddesk
