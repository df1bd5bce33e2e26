#pragma once
// The writer dialog (template 102): choose and open a port, type a decimal
// card number, Write. The number becomes the encoder's frame, which the
// serial engine sends; the dialog shows the hex number of the card written
// and steps the number and the card counter for the next card. The three
// numbers live in Info.ini between runs.
//
// Controls carry their dialog ids as object names, so tests and tools find
// them as "1000" (Write), "1001" (EXIT), "1002" (Open/Close), "1003" (port
// chooser), "1006" (Dec Number), "1007" (hidden label), "1008" (Count) and
// "1009" (Hex Number). Controls without an id are named for what they show
// ("staticPort", "staticCount", "staticDecNumber", "staticHexNumber",
// "groupPort", "groupNumbers"). The dialog itself is "102".
//
// The dialog is also the engine's owner window: the engine's messages are
// handled on this thread (WM_PORT_RXCHAR by OnPortRxChar, WM_PORT_BACK by
// OnPortBack, the rest by default: ignored), and so are its error reports,
// which OnPortError shows as the engine's "Application Error" boxes.

#include "sorrel/WriterFields.h"
#include "sorrel/engine/MessageWindow.h"
#include "sorrel/engine/SerialPort.h"

#include <QDateTime>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

class SorrelDlg : public QDialog, public carddesk::MessageWindow {
    Q_OBJECT
public:
    static constexpr int IDD = 102;
    static constexpr int IDC_WRITE = 1000;
    static constexpr int IDC_EXIT = 1001;
    static constexpr int IDC_OPEN = 1002;
    static constexpr int IDC_PORT = 1003;
    static constexpr int IDC_DECNUMBER = sorrel::IDC_DECNUMBER;
    static constexpr int IDC_LABEL = 1007;
    static constexpr int IDC_COUNT = sorrel::IDC_COUNT;
    static constexpr int IDC_HEXNUMBER = sorrel::IDC_HEXNUMBER;
    static constexpr int IDM_ABOUTBOX = 16;

    explicit SorrelDlg(QWidget *parent = nullptr);
    ~SorrelDlg() override;

    // Whether the operator has the port open (the caption of 1002 says it):
    // from Open until Close, also while a lost encoder is awaited, when the
    // engine has no device (m_port.PortOpen() is false).
    bool PortOpen() const { return m_portChosenOpen; }

    // The exchange between controls and fields. Reading (save = true) stops
    // at the first text over its limit, tells the operator and focuses it,
    // and returns false; the fields read so far keep what was read.
    bool UpdateData(bool save = true);

    QFont m_bigFont;
    // Frames handed to the engine whose writes have not yet been reported,
    // by request number, for the journal, with the reason the look-up
    // before it gave its row. Declared before the engine: its destruction
    // still delivers the last write's message to this dialog.
    struct PendingFrame {
        std::uint64_t request = 0;
        sorrel::WritePlan plan;
        QString reason;
        QDateTime at;  // handed to the engine, UTC
    };
    std::deque<PendingFrame> m_journalFrames;
    // The engine's box about a lost encoder, up until it is back. Declared
    // before the engine for the same reason.
    QPointer<QMessageBox> m_lostBox;
    sorrel::SerialPort m_port;
    QLineEdit *m_ctrlHexNumber = nullptr;
    QLineEdit *m_ctrlCount = nullptr;
    QLabel *m_ctrlLabel = nullptr;
    QLineEdit *m_ctrlDecNumber = nullptr;
    QComboBox *m_ctrlPort = nullptr;
    QString m_decNumber;
    QString m_count;
    QString m_hexNumber;
    QIcon m_icon;
    // The window's system menu as the dialog's set-up leaves it: the
    // window's own commands, a separator, then the About item.
    QMenu *m_systemMenu = nullptr;

    void OnSysCommand(int nID);
    void OnExit();
    void OnWrite();
    void OnOpenClose();
    std::intptr_t OnPortRxChar(std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t OnPortWritten(std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t OnPortBack(std::uintptr_t wParam, std::intptr_t lParam);
    void OnPortError(const sorrel::PortErrorReport &report);

    // Ends as a close does, but without any box: saves what the fields hold,
    // stops the monitor (which releases the port) and closes. For an end the
    // operator did not ask for (the session ends, a signal).
    void EndQuietly();

protected:
    bool OnInitDialog();
    void OnOK();
    void OnCancel();

    void accept() override;
    void reject() override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void CreateControls();
    QString AppName() const;
    void Message(const QString &text);
    static QString SettingsPath();
    sorrel::WriterFields Fields() const;
    // The exchange from the controls into the fields (the rule is
    // sorrel::ReadControls); the first text over its limit, if any.
    std::optional<sorrel::LimitFailure> ReadControlsIntoFields();
    // The two halves of Open/Close (1002).
    void OpenPort();
    void ClosePort();
    void SaveAfterWrite();
    // Write at its turn: the number read, looked up, then handed to the
    // engine by HandToLine with its row's reason, and stepped.
    void Write();
    void HandToLine(const sorrel::WritePlan &plan, const QString &reason);
    bool SaveQuietly();

    QPushButton *m_btnWrite = nullptr;
    QPushButton *m_btnExit = nullptr;
    QPushButton *m_btnOpen = nullptr;
    // The operator's Open that no Close has ended yet. Not the engine's
    // state: the engine may be watching for a device that is away.
    bool m_portChosenOpen = false;
    bool m_saveFailedOnce = false;
    // Ended through EXIT or a close; nothing more to save on destruction.
    bool m_ended = false;
    QPointer<QMessageBox> m_saveFailedBox;
    QPointer<QMessageBox> m_backBox;
};
