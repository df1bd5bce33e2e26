#pragma once
// Wren's one window: the card number in DEC or HEX, Write, and the list of
// what the encoder answered. The handlers only wire the controls to the
// rules in ManualEncoder and Module1.

#include "wren/ManualEncoder.h"

#include <QMainWindow>

#include <optional>

class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;

namespace carddesk {
class CommControl;
namespace wren {
class ReplyList;
}
}  // namespace carddesk

class manual_form : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and opens port 1, as the window's load does.
    explicit manual_form(QWidget *parent = nullptr);
    ~manual_form() override;

    carddesk::wren::EncodeMode Mode() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void numberBox_Change();
    void numberBox_LostFocus();
    void writeButton_Click();
    // Write at its turn, with the box's text and mode at the press; the
    // frame goes by HandToLine once its number has been looked up.
    void Write(const QString &boxText, carddesk::wren::EncodeMode mode);
    void HandToLine(const carddesk::IdWriteFrame &bytes, std::optional<qint64> decimal, const QString &reason);
    void MSComm1_OnComm();
    void replyTimer_Timer();
    void replyList_Click();
    void tellOperator(const QString &text);
    QString portTrouble() const;

    // Each control keeps its design name as its object name (Option1,
    // Option2, Command1, Text1, Text2, List1, Timer1): operators' notes and
    // the tests know the controls by them, so operators may rely on them.
    QRadioButton *decMode = nullptr;
    QRadioButton *hexMode = nullptr;
    QPushButton *writeButton = nullptr;
    QLineEdit *numberBox = nullptr;
    QLineEdit *replyBox = nullptr;
    carddesk::wren::ReplyList *replyList = nullptr;
    QTimer *replyTimer = nullptr;
    carddesk::CommControl *MSComm1 = nullptr;
};
