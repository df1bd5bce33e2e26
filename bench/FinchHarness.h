#pragma once
// Finch's real window (or Linnet's: the same sources, the Chinese edition), offscreen, with COM1 on a pty and the port
// opened the way an operator opens it.

#include "bench/PtyLine.h"
#include "finch/TxtSendBox.h"
#include "finch/frmMain.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <cstdlib>
#include <memory>

namespace carddesk::bench {

struct FinchHarness {
    PtyLine line;
    testing::TempFolder runtimeDir;
    std::unique_ptr<finch::frmMain> form;

    explicit FinchHarness(const finch::Edition &edition = finch::FinchEdition())
    {
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
        form = std::make_unique<finch::frmMain>(edition);
        if (!form->Form_Load())
            std::exit(1);
        form->show();
        // Linnet has no port chooser: it opens COM1 as it loads.
        if (form->CobComm) {
            form->CobComm->setCurrentText(QStringLiteral("COM1"));
            form->cmdPort->click();
        }
        form->TxtSend->setText(QStringLiteral("0123456789"));
        QCoreApplication::processEvents();
    }
};

}  // namespace carddesk::bench
