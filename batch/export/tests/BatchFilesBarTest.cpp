// The batch window's row for files, against the built program: the export
// and the sheet each run as the program's own command in a child process,
// the row's buttons held while one runs, and the file that comes out the
// owner's alone.

#include "batch/export/BatchFilesBar.h"
#include "batch/holders/HolderImportDialog.h"

#include "testsupport/AppBootstrap.h"
#include "testsupport/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace carddesk;
using carddesk::testing::WaitUntil;

namespace {

// Gives each test its own data and config directories and a batch named east with three planned
// numbers, made by the built program itself. The bar's child processes find them through
// environment variables, which are changed for the whole test process and put back afterwards.
class FilesBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        carddesk::testing::GuiApp("carddesk-batch");
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data/carddesk"))));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("config/carddesk"))));
        QFile ini(dir.filePath(QStringLiteral("config/carddesk/carddesk.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The same two views that the first test puts in its DeskNumbers.
        ini.write("[Numbers]\nShow=hex,w26\n");
        ini.close();
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("CARDDESK_DESK_DIR"), dir.filePath(QStringLiteral("no-desk")));
        // The bar's children inherit this process's environment.
        for (const QString &key : {QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CONFIG_HOME"),
                                   QStringLiteral("CARDDESK_DESK_DIR")}) {
            // qgetenv gives a null array for a variable that is not set, which lets TearDown tell
            // unset from empty. The old value must be saved before the next line overwrites it.
            saved.append({key, qgetenv(key.toLatin1())});
            qputenv(key.toLatin1(), env.value(key).toLocal8Bit());
        }
        QProcess plan;
        plan.setProcessEnvironment(env);
        plan.start(QStringLiteral(CARDDESK_BATCH_BIN),
                   {QStringLiteral("--plan"), QStringLiteral("east"), QStringLiteral("--first"),
                    QStringLiteral("w26:051,00007"), QStringLiteral("--count"), QStringLiteral("3")});
        ASSERT_TRUE(plan.waitForFinished(30000));
        // Without this batch the tests that follow would have nothing to export, so a failed plan
        // stops here with the program's own words.
        ASSERT_EQ(plan.exitCode(), 0) << plan.readAllStandardError().toStdString();
    }

    // GoogleTest runs this even when SetUp stopped at an assertion; saved then holds only the
    // variables already changed, so just those are put back.
    void TearDown() override
    {
        for (const auto &[key, value] : saved) {
            if (value.isNull()) {
                qunsetenv(key.toLatin1());
            } else {
                qputenv(key.toLatin1(), value);
            }
        }
    }

    // The next dialog the bar opens, answered with OK as the operator would.
    static void acceptNextDialog()
    {
        // Must be called before the click that opens the dialog: the click does not return while
        // the dialog is open, and the timer fires inside the dialog's own event loop. With no
        // modal dialog open it does nothing.
        QTimer::singleShot(0, [] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                d->accept();
            }
        });
    }

    QTemporaryDir dir;
    QProcessEnvironment env;
    QList<std::pair<QString, QByteArray>> saved;
};

