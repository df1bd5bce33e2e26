// encoder-sim: the card encoder's end of a serial line, for demos, tests and
// benchmarks. It decodes every write command it receives, logs what a real
// encoder would have made of the bytes, answers as told and can vanish like
// an unplugged USB encoder. With --card-reader it also holds the card being
// written and plays the desk's reader on a second line, reporting what the
// card holds after each write. See README.md.
//
// The reader's frames are spelled here on their own, not with the programs'
// parser: a peer that shares the code under test would share its mistakes.

#include "tools/encoder-sim/EncoderFrameDecoder.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

using carddesk::EncoderEvent;
using carddesk::EncoderFrameDecoder;
using carddesk::HexBytes;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Turns the command line into an Options value, opens the encoder's line and, when asked, the
// reader's, then runs a single-threaded poll loop until a signal ends it. Bytes from the line go
// through the decoder; a whole frame may change the simulated card and puts timed work into two
// queues, one for what the reader says and one for what the encoder answers. The loop sleeps until
// the earliest entry, or until a half-received frame has waited long enough, then carries out what
// is due. Signals are blocked before the device paths are printed, since a program may send one as
// soon as it has read them.
constexpr const char *kUsage =
    "usage: encoder-sim [--device PATH] [--reply HEX] [--garbage N] [--reply-delay MS]\n"
    "                   [--reply-pieces N] [--piece-gap MS] [--vanish-after N]\n"
    "                   [--card-reader [--read-delay MS] [--reader-format FORMAT] [--reader-delimiter D]\n"
    "                    [--write-fails N] [--locked-card HEX] [--no-card] [--misread-every N]\n"
    "                    [--write-ms MS] [--bad-card-every N] [--no-read-every M]]\n"
    "Prints the serial device to open as its first line, then one line per frame or error.\n"
    "--card-reader       also play the desk's card reader on a second pseudo-terminal, printed as\n"
    "                    the second line; after each whole frame the card holds its number and\n"
    "                    the reader reports it\n"
    "--read-delay MS     report the card MS milliseconds after the frame (default 150)\n"
    "--reader-format F   ascii (STX, ten hex digits, checksum, CR LF, ETX; the default), hex (ten\n"
    "                    hex digits, CR LF), decimal (the low 32 bits in ten digits, CR LF), hex12\n"
    "                    (ten hex digits and their XOR, no end), w26hex (the low 24 bits in six hex\n"
    "                    digits, CR), dez8 (the low 24 bits in eight digits, CR LF) or binary (02 0A\n"
    "                    01, five ID bytes, XOR, 03)\n"
    "--reader-delimiter D  end a line format's number with D instead: tab, cr, lf, space, one\n"
    "                    character or a byte such as 0x1E\n"
    "--write-fails N     every Nth card keeps the number it had\n"
    "--locked-card HEX   the card always reads HEX (ten hex digits)\n"
    "--no-card           the reader stays silent\n"
    "--misread-every N   every Nth report is preceded by a damaged frame (a wrong checksum in\n"
    "                    ascii, hex12 and binary; a digit lost in the other formats)\n"
    "--write-ms MS       the card takes the number MS milliseconds after the frame (default 0)\n"
    "--bad-card-every N  every Nth card written keeps its old number\n"
    "--no-read-every M   the reader misses every Mth card written\n"
    "With --card-reader a line \"present\" on standard input, or SIGUSR1, presents the card to the\n"
    "reader again; without it SIGUSR1 vanishes at once. SIGTERM or SIGINT ends it.\n";

// Ascii and Binary are framed by STX and ETX and take no delimiter; the other five are line
// formats whose end --reader-delimiter may set. A new format needs an entry in kFormats, a case in
// ReaderFrame and a line in the usage text.
enum class ReaderFormat { Ascii, Hex, Decimal, Hex12, W26Hex, Dez8, Binary };

// The defaults describe an encoder that takes the number and answers nothing. Counts where 0 means
// never are tested for being above 0 before they are used as a divisor, and that test has to stay
// in front of the modulo.
struct Options {
    std::string device;  // empty: a new pseudo-terminal
    Bytes reply;
    int garbage = 0;
    int replyDelayMs = 0;
    int replyPieces = 1;
    int pieceGapMs = 0;
    int vanishAfter = 0;  // 0: never

