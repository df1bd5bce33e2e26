// Which server a desk ships to, read from the desk's and the site's files.

#include "journal/core/JournalSettings.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/profile/RegularFile.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace carddesk;

namespace {

// One row: the two files' texts go in, a connection string or a problem comes out. When connInfo
// and problemPart are both "", no server is set and nothing is wrong, as in NoFiles. A row with a
// problemPart has to leave connInfo "", since the test demands an empty string there anyway.
struct SettingCase {
    const char *name;
    const char *deskText;
    const char *siteText;
    const char *connInfo;     // expected; "" for none
    const char *problemPart;  // expected in the problem; "" for none
};

class ServerSettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ServerSettingTest, Reads)
{
    const SettingCase &c = GetParam();
    // The texts are handed over directly, so no row writes a file. The paths matter for the
    // messages: PasswordInUriRefused expects the site's path in front of "holds a password".
    const ServerSetting s = ServerSettingFromTexts(c.deskText, QStringLiteral("/home/op/.config/carddesk/carddesk.ini"),
                                                   c.siteText, QStringLiteral("/etc/carddesk/carddesk.ini"));
    EXPECT_EQ(s.connInfo, c.connInfo);
    // A problem and a server exclude each other. The row without a problem checks isEmpty, because
    // contains("") holds for any text and would let an unexpected problem through.
    if (*c.problemPart) {
        EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.problemPart))) << s.problem.toStdString();
        EXPECT_TRUE(s.connInfo.empty());
    } else {
        EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
    }
    // A refused secret is never repeated back.
    EXPECT_FALSE(s.problem.contains(QLatin1String("s3cret")));
}

// DeskWins writes its section and key in lower case with blanks around the equals sign, and still
// matches. Only the first equals sign splits a line, so Server=host=desk gives host=desk. An empty
// Server= in the desk's file ends the search: the site's host=site is not used. In LoneWord a
// single ellipsis stands for everything between "missing" and "in connection info string", which
// drops the quoted word with the rest.
INSTANTIATE_TEST_SUITE_P(
    Files, ServerSettingTest,
    ::testing::Values(
        SettingCase{"NoFiles", "", "", "", ""},
        SettingCase{"SiteOnly", "", "[Journal]\nServer=host=db.example dbname=cards\n", "host=db.example dbname=cards",
                    ""},
        SettingCase{"DeskWins", "[journal]\nserver = host=desk dbname=a\n", "[Journal]\nServer=host=site dbname=b\n",
                    "host=desk dbname=a", ""},
        SettingCase{"EmptyDeskValueKeepsTheDeskOff", "[Journal]\nServer=\n", "[Journal]\nServer=host=site\n", "", ""},
        SettingCase{"OtherSectionsIgnored", "[Ports]\nServer=host=x\n", "", "", ""},
        SettingCase{"UriAccepted", "", "[Journal]\nServer=postgresql://issuer@127.0.0.1:5432/cards\n",
                    "postgresql://issuer@127.0.0.1:5432/cards", ""},
        SettingCase{"NoteAfterTheString", "", "[Journal]\nServer=host=db dbname=cards   ; the site's server\n",
                    "host=db dbname=cards", ""},
        SettingCase{"PasswordKeyRefused", "[Journal]\nServer=host=db password=s3cret dbname=cards\n", "", "",
                    "holds a password"},
        SettingCase{"PasswordInUriRefused", "", "[Journal]\nServer=postgresql://issuer:s3cret@db/cards\n", "",
                    "/etc/carddesk/carddesk.ini holds a password"},
        SettingCase{"QuotedPasswordRefused", "[Journal]\nServer=host=db password='s3cret x'\n", "", "", "~/.pgpass"},
        SettingCase{"Malformed", "[Journal]\nServer=host='unterminated\n", "", "",
                    "not a valid connection string (unterminated quoted string in connection info string); rows"},
        SettingCase{"UnknownKeyword", "[Journal]\nServer=hots=db\n", "", "", "not a valid connection string"},
        // libpq's reasons quote what they refused; none of it is repeated.
        SettingCase{"MalformedUriWithPassword", "[Journal]\nServer=postgresql://issuer:s3cret@[db/cards\n", "", "",
                    "not a valid connection string (end of string reached when looking for matching \u2026)"},
        SettingCase{"BadEscapeInUriPassword", "[Journal]\nServer=postgresql://issuer:s3cret%zz@db/cards\n", "", "",
                    "(invalid percent-encoded token: \u2026)"},
        SettingCase{"LoneWord", "[Journal]\nServer=host=db s3cret\n", "", "",
                    "(missing \u2026 in connection info string)"}),
    [](const auto &p) { return std::string(p.param.name); });

