#include "journal/hook/FrameVerification.h"

#include "journal/core/JournalSettings.h"
#include "journal/hook/Journal.h"
#include "platform/forms/MessageBox.h"
#include "platform/ports/ComPorts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace carddesk {

namespace {

// The window's thread alone reads and writes it.
CardCheckTexts &Texts()
{
    static CardCheckTexts texts = EnglishCardCheckTexts();
    return texts;
}

const QString &Caption()
{
    return Texts().caption;
}

QMessageBox *NameButton(QMessageBox *box)
{
    if (box && !Texts().ok.isEmpty())
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->setText(Texts().ok);
    return box;
}

// A mismatch or a card nobody read is said once; a run of them while the
// notice is still up gathers in it, newest last, instead of a pile of boxes.
constexpr int kNoticeLines = 6;

struct RunSettings {
    VerifySettings settings;
    QString readerDevice;
    NumberSettings numbers;
};

RunSettings ReadRunSettings()
{
    RunSettings r{ReadVerifySettings(), {}, ReadNumberSettings()};
    if (r.settings.enabled())
        r.readerDevice = QString::fromStdString(ComPortDevicePath(r.settings.readerPort));
    return r;
}

// The window's thread alone reads and writes it.
std::optional<RunSettings> &AheadSettings()
{
    static std::optional<RunSettings> settings;
    return settings;
}

QString HexOfCard(std::uint64_t card)
{
    return QStringLiteral("%1").arg(card, 10, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

CardCheckTexts EnglishCardCheckTexts()
{
    return CardCheckTexts{
        QStringLiteral("Card check"),
        QStringLiteral(
            "Cards cannot be read back: %1\n\nWriting goes on; the cards written meanwhile are not checked."),
        QStringLiteral("Written %1, read %2: put this card aside."),
        QStringLiteral("Written %1, nothing read within %2 s: put this card aside."),
        QStringLiteral("low %1 bits"),
        QStringLiteral("%1 verified"),
        QString()};
}

void SetCardCheckTexts(const CardCheckTexts &texts)
{
    Texts() = texts;
}

QString CardInViews(std::uint64_t card, int bits, const std::vector<NumberView> &views)
{
    // A view that holds more bits than were read would show digits nobody
    // read; those views are left out.
    QStringList shown;
    for (const NumberView view : views) {
        if (view == NumberView::Hex || NumberViewBits(view) > bits)
            continue;
        shown << QStringLiteral("%1 %2").arg(QLatin1String(NumberViewName(view).data()),
                                             QString::fromStdString(FormatNumberView(card, view)));
    }
    if (bits < 40)
        shown.prepend(Texts().lowBits.arg(bits));
    // The digits read, and no more: zeros in front would claim bits nobody read.
    const QString hex = HexOfCard(card & BitsMask(bits)).right(bits / 4);
    return shown.isEmpty() ? hex : QStringLiteral("%1 (%2)").arg(hex, shown.join(QStringLiteral(", ")));
}

std::optional<quint64> CardOfHex(const QString &cardHex)
{
    if (cardHex.size() != 10)
        return std::nullopt;
    bool ok = false;
    const quint64 card = cardHex.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return card;
}

FrameVerification *FrameVerification::of(QWidget *window)
{
    if (!window)
        return nullptr;
    if (auto *existing = window->findChild<FrameVerification *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    // The settings read ahead serve the run's first window; any other
    // window reads them as they are when it writes its first card.
    RunSettings run;
    if (AheadSettings()) {
        run = std::move(*AheadSettings());
        AheadSettings().reset();
    } else {
        run = ReadRunSettings();
    }
    auto *verification = new FrameVerification(window, run.settings, run.readerDevice);
    verification->m_views = run.numbers.show;
    return verification;
}

void FrameVerification::readSettingsAhead()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    AheadSettings() = ReadRunSettings();
}

FrameVerification::FrameVerification(QWidget *window, const VerifySettings &settings, const QString &readerDevice)
    : QObject(window), m_window(window), m_timeout(settings.timeout)
{
    if (!settings.enabled() && settings.problem.isEmpty())
        return;
    if (settings.enabled()) {
        m_readerPort = QStringLiteral("COM%1").arg(settings.readerPort);
        m_readerDevice = readerDevice;
    }
    // Parented to the window: the waits end with it, and nothing is written
    // for them.
    m_session = new VerifySession(settings, window);
    connect(m_session, &VerifySession::outcome, this, &FrameVerification::onOutcome);
    connect(m_session, &VerifySession::back, this, [this] { m_readerAvailable = true; });
    connect(m_session, &VerifySession::unavailable, this, [this](const QString &reason) {
        m_readerAvailable = false;
        NameButton(ShowMessageBoxModeless(m_window, Caption(), Texts().readerAway.arg(reason), QMessageBox::Warning));
    });
    m_session->start();
}

void FrameVerification::frameSent(const JournalEntry &frame, bool autoWriteTick)
{
    // With the reader away a card cannot be read back: it goes out
    // unverified, as the operator was told, rather than as unread.
    if (!m_session || !m_readerAvailable || frame.outcome != JournalOutcome::Sent || frame.id.isEmpty())
        return;
    if (const auto card = CardOfHex(frame.cardHex))
        m_session->frameSent(frame.id, *card, autoWriteTick);
}

void FrameVerification::onOutcome(const VerifyOutcome &o)
{
    // A write awaited when the reader went away (or before its open failed)
    // was never read back: nothing is recorded for it.
    if (o.result == VerifyResult::NoRead && !m_readerAvailable)
        return;
    const QString written = HexOfCard(o.cardWritten);
    // A reader of 24 bits has its read kept as the six digits it told: the
    // row says so without a column of its own.
    const QString read = !o.cardRead            ? QString()
                         : o.bitsCompared == 24 ? HexOfCard(*o.cardRead).right(6)
                                                : HexOfCard(*o.cardRead);
    const bool partial = o.bitsCompared < 40;
    const QString low32 =
        QStringLiteral("the reader tells the low %1 bits alone; only those were compared").arg(o.bitsCompared);
    JournalOutcome outcome = JournalOutcome::NoRead;
    QString reason;
    switch (o.result) {
    case VerifyResult::Verified:
        outcome = JournalOutcome::Verified;
        reason = partial ? low32 : QString();
        break;
    case VerifyResult::Mismatch:
        outcome = JournalOutcome::Mismatch;
        reason = QStringLiteral("the card holds %1").arg(read);
        if (partial)
            reason += QStringLiteral("; ") + low32;
        break;
    case VerifyResult::NoRead:
        reason = QStringLiteral("no card was read within %1 s").arg(m_timeout.count());
        break;
    }
    JournalEntry row = VerificationEntry(QString::fromStdString(o.frameId), m_readerPort, m_readerDevice, written,
                                         outcome, read, partial, reason);
    if (outcome != JournalOutcome::NoRead)
        row.bits = o.bitsCompared;
    Journal::instance().Record(row);

    if (o.result == VerifyResult::Verified)
        confirm(written);
    else if (o.result == VerifyResult::Mismatch)
        tellProblem(Texts().mismatch.arg(CardInViews(o.cardWritten, 40, m_views),
                                         CardInViews(*o.cardRead, o.bitsCompared, m_views)));
    else
        tellProblem(Texts().noRead.arg(CardInViews(o.cardWritten, 40, m_views)).arg(m_timeout.count()));
    emit recorded(row);
}

void FrameVerification::tellProblem(const QString &line)
{
    m_noticeLines << line;
    while (m_noticeLines.size() > kNoticeLines)
        m_noticeLines.removeFirst();
    if (m_notice && m_notice->isVisible()) {
        m_notice->setText(m_noticeLines.join(QLatin1Char('\n')));
        m_notice->adjustSize();
        return;
    }
    m_noticeLines = QStringList{line};
    m_notice = NameButton(ShowMessageBoxModeless(m_window, Caption(), line, QMessageBox::Warning));
    if (m_notice)
        m_notice->setObjectName(QStringLiteral("CardCheckNotice"));
}

void FrameVerification::confirm(const QString &cardHex)
{
    if (!m_window || !m_window->isVisible())
        return;
    if (!m_confirmation) {
        // A tooltip-like popup: never activated, never in the way of a
        // click, gone by itself; the window's own controls stay as they are.
        m_confirmation = new QLabel(m_window, Qt::ToolTip | Qt::FramelessWindowHint);
        m_confirmation->setObjectName(QStringLiteral("CardVerified"));
        m_confirmation->setAttribute(Qt::WA_ShowWithoutActivating);
        m_confirmation->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_confirmation->setFocusPolicy(Qt::NoFocus);
        m_confirmation->setMargin(4);
        m_confirmation->setStyleSheet(
            QStringLiteral("background: #e6f4e6; color: #1b5e20; border: 1px solid #81c784;"));
        m_confirmationTimer = new QTimer(this);
        m_confirmationTimer->setSingleShot(true);
        connect(m_confirmationTimer, &QTimer::timeout, this, [this] {
            if (m_confirmation)
                m_confirmation->hide();
        });
    }
    m_confirmation->setText(Texts().verified.arg(cardHex));
    m_confirmation->adjustSize();
    const QRect frame = m_window->frameGeometry();
    QPoint at(frame.right() - m_confirmation->width() - 8, frame.bottom() - m_confirmation->height() - 8);
    // A window can name a place of its own where the confirmation covers
    // none of its controls (window coordinates); it stands at that place's
    // right, centred on its height.
    const QRect area = m_window->property(kCardVerifiedArea).toRect();
    if (area.isValid()) {
        const QPoint right = m_window->mapToGlobal(area.topRight());
        at = QPoint(right.x() + 1 - m_confirmation->width(),
                    right.y() + (area.height() - m_confirmation->height()) / 2);
    }
    m_confirmation->move(at);
    m_confirmation->show();
    m_confirmationTimer->start(kConfirmationMs);
}

}  // namespace carddesk
