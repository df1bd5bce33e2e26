#pragma once
// Wren's one window: the card number in DEC or HEX, Write, and the list of
// what the encoder answered. The handlers only wire the controls to the
// rules in ManualEncoder and Module1.

#include "ManualEncoder.h"

#include <QMainWindow>

class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;

namespace carddesk {
class CommControl;
}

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

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void Text1_Change();
    void Text1_LostFocus();
    void Command1_Click();
    void MSComm1_OnComm();
    void Timer1_Timer();
    void List1_Click();
    void tellOperator(const QString &text);
    QString portTrouble() const;

    QRadioButton *Option1 = nullptr;
    QRadioButton *Option2 = nullptr;
    QPushButton *Command1 = nullptr;
    QLineEdit *Text1 = nullptr;
    QLineEdit *Text2 = nullptr;
    QListWidget *List1 = nullptr;
    QTimer *Timer1 = nullptr;
    carddesk::CommControl *MSComm1 = nullptr;
};
