#include "finch/frmMain.h"

#include "finch/ReceiveBox.h"
#include "finch/TxtSendBox.h"
#include "finch/frmMenu.h"
#include "finch/logic/HexText.h"
#include "finch/logic/LogFolder.h"
#include "finch/logic/TempLog.h"
#include "finch/mdlBase.h"

#include "journal/hook/FrameVerification.h"
#include "journal/hook/JournalFrame.h"
#include "journal/question/IssueQuestion.h"
#include "platform/comm/AnsiText.h"
#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/SingleInstance.h"
#include "platform/forms/Twips.h"
#include "platform/ports/ComPorts.h"
#include "platform/threads/QueuedCall.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

namespace finch {

static const QColor kShortNumberFace(255, 214, 214);

frmMain::frmMain(const Edition &edition, FormOptions options, QWidget *parent)
    : SkinFrame(edition, parent), m_edition(edition), m_options(std::move(options))
{
    setObjectName(QStringLiteral("frmMain"));
    setAttribute(Qt::WA_DeleteOnClose, false);

    MSComm1 = new carddesk::CommControl(this);
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    // The control's stored settings: port 1, the encoder's line, and in
    // Finch a receive event for every character. Linnet sets its own at load.
    MSComm1->setCommPort(1);
    MSComm1->setUpEncoderLine(m_edition.opensPortAtLoad ? 0 : 1);
    connect(MSComm1, &carddesk::CommControl::OnComm, this, &frmMain::MSComm1_OnComm);

    tmrAutoWrite = new QTimer(this);
    tmrAutoWrite->setObjectName(QStringLiteral("Timer1"));
    tmrAutoWrite->setTimerType(Qt::PreciseTimer);
    tmrAutoWrite->setInterval(500);
    connect(tmrAutoWrite, &QTimer::timeout, this, &frmMain::tmrAutoWrite_Timer);

    if (m_edition.logsWrites) {
        m_executableFolder = QCoreApplication::applicationDirPath();
        m_log = std::make_unique<LogWriter>(
            m_edition.logEncoding, [this] { return logPath(); },
            [this](const QString &path, const QString &reason) {
                carddesk::QueueCall(this,
                                    [this, text = m_edition.logFailedText.arg(path, reason)] { tellLogFailed(text); });
            });
    }

    // The card check speaks the edition's language, as the question does.
    if (m_edition.cardCheckCaption.isEmpty())
        carddesk::SetCardCheckTexts(carddesk::EnglishCardCheckTexts());
    else
        carddesk::SetCardCheckTexts({m_edition.cardCheckCaption, m_edition.cardCheckReaderAway,
                                     m_edition.cardCheckMismatch, m_edition.cardCheckNoRead, m_edition.cardCheckLowBits,
                                     m_edition.cardVerified, m_edition.okText});

    m_menu = std::make_unique<frmMenu>(this);
    buildControls();
    stackPictures({lblCaption[1], lblCaption[0]},
                  {lblPort, TxtRec, TxtSend, CmdSend, CmdLxSend, CmdClear, CobComm, cmdPort});
    Form_Resize();
}

frmMain::~frmMain()
{
    mdlBase::RemoveTrayIcon();
}

void frmMain::placeControl(QWidget *w, const TwipsPlace &p)
{
    if (p.width > 0) {
        w->setGeometry(carddesk::TwipsRect(p.left, p.top, p.width, p.height));
    } else {
        w->adjustSize();
        w->move(carddesk::TwipsToPixels(p.left), carddesk::TwipsToPixels(p.top));
    }
}

void frmMain::buildControls()
{
    const auto button = [this](const char *name, const QString &caption, const TwipsPlace &p) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        placeControl(b, p);
        return b;
    };
    const auto label = [this](const QString &name, const QString &text, const TwipsPlace &p) {
        auto *l = new QLabel(text, this);
        l->setObjectName(name);
        l->setAttribute(Qt::WA_TranslucentBackground);
        placeControl(l, p);
        return l;
    };

    lblCaption[0] = label(QStringLiteral("Label1(0)"), m_edition.label10, m_edition.Label10);
    lblCaption[1] = label(QStringLiteral("Label1(1)"), m_edition.label11, m_edition.Label11);

