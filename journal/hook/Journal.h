#pragma once
// The issuing journal of one program run: every frame handed to the line
// becomes one row in the desk's journal file, and, where a server is set,
// is shipped to it in the background.
//
// Record() is called right after the frame went out, on the window's thread
// (Sorrel: inside its engine's hand-off). It never throws and never waits for
// the file: the row joins a queue a thread of the journal's own writes to
// the file in order, so another process holding the file locked, a slow or
// full disk never stalls a window or an auto-write tick. When the file cannot
// be written (read-only, full disk, locked past a short wait, damaged, from
// a newer carddesk) the rows stay queued and go, in order, with the next row
// or after a pause as soon as the file takes them; the operator is told
// once, with the file and the reason, through notice(). Nothing recorded is
// rewritten.
#include "journal/core/JournalEntry.h"
#include "journal/core/JournalSettings.h"
#include "journal/core/RunSentCards.h"
#include "journal/ship/JournalShipper.h"

#include <QObject>

class QTimer;

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace carddesk {

class JournalWriter;

class Journal : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: the journal JournalLocationNow() finds, with the rows the
        // account kept in its own journal before merged into a desk's file.
        QString path;
        QString program;                // empty: the application's name
        bool readServerSetting = true;  // false: use server as given
        ServerSetting server;
        // Another program of the desk committing its row holds the lock for a
        // few milliseconds; a wait past this is a stuck file, not a turn.
        int busyTimeoutMs = 1000;
        int retryMs = 2000;
        JournalShipper::Timing shipping;
        // Rows that waited this long for a file that does not answer are
        // said to the operator.
        std::chrono::milliseconds stallNoticeAfter{5000};
        // At close, how long the rows still waiting are given to reach the
        // file, and then each place their own file is tried, before the
        // next is tried: a disk that does not answer never holds the end.
        std::chrono::milliseconds closeWait{5000};
    };

    explicit Journal(Options options, QObject *parent = nullptr);
    ~Journal() override;

    // The program-wide journal the programs' hook-ins write to, made on
    // first use with the desk's settings.
    static Journal &instance();

    void Record(JournalEntry entry) noexcept;

    const QString &path() const { return m_path; }
    const QString &runId() const { return m_runId; }
    const QString &desk() const { return m_desk; }
    const QString &operatorName() const { return m_operator; }
    const QString &program() const { return m_program; }
    // Shared, so that a reader on another thread may outlive the journal.
    std::shared_ptr<const RunSentCards> sentThisRun() const { return m_sent; }
    // The account's own journal whose older rows this run adds to the desk's
    // file, and whether they are all in: until they are, the question before
    // a Write reads them there too. Empty when there is none.
    const QString &olderOwnJournal() const { return m_olderOwn; }
    std::shared_ptr<const std::atomic<bool>> olderMerged() const { return m_olderMerged; }
    // Rows that are not on disk yet: queued, or refused by the file so far.
    int unsaved() const;
    // Blocks until every row recorded so far is on disk, or the time is up;
    // true when nothing waits. For tests and tools, never a window.
    bool waitUntilWritten(std::chrono::milliseconds within = std::chrono::seconds(10));
    // The same, and the account's older rows merged in too.
    bool waitUntilSettled(std::chrono::milliseconds within = std::chrono::seconds(30));
    // The server setting in use, or why none is.
    const ServerSetting &server() const { return m_server; }
    SyncState syncState() const;
    // Wakes the shipper; after a notice about the setting, nothing to do.
    void shipNow();

    // Ends the run's journal: one last try at the file, then rows it still
    // refuses go whole into a CSV file of their own beside it (else in the
    // temporary folder), said through rowsSaved(); rows that fit nowhere are
    // said on stderr, in the system journal and through rowsLost(). Later
    // rows are not kept. Each of these is given closeWait, so a disk that
    // does not answer holds the end for a bounded time. Called when the
    // application is about to quit, and by the destructor.
    void close();

    // Where unsaved rows were left by close(); empty when none were.
    const QString &unsavedFile() const { return m_unsavedFile; }

signals:
    // Plain words for the operator, raised once per run.
    void notice(const QString &text);
    // Rows that could be written nowhere at close, with their card numbers:
    // plain words for the operator, emitted from close().
    void rowsLost(const QString &text);
    // Rows that went into a file of their own at close: where, in plain
    // words for the operator, emitted from close().
    void rowsSaved(const QString &text);
    // Rows of this desk that, once shipped, met another run's first issue
    // of their number on the server (a card written while the server was
    // away): each once, kept in the desk's file for the journal window.
    void duplicatesMet(const std::vector<carddesk::ServerDuplicate> &rows);

private:
    void start();
    void raiseNotice(const QString &text);
    void checkStall();

    QString m_path;
    // Said with the first row: why the journal is not where it was set or
    // expected to be, and a refused server setting.
    QString m_startProblems;
    QString m_mergeFrom;        // the account's own journal, when rows go to a desk's file
    bool m_ownJournal = false;  // the account's own journal, narrowed to its owner
    QString m_program;
    QString m_runId;
    QString m_desk;
    QString m_operator;
    ServerSetting m_server;
    int m_busyTimeoutMs;
    int m_retryMs;
    JournalShipper::Timing m_shipping;
    bool m_noticeRaised = false;
    std::chrono::milliseconds m_stallNoticeAfter;
    std::chrono::milliseconds m_closeWait;
    QTimer *m_stallWatch = nullptr;
    bool m_stallTold = false;
    bool m_closed = false;
    QString m_unsavedFile;
    std::unique_ptr<JournalShipper> m_shipper;
    std::unique_ptr<JournalWriter> m_writer;
    std::shared_ptr<RunSentCards> m_sent = std::make_shared<RunSentCards>();
    QString m_olderOwn;
    std::shared_ptr<std::atomic<bool>> m_olderMerged = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace carddesk