    bool cardReader = false;
    int readDelayMs = 150;
    ReaderFormat readerFormat = ReaderFormat::Ascii;
    std::optional<char> readerDelimiter;  // ends a line format's number instead of its own end
    int writeFails = 0;                   // 0: never
    std::optional<std::uint64_t> lockedCard;
    bool noCard = false;
    int misreadEvery = 0;  // 0: never
    int writeMs = 0;
    int badCardEvery = 0;  // 0: never
    int noReadEvery = 0;   // 0: never
};

// Ends the program with status 2, apart from the 1 used when a line or a system call fails.
// Callers rely on it not returning: they go on to use the parsed value without another check.
[[noreturn]] void UsageError(const std::string &why)
{
    std::fprintf(stderr, "encoder-sim: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

int ParseCount(const std::string &option, const char *text, int low, int high)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Four ways to fail: out of long's range (errno), no digits at all, something after the digits
    // such as "5ms", and outside the option's limits. The limits fit an int, so the cast below
    // loses nothing.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        UsageError(option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(value);
}

// Pairs up hex digits in either case, high digit first, and passes over spaces, commas and colons
// wherever they stand: "AA 55", "aa:55" and "AA55" all give AA 55. A foreign character, an odd
// digit left over or no digits at all gives nullopt.
std::optional<Bytes> ParseHex(std::string_view text)
{
    Bytes out;
    // The first digit of a byte while it waits for its second; -1 when no byte is begun.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == ',' || c == ':')
            continue;
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0 || out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::uint64_t> ParseCard(std::string_view text)
{
    // The text must be ten characters and also make five bytes, because ParseHex skips separators.
    // "0000BC614E" passes; "00 00BC61E" has ten characters too but only nine digits and is
    // refused.
    if (text.size() != 10)
        return std::nullopt;
    const auto bytes = ParseHex(text);
    if (!bytes || bytes->size() != 5)
        return std::nullopt;
    std::uint64_t card = 0;
    // The first byte ends up highest, the order in which the number is written: 00 00 BC 61 4E
    // becomes 0xBC614E.
    for (const std::uint8_t b : *bytes)
        card = card << 8 | b;
    return card;
}

// Options may come in any order, and a later one replaces an earlier one of the same name. Rules
// that tie options together are therefore checked after the loop, so "--no-card --card-reader" is
// as good as the other way round.
Options ParseOptions(int argc, char **argv)
{
    Options o;
    // Set by an option that means something only with a reader; without --card-reader such an
    // option is an error instead of being ignored.
    bool readerOption = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--card-reader") {
            o.cardReader = true;
            continue;
        }
        if (arg == "--no-card") {
            o.noCard = readerOption = true;
            continue;
        }
        // Flags without a value have to be handled above this point, since from here on the next
        // argument is taken as the value. The name has not been looked up yet, so an unknown
        // "--foo" in last place is reported as needing a value.
        if (i + 1 >= argc)
            UsageError(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument " + arg);
        const char *value = argv[++i];
        if (arg == "--device") {
            o.device = value;
        } else if (arg == "--reply") {
            const auto bytes = ParseHex(value);
            if (!bytes)
                UsageError("--reply takes hex bytes such as \"06\" or \"AA 55 01\"");
            o.reply = *bytes;
        } else if (arg == "--garbage") {
            o.garbage = ParseCount(arg, value, 0, 65536);
        } else if (arg == "--reply-delay") {
            o.replyDelayMs = ParseCount(arg, value, 0, 3600000);
        } else if (arg == "--reply-pieces") {
            o.replyPieces = ParseCount(arg, value, 1, 65536);
        } else if (arg == "--piece-gap") {
            o.pieceGapMs = ParseCount(arg, value, 0, 3600000);
        } else if (arg == "--vanish-after") {
            o.vanishAfter = ParseCount(arg, value, 0, 1000000000);
        } else if (arg == "--read-delay") {
            o.readDelayMs = ParseCount(arg, value, 0, 3600000);
            readerOption = true;
        } else if (arg == "--reader-format") {
            static const std::map<std::string_view, ReaderFormat> kFormats = {
                {"ascii", ReaderFormat::Ascii},  {"hex", ReaderFormat::Hex},       {"decimal", ReaderFormat::Decimal},
                {"hex12", ReaderFormat::Hex12},  {"w26hex", ReaderFormat::W26Hex}, {"dez8", ReaderFormat::Dez8},
                {"binary", ReaderFormat::Binary}};
            const auto f = kFormats.find(value);
            if (f == kFormats.end())
                UsageError("--reader-format takes ascii, hex, decimal, hex12, w26hex, dez8 or binary");
            o.readerFormat = f->second;
            readerOption = true;
        } else if (arg == "--reader-delimiter") {
            static const std::map<std::string_view, char> kNamed = {{"tab", '\t'},
                                                                    {"cr", '\r'},
                                                                    {"lf", '\n'},
                                                                    {"space", ' '}};
            const std::string_view d = value;
            // Names are tried first, then a single character, then the 0x form, which must have
            // exactly two hex digits. So "0" is the character zero, "0x1E" is the byte 1E, and
            // "0x1" is refused.
            if (const auto named = kNamed.find(d); named != kNamed.end())
                o.readerDelimiter = named->second;
            else if (d.size() == 1)
                o.readerDelimiter = d[0];
            else if (d.size() == 4 && d.substr(0, 2) == "0x" && std::isxdigit(static_cast<unsigned char>(d[2])) &&
                     std::isxdigit(static_cast<unsigned char>(d[3])))
                o.readerDelimiter = static_cast<char>(std::strtoul(std::string(d.substr(2)).c_str(), nullptr, 16));
            else
                UsageError("--reader-delimiter takes tab, cr, lf, space, one character or a byte such as 0x1E");
            readerOption = true;
        } else if (arg == "--write-fails") {
            o.writeFails = ParseCount(arg, value, 1, 1000000000);
            readerOption = true;
        } else if (arg == "--locked-card") {
            o.lockedCard = ParseCard(value);
            if (!o.lockedCard)
                UsageError("--locked-card takes a card number of ten hex digits such as 0000BC614E");
            readerOption = true;
        } else if (arg == "--misread-every") {
            o.misreadEvery = ParseCount(arg, value, 1, 1000000000);
            readerOption = true;
        } else if (arg == "--write-ms") {
            o.writeMs = ParseCount(arg, value, 0, 3600000);
            readerOption = true;
        } else if (arg == "--bad-card-every") {
            o.badCardEvery = ParseCount(arg, value, 1, 1000000000);
            readerOption = true;
        } else if (arg == "--no-read-every") {
            o.noReadEvery = ParseCount(arg, value, 1, 1000000000);
            readerOption = true;
        } else {
            UsageError("unknown option " + arg);
        }
    }
    if (readerOption && !o.cardReader)
        UsageError("the card and reader options need --card-reader");
    // Tested on the final format, so it does not matter which of the two options came first. Ascii
    // is the default, so a delimiter without --reader-format is refused as well.
    if (o.readerDelimiter && (o.readerFormat == ReaderFormat::Ascii || o.readerFormat == ReaderFormat::Binary))
        UsageError("--reader-delimiter goes with a line format: ascii and binary frames end with ETX");
    return o;
}

// What the desk's reader sends for a card, and the damaged frame a misread
// puts before it. A line format's number ends in the delimiter when one is
// given, in the format's own line end otherwise.
std::string ReaderFrame(ReaderFormat format, std::uint64_t card, bool damaged, std::optional<char> delimiter)
{
    // XOR of the five card bytes, the check value of the ascii and hex12 formats. For 0000BC614E
    // it is BC ^ 61 ^ 4E = 93; the two zero bytes change nothing.
    unsigned sum = 0;
    for (int shift = 0; shift < 40; shift += 8)
        sum ^= static_cast<unsigned>(card >> shift) & 0xFFU;
    const auto number = static_cast<unsigned long long>(card);
    char text[32];
    const char *end = "\r\n";
    switch (format) {
    case ReaderFormat::Ascii:
        // Card 0000BC614E goes out as STX, "0000BC614E93", CR, LF, ETX. Flipping the lowest bit
        // for a damaged frame makes the check 92, which cannot match while the digits stay right.
        std::snprintf(text, sizeof text, "\x02%010llX%02X\r\n\x03", number, damaged ? sum ^ 0x01 : sum);
        return text;
    // Built byte by byte, because ID bytes may be zero and would end a C string early. Here the
    // check value also covers 0A and 01: for 0000BC614E it is 0A ^ 01 ^ 93 = 98, and 99 when
    // damaged.
    case ReaderFormat::Binary: {
        std::string frame{'\x02', '\x0A', '\x01'};
        unsigned x = 0x0A ^ 0x01;
        for (int shift = 32; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((card >> shift) & 0xFF));
            x ^= static_cast<unsigned>(card >> shift) & 0xFFU;
        }
        frame.push_back(static_cast<char>(damaged ? x ^ 0x01 : x));
        frame.push_back('\x03');
        return frame;
    }
    case ReaderFormat::Hex12:
        std::snprintf(text, sizeof text, "%010llX%02X", number, damaged ? sum ^ 0x01 : sum);
        // Returns here because this format has no line end of its own, and because its damage is
        // already in the checksum; the shared ending below would add CR LF and take a digit away
        // too.
        return delimiter ? text + std::string(1, *delimiter) : std::string(text);
    case ReaderFormat::Hex:
        std::snprintf(text, sizeof text, "%010llX", number);
        break;
    case ReaderFormat::Decimal:
        // Only the low 32 bits are kept, so cards that differ in their first byte read the same.
        // 0000BC614E gives "0012345678" here and, from its low 24 bits, "12345678" in dez8.
        std::snprintf(text, sizeof text, "%010llu", number & 0xFFFFFFFFULL);
        break;
    case ReaderFormat::W26Hex:
        std::snprintf(text, sizeof text, "%06llX", number & 0xFFFFFFULL);
        end = "\r";
        break;
    case ReaderFormat::Dez8:
        std::snprintf(text, sizeof text, "%08llu", number & 0xFFFFFFULL);
        break;
    }
    // Shared ending of the hex, decimal, w26hex and dez8 formats. They carry no checksum, so
    // damage has to show in the length: "0000BC614E" loses its first digit and arrives as nine.
    std::string frame = text;
    frame += delimiter ? std::string(1, *delimiter) : std::string(end);
    if (damaged)
        frame.erase(0, 1);  // a digit lost on the line
    return frame;
}

