// A test program ends the way the programs do: the application says it is
// about to quit before main returns, so whatever waits for that (the
// journal's writer thread and its shipper) finishes while the toolkit is
// still whole. The tests keep one application for the whole run and never
// destroy it; without this a row still being written at the end met Qt SQL
// already torn down by the exit handlers.
#include <QCoreApplication>
#include <QMetaMethod>
#include <gtest/gtest.h>

namespace {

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
