// reader-sim: a simulated networked card reader on 127.0.0.1, for demos,
// tests and benchmarks. See README.md next to this file.

#include "platform/profile/RegularFile.h"
#include "tools/reader-sim/ReaderSimProtocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace readersim;

namespace {

// A held Request reply waits this long for its Anticollision.
constexpr int kHoldMs = 200;
// A flood may be set as high as 1 << 40 bytes, so Pump makes it in pieces of this size and a
// connection never holds the whole of it in memory.
constexpr std::size_t kFloodChunk = 64 * 1024;

// Flushed line by line because stdout to a pipe is block buffered: a program waiting there for the
// LISTENING line would otherwise not see it until much later.
void Log(const std::string &line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void Die(const std::string &why)
{
    std::fprintf(stderr, "reader-sim: %s\n", why.c_str());
    std::exit(2);
}

// Monotonic, so a change of the wall clock neither fires nor delays a held reply. 5 s and
// 250000000 ns give 5250.
long long NowMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes a whole decimal number from 0 to max; null, empty text and trailing characters ("12x") are
// refused. On failure out keeps its old value, so the caller's default survives.
bool ParseCount(const char *text, unsigned long long max, unsigned long long &out)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // The minus sign needs its own test: strtoull accepts it and wraps the value round instead of
    // failing.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max)
        return false;
    out = v;
    return true;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: reader-sim [--port N] [--cards FILE | --uid HEX8]... [--drop-after N] [--flood BYTES]\n"
                 "  listens on 127.0.0.1 (port 1470; --port 0 picks a free one) and prints\n"
                 "  LISTENING 127.0.0.1:<port> first. stdin: \"card N\" (0: none), \"next\", \"none\".\n"
                 "  SIGUSR1: next card. SIGTERM/SIGINT: stop.\n");
}

// State of one client. The session is its own, but the card field behind it is shared, so a card
// change reaches every connection. Nothing here closes fd on destruction; Server does that before
// it erases the entry.
struct Connection {
    int fd = -1;
    int id = 0;
    std::string peer;
    ReaderSession session;
    Bytes out;  // reply bytes the socket has not taken yet
    unsigned long long floodLeft = 0;
    unsigned long long floodSent = 0;
    // In NowMs milliseconds; -1 while no reply is held.
    long long heldDeadline = -1;
    // Set by Emit when the session reports its frame limit. The connection ends after one more
    // Pump, and what the socket does not take then is lost.
    bool closing = false;

    Connection(CardField &field, std::size_t dropAfter) : session(field, dropAfter) {}
};

// Sends what is waiting; false when the peer is gone.
bool Pump(Connection &c)
{
    while (true) {
        // The next piece is made only once out is empty, so a reply queued meanwhile goes out
        // between two pieces, not after the whole flood.
        if (c.out.empty() && c.floodLeft > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(c.floodLeft, kFloodChunk));
            c.out.resize(n);
            // The pattern runs on over the piece boundaries because it counts from floodSent: the
            // second piece starts at offset 65536 and so with 65536 % 251 = 25. A receiver can
            // check any byte from its offset alone.
            for (std::size_t i = 0; i < n; ++i)
                c.out[i] = static_cast<std::uint8_t>((c.floodSent + i) % 251);
            c.floodLeft -= n;
            c.floodSent += n;
            if (c.floodLeft == 0)
                Log("[" + std::to_string(c.id) + "] flood of " + std::to_string(c.floodSent) + " bytes queued");
        }
        if (c.out.empty())
            return true;
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the whole simulator instead of this one connection.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            // The socket is full. The rest stays in out, which makes watchConnections ask for
            // POLLOUT, and the next round carries on from there.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            return false;
        }
        // send may take only part: of 65536 bytes with 20000 taken, 45536 stay and the loop tries
        // again.
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
}

// Only logs and queues; the bytes leave in the Pump at the end of serveOne. Appending keeps
// replies in order behind anything still unsent.
void Emit(Connection &c, const ReaderSession::Output &o)
{
    for (const std::string &line : o.log)
        Log("[" + std::to_string(c.id) + "] " + line);
    c.out.insert(c.out.end(), o.reply.begin(), o.reply.end());
    if (o.drop)
        c.closing = true;
}