struct IniValueCase {
    const char *name;
    const char *line;   // under [S] as the key K
    // nullptr and "" are different results: Absent has no key K at all, while NoteOnly has the key
    // with nothing before its note.
    const char *value;  // expected; nullptr for absent
    // Counts one place more than the longest value that fits: with room 8, 123456789 comes back as
    // the seven characters 1234567. Rows that leave it out get far more room than they need.
    std::size_t room = 4096;
};

class CarddeskIniValueTest : public ::testing::TestWithParam<IniValueCase> {};

// One rule for every section: what the guide's examples write reads as the
// value alone.
TEST_P(CarddeskIniValueTest, ReadsTheValueWithoutItsNote)
{
    const IniValueCase &c = GetParam();
    // The same key stands first under [Other], so a lookup that ignored the section would return
    // "other" and fail the row, Absent included.
    const PrivateProfile profile = PrivateProfile::fromText("carddesk.ini",
                                                            std::string("[Other]\nK=other\n[S]\n") + c.line + "\n");
    // The text has S and K in capitals and the lookup asks in lower case, so each row also checks
    // that case does not matter.
    const auto v = CarddeskIniValue(profile, "s", "k", c.room);
    if (!c.value) {
        EXPECT_FALSE(v.has_value());
        return;
    }
    // Has to be an ASSERT: the next line dereferences v, which is undefined when the optional is
    // empty.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.value);
}

// A semicolon or hash opens a note at the start of the value or after a blank or tab, so "COM2\t#
// the reader" gives COM2 while desk#2 stays whole. Inside quotes the marks are kept, and the
// quotes themselves are dropped. In LongNoteLeavesTheValueWhole the note does not use up the room:
// 300 arrives complete although the line is much longer than 8.
INSTANTIATE_TEST_SUITE_P(
    Lines, CarddeskIniValueTest,
    ::testing::Values(
        IniValueCase{"Plain", "K=refuse", "refuse"},
        IniValueCase{"SemicolonNote", "K=refuse     ; ask | refuse | allow", "refuse"},
        IniValueCase{"HashNote", "K=COM2\t# the reader", "COM2"}, IniValueCase{"NoteOnly", "K=   ; nothing set", ""},
        IniValueCase{"NoteAtTheStart", "K=;refuse", ""},
        IniValueCase{"MarkInsideAWordStays", "K=/srv/desk#2/journal.sqlite", "/srv/desk#2/journal.sqlite"},
        IniValueCase{"QuotedKeepsItsMarks", "K=\"/srv/desk #2/j.sqlite\"  ; second desk", "/srv/desk #2/j.sqlite"},
        IniValueCase{"QuotedWithoutNote", "K='ask'", "ask"}, IniValueCase{"BlanksAround", "K =  allow  ", "allow"},
        IniValueCase{"Absent", "Other=1", nullptr},
        IniValueCase{"LongNoteLeavesTheValueWhole", "K=300 ; a note longer than the value's room", "300", 8},
        IniValueCase{"RoomCutsTheValue", "K=123456789 ; note", "1234567", 8}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace

// Something other than a readable regular file where carddesk.ini belongs:
// the read returns at once, refuses the file with the reason, and no server
// is taken from anywhere else (the desk's file may be the one keeping it off).
namespace {

struct BadFile {
    const char *name;
    // Puts the obstacle at path, whose folder already exists. It returns nothing because ASSERT_
    // macros and GTEST_SKIP leave a function with a plain return; the test learns of a failure or
    // skip from gtest's state.
    std::function<void(const std::string &path)> make;
    // Looked for twice, in the reader's own reason and in the problem the settings report, so the
    // reason has to be passed on unchanged.
    const char *reasonPart;
};

class BadSettingsFileTest : public ::testing::TestWithParam<BadFile> {
protected:
    carddesk::testing::SavedEnvironment env{"XDG_CONFIG_HOME"};
    carddesk::testing::TempFolder home;
};

TEST_P(BadSettingsFileTest, IsRefusedWithTheReasonAndNeverWaitedOn)
{
    const BadFile &c = GetParam();
    // ReadServerSetting takes no path and finds the desk's file through this variable, so it must
    // be set before that call.
    env.set("XDG_CONFIG_HOME", home.path());
    std::filesystem::create_directories(home.file("carddesk"));
    const std::string path = home.file("carddesk/carddesk.ini");
    c.make(path);
    // An ASSERT or skip inside make leaves only the lambda. Without this check the test would go
    // on with an obstacle that was never built.
    if (IsSkipped() || HasFatalFailure())
        return;

    const RegularFileRead read = ReadRegularFile(path);
    EXPECT_EQ(read.status, RegularFileRead::Status::Refused);
    EXPECT_NE(read.why.find(c.reasonPart), std::string::npos) << read.why;
    EXPECT_TRUE(read.text.empty());

    const ServerSetting s = ReadServerSetting();
    // The Unreadable row's file holds a well-formed Server= line, and even there no server may
    // come out.
    EXPECT_TRUE(s.connInfo.empty());
    EXPECT_TRUE(s.problem.contains(QString::fromStdString(path))) << s.problem.toStdString();
    EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.reasonPart))) << s.problem.toStdString();
}

