// Floor for the reader console's round trips: a plain blocking-socket client
// on loopback doing the same exchange as the console. "request" sends
// Request + Anticollision (12 bytes), "select" Select + Load key +
// Authenticate (32 bytes), each in one send() and timed until the server has
// read every byte; the same with one send() per byte shows what byte-wise
// sending costs. "reply" times a 13-byte reply from the server until the
// client has read it all.
#include "bench/BenchStats.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

using carddesk::bench::Now;
using carddesk::bench::ReadExactly;
using carddesk::bench::Samples;

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0)
        return 1;
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return 1;
    const int server = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const std::vector<std::uint8_t> request{0x02, 0x00, 0x02, 0x31, 0x52, 0x61, 0x02, 0x00, 0x02, 0x32, 0x93, 0xA3};
    std::vector<std::uint8_t> select{0x02, 0x00, 0x06, 0x33, 0x93, 0, 0, 0, 0, 0xA6};
    const std::vector<std::uint8_t> key{0x02, 0x00, 0x07, 0x35, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x32};
    const std::vector<std::uint8_t> auth{0x02, 0x00, 0x07, 0x37, 0x60, 0x01, 0, 0, 0, 0, 0x51};
    select.insert(select.end(), key.begin(), key.end());
    select.insert(select.end(), auth.begin(), auth.end());
    const std::vector<std::uint8_t> reply(13, 0x5A);

    auto sequence = [&](const std::vector<std::uint8_t> &bytes, const char *name, bool bytewise) {
        Samples s;
        for (int i = 0; i < runs; ++i) {
            const double t0 = Now();
            if (bytewise) {
                for (std::uint8_t b : bytes)
                    if (::send(client, &b, 1, 0) != 1)
                        std::exit(1);
            } else if (::send(client, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
                std::exit(1);
            }
            if (!ReadExactly(server, bytes.size(), 1000))
                std::exit(1);
            s.add(Now() - t0);
        }
        s.print(name);
    };
    sequence(request, "blocking client floor: request", false);
    sequence(select, "blocking client floor: select", false);
    sequence(request, "blocking client, one send per byte: request", true);
    sequence(select, "blocking client, one send per byte: select", true);

    Samples s;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        if (::send(server, reply.data(), reply.size(), 0) != static_cast<ssize_t>(reply.size()))
            return 1;
        if (!ReadExactly(client, reply.size(), 1000))
            return 1;
        s.add(Now() - t0);
    }
    s.print("blocking client floor: reply");
    return 0;
}
