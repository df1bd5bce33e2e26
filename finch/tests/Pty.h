#pragma once
// The shared pseudo-terminal pair as the window tests use it: the program
// opens the slave through CARDDESK_COMn, the test reads and writes the
// master in QByteArrays, keeping the window's event loop running meanwhile
// (the port reads and writes from it).

#include "testsupport/PtyPair.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <termios.h>

namespace finchtest {

class Pty : public carddesk::testing::PtyPair {
public:
    Pty() : PtyPair(Slave::Keep) {}

    QString slavePath() const { return QString::fromStdString(PtyPair::slavePath()); }
    // Reads until n bytes came or the deadline passed.
    QByteArray read(qsizetype n, int timeoutMs = 5000)
    {
        return readMasterBytes(n, std::chrono::milliseconds(timeoutMs), Events::Run);
    }
    // Writes everything, waiting for room while the line is full.
    bool write(const QByteArray &bytes) { return writeMaster(bytes, Events::Run); }
    // The line's settings as the kernel holds them: what the program under
    // test made of the line, not what its control says it asked for.
    bool lineSettings(termios &out) const { return slaveFd() >= 0 && ::tcgetattr(slaveFd(), &out) == 0; }
    // The encoder goes away: the master closes, the slave sees a hang-up.
    void hangUp() { closeMaster(); }
};

}  // namespace finchtest