std::string CardText(std::uint64_t card)
{
    char text[16];
    std::snprintf(text, sizeof text, "%010llX", static_cast<unsigned long long>(card));
    return text;
}

// Stamps with the wall clock, while the scheduling runs on the steady clock, so setting the
// system's time changes the stamps but not when things happen.
void Log(const std::string &text)
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::printf("%s.%03ld %s\n", stamp, ts.tv_nsec / 1000000L, text.c_str());
    // Output to a pipe or a file is held in a buffer; without the flush a program following the
    // log would see an event long after it happened.
    std::fflush(stdout);
}

// Raw mode passes bytes unchanged: no echo, no CR or LF translation, and 0x03, the ETX of the
// reader's frames, is not taken for Ctrl-C. Returns false with errno set by the failed call, which
// OpenPseudoTerminal reports.
bool MakeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect does not hang the
    // line up; CREAD switches the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The line: either the master of our own pseudo-terminal (holding a slave
// descriptor open, so a program closing the port does not hang it up) or a
// real device.
struct Line {
    int fd = -1;
    int heldSlave = -1;
    std::string path;

    // There is no destructor, and a copy or a move leaves both objects with the same descriptor
    // numbers, so just one holder may call this. Setting both to -1 lets it be called again
    // without effect.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        if (heldSlave >= 0)
            ::close(heldSlave);
        fd = heldSlave = -1;
    }
};

