#pragma once
// Tern: Heron's one window, a console for one networked card reader. The
// handlers are named after their control and event and only wire those
// events to the frame and reply rules (ReaderFrames, ConsoleRules) and to
// the socket component SOCK.

#include "heron/ConsoleRules.h"
#include "heron/ReaderFrames.h"
#include "platform/net/SocketControl.h"

#include <QWidget>
#include <string_view>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class Tern : public QWidget {
    Q_OBJECT
public:
    // The log keeps at most this many lines, dropping the oldest, so a
    // reader that floods UID-bearing replies cannot grow it without bound.
    static constexpr int kMaxLogLines = 10000;

    explicit Tern(QWidget *parent = nullptr);

    // The UID of the last reply that carried one; sent by select.
    heron::Uid CardUid{};
    // Sent by select in the Load key frame; filled from Heron.ini at load.
    heron::Key SectorKey{};

    carddesk::SocketControl SOCK;

private slots:
    void CMD_CONNECT_Click();
    void CMD_CLOSE_Click();
    void CMD_EXIT_Click();
    void resetCMD_Click();
    void buzzerCMD_Click();
    void Req_AnticollCMD_Click();
    void Sel_LoadK_AuthenCMD_Click();
    void ReadCMD_Click();
    void SOCK_Connect();
    void SOCK_Close();
    void SOCK_Error(int number, const QString &description);
    void SOCK_DataArrival(qint64 bytesTotal);

private:
    void Form_Load();
    void buildControls();
    void setIdle(bool idle);
    void insertStatus(const QString &text);
    void addUidLine(const heron::Uid &uid);
    void sendAction(heron::ReaderAction action);

    // Each control keeps its design name as its object name, the vague ones
    // too (Label1, Label2, Text1, Command1, Command2): operators' notes and
    // the tests know the controls by them, so operators may rely on them.
    QPlainTextEdit *TEXT_MAIN = nullptr;
    QLabel *ipLabel = nullptr;
    QLineEdit *TEXT_IP = nullptr;
    QLabel *portLabel = nullptr;
    QLineEdit *TEXT_PORT = nullptr;
    QPushButton *CMD_CONNECT = nullptr;
    QPushButton *CMD_CLOSE = nullptr;
    QPushButton *CMD_EXIT = nullptr;
    QLineEdit *arrivalHexBox = nullptr;
    QPushButton *Sel_LoadK_AuthenCMD = nullptr;
    QPushButton *Req_AnticollCMD = nullptr;
    QPushButton *resetCMD = nullptr;
    QPushButton *buzzerCMD = nullptr;
    QPushButton *incButton = nullptr;
    QPushButton *decButton = nullptr;
    QPushButton *WriteCMD = nullptr;
    QPushButton *ReadCMD = nullptr;

    // Where the last UID line ended, while nothing has been inserted since; -1 otherwise.
    int m_uidLineEnd = -1;
};
