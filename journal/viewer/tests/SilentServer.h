#pragma once
// Journal servers that never answer, on 127.0.0.1: one that takes the
// connection and then says nothing, and one that never takes it at all (its
// queue is full, so the connection's first step is never answered). Both
// live on a thread of their own, so a test may block in a child process
// meanwhile; everything they hold is closed when they go.

#include "testsupport/UniqueFd.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace carddesk::testing {

class SilentServer {
public:
    enum class Kind { AcceptsAndSaysNothing, NeverAccepts };

    explicit SilentServer(Kind kind)
    {
        m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        // A backlog of none: once one connection waits in the queue, the
        // system leaves every further one unanswered.
        if (::listen(m_listener.get(), kind == Kind::NeverAccepts ? 0 : 16) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        if (kind == Kind::NeverAccepts) {
            for (int i = 0; i < 2; ++i) {
                UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                ::connect(c.get(), reinterpret_cast<sockaddr *>(&a), sizeof a);
                m_held.push_back(std::move(c));
            }
            return;
        }
        m_stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        m_thread = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    return;
                if (fds[1].revents)
                    return;
                if (fds[0].revents & POLLIN) {
                    UniqueFd c(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                    if (c.get() >= 0) {
                        ++m_accepted;
                        m_held.push_back(std::move(c));
                    }
                }
            }
        });
    }
    ~SilentServer()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_stop.get(), &one, sizeof one);
            m_thread.join();
        }
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    std::uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    std::string connInfo() const
    {
        return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=carddesk user=carddesk sslmode=disable";
    }

private:
    UniqueFd m_listener, m_stop;
    std::vector<UniqueFd> m_held;
    std::atomic<int> m_accepted{0};
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

}  // namespace carddesk::testing