// The mask drops the file type: a regular file's 0100600 becomes 0600. A file that cannot be
// examined gives 0, so a missing one fails the comparison with 0600 as well.
mode_t Mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(FilesBar, ExportAndSheetRunAsTheProgramsOwnCommands)
{
    DeskNumbers desk;
    desk.show = {NumberView::Hex, NumberView::W26};
    BatchFilesBar bar(QStringLiteral("east"), desk);
    bar.setProgram(QStringLiteral(CARDDESK_BATCH_BIN));
    QString target;
    // Holds target by reference, so setting target before each click decides where that command
    // writes.
    bar.setChooser([&](const QString &, const QString &) { return target; });
    // Empty until a command has answered; the waits below look for a value in it.
    std::optional<std::pair<int, QString>> done;
    QObject::connect(&bar, &BatchFilesBar::commandDone, [&](int code, const QString &out) { done = {code, out}; });
    bar.show();

    target = dir.filePath(QStringLiteral("east.csv"));
    acceptNextDialog();
    bar.exportButton()->click();
    // Held until the command has answered.
    EXPECT_FALSE(bar.sheetButton()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return done.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(done->first, 0) << done->second.toStdString();
    EXPECT_TRUE(bar.sheetButton()->isEnabled());
    QFile csv(target);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Nothing is written yet: the header of the desk's columns alone.
    EXPECT_EQ(csv.readAll(), QByteArray("name,id,hex,w26\r\n"));
    EXPECT_EQ(Mode(target), 0600u);

    // Without the reset the next wait would end at once on the export's answer.
    done.reset();
    target = dir.filePath(QStringLiteral("east.pdf"));
    bar.sheetButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return done.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(done->first, 0) << done->second.toStdString();
    EXPECT_EQ(Mode(target), 0600u);
    EXPECT_TRUE(done->second.contains(QStringLiteral("hand-over sheet"))) << done->second.toStdString();
}

// The bar is made for a batch that SetUp did not plan, so ExportCommand stops after reading the
// journal. The text expected is its message without the program's closing line end, and no file
// appears because the refusal comes before any writing.
TEST_F(FilesBar, ARefusalComesBackInTheCommandsOwnWords)
{
    BatchFilesBar bar(QStringLiteral("no such batch"), DeskNumbers{});
    bar.setProgram(QStringLiteral(CARDDESK_BATCH_BIN));
    bar.setChooser([&](const QString &, const QString &) { return dir.filePath(QStringLiteral("x.csv")); });
    std::optional<std::pair<int, QString>> done;
    QObject::connect(&bar, &BatchFilesBar::commandDone, [&](int code, const QString &out) { done = {code, out}; });
    acceptNextDialog();
    bar.exportButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return done.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(done->first, 1);
    EXPECT_EQ(done->second, QStringLiteral("no batch named no such batch is planned on this desk"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.csv"))));
}

// Follows a holders file through two dialogs and the plan command, then asks the program in a
// separate process what it stored. The nested callbacks are needed because each dialog blocks the
// code that opened it.
TEST_F(FilesBar, APlanFromHoldersGoesThroughTheImportAndTheCommandLine)
{
    const QString staff = dir.filePath(QStringLiteral("staff.csv"));
    {
        QFile f(staff);
        // The name is written with the single byte FC for its u-umlaut, which is not valid UTF-8;
        // the status below must show it as the two bytes C3 BC. P2 has no name and is the bad
        // line.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The columns in another order than the fields, a bad line, and a
        // header the dialog recognises for each.
        f.write("Group;Id;Name\r\nLab;P1;M\xFCller\r\nLab;P2;\r\nOffice;P3;\"Doe, Jo\"\r\n");
    }
    BatchFilesBar bar(QStringLiteral("east"), DeskNumbers{});
    bar.setProgram(QStringLiteral(CARDDESK_BATCH_BIN));
    std::optional<std::pair<int, QString>> done;
    QObject::connect(&bar, &BatchFilesBar::commandDone, [&](int code, const QString &out) { done = {code, out}; });
    // A failed ASSERT inside a lambda leaves only that lambda, so these flags show whether each
    // callback ran to its end.
    bool imported = false;
    bool named = false;
    // The import: the file read, the bad line left out, the holders taken;
    // then the new batch's name and first number.
    QTimer::singleShot(0, [&] {
        auto *import = qobject_cast<HolderImportDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(import, nullptr);
        // Connected before the file is opened, so the signal cannot be missed. import is copied
        // because the enclosing lambda has returned by the time the signal comes.
        QObject::connect(import, &HolderImportDialog::holdersTaken, import, [&, import] {
            import->findChild<QCheckBox *>()->setChecked(true);
            // Queued before OK is clicked, so that it fires once the dialog asking for the name is
            // open.
            QTimer::singleShot(0, [&] {
                auto *ask = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                ASSERT_NE(ask, nullptr);
                const QList<QLineEdit *> edits = ask->findChildren<QLineEdit *>();
                // Pins the number of fields, since they are reached by position: the name first,
                // then the first number. The third keeps what it has.
                ASSERT_EQ(edits.size(), 3);
                edits[0]->setText(QStringLiteral("people"));
                edits[1]->setText(QStringLiteral("w26:051,00100"));
                named = true;
                ask->accept();
            });
            imported = true;
            import->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        import->openFile(staff);
    });
    bar.holdersButton()->click();
    EXPECT_TRUE(imported);
    EXPECT_TRUE(named);
    ASSERT_TRUE(WaitUntil([&] { return done.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(done->first, 0) << done->second.toStdString();

    // A fresh process sees only what the plan left on disk, not anything the bar holds in memory.
    QProcess status;
    status.setProcessEnvironment(env);
    status.start(QStringLiteral(CARDDESK_BATCH_BIN), {QStringLiteral("--status"), QStringLiteral("people")});
    ASSERT_TRUE(status.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(status.readAllStandardOutput()).trimmed().split(u'\n');
    // A header and two holders; P2 was left out.
    ASSERT_EQ(lines.size(), 3) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(",name,id"))) << lines[0].toStdString();
    // w26:051,00100 as a hex card: 51 is 0x33 and 100 is 0x64, which gives 0000330064.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1,0000330064,planned"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8(",M\xC3\xBCller,P1"))) << lines[1].toStdString();
    // The comma inside the name makes the field quoted again. Name stands before id here, though
    // the holders file had them the other way round.
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",\"Doe, Jo\",P3"))) << lines[2].toStdString();
}

}  // namespace
