#pragma once
// One running instance per program and user. The lock is an flock on a file
// in the user's runtime directory (XDG_RUNTIME_DIR, else a private 0700
// folder of our own under /tmp that must belong to the user), never a
// predictable name in a world-writable folder. The lock goes with the
// process, so a crash never leaves a stale instance behind.

#include <QString>

namespace carddesk {

class SingleInstance {
public:
    explicit SingleInstance(const QString &programName);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process holds the lock: no other instance runs. When the
    // lock file cannot be made at all the answer is true, so that a desk with
    // an odd runtime folder can still issue cards.
    bool isFirst() const { return m_first; }
    QString lockPath() const { return m_path; }

private:
    int m_fd = -1;
    bool m_first = true;
    QString m_path;
};

}  // namespace carddesk