std::optional<Line> OpenPseudoTerminal(std::string &why);

std::optional<Line> OpenLine(const Options &o, std::string &why)
{
    Line line;
    if (!o.device.empty()) {
        line.fd = ::open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line.fd < 0) {
            why = o.device + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // A path that is not a terminal, such as a named pipe, has no line settings to change and
        // is used as it is. heldSlave stays -1 for anything opened by path.
        if (::isatty(line.fd))
            MakeRaw(line.fd);
        line.path = o.device;
        return line;
    }
    return OpenPseudoTerminal(why);
}

// Makes a new pair, keeps the master for the simulator and gives out the slave's name as the path
// to open. Used for the encoder's line and for the reader's. On failure it closes what it had
// opened and explains in why.
std::optional<Line> OpenPseudoTerminal(std::string &why)
{
    Line line;
    line.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0 || ::grantpt(line.fd) != 0 || ::unlockpt(line.fd) != 0) {
        // The message is made before close(), which may change errno.
        why = std::string("pseudo-terminal: ") + std::strerror(errno);
        line.close();
        return std::nullopt;
    }
    char name[256] = {};
    if (::ptsname_r(line.fd, name, sizeof name) != 0) {
        why = std::string("pseudo-terminal name: ") + std::strerror(errno);
        line.close();
        return std::nullopt;
    }
    line.heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode is set through the held slave before the path is given out, so the first program to
    // open it already finds the line raw. The held descriptor also lets the simulator ask how many
    // bytes it wrote are still unread.
    if (line.heldSlave < 0 || !MakeRaw(line.heldSlave)) {
        why = std::string(name) + ": " + std::strerror(errno);
        line.close();
        return std::nullopt;
    }
    line.path = name;
    return line;
}