    TxtSend = new TxtSendBox(this);
    TxtSend->setObjectName(QStringLiteral("TxtSend"));
    TxtSend->setMaxLength(10);
    TxtSend->setFont(EditionFont(m_edition.txtSendFont, font()));
    {
        QPalette pal = TxtSend->palette();
        pal.setColor(QPalette::Text, QColor(0, 0, 255));
        TxtSend->setPalette(pal);
    }
    placeControl(TxtSend, m_edition.TxtSend);
    // The cue for a number that is not whole goes once the operator edits it.
    // A frame that did not go out is told until one does: editing the number
    // does not make the last card written.
    connect(TxtSend, &QLineEdit::textEdited, this, [this] {
        if (m_cue == Cue::ShortNumber)
            setCue(Cue::None);
    });

    CmdSend = button("CmdSend", m_edition.cmdSend, m_edition.CmdSend);
    CmdSend->setDefault(true);
    connect(CmdSend, &QPushButton::clicked, this, &frmMain::CmdSend_Click);
    CmdLxSend = button("CmdLxSend", m_edition.cmdLxSendDesigned, m_edition.CmdLxSend);
    connect(CmdLxSend, &QPushButton::clicked, this, &frmMain::CmdLxSend_Click);
    CmdClear = button("CmdClear", m_edition.cmdClear, m_edition.CmdClear);
    connect(CmdClear, &QPushButton::clicked, this, &frmMain::CmdClear_Click);

    TxtRec = new ReceiveBox(this);
    TxtRec->setObjectName(QStringLiteral("TxtRec"));
    TxtRec->setFont(EditionFont(m_edition.txtRecFont, font()));
    TxtRec->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TxtRec->setUndoRedoEnabled(false);
    placeControl(TxtRec, m_edition.TxtRec);

    if (m_edition.hasPortChooser) {
        lblPort = label(QStringLiteral("Label2"), m_edition.label2, TwipsPlace{120, 560, 0, 0});
        CobComm = new QComboBox(this);
        CobComm->setObjectName(QStringLiteral("CobComm"));
        CobComm->setEditable(true);
        CobComm->setInsertPolicy(QComboBox::NoInsert);
        for (int n = carddesk::kFirstComPort; n <= carddesk::kLastComPort; ++n)
            CobComm->addItem(QStringLiteral("COM%1").arg(n));
        CobComm->setCurrentIndex(0);
        CobComm->setEditText(QStringLiteral("COM1"));
        placeControl(CobComm, TwipsPlace{1200, 480, 975, 345});
        cmdPort = button("cmdPort", m_edition.cmdPortDesigned, TwipsPlace{2280, 480, 1095, 375});
        connect(cmdPort, &QPushButton::clicked, this, &frmMain::cmdPort_Click);
    }

    setTabOrder(TxtSend, CmdSend);
    TxtSend->setFocus();

    // Write is the window's default button wherever the focus is: the boxes
    // that would take Enter themselves (a line break in the display box, the
    // port box's own handling) hand it over. A focused button keeps it.
    for (QWidget *w : findChildren<QWidget *>())
        if (w->focusPolicy() != Qt::NoFocus && !qobject_cast<QAbstractButton *>(w))
            w->installEventFilter(this);
}

static bool isEnterPress(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (isEnterPress(event) && watched != lblTitle && watched->isWidgetType() &&
        !qobject_cast<QAbstractButton *>(watched)) {
        CmdSend->click();
        return true;
    }
    return SkinFrame::eventFilter(watched, event);
}

QString frmMain::logPath() const
{
    const QString dir = m_options.logDir.isEmpty() ? LogFolder(m_executableFolder, QDir::currentPath())
                                                   : m_options.logDir;
    return dir + QLatin1Char('/') + m_edition.logFileName;
}

bool frmMain::Form_Load()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.left() + (s.width() - width()) / 2, s.top() + (s.height() - height()) / 2);
    }

    // Before any port is touched: a second instance would only meet port 1
    // held by the first.
    m_instance = std::make_unique<carddesk::SingleInstance>(m_edition.programName);
    if (!m_instance->isFirst())
        return false;

    if (m_edition.opensPortAtLoad) {
        MSComm1->setUpEncoderLine(1);
        if (!MSComm1->setPortOpen(true)) {
            // No port chooser in this edition: without a word the operator
            // would write into nothing all day.
            const QString port = MSComm1->portLabel();
            tellLater(m_edition.portOpenFailedText.arg(port, MSComm1->lastErrorText()));
        }
    }

    // No icon and nothing listening to one while the window is up. (There
    // is no window procedure to record first: the icon reports through
    // signals, so adding an icon only to take it away would just flash it.)
    mdlBase::RemoveTrayIcon();
    SetWindowShape();
    return true;
}

