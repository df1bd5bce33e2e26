#include "wren/manual_form.h"

#include "art/Art.h"
#include "journal/hook/JournalFrame.h"
#include "journal/question/IssueQuestion.h"
#include "platform/comm/AnsiText.h"
#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Twips.h"
#include "wren/Module1.h"
#include "wren/ReplyList.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using carddesk::TwipsRect;
using carddesk::TwipsToPixels;
using namespace carddesk::wren;

namespace {

const QString kCaption = QStringLiteral("wren");
constexpr int kClientWidthTwips = 3135;
constexpr int kClientHeightTwips = 4740;
// The reply box is never seen; it must not cut a long reply short before the
// tick moves it to the list.
constexpr int kReplyBoxLimit = 1 << 20;

// The caption is designed empty, and the window manager must read it so:
// for a window without a title the toolkit names it after the program in
// the name the manager reads first. Both names are put back to empty here,
// before the window is mapped (the show event comes first) and again on
// every later show.
void ClearWindowName(QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!window || !x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    const auto atom = [c](const char *name) {
        const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    };
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    if (const xcb_atom_t name = atom("_NET_WM_NAME"); name != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, name, utf8, 8, 0, "");
    xcb_flush(c);
}

std::string BoxBytes(const QString &text)
{
    return carddesk::BytesFromText(text).toStdString();
}

}  // namespace

manual_form::manual_form(QWidget *parent)
    : QMainWindow(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("manual_form"));
    setWindowTitle(QString());
    setWindowIcon(carddesk::ProgramIcon(QStringLiteral("wren")));
    buildControls();
    buildMenus();

    const int menuHeight = menuWidget()->sizeHint().height();
    setFixedSize(TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips) + menuHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Form_Load();
}

manual_form::~manual_form() = default;

void manual_form::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips));
    setCentralWidget(client);

    decMode = new QRadioButton(QStringLiteral("DEC"), client);
    decMode->setObjectName(QStringLiteral("Option1"));
    decMode->setGeometry(TwipsRect(120, 120, 735, 375));
    decMode->setChecked(true);

    hexMode = new QRadioButton(QStringLiteral("HEX"), client);
    hexMode->setObjectName(QStringLiteral("Option2"));
    hexMode->setGeometry(TwipsRect(120, 480, 735, 375));

    writeButton = new QPushButton(QStringLiteral("Write"), client);
    writeButton->setObjectName(QStringLiteral("Command1"));
    writeButton->setGeometry(TwipsRect(120, 840, 2895, 495));
    writeButton->setAutoDefault(false);

    numberBox = new QLineEdit(client);
    numberBox->setObjectName(QStringLiteral("Text1"));
    numberBox->setGeometry(TwipsRect(960, 240, 2055, 495));
    numberBox->setMaxLength(static_cast<int>(kCardTextLength));
    numberBox->installEventFilter(this);

    // Lies right of the client area on purpose: it only gathers a reply.
    // Read-only, so that a key pressed after tabbing into it cannot slip into
    // the next reply line.
    replyBox = new QLineEdit(client);
    replyBox->setObjectName(QStringLiteral("Text2"));
    replyBox->setGeometry(TwipsRect(3480, 720, 3135, 615));
    replyBox->setMaxLength(kReplyBoxLimit);
    replyBox->setReadOnly(true);

    replyList = new carddesk::wren::ReplyList(client);
    replyList->setObjectName(QStringLiteral("List1"));
    replyList->setGeometry(TwipsRect(120, 1440, 2895, 3180));
    replyList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list was laid out for Arial 8.25 pt in the Arabic character set.
    // Qt picks glyphs per character and has no character-set choice, so the
    // face and size are all that carry over.
    QFont listFont(QStringLiteral("Arial"));
    listFont.setPointSizeF(8.25);
    replyList->setFont(listFont);

    setTabOrder(decMode, hexMode);
    setTabOrder(hexMode, writeButton);
    setTabOrder(writeButton, numberBox);
    setTabOrder(numberBox, replyBox);
    setTabOrder(replyBox, replyList);

    replyTimer = new QTimer(this);
    replyTimer->setObjectName(QStringLiteral("Timer1"));
    replyTimer->setInterval(1000);
    replyTimer->setTimerType(Qt::PreciseTimer);

    MSComm1 = new carddesk::CommControl(this);
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    MSComm1->setCommPort(1);
    MSComm1->setUpEncoderLine(2);

    connect(numberBox, &QLineEdit::textChanged, this, &manual_form::numberBox_Change);
    connect(writeButton, &QPushButton::clicked, this, &manual_form::writeButton_Click);
    connect(MSComm1, &carddesk::CommControl::OnComm, this, &manual_form::MSComm1_OnComm);
    connect(replyTimer, &QTimer::timeout, this, &manual_form::replyTimer_Timer);
    connect(replyList, &carddesk::wren::ReplyList::itemSelectionChanged, this, &manual_form::replyList_Click);
}

