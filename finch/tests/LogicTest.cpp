#include "finch/logic/Edition.h"
#include "finch/logic/ReceiveText.h"
#include "finch/logic/TempLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace finch;

TEST(ReceiveText, KeepsTheNewestTextWithinTheCap)
{
    struct Case {
        QString current, received;
        qsizetype cap;
        QString expected;
        qsizetype dropped;  // characters cut from the front of current + received
    };
    const Case cases[] = {
        {"", "ab", 10, "ab", 0},
        {"abc", "de", 10, "abcde", 0},
        {"abcdefgh", "XYZ", 10, "bcdefghXYZ", 1},
        {"abc", "0123456789AB", 10, "23456789AB", 5},
        {"abcdefghij", "", 10, "abcdefghij", 0},
        {"abcdefghij", "k", 10, "bcdefghijk", 1},
        {"abc", "d", 0, "", 4},
        {"ab", "c", -5, "", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current.toStdString() + " + " + c.received.toStdString());
        EXPECT_EQ(AppendReceived(c.current, c.received, c.cap), c.expected);
        EXPECT_EQ(ReceiveTrimCount(c.current.size(), c.received.size(), c.cap), c.dropped);
    }
}

TEST(TempLog, AppendsOneCrLfLinePerCallAndCreatesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Temp.txt"));
    QString error;
    ASSERT_TRUE(AppendLogLine(path, "0123456789", &error)) << error.toStdString();
    ASSERT_TRUE(AppendLogLine(path, "", &error));
    ASSERT_TRUE(AppendLogLine(path, "12!4", &error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("0123456789\r\n\r\n12!4\r\n"));
}

// The writer's thread keeps the order of the presses, names the file line by
// line, tells each failure and goes on, and writes what is still queued when
// it is dropped (the window closing right after a burst of Writes).
TEST(TempLog, TheWriterKeepsOrderTellsFailuresAndDropsNothingAtTheEnd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("Temp.txt"));
    const QString missing = dir.filePath(QStringLiteral("no-such-folder/Temp.txt"));
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    QString target = first;
    int asked = 0;
    std::vector<std::pair<QString, QString>> failures;  // on the writer's thread, read after it is gone
    QByteArray expected;
    std::thread releaser;
    {
        LogWriter writer(
            QString(),
            [&] {
                std::unique_lock lock(m);
                if (++asked == 1)
                    cv.wait(lock, [&] { return !held; });
                return target;
            },
            [&](const QString &path, const QString &reason) { failures.emplace_back(path, reason); });
        // The first line holds the writer inside its write while the rest
        // queue up behind it.
        for (int i = 0; i < 300; ++i) {
            const QByteArray line = QByteArray::number(i).rightJustified(10, '0');
            writer.append(QString::fromLatin1(line));
            expected += line + "\r\n";
        }
        EXPECT_FALSE(writer.waitUntilWritten(std::chrono::milliseconds(20)));
        {
            const std::lock_guard lock(m);
            held = false;
        }
        cv.notify_all();
        ASSERT_TRUE(writer.waitUntilWritten(std::chrono::seconds(10)));
        {
            const std::lock_guard lock(m);
            target = missing;
        }
        writer.append(QStringLiteral("1111111111"));
        ASSERT_TRUE(writer.waitUntilWritten(std::chrono::seconds(10)));
        {
            const std::lock_guard lock(m);
            target = first;
            held = true;
            asked = 0;
        }
        // Held again, then dropped with 300 lines still queued.
        for (int i = 0; i < 300; ++i) {
            const QByteArray line = QByteArray::number(1000 + i).rightJustified(10, '0');
            writer.append(QString::fromLatin1(line));
            expected += line + "\r\n";
        }
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            {
                const std::lock_guard lock(m);
                held = false;
            }
            cv.notify_all();
        });
    }
    releaser.join();
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), expected);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, missing);
    EXPECT_FALSE(failures[0].second.isEmpty());
}

// Temp.txt holds every card number written: its account's alone, and one an
// older program left readable by all is narrowed with the next line.
TEST(TempLog, IsTheAccountsAloneAndAnOlderWideOneIsNarrowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const mode_t umaskBefore = ::umask(0);
    const QString fresh = dir.filePath(QStringLiteral("Temp.txt"));
    const QString older = dir.filePath(QStringLiteral("Older.txt"));
    QFile(older).open(QIODevice::WriteOnly);
    ::chmod(older.toLocal8Bit().constData(), 0644);
    QString error;
    const bool ok = AppendLogLine(fresh, "0123456789", &error) && AppendLogLine(older, "0123456789", &error);
    ::umask(umaskBefore);
    ASSERT_TRUE(ok) << error.toStdString();
    for (const QString &path : {fresh, older}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
    }
}

