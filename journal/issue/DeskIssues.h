#pragma once
// The desk journal's side of the issue check: the first `sent` row of a card
// number in the desk's file, read through a read-only connection of its own.
// Made, used and dropped on one thread (Qt SQL's rule for a connection).

#include "journal/issue/IssueGuard.h"

#include <QString>

#include <memory>
#include <optional>

namespace carddesk {

class JournalStore;

class DeskIssues {
public:
    // busyTimeoutMs: how long a read waits for a file another program holds.
    DeskIssues(QString path, int busyTimeoutMs);
    ~DeskIssues();
    DeskIssues(const DeskIssues &) = delete;
    DeskIssues &operator=(const DeskIssues &) = delete;

    // The first issue of card, leaving out the rows of run exceptRun when it
    // is not empty. A file that does not exist yet holds no issue. When the
    // file cannot be read, problem (when not null) says why in plain words naming the file
    // and the answer is empty; the next call opens the file afresh.
    std::optional<EarlierIssue> first(const QString &card, const QString &exceptRun, QString *problem);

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
    struct Statements;
    std::unique_ptr<Statements> m_statements;
    bool m_noJournalYet = false;  // the last open found the file still being made
};

}  // namespace carddesk
