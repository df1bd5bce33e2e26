#pragma once
// What the writing programs' tests of the question before a second issue
// share: a desk of their own (settings and journal in a temporary folder,
// set before the program's journal starts), an earlier issue of a number by
// another run, and the operator's answer to the box.

#include "journal/core/JournalEntry.h"
#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace carddesk::testing {

// How long a test listens for a frame that must not come.
inline constexpr std::chrono::milliseconds kNothingMore{600};
// When the earlier issue a desk is seeded with was written.
inline const QDateTime kEarlier = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);

// A press on card will be answered within it: every row recorded so far is
// on disk and the desk's journal reads at once on this thread.
inline bool AnsweredAtThePress(const QString &card)
{
    Journal::instance().waitUntilWritten();
    return WaitUntil([&] { return ProgramIssueGuard().answerNow(card, true).has_value(); });
}

class AskDesk {
public:
    // reissue: what [Issuing] Reissue= holds. Made before the application:
    // the program's journal starts with the first turn of its event loop
    // and keeps the folder it found then.
    // more: further lines of the desk's carddesk.ini.
    explicit AskDesk(const char *reissue = "ask", const std::string &more = {})
    {
        env.set("XDG_DATA_HOME", folder.file("data"));
        env.set("XDG_CONFIG_HOME", folder.file("config"));
        QDir().mkpath(QString::fromStdString(folder.file("config/carddesk")));
        QDir().mkpath(QString::fromStdString(folder.file("data/carddesk")));
        QFile ini(QString::fromStdString(folder.file("config/carddesk/carddesk.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QByteArray("[Issuing]\nReissue=") + reissue + "\n" + QByteArray::fromStdString(more));
    }

    QString journalPath() const { return QString::fromStdString(folder.file("data/carddesk/journal.sqlite")); }

    // The desk's journal as a desk that has written before holds it. Made
    // once the application is there (Qt SQL wants one) and before the
    // program writes, so that no look-up meets the file half made.
    void journalThere()
    {
        JournalStore store(journalPath(), JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
    }

    // A `sent` row of `card` by another run, as another operator's Write on
    // another program left it.
    void issuedBefore(const QString &card, const QDateTime &at)
    {
        JournalStore store(journalPath(), JournalStore::Mode::ReadWrite);
        QString error;
        // The program's journal may be making the file at this moment; it
        // is refused as foreign until its tables are there.
        ASSERT_TRUE(WaitUntil([&] { return store.open(&error); })) << error.toStdString();
        JournalEntry e = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), card, std::nullopt, true);
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.at = at;
        e.desk = QStringLiteral("desk-7");
        e.operatorName = QStringLiteral("operator-b");
        e.program = QStringLiteral("wren");
        e.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(store.insert({e}, &error)) << error.toStdString();
    }

    // The same, and its card's check as the desk's reader left it.
    void issuedBeforeAndChecked(const QString &card, const QDateTime &at, JournalOutcome check)
    {
        JournalStore store(journalPath(), JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(WaitUntil([&] { return store.open(&error); })) << error.toStdString();
        JournalEntry e = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), card, std::nullopt, true);
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.at = at;
        e.desk = QStringLiteral("desk-7");
        e.operatorName = QStringLiteral("operator-c");
        e.program = QStringLiteral("wren");
        e.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        JournalEntry v = VerificationEntry(e.id, QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB1"), card, check,
                                           QString(), false, QString());
        v.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        v.at = at.addSecs(1);
        v.desk = e.desk;
        v.operatorName = e.operatorName;
        v.program = e.program;
        v.runId = e.runId;
        ASSERT_TRUE(store.insert({e, v}, &error)) << error.toStdString();
    }

    TempFolder folder;
    SavedEnvironment env{"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
};

// The question (or refusal) box up now, if any.
inline QMessageBox *IssueBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->isVisible() && box->objectName() == QLatin1String("IssueQuestion"))
            return box;
    return nullptr;
}

// Waits for the box, as the operator would see it.
inline QMessageBox *WaitForIssueBox(std::chrono::milliseconds within = std::chrono::seconds(10))
{
    QMessageBox *box = nullptr;
    WaitUntil([&] { return (box = IssueBox()) != nullptr; }, within);
    return box;
}

// Clicks `which` on the box up now; its text, empty when there was none.
inline QString AnswerIssueBox(QMessageBox::StandardButton which)
{
    QMessageBox *box = WaitForIssueBox();
    if (!box)
        return {};
    const QString text = box->text();
    if (QAbstractButton *b = box->button(which))
        b->click();
    WaitUntil([] { return IssueBox() == nullptr; });
    return text;
}

}  // namespace carddesk::testing
