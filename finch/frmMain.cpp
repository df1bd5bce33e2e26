#include "finch/frmMain.h"

#include "finch/SkinImage.h"
#include "finch/TxtSendBox.h"
#include "finch/frmMenu.h"
#include "finch/logic/HexText.h"
#include "finch/logic/LogFolder.h"
#include "finch/logic/ReceiveText.h"
#include "finch/logic/SkinLayout.h"
#include "finch/logic/TempLog.h"
#include "finch/mHexEdit.h"
#include "finch/mdlBase.h"
#include "platform/forms/InstalledFont.h"

#include "art/Art.h"
#include "journal/hook/JournalFrame.h"
#include "platform/comm/AnsiText.h"
#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/SingleInstance.h"
#include "platform/forms/Twips.h"
#include "platform/ports/ComPorts.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

namespace finch {

static const QColor kFace(224, 224, 224);
static const QColor kShortNumberFace(255, 214, 214);

static QFont fontFor(const FontSpec &wanted, const QFont &base)
{
    QFont f = base;
    if (!wanted.families.isEmpty())
        carddesk::SetWantedFamilies(f, wanted.families);
    if (wanted.pointSize > 0)
        f.setPointSizeF(wanted.pointSize);
    f.setBold(wanted.bold);
    return f;
}

frmMain::frmMain(const Edition &edition, FormOptions options, QWidget *parent)
    : QWidget(parent), m_edition(edition), m_options(std::move(options))
{
    setObjectName(QStringLiteral("frmMain"));
    // The window draws its own title bar, borders and corners.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(m_edition.windowText);
    setWindowIcon(carddesk::ProgramIcon(m_edition.programName));
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (!m_edition.windowFont.families.isEmpty())
        setFont(fontFor(m_edition.windowFont, font()));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kFace);
    pal.setColor(QPalette::Button, kFace);
    setPalette(pal);
    setAutoFillBackground(true);
    resize(carddesk::TwipsToPixels(m_edition.width), carddesk::TwipsToPixels(m_edition.height));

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

    m_menu = std::make_unique<frmMenu>(this);
    buildControls();
    buildSkin();
    stackPictures();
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
    TxtSend->setFont(fontFor(m_edition.txtSendFont, font()));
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

    TxtRec = new QPlainTextEdit(this);
    TxtRec->setObjectName(QStringLiteral("TxtRec"));
    TxtRec->setFont(fontFor(m_edition.txtRecFont, font()));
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
}

