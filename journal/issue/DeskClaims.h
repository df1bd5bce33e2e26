#pragma once
// The desk's claims on new numbers: how two programs of one desk take turns
// on a number the way desks take turns on the journal server's claim. Each
// press claims its number in a small table in shared memory (a file under
// /dev/shm, named after the desk journal file's device, inode and birth,
// with the journal's group and mode, so that every operator account writing
// that journal shares it; CARDDESK_CLAIMS_DIR names another folder); a
// claim by another run of the number, still held, is an earlier issue. A
// claim is held long past the moment its frame's row is committed (the
// journal's own look-up takes over from then), so the press that comes
// second finds the first whether or not its row is on disk.
//
// The table is memory shared between processes, taken with a lock on its
// file that is waited on only when asked to (the guard's thread), never at
// the press; only naming it looks at the journal's file. A claim whose
// frame then did not go (No, a failed write) stays until it is old: another
// program writing the number meanwhile is asked once more than it had to
// be, never once less. Until the journal file is there (a desk's very first
// card) there is no table, and the journal's look-up decides alone.
//
// Threads: one object per thread, never a window's (naming the table looks
// at the journal's file, whose disk may not answer); two objects in one
// process exclude each other as two processes do.

#include "journal/issue/IssueGuard.h"

#include <QString>

#include <chrono>
#include <optional>

namespace carddesk {

class DeskClaims {
public:
    explicit DeskClaims(QString journalPath);
    ~DeskClaims();
    DeskClaims(const DeskClaims &) = delete;
    DeskClaims &operator=(const DeskClaims &) = delete;

    struct Claim {
        // The table was taken and the number claimed for this run.
        bool taken = false;
        // Another program holds the table this moment (only when not
        // waiting): ask again from a thread that may wait.
        bool busy = false;
        // The first claim of the number by another run still held.
        std::optional<EarlierIssue> earlier;
        // Why there is no table for this desk (none can be made, or the one
        // there is not ours); the press goes on with the journal alone.
        QString problem;
    };

    // Claims card (ten upper-case hex digits) for run. wait: how long the
    // table's lock may be waited on; zero never waits.
    Claim claim(const QString &card, const GuardedRun &run, std::chrono::milliseconds wait);

    // The table's file for a desk journal's path. For tests and tools.
    static QString tablePath(const QString &journalPath);

    // How long a claim is held.
    static constexpr std::chrono::minutes kHeld{5};

private:
    bool open(QString *problem);
    void close();

    const QString m_journalPath;
    int m_fd = -1;
    void *m_map = nullptr;
    QString m_path;     // the table's file mapped, or last tried
    QString m_problem;  // why that table is not the desk's, kept for it
};

}  // namespace carddesk
