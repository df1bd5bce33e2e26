#include "testsupport/AppBootstrap.h"

#include <QApplication>

#include <cstdlib>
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

// Benchmarks make their application here and run the programs' journal: on
// a machine with the package installed, the desk's own journal folder is
// not theirs to write (EndOfRun.cpp does the same for the tests). One named
// by the caller stays.
void KeepOffTheMachinesDesk()
{
    ::setenv("CARDDESK_DESK_DIR", "/nonexistent/carddesk-desk", 0);
}

}  // namespace

QApplication &GuiApp(const char *name)
{
    if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *existing;
    KeepOffTheMachinesDesk();
    return *new QApplication(Argc(), Argv(name));
}

QCoreApplication &CoreApp(const char *name)
{
    if (QCoreApplication *existing = QCoreApplication::instance())
        return *existing;
    KeepOffTheMachinesDesk();
    return *new QCoreApplication(Argc(), Argv(name));
}

}  // namespace carddesk::testing