// Links are judged by what they lead to: LinkToFifo expects the same reason as Fifo. A plain
// blocking open of a FIFO for reading waits until a writer appears, so a reader that did this
// would hang the test here instead of failing it. "symbolic links", "Not a directory" and
// "Permission denied" match the system's own error texts.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BadSettingsFileTest,
    ::testing::Values(BadFile{"Fifo", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "FIFO"},
                      BadFile{"LinkToFifo",
                              [](const std::string &p) {
                                  // The FIFO gets a name beside the settings file, and the link
                                  // takes the settings file's place.
                                  ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0644), 0);
                                  ASSERT_EQ(::symlink((p + ".fifo").c_str(), p.c_str()), 0);
                              },
                              "FIFO"},
                      BadFile{"Folder", [](const std::string &p) { std::filesystem::create_directory(p); }, "folder"},
                      // Reading it would never end; opening it must not even start.
                      BadFile{"Device", [](const std::string &p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
                              "character device"},
                      BadFile{"DanglingLink",
                              [](const std::string &p) { ASSERT_EQ(::symlink((p + ".gone").c_str(), p.c_str()), 0); },
                              "does not exist"},
                      BadFile{"LinkLoop", [](const std::string &p) { ASSERT_EQ(::symlink(p.c_str(), p.c_str()), 0); },
                              "symbolic links"},
                      BadFile{"Socket",
                              [](const std::string &p) {
                                  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                  sockaddr_un a{};
                                  a.sun_family = AF_UNIX;
                                  // The copy is bounded by sun_path and always ends in a zero
                                  // byte. The path has to fit whole, or the socket would not
                                  // appear where the test looks.
                                  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
                                  // Binding creates the socket's entry in the file system. Closing
                                  // the descriptor does not remove it, so it is still there when
                                  // the test reads the path.
                                  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
                                  ::close(fd);
                              },
                              "not a regular file"},
                      // Root reads a file without permission bits: where the folder on the
                      // way is a file instead, the open fails for every account.
                      BadFile{"UnreadableFolderOnTheWay",
                              [](const std::string &p) {
                                  // Cuts the path at its last slash, giving the carddesk folder.
                                  // The folder must go before a file can take its name.
                                  const std::string folder = p.substr(0, p.rfind('/'));
                                  std::filesystem::remove_all(folder);
                                  std::ofstream(folder) << "x";
                              },
                              "Not a directory"},
                      BadFile{"Unreadable",
                              [](const std::string &p) {
                                  // The temporary stream is flushed and closed at the end of this
                                  // statement, before the permission bits are taken away. The
                                  // content is valid, so only the permissions can cause the
                                  // refusal.
                                  std::ofstream(p) << "[Journal]\nServer=host=db\n";
                                  ::chmod(p.c_str(), 0);
                                  if (::geteuid() == 0)
                                      GTEST_SKIP() << "root reads a file without permission bits";
                              },
                              "Permission denied"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace

// The desk's number views and high digits, each key on its own.
namespace {

// What one pair of files should give. A bad High= shows up in both problem texts, a bad Show= only
// in problem, so highProblem tells whether the high digits themselves are in doubt.
struct NumbersCase {
    const char *name;
    const char *userText;
    const char *siteText;
    std::vector<NumberView> show;
    std::uint64_t high;
    // Tells "no digits given" from digits that are zero: high is 0 in both cases.
    bool highSet;
    const char *highProblemPart;  // "" for none
    const char *problemPart;      // "" for none
};

class NumberSettingsTest : public ::testing::TestWithParam<NumbersCase> {};

TEST_P(NumberSettingsTest, Reads)
{
    const NumbersCase &c = GetParam();
    const NumberSettings s = NumberSettingsFromTexts(c.userText,
                                                     QStringLiteral("/home/op/.config/carddesk/carddesk.ini"),
                                                     c.siteText, QStringLiteral("/etc/carddesk/carddesk.ini"));
    EXPECT_EQ(s.show, c.show);
    EXPECT_EQ(s.high, c.high);
    EXPECT_EQ(s.highSet, c.highSet);
    EXPECT_TRUE(s.highProblem.contains(QString::fromUtf8(c.highProblemPart))) << s.highProblem.toStdString();
    // Completes the line above, which passes for any text when the expected part is "". Together
    // they demand the part when there is one and an empty problem when there is none.
    EXPECT_EQ(s.highProblem.isEmpty(), !*c.highProblemPart) << s.highProblem.toStdString();
    EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.problemPart))) << s.problem.toStdString();
    EXPECT_EQ(s.problem.isEmpty(), !*c.problemPart) << s.problem.toStdString();
}