void frmMain::tellLogFailed(const QString &text)
{
    // Beside the window and without the keyboard: the operator is typing
    // the next number, which must go on into the number box, and a Return
    // meant for Write must not close the box unread. One box, saying the
    // latest, however many Writes meet the same file.
    if (m_logBox && m_logBox->isVisible()) {
        m_logBox->setText(text);
        m_logBox->adjustSize();
        return;
    }
    m_logBox = carddesk::ShowMessageBoxModeless(this, m_edition.messageCaption, text, QMessageBox::Warning);
    if (!m_logBox)
        return;
    m_logBox->setObjectName(QStringLiteral("LogFailedNotice"));
    if (!m_edition.okText.isEmpty())
        if (QAbstractButton *ok = m_logBox->button(QMessageBox::Ok))
            ok->setText(m_edition.okText);
}

void frmMain::tellLater(const QString &text)
{
    // Shown from the event loop, once the window is up and no handler of the
    // comm control is on the stack.
    QTimer::singleShot(0, this, [this, text] {
        carddesk::ShowMessageBox(this, m_edition.messageCaption, text, QMessageBox::Warning);
    });
}

carddesk::IssueQuestionTexts frmMain::issueTexts() const
{
    // Finch speaks the suite's English; Linnet's words live with the rest
    // of its texts.
    if (m_edition.reissueAskText.isEmpty())
        return carddesk::EnglishIssueQuestionTexts();
    // Linnet writes hex alone: no decimal beside it.
    return carddesk::IssueQuestionTexts{m_edition.earlierIssueText,
                                        m_edition.reissueAskText,
                                        m_edition.reissueRefusedText,
                                        m_edition.yesText,
                                        m_edition.noText,
                                        m_edition.okText,
                                        {},
                                        m_edition.issueTimesText,
                                        m_edition.issueTimesAtLeastText,
                                        m_edition.issueVerifiedText,
                                        m_edition.issueFailedText,
                                        m_edition.issuePutAsideText,
                                        {},
                                        {},
                                        m_edition.learntDuplicateText};
}

std::optional<std::vector<std::uint8_t>> frmMain::wholeFrame(const QString &boxText)
{
    const QByteArray text = carddesk::BytesFromText(boxText);
    const std::string_view number(text.constData(), static_cast<size_t>(text.size()));
    m_lastFrameText = carddesk::MakeFrameText(number);
    const int n = strHexToByteArray(m_lastFrameText, m_lastFrameBytes);
    if (n <= 0)
        return std::nullopt;
    if (!IsWholeCardNumber(number)) {
        setCue(Cue::ShortNumber);
        return std::nullopt;
    }
    return m_lastFrameBytes;
}

void frmMain::Send(const QString &boxText, SendKind kind)
{
    const QByteArray text = carddesk::BytesFromText(boxText);
    if (!MSComm1->PortOpen()) {
        // The window shows nothing for a Write with no port, as it always
        // has; the journal still holds that the card was not written.
        journalPortNotOpen(std::string_view(text.constData(), static_cast<size_t>(text.size())));
        return;
    }
    const std::optional<std::vector<std::uint8_t>> frame = wholeFrame(boxText);
    if (!frame)
        return;
    const QString card = carddesk::CardHexOfFrame(frame->data(), frame->size());
    if (kind == SendKind::Tick) {
        // An auto-write run is one issue, asked about when it started.
        handToLine(*frame, card == m_autoWriteCard ? m_autoWriteReason : QString(), false);
        return;
    }
    if (retryOfLastCard(card)) {
        // The card just written did not take and goes again: one issue.
        handToLine(*frame, m_lastWrittenReason, false);
        return;
    }
    carddesk::AskBeforeIssue(
        this, m_edition.messageCaption,
        carddesk::IssueFrame{MSComm1->CommPort(), MSComm1->devicePath(), *frame, std::nullopt}, true,
        [this, bytes = *frame](const QString &reason) { handToLine(bytes, reason, true); }, issueTexts());
}

bool frmMain::retryOfLastCard(const QString &card) const
{
    // A card read back as verified took: writing its number again makes a
    // second good card, which is asked about like any other.
    return !card.isEmpty() && card == m_lastWrittenCard && !m_lastWrittenVerified;
}