void OperatorCommand(const std::string &line, CardField &field)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word.empty())
        return;
    if (word == "next") {
        field.next();
    } else if (word == "none") {
        field.put(0);
    } else if (word == "card") {
        unsigned long long n = 0;
        std::string arg;
        in >> arg;
        // The deck size is the upper limit here, so the put below gets a number from 0 to the deck
        // size. A bare "card" leaves arg empty and is refused the same way.
        if (!ParseCount(arg.c_str(), field.deck().size(), n)) {
            Log("no such card: \"" + arg + "\" (1 to " + std::to_string(field.deck().size()) + ", 0 for none)");
            return;
        }
        field.put(static_cast<std::size_t>(n));
    } else {
        Log("commands: card N | next | none");
        return;
    }
    Log(field.describe());
}

struct Options {
    unsigned long long port = 1470;
    unsigned long long dropAfter = 0;  // 0: never
    unsigned long long flood = 0;      // bytes sent to each new connection
    std::vector<Card> deck;
};

std::vector<Card> ReadCardFile(const char *path)
{
    // Read as every file of ours is: a FIFO or a device under the name is
    // refused, not waited on.
    const carddesk::RegularFileRead file = carddesk::ReadRegularFile(path, std::size_t(16) << 20);
    if (!file.ok())
        Die(std::string("cannot read ") + path + ": " +
            (file.status == carddesk::RegularFileRead::Status::Absent ? std::string("no such file") : file.why));
    std::vector<Card> cards;
    std::string error;
    if (!ParseCardText(file.text, &cards, &error))
        Die(std::string(path) + ": " + error);
    return cards;
}

// Ends the program on --help (0) and on anything it cannot take (2).
Options ParseOptions(int argc, char **argv)
{
    Options o;
    std::vector<Card> uidCards;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null when the option is the last argument; ParseCount and the branches for --uid and
        // --cards each refuse that. Each branch that uses the value steps i over it.
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            Usage();
            std::exit(0);
        } else if (a == "--port") {
            if (!ParseCount(v, 65535, o.port))
                Die("--port takes 0 to 65535");
            ++i;
        } else if (a == "--drop-after") {
            // An explicit 0 is refused because 0 means "never" inside the program.
            if (!ParseCount(v, 1'000'000'000, o.dropAfter) || o.dropAfter == 0)
                Die("--drop-after takes a frame count of at least 1");
            ++i;
        } else if (a == "--flood") {
            if (!ParseCount(v, 1ULL << 40, o.flood))
                Die("--flood takes a byte count");
            ++i;
        } else if (a == "--uid") {
            const auto uid = v ? ParseUid(v) : std::nullopt;
            if (!uid)
                Die("--uid takes 8 hex digits");
            Card c;
            c.uid = *uid;
            uidCards.push_back(c);
            ++i;
        } else if (a == "--cards") {
            if (!v)
                Die("--cards takes a file");
            o.deck = ReadCardFile(v);  // a later file replaces an earlier one
            ++i;
        } else {
            Usage();
            std::exit(2);
        }
    }
    // Cards of --uid follow those of the file, whatever the order given.
    o.deck.insert(o.deck.end(), uidCards.begin(), uidCards.end());
    // CardField starts with card 1 on the reader and indexes the deck for it, so the deck must not
    // be empty. A card file holding only comments also ends up here.
    if (o.deck.empty()) {
        std::string unused;
        ParseCardText("04A1B2C3 1=484552304E2052454144455220534D00\n"
                      "1A2B3C4D key=A0A1A2A3A4A5 1=000102030405060708090A0B0C0D0E0F\n",
                      &o.deck, &unused);
    }
    return o;
}

// Signals arrive as readable data on a descriptor, handled in the loop like
// everything else; nothing runs inside a signal handler.
int SignalDescriptor()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGUSR1);
    // Blocking comes first: an unblocked SIGTERM or SIGUSR1 would take its default action and end
    // the process instead of becoming readable on the descriptor.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sfd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0)
        Die(std::string("signalfd: ") + std::strerror(errno));
    return sfd;
}

