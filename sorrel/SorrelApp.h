#pragma once
// The application object: runs the writer dialog modally and ends with it.

class QWidget;

class SorrelApp {
public:
    // Shows the dialog until it ends; false, because there is no message
    // loop to run after it.
    bool InitInstance();

    QWidget *m_pMainWnd = nullptr;
};

extern SorrelApp theApp;
