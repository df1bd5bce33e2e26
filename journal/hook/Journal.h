#pragma once
// The issuing journal of one program run: every frame handed to the line
// becomes one row in the desk's journal file, and, where a server is set,
// is shipped to it in the background.
//
// Record() is called right after the frame went out. It never throws and
// never holds a card back for long: when the file cannot be written (read-
// only, full disk, locked past a short wait, damaged, from a newer carddesk)
// the row is kept in memory and written, in order, with the next row or by a
// timer as soon as the file takes it; the operator is told once, with the
// file and the reason, through notice(). Nothing recorded is rewritten.

#include "journal/core/JournalEntry.h"
#include "journal/core/JournalSettings.h"
#include "journal/ship/JournalShipper.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace carddesk {

class JournalStore;

class Journal : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString path;                   // empty: DefaultJournalPath()
        QString program;                // empty: the application's name
        bool readServerSetting = true;  // false: use server as given
        ServerSetting server;
        // Another program of the desk committing its row holds the lock for a
        // few milliseconds; a wait past this is a stuck file, not a turn.
        int busyTimeoutMs = 1000;
        int retryMs = 2000;
        JournalShipper::Timing shipping;
    };

    explicit Journal(Options options, QObject *parent = nullptr);
    ~Journal() override;

    // The program-wide journal the programs' hook-ins write to, made on
    // first use with the desk's settings.
    static Journal &instance();

    void Record(JournalEntry entry) noexcept;

    const QString &path() const { return m_path; }
    const QString &runId() const { return m_runId; }
    // Rows that are waiting in memory for the file.
    int unsaved() const { return int(m_unsaved.size()); }
    // The server setting in use, or why none is.
    const ServerSetting &server() const { return m_server; }
    SyncState syncState() const;
    // Wakes the shipper; after a notice about the setting, nothing to do.
    void shipNow();

signals:
    // Plain words for the operator, raised once per run.
    void notice(const QString &text);
    void syncStateChanged();

private:
    bool flush(QString *error);
    void raiseNotice(const QString &text);
    void retry();

    QString m_path;
    QString m_program;
    QString m_runId;
    QString m_desk;
    QString m_operator;
    int m_busyTimeoutMs;
    ServerSetting m_server;
    std::unique_ptr<JournalStore> m_store;
    std::vector<JournalEntry> m_unsaved;
    QTimer m_retry;
    bool m_noticeRaised = false;
    std::unique_ptr<JournalShipper> m_shipper;
};

// The hook-in the programs call after a frame went out (or did not): one row
// in the program-wide journal.
void RecordFrame(const QString &portName, const QString &device, const QString &cardHex, std::optional<qint64> decimal,
                 bool sent, const QString &reason = {});

}  // namespace carddesk