// A listening socket on 127.0.0.1 and the port it got (port 0: a free one).
int Listen(unsigned long long port, std::uint16_t &bound)
{
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0)
        Die(std::string("socket: ") + std::strerror(errno));
    // Lets a restarted simulator bind its port again while connections of the previous run are
    // still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never anything but loopback
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t alen = sizeof addr;
    if (::bind(lfd, reinterpret_cast<sockaddr *>(&addr), alen) != 0)
        Die("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    // getsockname overwrites addr with the address really bound, which is the only way to learn
    // the port when 0 was asked for.
    if (::listen(lfd, 8) != 0 || ::getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0)
        Die(std::string("listen: ") + std::strerror(errno));
    bound = ntohs(addr.sin_port);
    return lfd;
}

// The loop: signals, new connections, the operator's lines on stdin and the
// connections' bytes, all from one poll.
class Server {
public:
    Server(const Options &o, CardField &field, int signalFd, int listenFd)
        : m_options(o), m_field(field), m_signalFd(signalFd), m_listenFd(listenFd)
    {}

    int run()
    {
        for (;;) {
            std::vector<pollfd> fds;
            // The first three entries have fixed places and the connections follow from
            // kFirstConnectionFd in list order; serve relies on this. poll ignores a negative
            // descriptor, so a closed stdin keeps its place as -1 and nothing shifts.
            fds.push_back({m_signalFd, POLLIN, 0});
            fds.push_back({m_listenFd, POLLIN, 0});
            fds.push_back({m_stdinOpen ? 0 : -1, POLLIN, 0});
            const int timeout = watchConnections(fds);
            const int r = ::poll(fds.data(), fds.size(), timeout);
            // An interrupted poll leaves every revents at zero, so the round goes on as one
            // without events and still looks at the deadlines.
            if (r < 0 && errno != EINTR)
                Die(std::string("poll: ") + std::strerror(errno));

            // Signals come before the bytes of the same round, so a card switched by SIGUSR1 is
            // already on the field when those bytes are answered.
            if ((fds[0].revents & POLLIN) && takeSignals()) {
                stop();
                return 0;
            }
            if (fds[1].revents & POLLIN)
                accept();
            if (m_stdinOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
                readOperator();
            serve(fds);
        }
    }

private:
    static constexpr std::size_t kFirstConnectionFd = 3;

    // Adds each connection to the poll; the time until the first held reply
    // is due (-1: none).
    int watchConnections(std::vector<pollfd> &fds) const
    {
        int timeout = -1;
        const long long now = NowMs();
        for (const Connection &c : m_conns) {
            // POLLOUT is asked for only while something waits to be sent. An idle socket is nearly
            // always writable, and poll would then return at once every time.
            short ev = POLLIN;
            if (!c.out.empty() || c.floodLeft > 0)
                ev |= POLLOUT;
            fds.push_back({c.fd, ev, 0});
            if (c.heldDeadline >= 0) {
                // A deadline already past must become 0, since a negative timeout makes poll wait
                // without limit. With 200 ms and 50 ms left on two connections the result is 50.
                const long long left = std::max(0LL, c.heldDeadline - now);
                timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
            }
        }
        return timeout;
    }

    // SIGUSR1 puts the next card on; true when asked to stop.
    bool takeSignals()
    {
        signalfd_siginfo si{};
        bool stop = false;
        // Reads until the descriptor is empty, which ends the loop only because it is
        // non-blocking. Several SIGUSR1 sent before a read can merge into one, as pending standard
        // signals do not queue.
        while (::read(m_signalFd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
            if (si.ssi_signo == SIGUSR1) {
                m_field.next();
                Log(m_field.describe());
            } else {
                stop = true;
            }
        }
        return stop;
    }

    // Ends at once: queued bytes and held replies are not sent.
    void stop()
    {
        for (Connection &c : m_conns)
            ::close(c.fd);
        ::close(m_listenFd);
        Log("stopped");
    }

    void accept()
    {
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        // Takes one connection a round; others stay in the backlog and poll reports them again.
        // The new one is served in this same round, so a flood starts without waiting for the
        // client to send.
        const int cfd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0)
            return;
        const int one = 1;
        ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection &c = m_conns.emplace_back(m_field, static_cast<std::size_t>(m_options.dropAfter));
        c.fd = cfd;
        c.id = m_nextId++;
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        c.peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
        c.floodLeft = m_options.flood;
        Log("[" + std::to_string(c.id) + "] connected from " + c.peer);
    }

    void readOperator()
    {
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        // At end of input poll would report stdin as ready for ever, so it is taken out of the
        // poll for good.
        if (n <= 0) {
            m_stdinOpen = false;  // no operator attached: signals still switch cards
            return;
        }
        // A read may end in the middle of a line or hold several. The unfinished tail stays in
        // m_stdinLine for the next read.
        m_stdinLine.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = m_stdinLine.find('\n')) != std::string::npos) {
            OperatorCommand(m_stdinLine.substr(0, nl), m_field);
            m_stdinLine.erase(0, nl + 1);
        }
        // Only an unfinished line is left here; dropping it when it gets too long keeps input
        // without a newline from growing the buffer.
        if (m_stdinLine.size() > 1024)
            m_stdinLine.clear();
    }

    // Reads, answers and sends for every connection; closes those that ended.
    void serve(const std::vector<pollfd> &fds)
    {
        std::size_t idx = kFirstConnectionFd;
        // Taken after poll returned, so a deadline that ended the wait counts as reached.
        const long long after = NowMs();
        // idx advances for an erased connection too, since it counts entries of fds, not of the
        // list as it now stands.
        for (auto it = m_conns.begin(); it != m_conns.end(); ++idx) {
            Connection &c = *it;
            // A connection accepted in this round lies past the end of fds and gets 0: nothing to
            // read yet, but Pump still runs for it.
            const short rev = idx < fds.size() && fds[idx].fd == c.fd ? fds[idx].revents : 0;
            if (serveOne(c, rev, after)) {
                ++it;
                continue;
            }
            Log("[" + std::to_string(c.id) + "] " + (c.closing ? "dropped" : "closed") + " after " +
                std::to_string(c.session.frames()) + " frames");
            ::close(c.fd);
            it = m_conns.erase(it);
        }
    }

    // False when the connection has ended.
    static bool serveOne(Connection &c, short rev, long long now)
    {
        // POLLHUP and POLLERR also lead to recv, which tells how the connection ended. More than
        // 4096 waiting bytes are left for the next round.
        if (rev & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                Emit(c, c.session.feed(std::span(buf, static_cast<std::size_t>(n))));
                // A Request read at 1000 is due at 1200. If the Anticollision comes at 1050,
                // nothing is held any more and the deadline goes back to -1. Every read that
                // leaves a reply held starts the wait afresh.
                c.heldDeadline = c.session.holding() ? now + kHoldMs : -1;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return false;
            }
        }
        // Checked after the read, so an Anticollision arriving just as the time runs out still
        // joins its Request's reply.
        if (c.heldDeadline >= 0 && now >= c.heldDeadline) {
            Emit(c, c.session.flushHeld());
            c.heldDeadline = -1;
        }
        // Pump runs first so that the replies before a drop get a chance to leave.
        return Pump(c) && !c.closing;
    }

    const Options &m_options;
    CardField &m_field;
    const int m_signalFd;
    const int m_listenFd;
    // A list because ReaderSession holds a reference and so cannot be assigned, which erasing from
    // the middle of a vector would need.
    std::list<Connection> m_conns;
    int m_nextId = 1;
    bool m_stdinOpen = true;
    std::string m_stdinLine;
};

}  // namespace

int main(int argc, char **argv)
{
    Options options = ParseOptions(argc, argv);
    // Only the deck is moved out; Server still reads dropAfter and flood from options, and keeps
    // references to both options and field, which live until main returns.
    CardField field(std::move(options.deck));
    // Signals are set up before LISTENING is printed, so whoever waits for that line can send
    // SIGUSR1 or SIGTERM straight away.
    const int signalFd = SignalDescriptor();
    std::uint16_t port = 0;
    const int listenFd = Listen(options.port, port);
    Log("LISTENING 127.0.0.1:" + std::to_string(port));
    Log(field.describe());
    return Server(options, field, signalFd, listenFd).run();
}