// What leaves the line and when; one entry per piece of a reply, or the
// moment to vanish. Entries due at the same moment keep their order.
constexpr auto kReplySettle = std::chrono::milliseconds(50);
// Longest time a vanish is put off for a reply nobody has picked up. Without a limit, a peer that
// does not read would keep the encoder on the line for good.
constexpr auto kReplyTakenWithin = std::chrono::seconds(1);

// A read the reader is to make: the card as it is then, or a card it misses.
struct Report {
    std::uint64_t card = 0;
    bool missed = false;
};

// Either bytes to send or, with vanish set and bytes empty, the unplugging. Keeping both in one
// queue is what puts the unplugging behind the reply.
struct Outgoing {
    Bytes bytes;
    bool vanish = false;
};

// Takes over both lines and does all its work in the thread that calls run(). A reader line with
// fd -1 means there is no reader: frames then change no card, and SIGUSR1 vanishes instead of
// presenting.
class Simulator {
public:
    Simulator(const Options &o, Line line, Line reader)
        : options_(o), line_(std::move(line)), reader_(std::move(reader)), random_(std::random_device{}())
    {
        // Standard input is watched only when there is a card to present.
        stdinOpen_ = o.cardReader;
    }

    // Returns 0 on SIGTERM or SIGINT, dropping whatever is still scheduled, and 1 when poll fails.
    // Input is handled before due work, so bytes that have just arrived renew lastByte_ before
    // checkQuiet judges the silence.
    int run(int signalFd)
    {
        for (;;) {
            // The line's slot stays in the list closed (a negative
            // descriptor is passed over), so standard input keeps its place.
            pollfd fds[3] = {{signalFd, POLLIN, 0}, {line_.fd, 0, 0}, {stdinOpen_ ? 0 : -1, POLLIN, 0}};
            // POLLOUT is asked for only while bytes wait to be written; a line with room is nearly
            // always writable, and the loop would otherwise spin.
            if (line_.fd >= 0)
                fds[1].events = static_cast<short>(POLLIN | (unsent_.empty() ? 0 : POLLOUT));
            const int n = ::poll(fds, 3, timeoutMs());
            // An interrupted poll leaves the zeroed revents alone, so the pass falls through to
            // the due work and polls again.
            if (n < 0 && errno != EINTR) {
                std::perror("encoder-sim: poll");
                return 1;
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    if (info.ssi_signo == SIGUSR1 && reader_.fd >= 0)
                        present();
                    else if (info.ssi_signo == SIGUSR1)
                        vanish();
                    else
                        return 0;
                }
            }
            // readLine may close the line, which is why the descriptor is tested again before the
            // POLLOUT branch. Hang-up and error lead to a read as well, since the read tells what
            // happened.
            if (line_.fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                readLine();
            if (stdinOpen_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                readCommands();
            if (line_.fd >= 0 && (fds[1].revents & POLLOUT))
                flushUnsent();
            runDue();
            checkQuiet();
        }
    }

private:
    // Time to the earliest of three moments: the next outgoing entry, the next report, and the end
    // of the quiet time of a half-received frame. With none of them poll gets -1 and sleeps until
    // input or a signal comes.
    int timeoutMs() const
    {
        std::optional<Clock::time_point> next;
        if (!schedule_.empty())
            next = schedule_.begin()->first;
        if (!reports_.empty() && (!next || reports_.begin()->first < *next))
            next = reports_.begin()->first;
        if (decoder_.pending()) {
            const auto quietAt = lastByte_ + std::chrono::milliseconds(EncoderFrameDecoder::kQuietMs);
            if (!next || quietAt < *next)
                next = quietAt;
        }
        if (!next)
            return -1;
        // Rounded up, so that poll does not wake early: 0.4 ms left would be cut to 0, and the
        // loop would turn idly until the moment came. An entry already overdue gives 0.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::max<long long>(0, ms));
    }

    // Lines on standard input: "present" shows the card to the reader
    // again (an operator's Read back). Only with --card-reader; an input
    // that ends or is no use is left alone from then on.
    void readCommands()
    {
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            // End of input or a lasting error stops the watching; otherwise poll would report it
            // again at once, pass after pass.
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                stdinOpen_ = false;
            return;
        }
        // A read may end in the middle of a line: "pre" waits here until "sent" and the newline
        // follow. One read may also bring several lines, which the loop takes in order.
        commands_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = commands_.find('\n')) != std::string::npos;) {
            std::string command = commands_.substr(0, end);
            commands_.erase(0, end + 1);
            while (!command.empty() && (command.back() == '\r' || command.back() == ' '))
                command.pop_back();
            if (command == "present" && reader_.fd >= 0)
                present();
            else if (!command.empty())
                Log("error: unknown command " + command);
        }
        // What is left has no newline yet. An endless line is dropped beyond 1024 bytes, so the
        // buffer cannot grow without bound.
        if (commands_.size() > 1024)
            commands_.clear();
    }

    // The card held up to the reader once more: read as it is now.
    void present()
    {
        Log("present");
        // Due at once, so runDue sends it in the same pass of the loop. It is not marked as
        // missed, though --no-card still silences it.
        reports_.emplace(Clock::now(), Report{card_, false});
    }

    void readLine()
    {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(line_.fd, buf, sizeof buf);
        if (n > 0) {
            // Start of the quiet time. It has to be renewed with each read, or a frame arriving in
            // slow pieces would be given up while its bytes were still coming.
            lastByte_ = Clock::now();
            for (const auto &event : decoder_.feed(buf, static_cast<std::size_t>(n)))
                handle(event);
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // The device end went away (a real port unplugged under us). Stay up
        // until told to stop, but stop watching a dead descriptor.
        Log(std::string("error: line closed") + (n < 0 ? std::string(": ") + std::strerror(errno) : ""));
        line_.close();
    }

    // Logs whatever the decoder made of the bytes; only whole frames are counted, written to the
    // card and answered. The reply is the fixed bytes followed by fresh random ones, so --garbage
    // without --reply answers with noise alone.
    void handle(const EncoderEvent &event)
    {
        Log(event.describe());
        if (event.kind != EncoderEvent::Kind::Frame)
            return;
        ++frames_;
        if (reader_.fd >= 0)
            writeCard(event.bytes);
        Bytes reply = options_.reply;
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < options_.garbage; ++i)
            reply.push_back(static_cast<std::uint8_t>(byte(random_)));

        auto due = Clock::now() + std::chrono::milliseconds(options_.replyDelayMs);
        if (!reply.empty()) {
            // No more pieces than bytes, so none is empty.
            const std::size_t pieces = std::min<std::size_t>(static_cast<std::size_t>(options_.replyPieces),
                                                             reply.size());
            std::size_t start = 0;
            for (std::size_t p = 0; p < pieces; ++p) {
                // Cutting by proportion spreads the remainder and ends the last piece exactly at
                // the reply's size: five bytes in two pieces are cut at 5*1/2 = 2 and 5*2/2 = 5,
                // giving two bytes and three.
                const std::size_t end = reply.size() * (p + 1) / pieces;
                if (p > 0)
                    due += std::chrono::milliseconds(options_.pieceGapMs);
                schedule_.emplace(due, Outgoing{Bytes(reply.begin() + static_cast<std::ptrdiff_t>(start),
                                                      reply.begin() + static_cast<std::ptrdiff_t>(end)),
                                                false});
                start = end;
            }
        }
        // Equality schedules the unplugging once, with the Nth frame. due is by now the time of
        // the last piece: with a delay of 100 ms and three pieces 20 ms apart, that is 140 ms
        // after the frame, and the line goes at 190 ms at the earliest.
        if (options_.vanishAfter > 0 && frames_ == options_.vanishAfter) {
            // An encoder pulled out after answering has answered: give the
            // reply time to reach the other side before the line goes.
            const auto at = reply.empty() ? due : due + kReplySettle;
            vanishBy_ = at + kReplyTakenWithin;
            schedule_.emplace(at, Outgoing{{}, true});
        }
    }

    // The card under the encoder takes the frame's number, unless it is
    // locked or this is a write that fails; the reader reports it later.
    void writeCard(const Bytes &frame)
    {
        std::uint64_t number = 0;
        // Skips the two start bytes; the five after them are the number, highest first.
        for (std::size_t i = 2; i < frame.size(); ++i)
            number = number << 8 | frame[i];
        // The first case that applies wins. With --write-fails 2 and --bad-card-every 3, frame 6
        // fits both and is logged as "card keeps"; frame 3 is logged as "bad card keeps".
        if (options_.lockedCard) {
            card_ = *options_.lockedCard;
            Log("card keeps " + CardText(card_));
        } else if (options_.writeFails > 0 && frames_ % options_.writeFails == 0) {
            Log("card keeps " + CardText(card_));
        } else if (options_.badCardEvery > 0 && frames_ % options_.badCardEvery == 0) {
            Log("bad card keeps " + CardText(card_));
        } else {
            card_ = number;
        }
        // The card is read once its write is done; a card the reader is to
        // miss is decided here, so a card presented again is always read.
        const bool missed = options_.noReadEvery > 0 && frames_ % options_.noReadEvery == 0;
        // The two delays add up: --write-ms 300 with the default read delay puts the report 450 ms
        // after the frame.
        reports_.emplace(Clock::now() + std::chrono::milliseconds(options_.writeMs + options_.readDelayMs),
                         Report{card_, missed});
    }

    void report(std::uint64_t card, bool missed)
    {
        if (options_.noCard || missed) {
            Log("no card");
            return;
        }
        // A reader nobody has open loses what it says, as a real one does;
        // the line's own buffer must not keep old reads for the next opener.
        int waiting = 0;
        // The held slave shows what the reader's line has not yet delivered. An ascii read is 16
        // bytes, so 64 of them (1024 bytes) may wait, and the next report after a 65th throws the
        // old ones away.
        if (::ioctl(reader_.heldSlave, FIONREAD, &waiting) == 0 && waiting > kReaderBacklog)
            ::tcflush(reader_.heldSlave, TCIFLUSH);
        std::string bytes;
        // Counted only for reports that are sent, not for missed cards. With --no-read-every 2 and
        // --misread-every 2, frames 1 and 3 make reports 1 and 2, so the misread comes with frame
        // 3.
        ++reportsMade_;
        if (options_.misreadEvery > 0 && reportsMade_ % options_.misreadEvery == 0) {
            bytes = ReaderFrame(options_.readerFormat, card, true, options_.readerDelimiter);
            Log("misread");
        }
        // The good frame follows the damaged one in the same write, so a program that skips the
        // damage still gets the card.
        bytes += ReaderFrame(options_.readerFormat, card, false, options_.readerDelimiter);
        const ssize_t n = ::write(reader_.fd, bytes.data(), bytes.size());
        if (n != static_cast<ssize_t>(bytes.size())) {
            Log("error: the reader's line did not take the read");
            return;
        }
        Log("read " + CardText(card));
    }

    // Carries out what is due, reader's reports first. The time is taken once, so an entry put
    // back for later in this pass does not come up again in the same loop.
    void runDue()
    {
        const auto now = Clock::now();
        while (!reports_.empty() && reports_.begin()->first <= now) {
            const Report due = reports_.begin()->second;
            reports_.erase(reports_.begin());
            report(due.card, due.missed);
        }
        while (!schedule_.empty() && schedule_.begin()->first <= now) {
            // Taken out of the queue before it is acted on, because vanish() empties the whole
            // queue and would leave a reference into it dangling.
            Outgoing out = std::move(schedule_.begin()->second);
            schedule_.erase(schedule_.begin());
            if (out.vanish) {
                // Looks again every 10 ms until the other side has taken the reply or vanishBy_
                // has passed.
                if (replyStillOnTheLine() && now < vanishBy_)
                    schedule_.emplace(now + std::chrono::milliseconds(10), std::move(out));
                else
                    vanish();
                continue;
            }
            // The line may have closed since the reply was scheduled; the rest of it is dropped
            // without a log line.
            if (line_.fd < 0)
                continue;
            Log("reply " + HexBytes(out.bytes));
            unsent_.insert(unsent_.end(), out.bytes.begin(), out.bytes.end());
            flushUnsent();
        }
    }

    // Writes until everything is out or the line is full. What remains stays at the front of
    // unsent_, and POLLOUT brings the loop back here, so later pieces cannot overtake earlier
    // ones.
    void flushUnsent()
    {
        while (!unsent_.empty() && line_.fd >= 0) {
            const ssize_t n = ::write(line_.fd, unsent_.data(), unsent_.size());
            if (n > 0) {
                unsent_.erase(unsent_.begin(), unsent_.begin() + n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            Log(std::string("error: cannot write to the line: ") + std::strerror(errno));
            // Dropped, or the loop would ask for POLLOUT and fail on the same bytes again and
            // again. The line itself stays open.
            unsent_.clear();
            return;
        }
    }

    bool replyStillOnTheLine() const
    {
        if (!unsent_.empty())
            return true;
        int waiting = 0;
        // Bytes in the slave's input are written but not yet read by the program on the other
        // side. A line opened by path has no held slave, so there only unsent_ counts.
        return line_.heldSlave >= 0 && ::ioctl(line_.heldSlave, FIONREAD, &waiting) == 0 && waiting > 0;
    }

    void checkQuiet()
    {
        if (!decoder_.pending())
            return;
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte_).count();
        // The decoder compares the silence with its own limit. timeoutMs wakes the loop at that
        // same limit, so a frame cut short is reported even when no further byte arrives.
        for (const auto &event : decoder_.quiet(static_cast<int>(quiet)))
            handle(event);
    }

    void vanish()
    {
        // Already closed, by an earlier vanish or because the device went away: nothing more is
        // logged.
        if (line_.fd < 0)
            return;
        // Closing the held slave along with the master takes the pseudo-terminal away, which a
        // program with the port open sees as a hang-up. The reader's line and its reports are left
        // running.
        line_.close();
        unsent_.clear();
        schedule_.clear();
        Log("vanished");
    }

    // More than a few reads' worth waiting on the reader's line means nobody
    // is reading it.
    static constexpr int kReaderBacklog = 1024;

    Options options_;
    Line line_;
    Line reader_;
    // Changed only by writeCard, and kept from frame to frame; this is the number a failed write
    // leaves in place.
    std::uint64_t card_ = 0;  // a blank card reads 0000000000
    // Ordered by due time; a multimap, because two reports may fall on the same moment.
    std::multimap<Clock::time_point, Report> reports_;
    bool stdinOpen_ = false;
    std::string commands_;
    long long reportsMade_ = 0;
    EncoderFrameDecoder decoder_;
    Clock::time_point lastByte_ = Clock::now();
    std::multimap<Clock::time_point, Outgoing> schedule_;
    // Bytes whose time has come but which the line has not yet accepted, in sending order.
    Bytes unsent_;
    // Whole frames only, counted from 1: the base for --vanish-after, --write-fails,
    // --bad-card-every and --no-read-every.
    int frames_ = 0;
    // Set when a vanish is scheduled and read only when that entry comes due.
    Clock::time_point vanishBy_;
    std::mt19937 random_;
};

}  // namespace

