#include "journal/hook/JournalFrame.h"

#include "journal/hook/FrameVerification.h"
#include "journal/hook/Journal.h"
#include "platform/forms/MessageBox.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

namespace carddesk {

namespace {

// A program that records frames starts its journal with the event loop, so
// rows left waiting by an earlier run are shipped at start, not only after
// the first card of this one; and reads its reader's settings then, not in
// the middle of its first write.
void StartJournal()
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        Journal::instance();
        FrameVerification::readSettingsAhead();
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartJournal)

QString CardHexOfFrame(const std::uint8_t *frame, std::size_t size)
{
    constexpr std::size_t kLead = 2;
    if (size <= kLead)
        return {};
    return QByteArray(reinterpret_cast<const char *>(frame + kLead), qsizetype(size - kLead)).toHex().toUpper();
}

QString JournalFrame(QWidget *window, int portNumber, const QString &device, const std::uint8_t *frame,
                     std::size_t size, std::optional<qint64> decimal, bool sent, const QString &reason,
                     bool autoWriteTick)
{
    Journal &journal = Journal::instance();
    static bool noticeShown = false;
    if (!noticeShown) {
        noticeShown = true;
        QPointer<QWidget> owner(window);
        QObject::connect(&journal, &Journal::notice, &journal, [owner](const QString &text) {
            // Not from inside the write's own handler: the box waits for
            // the event loop, and the frame and its row are done by then.
            // It holds nobody: a desk on auto-write goes on writing, and the
            // number box keeps the keyboard.
            QObject *context = owner ? static_cast<QObject *>(owner.data()) : QCoreApplication::instance();
            QTimer::singleShot(0, context, [owner, text] {
                ShowMessageBoxModeless(owner.data(), QStringLiteral("Issuing journal"), text, QMessageBox::Warning);
            });
        });
        // At close, with the window still there: said at once and waited
        // for, since the program ends right after.
        QObject::connect(&journal, &Journal::rowsLost, &journal, [owner](const QString &text) {
            if (owner)
                ShowMessageBox(owner.data(), QStringLiteral("Issuing journal"), text, QMessageBox::Critical);
        });
        QObject::connect(&journal, &Journal::rowsSaved, &journal, [owner](const QString &text) {
            if (owner)
                ShowMessageBox(owner.data(), QStringLiteral("Issuing journal"), text, QMessageBox::Warning);
        });
    }
    JournalEntry entry = FrameEntry(QStringLiteral("COM%1").arg(portNumber), device, CardHexOfFrame(frame, size),
                                    decimal, sent, reason);
    // Named here rather than by Record: its verification names it too.
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString id = entry.id;
    if (!sent) {
        journal.Record(std::move(entry));
        return id;
    }
    journal.Record(entry);
    if (FrameVerification *verification = FrameVerification::of(window))
        verification->frameSent(entry, autoWriteTick);
    return id;
}

}  // namespace carddesk
