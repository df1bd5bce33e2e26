/*
 * Runs the stack-held writer dialog, published through m_pMainWnd only meanwhile.
 */
#include "sorrel/SorrelApp.h"

#include "sorrel/SorrelDlg.h"

SorrelApp theApp;

bool SorrelApp::InitInstance()
{
    SorrelDlg dlg;
    m_pMainWnd = &dlg;
    dlg.exec();
    m_pMainWnd = nullptr;
    return false;
}
