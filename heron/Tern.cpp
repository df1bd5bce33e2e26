/*
 * Runs the reader console window: it builds the fixed form, ties buttons and socket events to
 * handlers, and reports what happens in one log. A wired command button ends in sendAction, which
 * sends that action's bytes if the socket is connected. An arrival goes through ViewOfArrival to
 * the hex box, and a UID found in it is kept in CardUid and logged. A later select combines that
 * CardUid with the SectorKey set in Form_Load, so the card's UID must have arrived first. The
 * controls must be built before they are connected or filled with settings.
 */
#include "heron/Tern.h"

#include "platform/forms/Twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QtGlobal>

using carddesk::SocketControl;
using carddesk::TwipsRect;

namespace {

QString Q(std::string_view s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Makes a child widget with an object name and a place given in twips. The parent owns it, so the
// pointers the form keeps need no delete.
template <class W>
W *Make(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(TwipsRect(left, top, width, height));
    return w;
}

QPushButton *Button(QWidget *parent, const char *name, const char *caption, int left, int top, int width, int height)
{
    auto *b = Make<QPushButton>(parent, name, left, top, width, height);
    b->setText(QString::fromLatin1(caption));
    // Keeps Enter in a text field from clicking this button if the form is ever placed inside a
    // dialog.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

Tern::Tern(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Tern"));
    setWindowTitle(QStringLiteral("Tern"));
    buildControls();

    connect(CMD_CONNECT, &QPushButton::clicked, this, &Tern::CMD_CONNECT_Click);
    connect(CMD_CLOSE, &QPushButton::clicked, this, &Tern::CMD_CLOSE_Click);
    connect(CMD_EXIT, &QPushButton::clicked, this, &Tern::CMD_EXIT_Click);
    connect(resetCMD, &QPushButton::clicked, this, &Tern::resetCMD_Click);
    connect(buzzerCMD, &QPushButton::clicked, this, &Tern::buzzerCMD_Click);
    connect(Req_AnticollCMD, &QPushButton::clicked, this, &Tern::Req_AnticollCMD_Click);
    connect(Sel_LoadK_AuthenCMD, &QPushButton::clicked, this, &Tern::Sel_LoadK_AuthenCMD_Click);
    connect(ReadCMD, &QPushButton::clicked, this, &Tern::ReadCMD_Click);
    // WriteCMD, incButton and decButton have no action.

    SOCK.setObjectName(QStringLiteral("SOCK"));
    connect(&SOCK, &SocketControl::ConnectEvent, this, &Tern::SOCK_Connect);
    connect(&SOCK, &SocketControl::CloseEvent, this, &Tern::SOCK_Close);
    connect(&SOCK, &SocketControl::Error, this, &Tern::SOCK_Error);
    connect(&SOCK, &SocketControl::DataArrival, this, &Tern::SOCK_DataArrival);

    Form_Load();
}

void Tern::buildControls()
{
    // The form's layout is fixed in twips; the small buttons of the bottom
    // row are 13 pixels high, so the form's text is small, as it was drawn.
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    // At 15 twips to a pixel, which the 195-twip buttons and their 13 pixels imply, this is 547 by
    // 257 pixels.
    setFixedSize(carddesk::TwipsToPixels(8205), carddesk::TwipsToPixels(3855));

    TEXT_MAIN = Make<QPlainTextEdit>(this, "TEXT_MAIN", 240, 120, 5655, 3015);
    TEXT_MAIN->setLineWrapMode(QPlainTextEdit::NoWrap);
    TEXT_MAIN->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TEXT_MAIN->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TEXT_MAIN->setTabChangesFocus(true);
    // Past this count the box drops lines from the top, so a long session cannot add lines without
    // end. Positions in the text shift when that happens.
    TEXT_MAIN->setMaximumBlockCount(kMaxLogLines);
    TEXT_MAIN->setUndoRedoEnabled(false);

    ipLabel = Make<QLabel>(this, "Label1", 6120, 240, 1455, 255);
    ipLabel->setText(QStringLiteral("REMOTE IP"));
    TEXT_IP = Make<QLineEdit>(this, "TEXT_IP", 6120, 480, 1815, 270);
    portLabel = Make<QLabel>(this, "Label2", 6120, 960, 1335, 255);
    portLabel->setText(QStringLiteral("TCP PORT"));
    TEXT_PORT = Make<QLineEdit>(this, "TEXT_PORT", 6120, 1200, 1815, 270);
    // The settings supply an address but no port, so each start begins with this one; CONNECT
    // parses whatever the box holds at the click.
    TEXT_PORT->setText(QStringLiteral("1470"));
    CMD_CONNECT = Button(this, "CMD_CONNECT", "CONNECT", 6120, 1680, 1815, 375);
    CMD_CLOSE = Button(this, "CMD_CLOSE", "DISCONNECT", 6120, 2280, 1815, 375);
    CMD_EXIT = Button(this, "CMD_EXIT", "EXIT", 6120, 2880, 1815, 375);
    arrivalHexBox = Make<QLineEdit>(this, "Text1", 240, 3240, 3135, 375);
    Sel_LoadK_AuthenCMD = Button(this, "Sel_LoadK_AuthenCMD", "select", 3600, 3240, 735, 195);
    Req_AnticollCMD = Button(this, "Req_AnticollCMD", "request", 4440, 3240, 735, 195);
    resetCMD = Button(this, "resetCMD", "reset", 5280, 3240, 735, 195);
    buzzerCMD = Button(this, "buzzerCMD", "buzzer", 6120, 3240, 735, 195);
    incButton = Button(this, "Command1", "inc", 3600, 3480, 735, 315);
    decButton = Button(this, "Command2", "dec", 4440, 3480, 735, 315);
    WriteCMD = Button(this, "WriteCMD", "Write", 5280, 3480, 735, 195);
    ReadCMD = Button(this, "ReadCMD", "read", 6120, 3480, 735, 195);

    // Buttons this small have no room for the style's padding.
    for (QPushButton *b :
         {Sel_LoadK_AuthenCMD, Req_AnticollCMD, resetCMD, buzzerCMD, incButton, decButton, WriteCMD, ReadCMD})
        b->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));

    // Tab order as the form was drawn; labels take no focus.
    QWidget *const order[] = {CMD_CONNECT,   TEXT_IP,   TEXT_PORT, CMD_CLOSE,       TEXT_MAIN,
                              CMD_EXIT,      buzzerCMD, resetCMD,  Req_AnticollCMD, Sel_LoadK_AuthenCMD,
                              arrivalHexBox, incButton, decButton, WriteCMD,        ReadCMD};
    // Each call links one pair, and the second widget of a pair is the first of the next, so the
    // 15 entries form one chain through 14 calls.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    CMD_CONNECT->setFocus();
}

// Runs once, as the constructor's last step. Settings problems are logged but do not stop the
// form, because s still holds a usable key byte and address.
void Tern::Form_Load()
{
    const heron::ReaderSettings s = heron::LoadReaderSettings(std::string(heron::kSettingsFile));
    if (!s.fileProblem.empty())
        insertStatus(QString::fromStdString(heron::SettingsFileProblemText(s.fileProblem)));
    if (s.keyByteMalformed) {
        qWarning("%s", std::string(heron::kKeyByteMalformedText).c_str());
        insertStatus(Q(heron::kKeyByteMalformedText));
    }
    SectorKey = heron::MakeSectorKey(s.keyByte);
    TEXT_IP->setText(QString::fromStdString(s.address));
    setIdle(true);
}

// Keeps CONNECT and DISCONNECT opposite, so one of them is enabled at a time. The command buttons
// are not touched, which is why sendAction tests the socket state itself.
void Tern::setIdle(bool idle)
{
    CMD_CONNECT->setEnabled(idle);
    CMD_CLOSE->setEnabled(!idle);
}

void Tern::insertStatus(const QString &text)
{
    // At the insertion point, over any selection; the log's CR LF is one
    // line break in the box. Right after a UID line (the insertion point
    // still where that line left it) the status starts a line of its own.
    QTextCursor c = TEXT_MAIN->textCursor();
    // All four tests must hold. If the operator has clicked elsewhere or selected text, the status
    // does not land right after the UID line and gets no leading break. A value of -1 means no UID
    // line is waiting; the status inserted below ends in its own break, so one that follows it
    // needs none in front.
    const bool afterUidLine = m_uidLineEnd >= 0 && !c.hasSelection() && c.position() == m_uidLineEnd && c.atEnd();
    c.insertText(QString::fromStdString(heron::StatusLogText(text.toStdString(), afterUidLine)));
    m_uidLineEnd = -1;
    TEXT_MAIN->setTextCursor(c);
    TEXT_MAIN->ensureCursorVisible();
}

void Tern::addUidLine(const heron::Uid &uid)
{
    // The UID line goes after the whole log, and the insertion point stays
    // after it, so the next status line follows it rather than landing at
    // the top of the log.
    QTextCursor c = TEXT_MAIN->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromStdString(heron::UidLogText(uid)));
    // textCursor() returned a copy, so the move to the end reaches the box only here.
    TEXT_MAIN->setTextCursor(c);
    // Read back after the insert rather than computed from the text's length, since lines dropped
    // at the top would make such a sum too large.
    m_uidLineEnd = c.position();
    TEXT_MAIN->ensureCursorVisible();
}