// Expected when no Show= is given, and also when one is refused.
const std::vector<NumberView> kDefaultShow{NumberView::Hex, NumberView::Dez10};

// Two digits fill the upper byte, so 0b reads as 0x0B00, while four are taken as they stand. In
// UserWinsPerKey the user's file has no High=, so the site's applies beside the user's Show=. An
// empty value falls through to the site here, unlike an empty Server=. One unknown view refuses
// the whole list: "hex,w26-fc" gives the default, not hex alone.
INSTANTIATE_TEST_SUITE_P(
    Files, NumberSettingsTest,
    ::testing::Values(
        NumbersCase{"NoFiles", "", "", kDefaultShow, 0, false, "", ""},
        NumbersCase{"SiteSetsBoth",
                    "",
                    "[Numbers]\nShow=w26, dez10\nHigh=0A00\n",
                    {NumberView::W26, NumberView::Dez10},
                    0x0A00,
                    true,
                    "",
                    ""},
        NumbersCase{"UserWinsPerKey",
                    "[Numbers]\nShow=w34\n",
                    "[Numbers]\nShow=w26\nHigh=0b\n",
                    {NumberView::W34},
                    0x0B00,
                    true,
                    "",
                    ""},
        NumbersCase{"EmptyValueFallsThrough",
                    "[Numbers]\nShow=\nHigh=\n",
                    "[Numbers]\nShow=dez8\nHigh=1122\n",
                    {NumberView::Dez8},
                    0x1122,
                    true,
                    "",
                    ""},
        NumbersCase{"UnknownViewKeepsTheDefault", "", "[Numbers]\nShow=hex,w26-fc\n", kDefaultShow, 0, false, "",
                    "[Numbers] Show= in /etc/carddesk/carddesk.ini is \"hex,w26-fc\": \"w26-fc\" is not a number view"},
        // A bad value in the user's file is not passed over for the site's:
        // the operator meant something, and the site's digits may not be it.
        NumbersCase{"BadHighIsNotZero", "[Numbers]\nHigh=0A0\n", "[Numbers]\nHigh=0B00\n", kDefaultShow, 0, false,
                    "High= in /home/op/.config/carddesk/carddesk.ini is \"0A0\"", "two or four hex digits"}),
    [](const auto &p) { return std::string(p.param.name); });

// A file that cannot be read may have held a High=, so highProblem is set although no value was
// ever seen.
TEST(NumberSettings, UnreadableFileMakesTheHighDigitsUntrusted)
{
    carddesk::testing::SavedEnvironment env{"XDG_CONFIG_HOME"};
    carddesk::testing::TempFolder home;
    env.set("XDG_CONFIG_HOME", home.path());
    // Makes a folder under the settings file's own name, which is refused for every account, root
    // included.
    std::filesystem::create_directories(home.file("carddesk/carddesk.ini"));
    const NumberSettings s = ReadNumberSettings();
    EXPECT_TRUE(s.highProblem.contains(QStringLiteral("cannot be read"))) << s.highProblem.toStdString();
    EXPECT_TRUE(s.problem.contains(QString::fromStdString(home.file("carddesk/carddesk.ini"))))
        << s.problem.toStdString();
}

}  // namespace
