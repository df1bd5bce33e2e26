#pragma once
// A raw pseudo-terminal standing in for the encoder's line, mapped to COMn
// through the environment so the program under measurement opens it as it
// would a real port. The tests' pty pair, with its master made blocking again:
// the benchmarks' writer and stamper threads block on the line by design.

#include "testsupport/PtyPair.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>

namespace carddesk::bench {

struct PtyLine {
    explicit PtyLine(int comPort = 1)
    {
        if (!m_pair.ok()) {
            std::perror("openpty");
            std::exit(1);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) & ~O_NONBLOCK);
        m_pair.mapTo(comPort, m_environment);
    }

private:
    testing::SavedEnvironment m_environment;
    testing::PtyPair m_pair{testing::PtyPair::Slave::Keep};

public:
    int master = m_pair.masterFd();
    int slave = m_pair.slaveFd();
    std::string path = m_pair.slavePath();
};

}  // namespace carddesk::bench
