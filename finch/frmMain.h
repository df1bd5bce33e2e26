#pragma once
// The card writer's main window. It only wires events to the logic in
// logic/ and to the comm control; what it shows and where comes from the
// edition it was built for.

#include "Edition.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace carddesk {
class CommControl;
class SingleInstance;
}  // namespace carddesk

namespace finch {

class TxtSendBox;

// What tests and the start-up routine may set before the load handler runs.
struct FormOptions {
    // Folder of the log file; empty: the folder of the executable.
    QString logDir;
};

class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(const Edition &edition, FormOptions options = {}, QWidget *parent = nullptr);
    ~frmMain() override;

    // Centres the window, ends a second instance (false: this instance is to
    // end now, nothing touched) and, in Linnet, opens port 1.
    bool Form_Load();

    const Edition &edition() const { return m_edition; }
    QString logPath() const;

    // Controls, by their design names (also their object names).
    QLabel *Label1[2] = {};
    TxtSendBox *TxtSend = nullptr;
    QPushButton *CmdSend = nullptr;
    QPushButton *CmdLxSend = nullptr;
    QPushButton *CmdClear = nullptr;
    QPlainTextEdit *TxtRec = nullptr;
    QTimer *Timer1 = nullptr;
    carddesk::CommControl *MSComm1 = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *CobComm = nullptr;
    QPushButton *cmdPort = nullptr;

    // Handlers.
    void CmdSend_Click();
    void CmdLxSend_Click();
    void CmdClear_Click();
    void Timer1_Timer();
    void MSComm1_OnComm();
    void cmdPort_Click();

signals:
    // A frame left for the encoder (tests and benchmarks watch it).
    void frameSent();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void placeControl(QWidget *w, const TwipsPlace &p);
    // One tick of auto-write; the whole of Write in Finch.
    void Send();
    void setShortNumberCue(bool on);
    void appendReceived(const QString &text);
    void tellLater(const QString &text);

    const Edition &m_edition;
    FormOptions m_options;
    std::unique_ptr<carddesk::SingleInstance> m_instance;
    QString m_received;  // the text last read from the comm control
    bool m_shortNumberCue = false;
};

}  // namespace finch
