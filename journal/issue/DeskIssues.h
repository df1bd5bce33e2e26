#pragma once
// The desk journal's side of the issue check: the first `sent` row of a card
// number in the desk's file, read through a read-only connection of its own.
// With a panel that reads fewer bits than the 40, the first `sent` row of
// any card equal in the bits the panel reads, by the index of those bits.
// Made, used and dropped on one thread (Qt SQL's rule for a connection).

#include "journal/issue/IssueGuard.h"

#include <QString>

#include <memory>
#include <optional>

class QSqlQuery;

namespace carddesk {

class JournalStore;

class DeskIssues {
public:
    // busyTimeoutMs: how long a read waits for a file another program holds.
    // panelBits: 40, 32 or 24, the bits the desk's panel reads.
    DeskIssues(QString path, int busyTimeoutMs, int panelBits = 40);
    ~DeskIssues();
    DeskIssues(const DeskIssues &) = delete;
    DeskIssues &operator=(const DeskIssues &) = delete;

    // The first issue of card, leaving out the rows of run exceptRun when it
    // is not empty. A file that does not exist yet holds no issue. When the
    // file cannot be read, problem says why in plain words naming the file
    // and the answer is empty; the next call opens the file afresh.
    std::optional<EarlierIssue> first(const QString &card, const QString &exceptRun, QString *problem);

    // SQLite's plan for the lookup, one step a line: for the tests and the
    // benchmark, which hold it to the card index.
    QString plan(bool exceptRun, QString *problem);

private:
    bool open(QString *error);
    void close();
    QString m_path;
    int m_busyTimeoutMs;
    int m_panelBits;
    std::unique_ptr<JournalStore> m_store;
    std::unique_ptr<QSqlQuery> m_firstAny;
    std::unique_ptr<QSqlQuery> m_firstOther;
    bool m_noJournalYet = false;  // the last open found the file still being made
};

}  // namespace carddesk
