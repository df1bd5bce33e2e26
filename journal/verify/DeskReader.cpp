#include "journal/verify/DeskReader.h"

#include "platform/ports/ComPorts.h"
#include "platform/serial/LineSettings.h"
#include "platform/serial/PortOpen.h"
#include "platform/serial/SystemError.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <optional>

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace carddesk {

namespace {

constexpr int kWatchMs = 200;
// Read at most this much per turn of the loop, so a reader that floods the
// line cannot starve the window it serves; the rest waits for the next turn.
constexpr int kReadsPerTurn = 16;
// A reader with no start byte (hex12) is known to begin a frame by the
// pause before it: the line quiet this long, and what comes next starts
// afresh. Far past the gaps between a frame's bytes (about 1 ms at 9600
// baud), well below a reader's pause between two reads.
constexpr std::chrono::milliseconds kFramePause{50};

QString FromLocal(const std::string &text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

struct DeskReader::Private {
    explicit Private(DeskReader *owner, const VerifySettings &s) : q(owner), settings(s), frames(s.format, s.delimiter)
    {}

    DeskReader *q;
    VerifySettings settings;
    DeskReaderFrames frames;
    int fd = -1;
    std::string lockFile;
    QString device;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> watch;
    bool told = false;
    // When the line was last found empty; none while bytes keep coming.
    std::optional<std::chrono::steady_clock::time_point> quietSince;
    quint64 looks = 0;
    quint64 bytes = 0;

    QString label() const { return QString::fromStdString(ComPortLabel(settings.readerPort, device.toStdString())); }
    bool open(QString *why);
    void close();
    void onReadable();
    void lost(int errorNumber);
    void tell(const QString &reason);
    void startWatching();
    void stopWatching();
    void lookForReader();
};

bool DeskReader::Private::open(QString *why)
{
    // The operator knows the reader by the path the port map gives (a
    // by-id link, usually), so that is the one told, not where it leads.
    const PortResolution where = ResolveComPort(settings.readerPort);
    device = QString::fromStdString(where.device);
    if (!where.misSet.empty()) {
        *why = QStringLiteral("The card reader cannot be opened: %1. Cards are written without being read back until "
                              "it is set right.")
                   .arg(FromLocal(where.misSet));
        return false;
    }
    const serial::OpenOutcome o = serial::OpenExclusive(where.device, serial::DeviceRole::CardReader);
    if (!o.ok()) {
        // Which map chose the device: a trial entry of the operator's own
        // can hide the desk's reader.
        const QString reason = FromLocal(o.reason) + QLatin1Char(' ') +
                               FromLocal(ComPortOrigin(settings.readerPort, where));
        switch (o.fault) {
        case serial::OpenFault::Absent:
            *why = QStringLiteral("The card reader %1 is not there: %2").arg(label(), reason);
            break;
        case serial::OpenFault::HeldByOther:
            *why = QStringLiteral("The card reader %1 is in use by another program: %2").arg(label(), reason);
            break;
        case serial::OpenFault::PermissionDenied:
            *why = QStringLiteral("The card reader %1 may not be opened by this user: %2").arg(label(), reason);
            break;
        default:
            *why = QStringLiteral("The card reader %1 cannot be opened: %2").arg(label(), reason);
            break;
        }
        *why += QStringLiteral(" Cards are written without being read back until it is there.");
        return false;
    }
    fd = o.fd;
    lockFile = o.lockFile;
    // The open left the line raw at 9600; a reader set to another rate gets
    // its own. A line that refuses it (a pseudo-terminal ignores rates) still
    // carries what the reader says.
    termios attrs{};
    LineSettings line;
    line.baud = settings.baud;
    if (::tcgetattr(fd, &attrs) == 0 && line.applyTo(attrs))
        ::tcsetattr(fd, TCSANOW, &attrs);
    frames.reset();
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, q, [this] { onReadable(); });
    return true;
}

void DeskReader::Private::close()
{
    if (notifier) {
        // May run inside the notifier's own signal: it goes once the loop is back.
        notifier->setEnabled(false);
        QObject::disconnect(notifier.get(), nullptr, q, nullptr);
        notifier.release()->deleteLater();
    }
    if (fd < 0)
        return;
    // We never write to the reader: nothing waits to go out.
    serial::CloseExclusive(fd, lockFile);
    fd = -1;
    lockFile.clear();
    frames.reset();
}

void DeskReader::Private::onReadable()
{
    const QPointer<DeskReader> self(q);
    if (quietSince && settings.format == ReaderFormat::Hex12 &&
        std::chrono::steady_clock::now() - *quietSince >= kFramePause)
        frames.reset();
    quietSince.reset();
    for (int turn = 0; turn < kReadsPerTurn && fd >= 0; ++turn) {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            quietSince = std::chrono::steady_clock::now();
            return;
        }
        if (n <= 0) {
            // 0 bytes from a non-blocking terminal with VMIN 1 is a hang-up.
            lost(n < 0 ? errno : EIO);
            return;
        }
        bytes += quint64(n);
        for (const CardRead &read : frames.feed(buf, static_cast<std::size_t>(n))) {
            emit q->cardRead(read);
            // A slot may have stopped or deleted the reader.
            if (!self || fd < 0)
                return;
        }
    }
}

std::vector<CardRead> DeskReader::takeWaiting()
{
    std::vector<CardRead> reads;
    if (d->fd < 0)
        return reads;
    // What the line holds now is bounded by the terminal's input queue; a
    // reader that keeps sending while this runs is stopped at a limit, the
    // rest is the notifier's. A failure or a hang-up is left to the notifier
    // too: it tells of it from the loop, never inside the caller's call.
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(d->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const auto got = d->frames.feed(buf, static_cast<std::size_t>(n));
        reads.insert(reads.end(), got.begin(), got.end());
    }
    d->frames.reset();
    d->quietSince.reset();
    return reads;
}

void DeskReader::Private::lost(int errorNumber)
{
    const QString reason = QStringLiteral("The card reader %1 was lost: %2. Cards are written without being read "
                                          "back until it is plugged in again.")
                               .arg(label(), FromLocal(SystemErrorText(errorNumber)));
    close();
    // A fresh spell of absence: the operator hears of this one too.
    told = false;
    startWatching();
    tell(reason);
}

void DeskReader::Private::tell(const QString &reason)
{
    if (told)
        return;
    told = true;
    emit q->unavailable(reason);
}

void DeskReader::Private::startWatching()
{
    if (watch)
        return;
    watch = std::make_unique<QTimer>();
    watch->setInterval(kWatchMs);
    QObject::connect(watch.get(), &QTimer::timeout, q, [this] { lookForReader(); });
    watch->start();
}

void DeskReader::Private::stopWatching()
{
    if (!watch)
        return;
    // May run inside the timer's own signal: it goes once the loop is back.
    watch->stop();
    QObject::disconnect(watch.get(), nullptr, q, nullptr);
    watch.release()->deleteLater();
}

void DeskReader::Private::lookForReader()
{
    ++looks;
    // A try that fails while the device settles is no news.
    QString why;
    if (!open(&why))
        return;
    stopWatching();
    told = false;
    emit q->back();
}

DeskReader::DeskReader(const VerifySettings &settings, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, settings))
{}

DeskReader::~DeskReader()
{
    stop();
}

bool DeskReader::start()
{
    if (d->fd >= 0)
        return true;
    // No reader configured: nothing to open, and nothing to tell.
    if (!d->settings.enabled())
        return false;
    d->stopWatching();
    QString why;
    if (d->open(&why))
        return true;
    d->startWatching();
    d->tell(why);
    return false;
}

void DeskReader::stop()
{
    d->stopWatching();
    d->close();
}

bool DeskReader::isOpen() const
{
    return d->fd >= 0;
}

QString DeskReader::label() const
{
    return d->label();
}

quint64 DeskReader::misreads() const
{
    return d->frames.misreads();
}

bool DeskReader::watching() const
{
    return d->watch != nullptr;
}

quint64 DeskReader::looks() const
{
    return d->looks;
}

quint64 DeskReader::bytesTaken() const
{
    return d->bytes;
}

}  // namespace carddesk
