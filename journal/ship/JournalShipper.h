#pragma once
// Ships the desk's journal to the shared server on a thread of its own, so a
// server that is slow, down or restarting never holds up a card: it ships at
// start, whenever kicked (after each row), every few seconds while the server
// is away, and now and then otherwise (rows other programs of the desk wrote).
//
// Thread safety: kick(), state() and the destructor may be called from any
// thread; the worker owns its own file connection and server connection and
// reports through the onChange callback, called on the worker thread.

#include "journal/ship/JournalServer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace carddesk {

struct SyncState {
    bool serverSet = false;
    qint64 waiting = -1;    // rows not yet on the server; -1 unknown
    QDateTime lastContact;  // invalid: not this session
    QString lastError;      // empty: the last pass went well
    QStringList refused;    // rows the server would not take this session, in plain words
};

class JournalShipper {
public:
    struct Timing {
        std::chrono::milliseconds retry{std::chrono::seconds(5)};
        std::chrono::milliseconds idle{std::chrono::seconds(60)};
        std::chrono::milliseconds serverTimeout{std::chrono::seconds(10)};
        int batchRows = 500;
    };

    JournalShipper(QString journalPath, std::string connInfo, std::function<void()> onChange = {});
    JournalShipper(QString journalPath, std::string connInfo, Timing timing, std::function<void()> onChange = {});
    ~JournalShipper();
    JournalShipper(const JournalShipper &) = delete;
    JournalShipper &operator=(const JournalShipper &) = delete;

    // rows: how many were just written (they count as waiting until a pass
    // says otherwise); 0 when none were.
    void kick(int rows = 0);
    SyncState state() const;
    // The rows of the desk's file learnt since the last call, by this
    // shipper or another program's, to have met another run's first issue
    // on the server (each once), oldest first; those learnt before this
    // shipper's first pass are not among them.
    std::vector<ServerDuplicate> takeMet();

private:
    void run();
    QString m_path;
    std::string m_connInfo;
    Timing m_timing;
    std::function<void()> m_onChange;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_kicked = true;
    // Counts kicks, so a pass that began before a row was written does not
    // report that row as shipped.
    std::uint64_t m_generation = 0;
    SyncState m_state;
    std::vector<ServerDuplicate> m_met;
    qint64 m_metUpTo = -1;  // the worker's own: the last learnt row taken; -1 before the first pass
    std::thread m_thread;
};

}  // namespace carddesk
