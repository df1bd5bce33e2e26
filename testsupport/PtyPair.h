#pragma once
// A pseudo-terminal pair standing in for a serial line: the code under test
// opens the slave by path (through CARDDESK_COMn), while the test plays the
// device at the master. Not a mock: the bytes cross the kernel's tty layer
// exactly as they would to a USB encoder.
//
// Both descriptors are owned here and closed with the pair. The slave is left
// raw; the master is non-blocking. Reads and writes are bounded in time.

#include "testsupport/SavedEnvironment.h"
#include "testsupport/UniqueFd.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace carddesk::testing {

class PtyPair {
public:
    // Whether the test keeps a descriptor of the slave open. Kept, it lets the
    // device side look at the slave's input queue, and the line does not
    // hang up when the code under test closes its own descriptor.
    enum class Slave { Close, Keep };
    // Whether the Qt event loop runs while a read or write waits: needed when
    // the code under test moves bytes from that loop on this very thread, so
    // reads and writes run it unless told to wait alone (without an
    // application object running it does nothing).
    enum class Events { Wait, Run };

    explicit PtyPair(Slave slave = Slave::Close);
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return static_cast<bool>(m_master) && !m_slavePath.empty(); }
    const std::string &slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master.get(); }
    int slaveFd() const { return m_slave.get(); }

    // Maps COMn to this pair's slave for the code under test, through the
    // caller's saved environment, which puts the variable back.
    void mapTo(int comPort, SavedEnvironment &environment) const;

    // Writes every byte, waiting for room while the line is full; false on an
    // error or when no room came within five seconds.
    bool writeMaster(const std::vector<std::uint8_t> &bytes, Events events = Events::Run);
    bool writeMaster(const QByteArray &bytes, Events events = Events::Run);

    // Reads until count bytes came or the time is up; returns what came.
    std::vector<std::uint8_t> readMaster(std::size_t count, std::chrono::milliseconds within,
                                         Events events = Events::Run);
    QByteArray readMasterBytes(qsizetype count, std::chrono::milliseconds within = std::chrono::seconds(5),
                               Events events = Events::Run);
    // What is readable at the master now, without waiting.
    std::vector<std::uint8_t> drainMaster();

    // Bytes in the slave's input queue (needs Slave::Keep); -1 when unknown.
    int slaveInputQueue() const;

    // The device goes away, as a USB encoder pulled from its socket: the
    // master closes and the slave hangs up. A kept slave descriptor stays
    // open until the pair goes, holding the line's number.
    void closeMaster();

private:
    bool waitFor(short events, std::chrono::milliseconds within, Events loop) const;

    UniqueFd m_master;
    UniqueFd m_slave;
    std::string m_slavePath;
};

}  // namespace carddesk::testing