void manual_form::buildMenus()
{
    // The desk's menu bar wraps titles that do not fit the window onto a
    // further row; a Qt menu bar would hide them behind an overflow button.
    // So the bar is a stack of rows, each taking the titles that fit.
    auto *bars = new QWidget(this);
    bars->setObjectName(QStringLiteral("menuBars"));
    auto *rows = new QVBoxLayout(bars);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const int width = TwipsToPixels(kClientWidthTwips);
    QMenuBar *row = nullptr;
    auto newRow = [&] {
        row = new QMenuBar(bars);
        row->setObjectName(QStringLiteral("menuBarRow%1").arg(rows->count()));
        row->setNativeMenuBar(false);
        row->resize(width, row->sizeHint().height());
        rows->addWidget(row);
    };
    newRow();

    auto addMenu = [&](const char *name, const QString &title) {
        auto *menu = new QMenu(title, this);
        menu->setObjectName(QString::fromLatin1(name));
        menu->menuAction()->setObjectName(QString::fromLatin1(name));
        menu->menuAction()->setEnabled(false);
        row->addMenu(menu);
        if (row->actions().size() > 1 && row->actionGeometry(menu->menuAction()).right() >= width) {
            row->removeAction(menu->menuAction());
            newRow();
            row->addMenu(menu);
        }
        return menu;
    };
    auto addEntry = [](QMenu *menu, const char *name, const QString &text) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(false);
        return action;
    };

    QMenu *file = addMenu("mnuFile", QStringLiteral("File"));
    addEntry(file, "mnuHelp", QStringLiteral("Help"));
    addEntry(file, "mnuExit", QStringLiteral("Exit"));
    addMenu("mnuPortSetting", QStringLiteral("Port setting"));
    addMenu("mnuDatabase", QStringLiteral("Database"));
    // Spelled as the desk has always shown it; operators may rely on it.
    QMenu *type = addMenu("mnuEncodeingType", QStringLiteral("Encodeing Type"));
    QAction *decimal = addEntry(type, "mnuDecimal", QStringLiteral("Decimal"));
    decimal->setCheckable(true);
    decimal->setChecked(true);
    addEntry(type, "mnuHexadecimal", QStringLiteral("hexadecimal"));
    setMenuWidget(bars);
}

EncodeMode manual_form::Mode() const
{
    return decMode->isChecked() ? EncodeMode::Dec : EncodeMode::Hex;
}

void manual_form::tellOperator(const QString &text)
{
    carddesk::ShowMessageBox(this, kCaption, text, QMessageBox::Warning);
}

QString manual_form::portTrouble() const
{
    const QString reason = MSComm1->lastErrorText();
    return reason.isEmpty() ? QStringLiteral("%1 is closed").arg(MSComm1->portLabel()) : reason;
}

void manual_form::Form_Load()
{
    if (MSComm1->setPortOpen(true))
        return;
    // The window stays: the operator should learn why nothing will be
    // written, not find the program gone.
    tellOperator(QStringLiteral("The encoder's port could not be opened: %1.\n\nNo card can be written until the "
                                "port is free and Wren is started again.")
                     .arg(portTrouble()));
}

void manual_form::numberBox_Change()
{
    if (Mode() != EncodeMode::Dec)
        return;
    const QString text = numberBox->text();
    if (IsDecimalNumber(BoxBytes(text)))
        return;
    // Spelled as the desk has always shown it; operators may rely on it.
    carddesk::ShowMessageBox(this, kCaption, QStringLiteral("just numeber !!!"), QMessageBox::NoIcon);
    // Setting the shorter text runs this check again before we go on, so
    // the cascade takes one character per message until a number is left.
    // An empty text sets the same text, which raises no change and ends it.
    numberBox->setText(text.left(text.size() - 1));
    numberBox->setSelection(0, static_cast<int>(numberBox->text().size()));
}

void manual_form::numberBox_LostFocus()
{
    const QString text = numberBox->text();
    const auto zeros = ZerosToPad(static_cast<std::size_t>(text.size()));
    if (zeros > 0)
        numberBox->setText(QString(static_cast<qsizetype>(zeros), QLatin1Char('0')) + text);
}

void manual_form::writeButton_Click()
{
    // The number and mode as they stand at the press: a press met while the
    // one before is still being looked up goes after it, as pressed.
    const QString boxText = numberBox->text();
    const EncodeMode mode = Mode();
    carddesk::AfterPendingQuestions(this, [this, boxText, mode] { Write(boxText, mode); });
}

