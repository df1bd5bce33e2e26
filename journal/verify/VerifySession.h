#pragma once
// Read-back verification for one program run, in one piece: the settings'
// reader (DeskReader), the verifier that matches its reads to the frames
// sent, and the timer that ends the waits nobody read. What a writing
// program's journal hook holds; it tells the session of each frame that was
// sent and writes each outcome as a row.
//
// With no reader configured (or a [Verify] section refused) the session does
// nothing at all: frameSent() is ignored and no signal but the refusal's
// unavailable() is ever emitted, so a desk without a reader works as before.
//
// Threads: the owner's thread, whose event loop must run. Outcomes are
// emitted from the reader's notifier or the timer, never inside
// frameSent(). Nothing here blocks or writes to disk.

#include "journal/verify/Verifier.h"
#include "journal/verify/VerifySettings.h"

#include <QObject>
#include <QString>

#include <memory>

namespace carddesk {

class VerifySession : public QObject {
    Q_OBJECT
public:
    explicit VerifySession(const VerifySettings &settings, QObject *parent = nullptr);
    ~VerifySession() override;

    // Opens the reader; the settings' problem or an unavailable reader is
    // emitted through unavailable(), once, after this returns.
    void start();

    bool enabled() const;

    // A frame carrying card (40 bits) went out; frameId is its journal
    // row's id. autoWriteRun: a tick of an auto-write run.
    void frameSent(const QString &frameId, quint64 card, bool autoWriteRun);

    // Frames still waiting for their card.
    std::size_t waiting() const;
    // The reader is open now (start() opens it from the event loop), and
    // how many times it was looked for again while away: what a test waits
    // on instead of sleeping.
    bool readerOpen() const;
    quint64 readerLooks() const;
    // Bytes the reader took off its line so far (DeskReader::bytesTaken).
    quint64 readerBytes() const;

signals:
    // A frame's verification: each is one journal row, each frame gets at
    // most one.
    void outcome(const carddesk::VerifyOutcome &outcome);
    // Why cards are written unverified now, in plain words; once per spell.
    void unavailable(const QString &reason);
    // The reader is back after it was unavailable.
    void back();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace carddesk
