// The floor for start-up time and memory: a bare Qt Widgets window showing
// one label. Every real window draws text, so the floor loads the font
// machinery too; a floor that paints nothing would flatter itself.
// `bare-window --chinese` labels it in Chinese, the floor of a window whose
// texts need a CJK face (found through the toolkit's own fallback).
#include "platform/forms/StartupProbe.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    QWidget w;
    w.resize(400, 300);
    auto *layout = new QVBoxLayout(&w);
    const bool chinese = argc > 1 && qstrcmp(argv[1], "--chinese") == 0;
    layout->addWidget(new QLabel(chinese ? QStringLiteral("卡号") : QStringLiteral("Card number")));
    w.show();
    return app.exec();
}