void frmMain::handToLine(const std::vector<std::uint8_t> &frame, const QString &reason, bool newIssue)
{
    if (!MSComm1->PortOpen()) {
        // Lost while the operator was being asked.
        journalPortNotOpen(carddesk::CardHexOfFrame(frame.data(), frame.size()).toStdString());
        return;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size()));
    const bool sent = MSComm1->setOutput(bytes);
    const QString detail = MSComm1->lastErrorText();
    QString rowReason = reason;
    if (!sent && !detail.isEmpty())
        rowReason = reason.isEmpty() ? detail : detail + QStringLiteral("; ") + reason;
    const QString rowId = carddesk::JournalFrame(this, MSComm1->CommPort(), MSComm1->devicePath(), frame.data(),
                                                 frame.size(), std::nullopt, sent, rowReason, tmrAutoWrite->isActive());
    if (!sent) {
        // Refused by a stalled line or failed in the driver: the operator
        // would otherwise take the card for written.
        setCue(Cue::NotSent, detail);
        return;
    }
    watchVerification();
    const QString card = carddesk::CardHexOfFrame(frame.data(), frame.size());
    if (newIssue || card != m_lastWrittenCard) {
        m_lastWrittenFrames.clear();
        m_lastWrittenVerified = false;
    }
    m_lastWrittenFrames.insert(rowId);
    m_lastWrittenCard = card;
    m_lastWrittenReason = reason;
    setCue(Cue::None);
}

void frmMain::watchVerification()
{
    if (m_verificationWatched)
        return;
    carddesk::FrameVerification *verification = carddesk::FrameVerification::of(this);
    if (!verification)
        return;
    m_verificationWatched = true;
    connect(verification, &carddesk::FrameVerification::recorded, this, [this](const carddesk::JournalEntry &row) {
        if (row.outcome == carddesk::JournalOutcome::Verified && m_lastWrittenFrames.contains(row.verifies))
            m_lastWrittenVerified = true;
    });
}

void frmMain::journalPortNotOpen(std::string_view number)
{
    // A number that is not whole makes no frame, and so no row.
    if (!IsWholeCardNumber(number))
        return;
    std::vector<std::uint8_t> frame;
    if (strHexToByteArray(carddesk::MakeFrameText(number), frame) <= 0)
        return;
    const QString detail = MSComm1->lastErrorText();
    const QString reason = detail.isEmpty() ? QStringLiteral("port not open")
                                            : QStringLiteral("port not open: %1").arg(detail);
    carddesk::JournalFrame(this, MSComm1->CommPort(), MSComm1->devicePath(), frame.data(), frame.size(), std::nullopt,
                           false, reason);
}

void frmMain::setCue(Cue cue, const QString &reason)
{
    QString tip;
    if (cue == Cue::ShortNumber)
        tip = m_edition.shortNumberCue;
    else if (cue == Cue::NotSent)
        tip = m_edition.notSentCue.arg(reason);
    if (cue == m_cue && tip == TxtSend->toolTip())
        return;
    m_cue = cue;
    TxtSend->setProperty("shortNumber", cue == Cue::ShortNumber);
    TxtSend->setProperty("frameNotSent", cue == Cue::NotSent);
    QPalette pal = TxtSend->palette();
    pal.setColor(QPalette::Base, cue != Cue::None ? kShortNumberFace : palette().color(QPalette::Base));
    TxtSend->setPalette(pal);
    TxtSend->setToolTip(tip);
}

void frmMain::CmdSend_Click()
{
    // The number as it stands at the press: a press met while the one
    // before is still being looked up goes after it, as pressed.
    const QString text = TxtSend->text();
    carddesk::AfterPendingQuestions(this, [this, text] { Write(text); });
}

void frmMain::Write(const QString &text)
{
    // The line goes down whatever follows: port closed or number short. It
    // takes its place before the frame and is written once the press is
    // done: the frame never waits on the log's disk, nor shares a moment
    // with it.
    if (m_log) {
        m_log->queue(text);
        QMetaObject::invokeMethod(
            this, [this] { m_log->release(); }, Qt::QueuedConnection);
    }
    Send(text, SendKind::Write);
}

bool frmMain::WaitUntilLogged(int ms)
{
    return !m_log || m_log->waitUntilWritten(std::chrono::milliseconds(ms));
}

void frmMain::tmrAutoWrite_Timer()
{
    Send(TxtSend->text(), SendKind::Tick);
}

void frmMain::CmdLxSend_Click()
{
    const QString text = TxtSend->text();
    carddesk::AfterPendingQuestions(this, [this, text] { toggleAutoWrite(text); });
}

