// Floor for "Write pressed -> seven bytes readable at the encoder's end":
// a raw write() of the frame on the slave of a pty, timed until all seven
// bytes can be read at the master. Prints one line of figures in the common
// bench format: name, runs, median and p99 in microseconds.
#include "bench/BenchStats.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);

    const std::array<std::uint8_t, 7> frame{0x66, 0x99, 0x00, 0x00, 0xBC, 0x61, 0x4E};
    // Stamped by the same reader thread as the programs' figures, so the
    // floor pays the same wake-up of a thread blocked on the line.
    carddesk::bench::ArrivalStamper stamper(master, frame.size());
    carddesk::bench::Samples samples;
    for (int i = 0; i < runs; ++i) {
        const std::size_t seen = stamper.count();
        const auto t0 = carddesk::bench::Now();
        if (::write(slave, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return 1;
        const double t1 = stamper.waitAfter(seen, 1000);
        if (t1 < 0)
            return 1;
        samples.add(t1 - t0);
    }
    samples.print("raw write() floor");
    return 0;
}
