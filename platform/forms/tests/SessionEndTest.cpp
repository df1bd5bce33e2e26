// A real SIGTERM to this process while a message box is open over a window
// and the main window is hidden (as in the notification area): every window
// gets the close a click would give it, the box first, and the event loop
// ends normally. Ending in order is a one-way street for a process, so this
// is the only case in its program.
#include "platform/forms/SessionEnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// Records the order in which windows were asked to close.
class Recorded : public QWidget {
public:
    Recorded(const char *name, std::vector<std::string> &log) : m_name(name), m_log(log) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        m_log.push_back(m_name);
        QWidget::closeEvent(event);
    }

private:
    std::string m_name;
    std::vector<std::string> &m_log;
};

TEST(SessionEnd, ASignalClosesEveryWindowBoxFirstThenEndsTheLoop)
{
    int argc = 1;
    char name[] = "forms_session_tests";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);

    std::vector<std::string> closed;
    Recorded main("main", closed);
    Recorded other("other", closed);
    main.show();
    main.hide();  // minimised into the notification area
    other.show();
    carddesk::InstallSessionEnd(app, &main);

    bool boxReturned = false;
    QTimer::singleShot(0, &app, [&] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("carddesk"), QStringLiteral("open at the end"),
                        QMessageBox::Ok, &other);
        box.setModal(true);
        QObject::connect(&box, &QMessageBox::finished, [&] { closed.push_back("box"); });
        // Sent once the box's own loop runs.
        QTimer::singleShot(0, &box, [] { std::raise(SIGTERM); });
        box.exec();
        boxReturned = true;
    });
    // Bounds the test should the signal be lost: the loop ends either way,
    // and the checks below tell which way it went.
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });

    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(carddesk::SessionEnding());
    EXPECT_TRUE(boxReturned);
    EXPECT_EQ(closed, (std::vector<std::string>{"box", "other", "main"}));
    EXPECT_FALSE(other.isVisible());
}

}  // namespace
