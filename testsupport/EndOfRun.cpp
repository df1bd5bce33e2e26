// A test program ends the way the programs do: the application says it is
// about to quit before main returns, so whatever waits for that (the
// journal's writer thread and its shipper) finishes while the toolkit is
// still whole. The tests keep one application for the whole run and never
// destroy it; without this a row still being written at the end met Qt SQL
// already torn down by the exit handlers.
//
// It also keeps every test away from the machine's own desk journal: with
// the package installed, /var/lib/carddesk exists and a program's rows
// would go there. A test that wants a desk folder names its own.
#include <QCoreApplication>
#include <QMetaMethod>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Before main, so that no test and nothing it starts (a program under test
// inherits the environment) sees the real folder. Left alone when set: a
// test's child process is given the folder its parent chose.
[[maybe_unused]] const bool noDeskOfTheMachine = [] {
    return ::setenv("CARDDESK_DESK_DIR", "/nonexistent/carddesk-desk", 0) == 0;
}();

class AboutToQuitAtTheEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit).invoke(app, Qt::DirectConnection);
    }
};

[[maybe_unused]] ::testing::Environment *const registered = ::testing::AddGlobalTestEnvironment(
    new AboutToQuitAtTheEnd);

}  // namespace