QString frmMain::logPath() const
{
    const QString dir = m_options.logDir.isEmpty()
                            ? LogFolder(QCoreApplication::applicationDirPath(), QDir::currentPath())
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

void frmMain::tellLater(const QString &text)
{
    // Shown from the event loop, once the window is up and no handler of the
    // comm control is on the stack.
    QTimer::singleShot(0, this, [this, text] {
        carddesk::ShowMessageBox(this, m_edition.messageCaption, text, QMessageBox::Warning);
    });
}

void frmMain::Send()
{
    const QByteArray text = carddesk::BytesFromText(TxtSend->text());
    if (!MSComm1->PortOpen())
        return;
    mHexEdit::LastFrameText = carddesk::MakeFrameText(
        std::string_view(text.constData(), static_cast<size_t>(text.size())));
    const int n = strHexToByteArray(mHexEdit::LastFrameText, mHexEdit::LastFrameBytes);
    if (n <= 0)
        return;
    if (!IsWholeCardNumber(std::string_view(text.constData(), static_cast<size_t>(text.size())))) {
        setCue(Cue::ShortNumber);
        return;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(mHexEdit::LastFrameBytes.data()),
                           static_cast<qsizetype>(mHexEdit::LastFrameBytes.size()));
    const bool sent = MSComm1->setOutput(bytes);
    carddesk::JournalFrame(this, MSComm1->CommPort(), MSComm1->devicePath(), mHexEdit::LastFrameBytes.data(),
                           mHexEdit::LastFrameBytes.size(), std::nullopt, sent, MSComm1->lastErrorText());
    if (!sent) {
        // Refused by a stalled line or failed in the driver: the operator
        // would otherwise take the card for written.
        setCue(Cue::NotSent, MSComm1->lastErrorText());
        return;
    }
    setCue(Cue::None);
    emit frameSent();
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
    if (m_edition.logsWrites) {
        // The line goes down whatever follows: port closed or number short.
        QString reason;
        const QString path = logPath();
        const bool logged = AppendLogLine(path, LogLineBytes(TxtSend->text(), m_edition.logEncoding), &reason);
        Send();
        if (!logged)
            carddesk::ShowMessageBox(this, m_edition.messageCaption, m_edition.logFailedText.arg(path, reason),
                                     QMessageBox::Warning);
        return;
    }
    Send();
}

void frmMain::tmrAutoWrite_Timer()
{
    Send();
}

void frmMain::CmdLxSend_Click()
{
    if (tmrAutoWrite->isActive())
        tmrAutoWrite->stop();
    else
        tmrAutoWrite->start();
    CmdLxSend->setText(tmrAutoWrite->isActive() ? m_edition.cmdLxSendOn : m_edition.cmdLxSendOff);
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
        appendReceived(m_received);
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
        const QString port = MSComm1->portLabel();
        tellLater(m_edition.portLostText.arg(port, MSComm1->lastErrorText()));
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

void frmMain::appendReceived(const QString &text)
{
    if (text.isEmpty())
        return;
    QTextDocument *doc = TxtRec->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    const qsizetype current = doc->characterCount() - 1;
    const qsizetype drop = ReceiveTrimCount(current, text.size());
    if (drop >= current) {
        TxtRec->setPlainText(AppendReceived(QString(), text));
    } else {
        cursor.insertText(text);
        if (drop > 0) {
            QTextCursor head(doc);
            head.setPosition(static_cast<int>(drop), QTextCursor::KeepAnchor);
            head.removeSelectedText();
        }
    }
    TxtRec->verticalScrollBar()->setValue(TxtRec->verticalScrollBar()->maximum());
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
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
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
    mdlBase::RemoveTrayIcon();
    m_menu->close();
    tmrAutoWrite->stop();
    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

// --- The skin ---------------------------------------------------------------

void frmMain::placeTwips(QWidget *w, const QRect &twips)
{
    w->setGeometry(carddesk::TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
}

void frmMain::buildSkin()
{
    carddesk::InitArtResources();
    const auto picture = [this](const QString &name, const char *resource) {
        auto *img = new SkinImage(name, QString::fromLatin1(resource), this);
        return img;
    };
    imgTitle = picture(QStringLiteral("imgTitle"), ":/skin/title.svg");
    placeTwips(imgTitle, QRect(45, 0, 7305, kTitleHeight));
    connect(imgTitle, &SkinImage::pressed, this,
            [this](Qt::MouseButton b) { Sizing_MouseDown(SizingCode::TitleStrip, b); });
    connect(imgTitle, &SkinImage::moved, this, [this] { Sizing_MouseMove(SizingCode::TitleStrip); });

    lblTitle = new QLabel(m_edition.lblTitle, this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setTextFormat(Qt::PlainText);
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblTitle->setAttribute(Qt::WA_TranslucentBackground);
    lblTitle->setFont(fontFor(m_edition.lblTitleFont, font()));
    {
        QPalette pal = lblTitle->palette();
        pal.setColor(QPalette::WindowText, QColor(107, 36, 0));
        lblTitle->setPalette(pal);
    }
    lblTitle->installEventFilter(this);

    imgIcon = new SkinImage(QStringLiteral("imgIcon"), QStringLiteral(":/icons/%1.svg").arg(m_edition.programName),
                            this);
    placeTwips(imgIcon, kImgIconPlace);

    imgTitleDeco = picture(QStringLiteral("Image1"), ":/skin/title_deco.svg");

    static const char *const buttons[3] = {":/skin/btn_min.svg", ":/skin/btn_max.svg", ":/skin/btn_close.svg"};
    for (int i = 0; i < 3; ++i) {
        imgTitleButton[i] = picture(QStringLiteral("imgTitleButton(%1)").arg(i), buttons[i]);
        connect(imgTitleButton[i], &SkinImage::clicked, this, [this, i] { imgTitleButton_Click(i); });
    }
    static const char *const glyphs[2] = {":/skin/btn_max.svg", ":/skin/btn_restore.svg"};
    for (int i = 0; i < 2; ++i) {
        imgTitleButtonPic[i] = picture(QStringLiteral("imgTitleButtonPic(%1)").arg(i), glyphs[i]);
        placeTwips(imgTitleButtonPic[i], QRect(0, 0, 240, kTitleHeight));
        imgTitleButtonPic[i]->hide();
    }

    static const char *const corners[4] = {":/skin/corner_tl.svg", ":/skin/corner_tr.svg", ":/skin/corner_bl.svg",
                                           ":/skin/corner_br.svg"};
    static constexpr SizingCode cornerCodes[4] = {SizingCode::CornerTopLeft, SizingCode::CornerTopRight,
                                                  SizingCode::CornerBottomLeft, SizingCode::CornerBottomRight};
    for (int i = 0; i < 4; ++i) {
        const SizingCode code = cornerCodes[i];
        imgCorner[i] = picture(QStringLiteral("imgCorner(%1)").arg(i), corners[i]);
        connect(imgCorner[i], &SkinImage::pressed, this,
                [this, code](Qt::MouseButton b) { Sizing_MouseDown(code, b); });
        connect(imgCorner[i], &SkinImage::moved, this, [this, code] { Sizing_MouseMove(code); });
    }
    placeTwips(imgCorner[0], kImgCorner0Place);
    static const char *const borders[3] = {":/skin/border_left.svg", ":/skin/border_right.svg",
                                           ":/skin/border_bottom.svg"};
    static constexpr SizingCode borderCodes[3] = {SizingCode::BorderLeft, SizingCode::BorderRight,
                                                  SizingCode::BorderBottom};
    for (int i = 0; i < 3; ++i) {
        const SizingCode code = borderCodes[i];
        imgBorder[i] = picture(QStringLiteral("imgBorder(%1)").arg(i), borders[i]);
        connect(imgBorder[i], &SkinImage::pressed, this,
                [this, code](Qt::MouseButton b) { Sizing_MouseDown(code, b); });
        connect(imgBorder[i], &SkinImage::moved, this, [this, code] { Sizing_MouseMove(code); });
    }

    m_background = carddesk::RenderSvg(QStringLiteral(":/skin/background.svg"), QSize(120, 24), devicePixelRatioF());
}

void frmMain::stackPictures()
{
    // Bottom to top: where pictures overlap, the upper one takes the press.
    // So the strip of imgTitle above lblTitle is the top sizing edge and the
    // rest of the title bar, under lblTitle, moves the window.
    // clang-format off
    QWidget *const order[] = {imgTitle, imgTitleDeco, lblTitle, imgBorder[0], imgBorder[1], imgBorder[2],
                              imgCorner[0], imgCorner[1], imgTitleButton[0], imgTitleButton[1],
                              imgTitleButton[2], imgIcon, imgTitleButtonPic[0], imgTitleButtonPic[1],
                              lblCaption[1], lblCaption[0], imgCorner[2], imgCorner[3], lblPort,
                              TxtRec, TxtSend, CmdSend, CmdLxSend, CmdClear, CobComm, cmdPort};
    // clang-format on
    for (QWidget *w : order)
        if (w)
            w->raise();
}

void frmMain::Form_Resize()
{
    const bool minimised = isMinimized();
    if (!minimised) {
        const int W = carddesk::PixelsToTwips(width());
        const int H = carddesk::PixelsToTwips(height());
        const SkinPlaces p = SkinPlacesFor(W, H, m_edition.TxtRec.left, m_edition.TxtRec.top, m_edition.txtRecRightGap,
                                           m_edition.txtRecBottomGap);
        // A place that cannot be (a negative size in a tiny window) is skipped;
        // the others still go.
        const auto apply = [this](QWidget *w, const std::optional<QRect> &r) {
            if (w && r)
                placeTwips(w, *r);
        };
        apply(imgCorner[1], p.imgCorner[1]);
        apply(imgCorner[2], p.imgCorner[2]);
        apply(imgCorner[3], p.imgCorner[3]);
        for (int i = 0; i < 3; ++i)
            apply(imgBorder[i], p.imgBorder[i]);
        for (int i = 0; i < 3; ++i)
            apply(imgTitleButton[i], p.imgTitleButton[i]);
        apply(imgTitleDeco, p.imgTitleDeco);
        apply(lblTitle, p.lblTitle);
        apply(imgTitle, p.imgTitle);
        apply(TxtRec, p.TxtRec);

        LastState = isMaximized() ? Qt::WindowMaximized : Qt::WindowNoState;
        SetWindowShape();
        mdlBase::RemoveTrayIcon();
        return;
    }
    mdlBase::AddTrayIcon(*this, *m_menu->RightMenu);
    mdlBase::SetTrayTip(m_edition.trayTip);
    // Without a notification area there would be no way back to a hidden
    // window: it stays an ordinary minimised one. Hidden from the event loop,
    // because showMinimized() shows the window again after this handler.
    if (mdlBase::TrayIconShown()) {
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && mdlBase::TrayIconShown())
                hide();
        });
    }
}

void frmMain::SetWindowShape()
{
    const auto points = WindowShapePoints(carddesk::PixelsToTwips(width()), carddesk::PixelsToTwips(height()));
    const QPolygon polygon(QList<QPoint>(points.begin(), points.end()));
    setMask(QRegion(polygon, Qt::WindingFill));
}

static bool isNormalState(const QWidget *w)
{
    return (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0;
}

void frmMain::imgTitleButton_Click(int index)
{
    switch (index) {
    case 0:
        showMinimized();
        break;
    case 1:
        if (!isNormalState(this)) {
            showNormal();
            imgTitleButton[1]->setPicture(imgTitleButtonPic[0]->picture());
        } else {
            showMaximized();
            imgTitleButton[1]->setPicture(imgTitleButtonPic[1]->picture());
        }
        break;
    case 2:
        close();
        break;
    default:
        break;
    }
}

void frmMain::lblTitle_MouseDown(Qt::MouseButton button)
{
    // The desktop's move loop starts once the pointer drags: started on the
    // press itself it would take the release, and a double click on the
    // title would never arrive.
    m_movePending = button == Qt::LeftButton && isNormalState(this);
}

void frmMain::lblTitle_DblClick()
{
    imgTitleButton_Click(1);
}

void frmMain::Sizing_MouseDown(SizingCode code, Qt::MouseButton button)
{
    if (button != Qt::LeftButton || !isNormalState(this))
        return;
    const Qt::Edges edges = EdgesForSizingCode(code);
    if (QWindow *w = windowHandle(); w && edges)
        w->startSystemResize(edges);
}

void frmMain::Sizing_MouseMove(SizingCode code)
{
    if (!isNormalState(this))
        return;
    QWidget *picture = nullptr;
    switch (code) {
    case SizingCode::CornerTopLeft:
        picture = imgCorner[0];
        break;
    case SizingCode::CornerTopRight:
        picture = imgCorner[1];
        break;
    case SizingCode::CornerBottomLeft:
        picture = imgCorner[2];
        break;
    case SizingCode::CornerBottomRight:
        picture = imgCorner[3];
        break;
    case SizingCode::BorderLeft:
        picture = imgBorder[0];
        break;
    case SizingCode::BorderRight:
        picture = imgBorder[1];
        break;
    case SizingCode::BorderBottom:
        picture = imgBorder[2];
        break;
    case SizingCode::TitleStrip:
        picture = imgTitle;
        break;
    }
    if (picture)
        picture->setCursor(CursorForSizingCode(code));
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lblTitle) {
        if (event->type() == QEvent::MouseButtonPress) {
            lblTitle_MouseDown(static_cast<QMouseEvent *>(event)->button());
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            const auto *move = static_cast<QMouseEvent *>(event);
            if (m_movePending && (move->buttons() & Qt::LeftButton) && isNormalState(this)) {
                m_movePending = false;
                if (QWindow *w = windowHandle())
                    w->startSystemMove();
            }
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_movePending = false;
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_movePending = false;
            lblTitle_DblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmMain::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void frmMain::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (m_background.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(3, 25, m_background);
}

}  // namespace finch
