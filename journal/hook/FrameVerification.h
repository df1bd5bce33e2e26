#pragma once
// Read-back verification as a writing program meets it: one piece for every
// program, held by the program's window. The first sent frame makes it from
// the desk's [Verify] settings; with no reader configured it stays idle, and
// a desk without a reader works exactly as before.
//
// Each sent frame (its journal row's id set) is handed to the run's
// VerifySession; each outcome becomes one journal row naming the frame's row
// and the card read. A mismatch or a card nobody read is told at once in a
// notice beside the window that does not take the keyboard (the number box
// keeps it); a verified card shows a small confirmation over the window that
// goes by itself. A reader that is absent or held is told once, and writing
// goes on unverified. The window closing drops the waits: no verification
// row is ever invented for a card nobody read back.
//
// Threads: the window's. Nothing here waits or touches the disk once made:
// rows go through Journal::Record.

#include "common/NumberViews.h"
#include "journal/core/JournalEntry.h"
#include "journal/verify/VerifySession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QMessageBox;
class QTimer;
class QWidget;

namespace carddesk {

// What the window says of its cards' check, in its program's language. The
// journal's rows keep the suite's English reasons whatever the window says.
struct CardCheckTexts {
    QString caption;     // the notices' title
    QString readerAway;  // %1 why the reader cannot be used
    QString mismatch;    // %1 written, %2 read
    QString noRead;      // %1 written, %2 seconds waited
    QString lowBits;     // %1 how many low bits of the card the reader gives
    QString verified;    // %1 the card
    QString ok;          // the notices' button; empty: the toolkit's own
};
CardCheckTexts EnglishCardCheckTexts();
// A window property (a QRect in the window's coordinates) naming where a
// verified card's confirmation covers none of the window's controls; the
// confirmation stands at its right. Without it, over the lower right corner.
inline constexpr char kCardVerifiedArea[] = "cardVerifiedArea";
// For the whole process: a program speaks one language. English until set.
void SetCardCheckTexts(const CardCheckTexts &texts);

class FrameVerification : public QObject {
    Q_OBJECT
public:
    // The window's verification, made on first use.
    static FrameVerification *of(QWidget *window);
    // Reads the desk's [Verify] settings and the reader's device for this
    // run ahead of the first card, so that no file is read inside a write's
    // hand-off (Sorrel's engine waits through it). Called once the event
    // loop runs, for the run's first window; a window made later reads them
    // itself.
    static void readSettingsAhead();

    // frame: the row just recorded for a frame that was sent.
    void frameSent(const JournalEntry &frame, bool autoWriteTick);

    // Null when no reader is configured.
    VerifySession *session() const { return m_session; }

    // How long the confirmation of a verified card stays.
    static constexpr int kConfirmationMs = 1500;

signals:
    // After its row was handed to the journal and the operator told: for
    // tests and figures.
    void recorded(const carddesk::JournalEntry &row);

private:
    FrameVerification(QWidget *window, const VerifySettings &settings, const QString &readerDevice);
    void onOutcome(const VerifyOutcome &outcome);
    void tellProblem(const QString &line);
    void confirm(const QString &cardHex);

    QWidget *m_window;
    VerifySession *m_session = nullptr;
    QString m_readerPort;
    QString m_readerDevice;
    std::chrono::seconds m_timeout{0};
    bool m_readerAvailable = true;
    QPointer<QMessageBox> m_notice;
    QStringList m_noticeLines;
    QPointer<QLabel> m_confirmation;
    QTimer *m_confirmationTimer = nullptr;
    // The desk's [Numbers] Show= views, named beside the hex in a notice.
    std::vector<NumberView> m_views{NumberView::Hex, NumberView::Dez10};
};

// A card as a notice names it: its hex, and after it the card in each of the
// views beside hex that hold no more than the bits read ("0A004D7603 (dez10
// 0005076483)", "4D7603 (low 24 bits, w26 077,30211)").
QString CardInViews(std::uint64_t card, int bits, const std::vector<NumberView> &views);

// The card number's 40 bits from its ten hex digits; none when they are not.
std::optional<quint64> CardOfHex(const QString &cardHex);

}  // namespace carddesk
