#include "journal/verify/VerifySession.h"

#include "journal/verify/DeskReader.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace carddesk {

struct VerifySession::Private {
    Private(VerifySession *owner, const VerifySettings &s) : q(owner), settings(s), verifier(s.timeout) {}

    VerifySession *q;
    VerifySettings settings;
    Verifier verifier;
    std::unique_ptr<DeskReader> reader;
    QTimer deadline;

    void emitAll(const std::vector<VerifyOutcome> &outcomes)
    {
        const QPointer<VerifySession> self(q);
        for (const VerifyOutcome &o : outcomes) {
            emit q->outcome(o);
            if (!self)
                return;
        }
        armDeadline();
    }

    void armDeadline()
    {
        const auto next = verifier.nextDeadline();
        if (!next) {
            deadline.stop();
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Verifier::Clock::now());
        deadline.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    }
};

VerifySession::VerifySession(const VerifySettings &settings, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, settings))
{
    d->deadline.setSingleShot(true);
    // A write's time runs out to the millisecond it was promised.
    d->deadline.setTimerType(Qt::PreciseTimer);
    connect(&d->deadline, &QTimer::timeout, this, [this] { d->emitAll(d->verifier.expire(Verifier::Clock::now())); });
    if (!d->settings.enabled())
        return;
    d->reader = std::make_unique<DeskReader>(d->settings);
    connect(d->reader.get(), &DeskReader::cardRead, this,
            [this](const CardRead &read) { d->emitAll(d->verifier.cardRead(read, Verifier::Clock::now())); });
    connect(d->reader.get(), &DeskReader::unavailable, this, &VerifySession::unavailable);
    connect(d->reader.get(), &DeskReader::back, this, &VerifySession::back);
}

VerifySession::~VerifySession() = default;

void VerifySession::start()
{
    if (!d->settings.problem.isEmpty()) {
        // Told from the loop, like the reader's own reasons: the caller has
        // connected by then, and is not in the middle of its own set-up.
        const QString problem = d->settings.problem;
        QMetaObject::invokeMethod(
            this, [this, problem] { emit unavailable(problem); }, Qt::QueuedConnection);
        return;
    }
    if (!d->reader)
        return;
    // The reader tells of an open that fails from inside start(): held back
    // to the loop, so every notice reaches the owner the same way.
    QMetaObject::invokeMethod(
        this, [this] { d->reader->start(); }, Qt::QueuedConnection);
}

bool VerifySession::enabled() const
{
    return d->settings.enabled();
}

void VerifySession::frameSent(const QString &frameId, quint64 card, bool autoWriteRun)
{
    if (!d->reader)
        return;
    // A read still queued on the line was made before this frame went: it
    // may decide a write sent earlier, never this one.
    const auto before = Verifier::Clock::now();
    std::vector<VerifyOutcome> earlier;
    for (const CardRead &read : d->reader->takeWaiting()) {
        const auto decided = d->verifier.cardRead(read, before);
        earlier.insert(earlier.end(), decided.begin(), decided.end());
    }
    auto sentAt = Verifier::Clock::now();
    if (sentAt <= before)
        sentAt = before + Verifier::Clock::duration(1);
    const auto expired = d->verifier.frameSent(frameId.toStdString(), card, autoWriteRun, sentAt);
    earlier.insert(earlier.end(), expired.begin(), expired.end());
    if (!earlier.empty()) {
        // Never inside the caller's own call: it is in the middle of a Write.
        QMetaObject::invokeMethod(
            this, [this, earlier] { d->emitAll(earlier); }, Qt::QueuedConnection);
    }
    d->armDeadline();
}

std::size_t VerifySession::waiting() const
{
    return d->verifier.waiting();
}

bool VerifySession::readerOpen() const
{
    return d->reader && d->reader->isOpen();
}

quint64 VerifySession::readerLooks() const
{
    return d->reader ? d->reader->looks() : 0;
}

quint64 VerifySession::readerBytes() const
{
    return d->reader ? d->reader->bytesTaken() : 0;
}

}  // namespace carddesk
