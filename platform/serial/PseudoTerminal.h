#pragma once
// A pseudo-terminal pair standing in for a serial line: programs under test
// open the slave by path (through CARDDESK_COMn), while the test, benchmark or
// simulator plays the device at the master. Not a mock: the bytes cross the
// kernel's tty layer exactly as they would to a USB encoder.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace carddesk {

class PseudoTerminal {
public:
    // Opens a pair; ok() says whether it worked. The slave is left in raw
    // mode and its own descriptor is closed unless keepSlave is true (the
    // held descriptor lets the device side look at the slave's input queue).
    explicit PseudoTerminal(bool keepSlave = false);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool ok() const { return m_master >= 0; }
    const std::string &slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    int slaveFd() const { return m_slave; }

    bool writeMaster(const std::vector<std::uint8_t> &bytes);
    // Reads until count bytes came or the deadline passed; returns what came.
    std::vector<std::uint8_t> readMaster(std::size_t count, std::chrono::milliseconds within);
    // Bytes readable at the master now, without waiting.
    std::vector<std::uint8_t> drainMaster();
    // Bytes in the slave's input queue (needs keepSlave); -1 when unknown.
    int slaveInputQueue() const;

    // The device vanishes: closes the master (and the held slave).
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

}  // namespace carddesk
