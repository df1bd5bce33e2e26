#pragma once
// The card writer's main window. It only wires events to the logic in
// logic/ and to the comm control; what it shows and where comes from the
// edition it was built for.

#include "finch/ReceiveBox.h"
#include "finch/SkinFrame.h"
#include "finch/logic/Edition.h"
#include "finch/logic/TempLog.h"

#include "common/CardCodec.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace carddesk {
class CommControl;
class SingleInstance;
struct IssueQuestionTexts;
}  // namespace carddesk

namespace finch {

class TxtSendBox;
class frmMenu;

// What tests and the start-up routine may set before the load handler runs.
struct FormOptions {
    // Folder of the log file; empty: the folder of the executable.
    QString logDir;
};

class frmMain : public SkinFrame {
    Q_OBJECT
public:
    explicit frmMain(const Edition &edition, FormOptions options = {}, QWidget *parent = nullptr);
    ~frmMain() override;

    // Centres the window, ends a second instance (false: this instance is to
    // end now, nothing touched) and, in Linnet, opens port 1.
    bool Form_Load();

    QString logPath() const;
    // True once every log line of the Writes so far is in the file (or was
    // told as failed); at once for an edition that keeps no log.
    bool WaitUntilLogged(int ms = 5000);

    // Controls, by their design names (also their object names). Where a
    // design name says nothing (Label1, Label2, Image1, Timer1) it stays the
    // object name, which operators' notes and the tests know, and the member
    // says what the control is; operators may rely on the object names.
    QLabel *lblCaption[2] = {};
    TxtSendBox *TxtSend = nullptr;
    QPushButton *CmdSend = nullptr;
    QPushButton *CmdLxSend = nullptr;
    QPushButton *CmdClear = nullptr;
    ReceiveBox *TxtRec = nullptr;
    QTimer *tmrAutoWrite = nullptr;
    carddesk::CommControl *MSComm1 = nullptr;
    QLabel *lblPort = nullptr;
    QComboBox *CobComm = nullptr;
    QPushButton *cmdPort = nullptr;

    frmMenu *menuForm() const { return m_menu.get(); }

    // Handlers.
    void CmdSend_Click();
    void CmdLxSend_Click();
    void CmdClear_Click();
    void tmrAutoWrite_Timer();
    void MSComm1_OnComm();
    void cmdPort_Click();
    // The skin follows the size and TxtRec with it; minimised, the window
    // waits in the notification area.
    void Form_Resize() override;

signals:
    // The window was closed: the program ends.
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Minimised: the window is hidden once the icon shows, and comes back
    // when the notification area has not shown it in this time, or has
    // not shown it for this long since (its host went away).
    static constexpr int kTrayPollMs = 50;
    static constexpr int kTrayWatchMs = 500;
    static constexpr int kTrayIconWaitMs = 3000;
    QTimer *m_trayWait = nullptr;
    QDeadlineTimer m_trayDeadline;
    void waitForTrayIcon();
    void trayWaitTick();
    // The box about a lost encoder: beside the window, asking nothing, gone
    // when the encoder is back.
    QPointer<QMessageBox> m_lostBox;
    // The box about a Temp.txt that cannot be written: beside the window,
    // leaving the keyboard in the number box.
    QPointer<QMessageBox> m_logBox;
    void tellLogFailed(const QString &text);
    void buildControls();
    void placeControl(QWidget *w, const TwipsPlace &p);
    // Write with the number box's text at the press, after handing over the
    // log line Linnet keeps.
    void Write(const QString &text);
    // A Write, asked about when its number was issued before; or one tick
    // of auto-write, asked about when the run started.
    enum class SendKind { Write, Tick };
    void Send(const QString &boxText, SendKind kind);
    // The frame of a whole number, kept as the last frame built; none (and
    // the number box's cue) for a short one.
    std::optional<std::vector<std::uint8_t>> wholeFrame(const QString &boxText);
    // newIssue: the number was asked about for this frame (or needed no
    // question), rather than repeated unasked.
    void handToLine(const std::vector<std::uint8_t> &frame, const QString &reason, bool newIssue);
    // Whether Write with card now repeats the card just written unasked.
    bool retryOfLastCard(const QString &card) const;
    // Whether a card written since the number was last asked about has
    // been read back as verified, from the window's reader.
    void watchVerification();
    void toggleAutoWrite(const QString &text);
    void startAutoWrite(const QString &card, const QString &reason);
    carddesk::IssueQuestionTexts issueTexts() const;
    // The number box's cue: its colour and tooltip tell the operator that
    // the last Write or tick put no card on the line, and why.
    enum class Cue { None, ShortNumber, NotSent };
    void setCue(Cue cue, const QString &reason = {});
    // The journal's row for a whole number written while the port is closed
    // or lost.
    void journalPortNotOpen(std::string_view number);
    // The encoder lost earlier is back and the port open again.
    void OnDeviceBack();
    void tellLater(const QString &text);

    const Edition &m_edition;
    FormOptions m_options;
    std::unique_ptr<carddesk::SingleInstance> m_instance;
    std::unique_ptr<frmMenu> m_menu;
    // The frame text the last Write built and the bytes parsed from it;
    // every Write overwrites both.
    carddesk::FrameText m_lastFrameText;
    std::vector<std::uint8_t> m_lastFrameBytes;
    QString m_received;  // the text last read from the comm control
    // The number last handed to the line in this run and its row's reason:
    // Write again with it is a retry of a card that did not take, not a
    // second issue, and is not asked about, until one of the cards written
    // with it since it was last asked about is read back as verified: a
    // good card holds the number then, and the next is asked like any other.
    QString m_lastWrittenCard;
    QString m_lastWrittenReason;
    QSet<QString> m_lastWrittenFrames;  // the rows' ids of those cards
    bool m_lastWrittenVerified = false;
    bool m_verificationWatched = false;
    // The number auto-write was started with, asked about once, and the
    // reason its ticks' rows carry.
    QString m_autoWriteCard;
    QString m_autoWriteReason;
    Cue m_cue = Cue::None;
    // Linnet's log of Writes; last, so that it has written every line while
    // what names its file is still here.
    QString m_executableFolder;
    std::unique_ptr<LogWriter> m_log;
};

}  // namespace finch