void Tern::CMD_CONNECT_Click()
{
    const auto port = heron::ParseTcpPort(TEXT_PORT->text().toStdString());
    // A refused port ends the click here, before the socket's host, port or state is touched.
    if (!port) {
        insertStatus(Q(heron::kSocketErrorPrefix) + Q(heron::kBadPortDescription));
        setIdle(true);
        return;
    }
    const std::string address = heron::TrimmedAddress(TEXT_IP->text().toStdString());
    SOCK.setRemoteHost(QString::fromStdString(address));
    SOCK.setRemotePort(*port);
    SOCK.Connect();
    setIdle(false);
    insertStatus(QString::fromStdString(heron::ConnectingText(address)));
}

void Tern::CMD_CLOSE_Click()
{
    setIdle(true);
    insertStatus(Q(heron::kClosedText));
    if (SOCK.State() != SocketControl::sckClosed)
        SOCK.Close();
}

void Tern::CMD_EXIT_Click()
{
    close();
}

// The one way the command buttons reach the socket. Without a connection the action is logged as a
// fault and dropped, not queued for later.
void Tern::sendAction(heron::ReaderAction action)
{
    if (SOCK.State() != SocketControl::sckConnected) {
        insertStatus(Q(heron::kSocketErrorPrefix) + Q(heron::kNotConnectedDescription));
        return;
    }
    // The bytes go out one per call in wire order. A select makes 32 calls: 10 for the Select
    // frame, 11 for Load key and 11 for Authenticate. The loop keeps the returned vector alive
    // until it ends.
    for (std::uint8_t b : heron::ActionBytes(action, CardUid, SectorKey))
        SOCK.SendData(b);
}

