#pragma once
// One window at a time holds a batch on a desk: a lock file beside the
// journal, one per batch, held with flock for as long as the holder lives
// (the system lets go of it when the process ends, however it ends). The
// file names who holds it, so a second window can say so.
//
// The file's name is made from a digest of the batch's name: a name never
// becomes a path. It is 0660 in a folder that hands its group down (the
// desk's), else 0600, as the journal beside it.
//
// Threads: any; take() never waits for the lock.

#include <QString>

namespace carddesk {

class BatchLock {
public:
    BatchLock() = default;
    ~BatchLock();
    BatchLock(const BatchLock &) = delete;
    BatchLock &operator=(const BatchLock &) = delete;

    // Takes the batch's lock. False with *heldBy (who holds it, in plain
    // words) when another holds it, or with *error when the file cannot be
    // made.
    bool take(const QString &journalPath, const QString &batch, const QString &holder, QString *heldBy, QString *error);
    void release();
    bool held() const { return m_fd >= 0; }

    static QString LockPath(const QString &journalPath, const QString &batch);

private:
    int m_fd = -1;
};

// "operator on desk, process N, since HH:MM"
QString LockHolderText(const QString &operatorName, const QString &desk);

}  // namespace carddesk