void manual_form::Write(const QString &boxText, EncodeMode mode)
{
    const WriteBytes frame = BuildWriteBytes(mode, BoxBytes(boxText));
    if (!frame.ok()) {
        tellOperator(QString::fromStdString(RefusalText(frame.refusal, BoxBytes(boxText))));
        return;
    }
    const std::optional<qint64> decimal = mode == EncodeMode::Dec
                                              ? std::optional<qint64>(ConvertDecText(BoxBytes(boxText)).value)
                                              : std::nullopt;
    if (!MSComm1->PortOpen()) {
        carddesk::JournalFrame(this, MSComm1->CommPort(), MSComm1->devicePath(), frame.bytes.data(), frame.bytes.size(),
                               decimal, false, portTrouble());
        tellOperator(
            QStringLiteral("The card was not written: the encoder's port is not open.\n\n%1.").arg(portTrouble()));
        return;
    }
    // Numbers are typed card by card: one already sent in this very run
    // was typed twice, and is asked about like any other.
    carddesk::AskBeforeIssue(this, kCaption,
                             carddesk::IssueFrame{MSComm1->CommPort(), MSComm1->devicePath(),
                                                  std::vector<std::uint8_t>(frame.bytes.begin(), frame.bytes.end()),
                                                  decimal},
                             true, [this, bytes = frame.bytes, decimal](const QString &reason) {
                                 HandToLine(bytes, decimal, reason);
                             });
}

void manual_form::HandToLine(const carddesk::IdWriteFrame &bytes, std::optional<qint64> decimal, const QString &reason)
{
    const auto journal = [&](bool sent, const QString &why) {
        QString rowReason = why;
        if (!reason.isEmpty())
            rowReason = rowReason.isEmpty() ? reason : rowReason + QStringLiteral("; ") + reason;
        carddesk::JournalFrame(this, MSComm1->CommPort(), MSComm1->devicePath(), bytes.data(), bytes.size(), decimal,
                               sent, rowReason);
    };
    if (!MSComm1->PortOpen()) {
        // Lost while the operator was being asked.
        journal(false, portTrouble());
        tellOperator(
            QStringLiteral("The card was not written: the encoder's port is not open.\n\n%1.").arg(portTrouble()));
        return;
    }
    // One byte per write, as the encoder has always been fed from this
    // window. A byte the port refuses ends the frame: the rest would only
    // make a different command of it.
    for (std::uint8_t byte : bytes) {
        if (!MSComm1->setOutput(QString(QChar(static_cast<char16_t>(byte))))) {
            journal(false, MSComm1->lastErrorText());
            tellOperator(QStringLiteral("The card was not written completely: %1").arg(MSComm1->lastErrorText()));
            return;
        }
    }
    journal(true, {});
}

void manual_form::MSComm1_OnComm()
{
    const int event = MSComm1->CommEvent();
    if (event == carddesk::comEventDeviceBack) {
        // Told in the list the operator already watches for the encoder's
        // answers, not in a box in the way. It is no answer, so it neither
        // joins the reply being gathered nor starts the tick.
        replyList->addLine(QStringLiteral("%1: the encoder is back.").arg(MSComm1->portLabel()));
        return;
    }
    if (event == carddesk::comEvReceive)
        replyBox->setText(replyBox->text() + MSComm1->Input());
    // The line gathers from the first event; later events do not push the
    // tick back.
    if (!replyTimer->isActive())
        replyTimer->start();
    // Bytes of a Write leave after the handler returns; when the encoder
    // vanishes in between, the operator believes a card was written.
    if (event == carddesk::comEventDeviceLost)
        tellOperator(QStringLiteral("%1.\n\nA card written just before may not have been written. No card can be "
                                    "written until the encoder is back; Wren opens the port again by itself then.")
                         .arg(portTrouble()));
}

void manual_form::replyTimer_Timer()
{
    const std::string_view label = ModeLabel(Mode());
    replyList->addLine(replyBox->text() + QLatin1String(label.data(), static_cast<qsizetype>(label.size())));
    replyBox->clear();
    replyTimer->stop();
}

void manual_form::replyList_Click()
{
    replyList->clear();
}

bool manual_form::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == numberBox && event->type() == QEvent::FocusOut) {
        // Only a move to another control of this window counts: a message
        // box or another program taking the focus is no leaving of the box.
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            numberBox_LostFocus();
    }
    return QMainWindow::eventFilter(watched, event);
}

void manual_form::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    ClearWindowName(windowHandle());
}

void manual_form::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // Qt does not count a tool window as the program's last window, so
    // closing it would leave Wren running unseen with the port held.
    if (event->isAccepted())
        QCoreApplication::quit();
}