void Tern::resetCMD_Click()
{
    sendAction(heron::ReaderAction::Reset);
}
void Tern::buzzerCMD_Click()
{
    sendAction(heron::ReaderAction::Buzzer);
}
void Tern::Req_AnticollCMD_Click()
{
    // Both frames are fixed and use neither CardUid nor SectorKey, so this can be the first
    // command for a new card.
    sendAction(heron::ReaderAction::Request);
}
void Tern::Sel_LoadK_AuthenCMD_Click()
{
    sendAction(heron::ReaderAction::Select);
}
void Tern::ReadCMD_Click()
{
    sendAction(heron::ReaderAction::Read);
}

void Tern::SOCK_Connect()
{
    TEXT_MAIN->setFocus();
    insertStatus(Q(heron::kConnectedText));
}

void Tern::SOCK_Close()
{
    setIdle(true);
    SOCK.Close();
    insertStatus(Q(heron::kClosedText));
}

// The log gets the description alone, without the number. Closing the socket along with the return
// to idle lets the next CONNECT start afresh instead of from a failed connection.
void Tern::SOCK_Error(int number, const QString &description)
{
    (void)number;
    insertStatus(Q(heron::kSocketErrorPrefix) + description);
    setIdle(true);
    SOCK.Close();
}

// Handles one arrival as it came, which need not be one frame. The UID's place is counted from the
// end of the bytes fetched here.
void Tern::SOCK_DataArrival(qint64 bytesTotal)
{
    QString arrival;
    SOCK.GetData(arrival, SocketControl::vbByte, bytesTotal);
    // Turns each character back into one byte, which relies on GetData giving one character from
    // 00 to FF per byte. The array must stay alive and unchanged while p is in use; the view then
    // holds its own copies.
    const QByteArray bytes = arrival.toLatin1();
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const heron::ArrivalView view = heron::ViewOfArrival({p, static_cast<std::size_t>(bytes.size())});
    arrivalHexBox->clear();
    arrivalHexBox->setText(QString::fromStdString(view.text1));
    // An arrival of 12 bytes or fewer leaves CardUid as it was, so a short reply after the request
    // does not lose the card that a later select needs.
    if (view.uid) {
        CardUid = *view.uid;
        addUidLine(*view.uid);
    }
}
