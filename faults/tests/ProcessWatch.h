#pragma once
// What the whole-program fault runs read about a running program from /proc:
// whether it has taken a signal over, which files it holds, whether it has
// settled. Each wait is bounded by its caller's deadline.
#include "testsupport/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace faultstest {

// True once the process has a handler of its own for the signal (the
// SigCgt mask in /proc/<pid>/status).
inline bool Catches(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (sig - 1))) != 0;
        }
    }
    return false;
}

// True while the process has the file open (its descriptor table names it).
inline bool Holds(qint64 pid, const QString &path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == path)
            return true;
    return false;
}

// CPU time (user + system) of a process in clock ticks; -1 once it is gone.
inline long long CpuTicks(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i)
        rest >> field;
    long long utime = 0, stime = 0;
    rest >> utime >> stime;
    return utime + stime;
}

using carddesk::testing::WaitUntil;

// Waits until the process has settled (no CPU used over 300 ms) or ended.
inline bool Settles(qint64 pid, int timeoutMs)
{
    long long last = CpuTicks(pid);
    return WaitUntil(
        [&] {
            QThread::msleep(300);
            const long long now = CpuTicks(pid);
            const bool settled = now < 0 || now == last;
            last = now;
            return settled;
        },
        std::chrono::milliseconds(timeoutMs));
}

}  // namespace faultstest
