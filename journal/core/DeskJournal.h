#pragma once
// The journal as a desk's shared file: who may read it, and the rows an
// account kept in a journal of its own before the desk had one.
//
// A journal file is made before SQLite opens it, because SQLite makes a new
// database 0644 less the umask, readable by every account on the machine.
// SQLite gives the -wal and -shm files it makes beside a database the
// database's own mode (whatever the umask), so the mode chosen here holds
// for all three. Where the folder hands its group down (setgid, as the
// desk's /var/lib/carddesk, root:dialout 2770), the file is the group's:
// 0660, with the folder's group, so a second operator's program writes
// while the first one's runs. Anywhere else it is one account's: 0600.
//
// Threads: any; each call opens what it needs and closes it again. Merging
// writes the desk's file and may wait for its lock: never on a window's
// thread.

#include <QString>

#include <functional>
#include <memory>

namespace carddesk {

// Makes path with the mode its folder calls for when nothing is there yet
// (the folder itself must exist). True when a file is there afterwards.
bool CreateJournalFile(const QString &path, QString *error);

// For the account's own journal: a file of this account's that others may
// read (0644 from an older carddesk) is narrowed to 0600, its -wal and -shm
// with it. Never widens, never touches a link, a file of another account or
// one in a folder that hands its group down. False with a reason when a
// chmod failed.
bool NarrowOwnJournal(const QString &path, QString *error);

// Adds the rows of an account's own older journal `from` to the journal
// `into`, by row id: a row already there (merged before, shipped and back,
// a merge cut short) is left as it is. `from` is only read. `into` keeps a
// mark per source (table merged_journals: the account and file, the last
// row read), so a later start reads only rows written to `from` since, which
// is one indexed look-up when there are none. stop is asked between
// batches. rowsAdded counts rows new to `into`.
bool MergeJournal(const QString &from, const QString &into, const std::function<bool()> &stop, qint64 *rowsAdded,
                  QString *error);

class JournalStore;

// The same merge in steps, on a connection to `into` that the caller holds
// (the journal's writer, which puts a card's row between two steps): each
// step adds one batch of rows and moves the mark, in short transactions.
// The older journal is opened at the first step, only to read.
class JournalMerge {
public:
    explicit JournalMerge(QString from);
    ~JournalMerge();
    JournalMerge(const JournalMerge &) = delete;
    JournalMerge &operator=(const JournalMerge &) = delete;

    // One batch. *done once nothing is left to read; rowsAdded (may be
    // null) grows by the rows new to `into`. False with a reason: the mark
    // stays where the last whole batch left it.
    bool step(JournalStore &into, bool *done, qint64 *rowsAdded, QString *error);

private:
    QString m_from;
    QString m_source;
    bool m_started = false;
    qint64 m_mark = 0;
    std::unique_ptr<JournalStore> m_own;
};

}  // namespace carddesk
