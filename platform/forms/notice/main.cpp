// carddesk-notice --title TITLE --message TEXT
//
// Shows TEXT in a box with an OK button and returns when it is closed. For
// the suite's shell scripts (carddesk-launch): a program started from the
// menu has no terminal, so an error on stderr alone is never seen.
// Exit status 0 once the box was closed, 2 for a wrong command line, 1 when
// no display could be reached.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QString title;
    QString message;
    bool haveMessage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--message") == 0 && i + 1 < argc) {
            message = QString::fromLocal8Bit(argv[++i]);
            haveMessage = true;
        } else {
            std::fputs("usage: carddesk-notice [--title TITLE] --message TEXT\n", stderr);
            return 2;
        }
    }
    if (!haveMessage) {
        std::fputs("usage: carddesk-notice [--title TITLE] --message TEXT\n", stderr);
        return 2;
    }
    // Without a display the toolkit would abort; the caller has already
    // written the message to stderr.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("carddesk-notice"));
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
    // Paths and names in the message are shown as they are, never read as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 0;
}
