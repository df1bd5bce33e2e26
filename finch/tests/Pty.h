#pragma once
// A real pseudo-terminal for the window tests: the program opens the slave
// through CARDDESK_COMn, the test reads and writes the master.

#include <QByteArray>
#include <QString>

#include <termios.h>

namespace finchtest {

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }

    // Reads until n bytes came or the deadline passed, keeping the Qt event
    // loop running meanwhile (the port writes from it).
    QByteArray read(qsizetype n, int timeoutMs = 5000);
    // Writes everything, pumping events while the line is full; false on a
    // deadline or error.
    bool write(const QByteArray &bytes, int timeoutMs = 10000);
    // The line's settings as the kernel holds them: what the program under
    // test made of the line, not what its control says it asked for.
    bool lineSettings(termios &out) const { return m_slave >= 0 && ::tcgetattr(m_slave, &out) == 0; }
    // The encoder goes away: the master closes, the slave sees a hang-up.
    void hangUp();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

}  // namespace finchtest