int main(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);

    // Signals arrive as readable data on a descriptor, handled in the loop
    // like everything else; nothing runs inside a signal handler.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGUSR1);
    // Blocking has to come first: a signal that is not blocked takes its default action and ends
    // the program instead of reaching the descriptor.
    if (::sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) {
        std::perror("encoder-sim: sigprocmask");
        return 1;
    }
    const int signalFd = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("encoder-sim: signalfd");
        return 1;
    }
    // Whoever reads our log may go away; the line stays served.
    std::signal(SIGPIPE, SIG_IGN);

    std::string why;
    auto line = OpenLine(options, why);
    if (!line) {
        std::fprintf(stderr, "encoder-sim: cannot open %s\n", why.c_str());
        return 1;
    }
    // Stays at fd -1 without --card-reader, which is how the simulator knows that there is no
    // reader.
    Line reader;
    if (options.cardReader) {
        auto opened = OpenPseudoTerminal(why);
        if (!opened) {
            std::fprintf(stderr, "encoder-sim: cannot open the reader's %s\n", why.c_str());
            return 1;
        }
        reader = std::move(*opened);
    }
    // The paths come before any log line, so a program that starts this one can read the first
    // line, or two with a reader, and open them.
    std::printf("%s\n", line->path.c_str());
    if (options.cardReader)
        std::printf("%s\n", reader.path.c_str());
    // Flushed now, since a starting program reading through a pipe would otherwise wait for paths
    // still sitting in the buffer.
    std::fflush(stdout);

    Simulator sim(options, std::move(*line), std::move(reader));
    const int rc = sim.run(signalFd);
    ::close(signalFd);
    return rc;
}
