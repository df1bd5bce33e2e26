#pragma once
// The About box (template 100): icon, version text and an OK button.

#include <QDialog>

class AboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 100;
    explicit AboutDlg(QWidget *parent = nullptr);
};