void frmMain::toggleAutoWrite(const QString &text)
{
    if (tmrAutoWrite->isActive()) {
        tmrAutoWrite->stop();
        CmdLxSend->setText(m_edition.cmdLxSendOff);
        return;
    }
    const QByteArray bytes = carddesk::BytesFromText(text);
    const std::string_view number(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::vector<std::uint8_t> frame;
    if (!MSComm1->PortOpen() || !IsWholeCardNumber(number) ||
        strHexToByteArray(carddesk::MakeFrameText(number), frame) <= 0) {
        // No card can go out of it yet; the ticks meet what they meet.
        startAutoWrite(QString(), QString());
        return;
    }
    const QString card = carddesk::CardHexOfFrame(frame.data(), frame.size());
    if (retryOfLastCard(card)) {
        startAutoWrite(card, m_lastWrittenReason);
        return;
    }
    // Asked once, now: the run's ticks repeat this one issue. No leaves
    // auto-write off.
    carddesk::AskBeforeIssue(
        this, m_edition.messageCaption,
        carddesk::IssueFrame{MSComm1->CommPort(), MSComm1->devicePath(), frame, std::nullopt}, true,
        [this, card](const QString &reason) { startAutoWrite(card, reason); }, issueTexts());
}

void frmMain::startAutoWrite(const QString &card, const QString &reason)
{
    m_autoWriteCard = card;
    m_autoWriteReason = reason;
    tmrAutoWrite->start();
    CmdLxSend->setText(m_edition.cmdLxSendOn);
}

void frmMain::CmdClear_Click()
{
    TxtRec->clear();
    m_received.clear();
}

void frmMain::MSComm1_OnComm()
{
    switch (MSComm1->CommEvent()) {
    case carddesk::comEvReceive:
        m_received = MSComm1->Input();
        TxtRec->appendReceived(m_received);
        break;
    case carddesk::comEventTxFull:
        // The refusal itself is told by the send that met it; this keeps the
        // cue up should anything have cleared it since.
        if (m_cue != Cue::NotSent)
            setCue(Cue::NotSent, m_edition.lineStalledText);
        break;
    case carddesk::comEventDeviceLost: {
        // The port closed under us. Say so, or auto-write would go on
        // "writing" cards into nothing.
        if (cmdPort) {
            cmdPort->setText(QStringLiteral("OpenPort"));
            cmdPort->setToolTip(QString());  // an earlier "back" no longer holds
        }
        // A box that holds nobody: the operator may be typing the next
        // number, and the box goes by itself when the encoder is back.
        const QString text = m_edition.portLostText.arg(MSComm1->portLabel(), MSComm1->lastErrorText());
        QTimer::singleShot(0, this, [this, text] {
            if (m_lostBox)
                m_lostBox->close();
            m_lostBox = carddesk::ShowMessageBoxModeless(this, m_edition.messageCaption, text, QMessageBox::Warning);
        });
        break;
    }
    case carddesk::comEventDeviceBack:
        OnDeviceBack();
        break;
    default:
        break;
    }
}

void frmMain::OnDeviceBack()
{
    // Auto-write left running over a loss stops here: its ticks went into
    // nothing while the encoder was away, and one that resumed by itself
    // would put numbers on cards while the operator may still believe the
    // desk idle. Pressing it again is the operator's own decision.
    if (m_lostBox)
        m_lostBox->close();
    const bool autoWriteStopped = tmrAutoWrite->isActive();
    if (autoWriteStopped) {
        tmrAutoWrite->stop();
        CmdLxSend->setText(m_edition.cmdLxSendOff);
    }
    QString note = m_edition.portBackText.arg(MSComm1->portLabel());
    if (autoWriteStopped)
        note += QLatin1Char('\n') + m_edition.autoWriteStoppedText;
    if (cmdPort) {
        // The port button already shows the port's state; it says this too,
        // without a box in the operator's way.
        cmdPort->setText(QStringLiteral("ClosePort"));
        cmdPort->setToolTip(note);
        if (isVisible())
            QToolTip::showText(cmdPort->mapToGlobal(cmdPort->rect().bottomLeft()), note, cmdPort);
        return;
    }
    // Linnet has no port button and its display holds the encoder's answers;
    // a box beside the window that asks for nothing is left.
    carddesk::ShowMessageBoxModeless(this, m_edition.messageCaption, note, QMessageBox::Information);
}

void frmMain::cmdPort_Click()
{
    if (!cmdPort || !CobComm)
        return;
    if (cmdPort->text() == QStringLiteral("ClosePort")) {
        MSComm1->setPortOpen(false);
        cmdPort->setText(QStringLiteral("OpenPort"));
        return;
    }
    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    // Only COM1 to COM9 name a port; anything else opens nothing rather than
    // quietly reopening the port set before.
    const std::optional<int> port = carddesk::ParseComPortName(CobComm->currentText().toStdString());
    if (!port) {
        cmdPort->setToolTip(m_edition.notAPortText.arg(CobComm->currentText()));
        return;
    }
    MSComm1->setCommPort(*port);
    MSComm1->setPortOpen(true);
    if (MSComm1->PortOpen()) {
        cmdPort->setText(QStringLiteral("ClosePort"));
        cmdPort->setToolTip(QString());
    } else {
        // The caption stays; the reason is there for whoever asks.
        cmdPort->setToolTip(MSComm1->lastErrorText());
    }
}

void frmMain::keyPressEvent(QKeyEvent *event)
{
    if (isEnterPress(event)) {
        // A focused button takes Enter itself; otherwise Write is the default.
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        (focused ? focused : CmdSend)->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (m_trayWait)
        m_trayWait->stop();
    mdlBase::RemoveTrayIcon();
    m_menu->close();
    tmrAutoWrite->stop();
    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    QWidget::closeEvent(event);
    if (event->isAccepted()) {
        // The port went above and the lock goes now, before the journal is
        // given its time to put away the rows still waiting: a new start
        // meanwhile finds the program gone, as the operator does.
        m_instance.reset();
        emit closed();
    }
}

void frmMain::Form_Resize()
{
    if (!isMinimized()) {
        const SkinPlaces p = placeSkin();
        if (p.TxtRec)
            placeTwips(TxtRec, *p.TxtRec);
        // A verified card is confirmed in the row between the buttons and
        // the display box, at the box's right: there it covers no control.
        if (CmdSend && TxtRec) {
            int top = 0;
            for (const QWidget *w : {static_cast<QWidget *>(TxtSend), static_cast<QWidget *>(CmdSend),
                                     static_cast<QWidget *>(CmdLxSend), static_cast<QWidget *>(CmdClear)})
                if (w)
                    top = std::max(top, w->geometry().bottom() + 1);
            setProperty(carddesk::kCardVerifiedArea,
                        QRect(TxtRec->x(), top, TxtRec->width(), std::max(0, TxtRec->y() - top)));
        }
        mdlBase::RemoveTrayIcon();
        return;
    }
    mdlBase::AddTrayIcon(*this, *m_menu->RightMenu);
    mdlBase::SetTrayTip(m_edition.trayTip);
    // Hidden only once the icon is really in the notification area: a window
    // hidden behind an icon that never shows could not be brought back.
    // Without a notification area it stays an ordinary minimised window.
    if (mdlBase::CurrentTrayHost().isAvailable())
        waitForTrayIcon();
}

void frmMain::waitForTrayIcon()
{
    if (!m_trayWait) {
        m_trayWait = new QTimer(this);
        m_trayWait->setObjectName(QStringLiteral("trayWait"));
        m_trayWait->setInterval(kTrayPollMs);
        connect(m_trayWait, &QTimer::timeout, this, &frmMain::trayWaitTick);
    }
    if (m_trayWait->isActive())
        return;
    m_trayWait->setInterval(kTrayPollMs);
    m_trayDeadline = QDeadlineTimer(kTrayIconWaitMs);
    // The first look from the event loop: minimising shows the window
    // again after this handler, so hiding it here would not hold.
    m_trayWait->start();
}

void frmMain::trayWaitTick()
{
    // Back on the screen, or the icon taken away on purpose (the window
    // shown, the program ending): nothing more to watch.
    if ((isVisible() && !isMinimized()) || !mdlBase::TrayIconWanted()) {
        m_trayWait->stop();
        return;
    }
    const bool shown = mdlBase::TrayIconShown();
    if (isVisible()) {
        // Minimised, waiting for the icon to be shown.
        if (shown) {
            hide();
            m_trayWait->setInterval(kTrayWatchMs);
            m_trayDeadline = QDeadlineTimer(kTrayIconWaitMs);
            return;
        }
    } else if (shown) {
        // Hidden behind an icon that is still there.
        m_trayDeadline = QDeadlineTimer(kTrayIconWaitMs);
        return;
    }
    if (!m_trayDeadline.hasExpired())
        return;
    // The notification area took the icon but never showed it, or has lost
    // it since (its host ended): the window comes back rather than stay
    // where nothing shows it.
    m_trayWait->stop();
    mdlBase::RemoveTrayIcon();
    mdlBase::RestoreForm(this);
}

}  // namespace finch
