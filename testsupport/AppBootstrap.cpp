#include "testsupport/AppBootstrap.h"

#include <QApplication>

#include <string>

namespace carddesk::testing {

namespace {

// argv must outlive the application: one static copy of the first name.
char **Argv(const char *name)
{
    static std::string stored = name;
    static char *argv[] = {stored.data(), nullptr};
    return argv;
}

int &Argc()
{
    static int argc = 1;
    return argc;
}

}  // namespace

QApplication &GuiApp(const char *name)
{
    if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *existing;
    return *new QApplication(Argc(), Argv(name));
}

QCoreApplication &CoreApp(const char *name)
{
    if (QCoreApplication *existing = QCoreApplication::instance())
        return *existing;
    return *new QCoreApplication(Argc(), Argv(name));
}

}  // namespace carddesk::testing