TEST(TempLog, UnwritablePlacesGiveAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cases[] = {
        dir.filePath(QStringLiteral("missing-folder/Temp.txt")),
        dir.path(),  // a folder, not a file
    };
    for (const QString &path : cases) {
        QString error;
        EXPECT_FALSE(AppendLogLine(path, "0123456789", &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

// Something other than a file under the log's name: told at once, with the
// reason, and left alone, whether or not anything reads the FIFO.
TEST(TempLog, AnythingButARegularFileIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Temp.txt"));
    const QByteArray native = path.toLocal8Bit();
    ASSERT_EQ(::mkfifo(native.constData(), 0644), 0);
    for (const bool withReader : {false, true}) {
        const int reader = withReader ? ::open(native.constData(), O_RDONLY | O_NONBLOCK) : -1;
        QString error;
        EXPECT_FALSE(AppendLogLine(path, "0123456789", &error)) << withReader;
        EXPECT_EQ(error, QStringLiteral("not a regular file (a FIFO)")) << withReader;
        if (reader >= 0) {
            char b[16];
            EXPECT_LE(::read(reader, b, sizeof b), 0) << "a line went into the FIFO";
            ::close(reader);
        }
    }
    const QString link = dir.filePath(QStringLiteral("Link.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    QString error;
    EXPECT_FALSE(AppendLogLine(link, "0123456789", &error));
    EXPECT_EQ(error, QStringLiteral("not a regular file"));
}

// A disk that fills in the middle of a line: the part that went down is cut
// back out, so the log holds whole lines only and the next line starts on
// its own. The child process gets a file size limit just past the first
// line, the way a full disk takes the second one.
TEST(TempLog, AShortWriteIsCutBackSoEveryLineIsWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Temp.txt"));
    QString error;
    ASSERT_TRUE(AppendLogLine(path, "0000000001", &error)) << error.toStdString();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{12 + 5, 12 + 5};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QString why;
        const bool ok = AppendLogLine(path, "0123456789", &why);
        ::_exit(ok ? 0 : (why.isEmpty() ? 2 : 1));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed line was not told, with a reason";

    ASSERT_TRUE(AppendLogLine(path, "ABCDEF0123", &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("0000000001\r\nABCDEF0123\r\n"));
}

TEST(TempLog, LineBytesInTheLogCodePage)
{
    EXPECT_EQ(LogLineBytes(QStringLiteral("0123456789"), QString()), QByteArray("0123456789"));
    EXPECT_EQ(LogLineBytes(QStringLiteral("0123456789"), LinnetEdition().logEncoding), QByteArray("0123456789"));
    // Without a code page the log is Latin-1: a character it cannot hold
    // becomes a question mark rather than a run of UTF-8 bytes.
    EXPECT_EQ(LogLineBytes(QStringLiteral("\u4e2d"), QString()), QByteArray("?"));
    EXPECT_EQ(LogLineBytes(QStringLiteral("\u4e2d"), QStringLiteral("no-such-code-page")), QByteArray("?"));
    EXPECT_EQ(LogLineBytes(QStringLiteral("\u00e9"), QString()), QByteArray("\xE9"));

    // A Chinese character pasted into the box comes out as the desk's code
    // page has it.
    const QString codePage = LinnetEdition().logEncoding;
    if (!QStringEncoder(codePage.toLatin1().constData()).isValid())
        GTEST_SKIP() << "this Qt has no " << codePage.toStdString() << " codec; the log falls back to Latin-1 here";
    EXPECT_EQ(LogLineBytes(QStringLiteral("\u4e2d"), codePage), QByteArray("\xD6\xD0"));
    EXPECT_EQ(LogLineBytes(QStringLiteral("12\u4e2d"), codePage), QByteArray("12\xD6\xD0"));
}

// --- Skin -----------------------------------------------------------------

#include "finch/logic/SkinLayout.h"

// Linnet's window as designed, in twips; the window tests check that the
// window puts its controls where the edition says.
TEST(Edition, LinnetGeometryAsDesigned)
{
    const Edition &e = LinnetEdition();
    EXPECT_EQ(e.width, 6705);
    EXPECT_EQ(e.height, 4875);
    const auto rect = [](const TwipsPlace &p) { return QRect(p.left, p.top, p.width, p.height); };
    // clang-format off
    const std::pair<const char *, std::pair<QRect, QRect>> places[] = {
        {"Label1(0)", {rect(e.Label10),   QRect(120, 555, 975, 225)}},
        {"TxtSend",   {rect(e.TxtSend),   QRect(1080, 480, 2535, 375)}},
        {"CmdSend",   {rect(e.CmdSend),   QRect(3840, 480, 855, 375)}},
        {"CmdLxSend", {rect(e.CmdLxSend), QRect(4800, 480, 975, 375)}},
        {"CmdClear",  {rect(e.CmdClear),  QRect(5880, 480, 735, 375)}},
        {"Label1(1)", {rect(e.Label11),   QRect(120, 1020, 975, 255)}},
    };
    // clang-format on
    for (const auto &[name, got] : places)
        EXPECT_EQ(got.first, got.second) << name;
    // TxtRec after the resize rule: 210 short of the right edge, 1365 of the bottom.
    EXPECT_EQ(QRect(e.TxtRec.left, e.TxtRec.top, e.width - e.txtRecRightGap, e.height - e.txtRecBottomGap),
              QRect(120, 1260, 6705 - 210, 4875 - 1365));
}

TEST(SkinLayout, PlacesAfterAResize)
{
    const SkinPlaces p = SkinPlacesFor(9000, 7000, 120, 1800, 210, 1900);
    struct Case {
        const char *name;
        std::optional<QRect> got;
        QRect expected;
    };
    const Case cases[] = {
        {"imgCorner(1)", p.imgCorner[1], {8910, 0, 90, 375}},
        {"imgCorner(2)", p.imgCorner[2], {0, 6850, 150, 150}},
        {"imgCorner(3)", p.imgCorner[3], {8850, 6850, 150, 150}},
        {"imgBorder(0)", p.imgBorder[0], {0, 375, 45, 6475}},
        {"imgBorder(1)", p.imgBorder[1], {8955, 375, 45, 6475}},
        {"imgBorder(2)", p.imgBorder[2], {150, 6955, 8700, 45}},
        {"imgTitleButton(0)", p.imgTitleButton[0], {8180, 0, 240, 375}},
        {"imgTitleButton(1)", p.imgTitleButton[1], {8420, 0, 240, 375}},
        {"imgTitleButton(2)", p.imgTitleButton[2], {8660, 0, 240, 375}},
        {"Image1", p.imgTitleDeco, {8020, 0, 930, 375}},
        {"lblTitle", p.lblTitle, {0, 120, 8655, 330}},
        {"imgTitle", p.imgTitle, {0, 0, 9000, 375}},
        {"TxtRec", p.TxtRec, {120, 1800, 8790, 5100}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.got.has_value()) << c.name;
        EXPECT_EQ(*c.got, c.expected) << c.name;
    }
    // Linnet's receive box follows its own rule.
    EXPECT_EQ(SkinPlacesFor(6705, 4875, 120, 1260, 210, 1365).TxtRec, QRect(120, 1260, 6495, 3510));
}

TEST(SkinLayout, ImpossiblePlacesAreSkippedOthersStay)
{
    const SkinPlaces p = SkinPlacesFor(200, 300, 120, 1800, 210, 1900);
    EXPECT_FALSE(p.imgBorder[0].has_value());
    EXPECT_FALSE(p.imgBorder[2].has_value());
    EXPECT_FALSE(p.lblTitle.has_value());
    EXPECT_FALSE(p.TxtRec.has_value());
    ASSERT_TRUE(p.imgCorner[3].has_value());
    EXPECT_EQ(*p.imgCorner[3], QRect(50, 150, 150, 150));
    ASSERT_TRUE(p.imgTitleButton[2].has_value());
    EXPECT_EQ(p.imgTitleButton[2]->left(), -140);
}

TEST(SkinLayout, WindowShapePoints)
{
    const std::array<QPoint, 7> design{QPoint(0, 413), QPoint(0, 4),     QPoint(3, 0),  QPoint(492, 0),
                                       QPoint(495, 4), QPoint(495, 413), QPoint(0, 413)};
    EXPECT_EQ(WindowShapePoints(7425, 6195), design);
    // Sizes between pixels round to the nearest one.
    const auto big = WindowShapePoints(9000, 7000);
    EXPECT_EQ(big[0], QPoint(0, 467));
    EXPECT_EQ(big[3], QPoint(597, 0));
    EXPECT_EQ(big[4], QPoint(600, 4));
    EXPECT_EQ(WindowShapePoints(6705, 4875)[5], QPoint(447, 325));
}

TEST(SkinLayout, SizingHandles)
{
    struct Case {
        int code;
        Qt::Edges edges;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {0, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
        {1, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
        {2, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
        {3, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor},
        {10, Qt::LeftEdge, Qt::SizeHorCursor},
        {11, Qt::RightEdge, Qt::SizeHorCursor},
        {12, Qt::BottomEdge, Qt::SizeVerCursor},
        {13, Qt::TopEdge, Qt::SizeVerCursor},
        {4, {}, Qt::ArrowCursor},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EdgesForSizingCode(static_cast<SizingCode>(c.code)), c.edges) << c.code;
        EXPECT_EQ(CursorForSizingCode(static_cast<SizingCode>(c.code)), c.cursor) << c.code;
    }
}
