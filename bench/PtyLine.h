#pragma once
// A raw pseudo-terminal standing in for the encoder's line, mapped to COMn
// through the environment so the program under measurement opens it as it
// would a real port.

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace carddesk::bench {

struct PtyLine {
    int master = -1;
    int slave = -1;
    std::string path;

    explicit PtyLine(int comPort = 1)
    {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        path = ::ttyname(slave);
        ::setenv(("CARDDESK_COM" + std::to_string(comPort)).c_str(), path.c_str(), 1);
    }
    ~PtyLine()
    {
        ::close(slave);
        ::close(master);
    }
};

}  // namespace carddesk::bench
