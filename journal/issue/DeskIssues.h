#pragma once
// The desk journal's side of the issue check: the first `sent` row of a card
// number in the desk's file, and for the question its latest, how many
// issues there were and each one's card check, read through a read-only
// connection of its own. Made, used and dropped on one thread (Qt SQL's rule
// for a connection).

#include "journal/issue/IssueGuard.h"

#include <QString>

#include <memory>
#include <optional>

class QSqlQuery;

namespace carddesk {

class JournalStore;

// A number's issues in the desk's file.
struct DeskHistory {
    std::optional<EarlierIssue> first;   // with its check
    std::optional<EarlierIssue> latest;  // with its check; the first again when there was one issue
    qint64 times = 0;                    // issues, counted as RunSentCards counts a run's
};

class DeskIssues {
public:
    // busyTimeoutMs: how long a read waits for a file another program holds.
    DeskIssues(QString path, int busyTimeoutMs);
    ~DeskIssues();
    DeskIssues(const DeskIssues &) = delete;
    DeskIssues &operator=(const DeskIssues &) = delete;

    // The first issue of card, leaving out the rows of run exceptRun when it
    // is not empty. A file that does not exist yet holds no issue. When the
    // file cannot be read, problem says why in plain words naming the file
    // and the answer is empty; the next call opens the file afresh.
    std::optional<EarlierIssue> first(const QString &card, const QString &exceptRun, QString *problem);

    // As first, with the latest issue, the count and the checks: what the
    // question before a second issue tells. All by the card index (and the
    // verification index for the checks).
    DeskHistory history(const QString &card, const QString &exceptRun, QString *problem);

    // The file is open (a look-up read it, and none has failed since).
    bool isOpen() const { return m_store != nullptr; }

    // SQLite's plan for the lookup, one step a line: for the tests and the
    // benchmark, which hold it to the card index.
    QString plan(bool exceptRun, QString *problem);

private:
    bool open(QString *error);
    void close();
    QString m_path;
    int m_busyTimeoutMs;
    std::unique_ptr<JournalStore> m_store;
    bool run(QSqlQuery &q, const QString &card, const QString &exceptRun, QString *problem);
    QString checkOf(const QString &frameId, QString *problem);
    std::unique_ptr<QSqlQuery> m_firstAny;
    std::unique_ptr<QSqlQuery> m_firstOther;
    std::unique_ptr<QSqlQuery> m_latestAny;
    std::unique_ptr<QSqlQuery> m_latestOther;
    std::unique_ptr<QSqlQuery> m_countAny;
    std::unique_ptr<QSqlQuery> m_countOther;
    std::unique_ptr<QSqlQuery> m_check;
    bool m_noJournalYet = false;  // the last open found the file still being made
};

}  // namespace carddesk
