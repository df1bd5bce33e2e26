#include "mHexEdit.h"

#include "Edition.h"
#include "frmMain.h"

#include <QApplication>
#include <QIcon>

namespace mHexEdit {

carddesk::FrameText LastFrameText;
std::vector<std::uint8_t> LastFrameBytes;

int Main(int &argc, char **argv, const finch::Edition &edition)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(edition.programName);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(edition.programName)));

    finch::frmMain form(edition);
    if (!form.Form_Load())
        return 0;
    form.show();
    return QApplication::exec();
}

}  // namespace mHexEdit
