#pragma once
// The desk's reader on its serial line, read from the owner's event loop.
//
// start() opens the COMn the settings name through the port map and the
// suite's one open path (exclusive, raw, at the settings' Baud); a notifier
// hands what arrives to DeskReaderFrames and every card read is emitted. Nothing
// here blocks: the open is non-blocking, reads take what is there.
//
// A reader that cannot be opened (absent, held by another program, not this
// user's to open) or that goes away while open is told once, in plain words
// with the remedy, through unavailable(); writing goes on unverified. From
// then on the path COMn names is looked up afresh every 200 ms (a by-id link
// that now points elsewhere counts) and the reader is opened again when it
// can be, which back() tells. stop() ends reading and watching.
//
// A card held at the reader and read ten times a second for as long as it
// lies there costs no memory that grows: at most one frame is held, and each
// read is handed on as it completes.
//
// Threads: one DeskReader belongs to the thread that made it, whose event
// loop must run; signals are emitted there. A slot may stop or delete it.

#include "journal/verify/DeskReaderFrames.h"
#include "journal/verify/VerifySettings.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace carddesk {

class DeskReader : public QObject {
    Q_OBJECT
public:
    explicit DeskReader(const VerifySettings &settings, QObject *parent = nullptr);
    ~DeskReader() override;

    // Opens the reader; false when it could not be, after unavailable() was
    // emitted (once). Watching for it then has begun. Settings without a
    // reader open nothing and tell nothing.
    bool start();
    // Closes the reader and stops watching for it.
    void stop();

    bool isOpen() const;
    // "COM2 (/dev/serial/by-id/...)": the port and the path the port map
    // gave for it when it was last opened or tried.
    QString label() const;
    // Misreads so far (frames that came whole but did not hold together).
    quint64 misreads() const;
    // Whether the path is being looked up again for a reader that is away,
    // and how many times it has been so far: what a test waits on to know
    // the reader was looked for, rather than sleeping.
    bool watching() const;
    quint64 looks() const;
    // Bytes taken off the line so far, each handed to the frames (and every
    // card in them emitted) before the next turn of the loop.
    quint64 bytesTaken() const;

    // Everything the line holds at this moment, taken off it without waiting
    // and without a signal: the cards of whole frames in it, and a frame
    // begun in it forgotten. Called as a frame goes out, so that what a
    // flooding reader said before (still queued behind the notifier) is
    // known as older than the card now being written.
    std::vector<CardRead> takeWaiting();

signals:
    void cardRead(const carddesk::CardRead &read);
    // Why the reader cannot be used now; once per spell of absence.
    void unavailable(const QString &reason);
    // The reader is open again after it was unavailable.
    void back();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace carddesk
