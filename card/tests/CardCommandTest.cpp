// carddesk-card: its answers and refusals as a table, then the built program
// run with a desk's settings files, as an operator or a script runs it.

#include "card/CardCommand.h"
#include "testsupport/TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace carddesk;

namespace {

constexpr char kAllViews[] = "hex\t1122334455\n"
                             "dez10\t0573785173\n"
                             "dez8\t03359829\n"
                             "w26\t051,17493\n"
                             "w26-8\t05117493\n"
                             "w34\t08755,17493\n"
                             "dez13\t0073588229205\n"
                             "w26-raw\t26688AA\n";

// The table's rows fill these fields by position, so a field added or moved here means changing
// the rows too.
struct CommandCase {
    // Becomes the last part of the test's name, where the test library takes only letters, digits
    // and underscores, and no duplicates.
    const char *name;
    std::vector<std::string> args;
    // Matters only if the callback is called: the dez13 row passes with an unusable setting
    // because that view lacks no digits.
    DeskHigh desk;  // what the settings hold
    int exitCode;
    const char *out;      // exactly, when exitCode is 0
    const char *errPart;  // in standard error, when refused
};

// The test library finds this by the argument's type and prints the row's name in place of its raw
// bytes.
void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

class CardCommandCases : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CardCommandCases, AnswersOrRefusesWithAReason)
{
    const CommandCase &c = GetParam();
    bool asked = false;
    // The call itself is recorded because the output cannot show it: with no digits set, a
    // needless look at the settings would leave the same answer.
    const CardCommandResult r = RunCardCommand(c.args, [&] {
        asked = true;
        return c.desk;
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.out, "") << "a refused number prints nothing a script could take for an answer";
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // rfind from position 0 can match only at the start, so this checks that the message
        // begins with the program's name.
        EXPECT_EQ(r.err.rfind("carddesk-card: ", 0), 0u) << r.err;
    }
    // The settings are looked at only when a view lacks digits and --high
    // does not give them.
    const bool needsDesk = c.args.size() >= 3 && c.args[0] == "--from" &&
                           (c.args[1] == "dez10" || c.args[1] == "w26" || c.args[1] == "w34" || c.args[1] == "dez8" ||
                            c.args[1] == "w26-8" || c.args[1] == "w26-raw") &&
                           c.args.size() == 3;
    // needsDesk knows only rows of exactly three words with --from first. A new row such as --json
    // --from w26 051,17493 would ask for the setting while needsDesk is false, and fail here. Rows
    // with a bad value, such as 256,17493, do count as asking, since the high digits are settled
    // before the value is parsed.
    EXPECT_EQ(asked, needsDesk);
}

const DeskHigh kNoHigh{};
// 77 is 4D and 30211 is 7603, so w26 077,30211 becomes 0B00 and 4D7603 joined. dez10 lacks only
// two digits and takes just the 0B: 5076483 is 004D7603, which again gives 0B004D7603.
const DeskHigh kSite0B00{0x0B00, ""};
// The zero comes with a problem text, so code that looked at the number alone would print a card
// with zero high digits instead of refusing.
const DeskHigh kBrokenHigh{0, "[Numbers] High= in /etc/carddesk/carddesk.ini is \"0B0\": not two or four."};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Card, CardCommandCases,
    ::testing::Values(
        CommandCase{"EveryViewInTableOrder", {"1122334455"}, kNoHigh, 0, kAllViews, ""},
        CommandCase{"LowerCaseHex", {"0a004d7603"}, kNoHigh, 0,
                    "hex\t0A004D7603\ndez10\t0005076483\ndez8\t05076483\nw26\t077,30211\nw26-8\t07730211\n"
                    "w34\t00077,30211\ndez13\t0042954749443\nw26-raw\t29AEC07\n", ""},
        CommandCase{"Json", {"1122334455", "--json"}, kNoHigh, 0,
                    "{\"hex\":\"1122334455\",\"dez10\":\"0573785173\",\"dez8\":\"03359829\",\"w26\":\"051,17493\","
                    "\"w26-8\":\"05117493\",\"w34\":\"08755,17493\",\"dez13\":\"0073588229205\","
                    "\"w26-raw\":\"26688AA\"}\n", ""},
        CommandCase{"FromW26WithHigh", {"--from", "w26", "051,17493", "--high", "1122"}, kSite0B00, 0,
                    "1122334455\n", ""},
        CommandCase{"FromW26DeskHigh", {"--from", "w26", "077,30211"}, kSite0B00, 0, "0B004D7603\n", ""},
        CommandCase{"FromW26NoHighIsZero", {"--from", "w26", "077 30211"}, kNoHigh, 0, "00004D7603\n", ""},
        CommandCase{"FromDez10DeskHighTakesItsLead", {"--from", "dez10", "0005076483"}, kSite0B00, 0,
                    "0B004D7603\n", ""},
        CommandCase{"FromDez10PastSigned", {"--from", "dez10", "4294967295", "--high", "00"}, kNoHigh, 0,
                    "00FFFFFFFF\n", ""},
        CommandCase{"FromW34", {"--high", "11", "--from", "w34", "08755/17493"}, kNoHigh, 0, "1122334455\n", ""},
        CommandCase{"FromDez13", {"--from", "dez13", "0073588229205"}, kBrokenHigh, 0, "1122334455\n", ""},
        CommandCase{"FromWire", {"--from", "w26-raw", "2F623AE", "--high", "0000"}, kNoHigh, 0, "00007B11D7\n", ""},
        CommandCase{"FromJson", {"--json", "--from", "w26-8", "05117493", "--high", "1122"}, kNoHigh, 0,
                    "{\"hex\":\"1122334455\",\"dez10\":\"0573785173\",\"dez8\":\"03359829\",\"w26\":\"051,17493\","
                    "\"w26-8\":\"05117493\",\"w34\":\"08755,17493\",\"dez13\":\"0073588229205\","
                    "\"w26-raw\":\"26688AA\"}\n", ""},
        CommandCase{"Help", {"--help"}, kNoHigh, 0,
                    "usage: carddesk-card HEX10 [--json]\n"
                    "       carddesk-card --from VIEW VALUE [--high HEX] [--json]\n"
                    "views: hex dez10 dez8 w26 w26-8 w34 dez13 w26-raw\n", ""},

        CommandCase{"FcOutOfRange", {"--from", "w26", "256,17493"}, kNoHigh, 2, "", "facility code 256 is more than 255"},
        CommandCase{"CnOutOfRange", {"--from", "w26", "51,65536"}, kNoHigh, 2, "", "card number 65536 is more than 65535"},
        CommandCase{"Dez10OutOfRange", {"--from", "dez10", "4294967296"}, kNoHigh, 2, "", "more than 4294967295"},
        CommandCase{"Dez13OutOfRange", {"--from", "dez13", "1099511627776"}, kNoHigh, 2, "", "more than 1099511627775"},
        CommandCase{"Dez8OutOfRange", {"--from", "dez8", "16777216"}, kNoHigh, 2, "", "more than 16777215"},
        CommandCase{"WireParity", {"--from", "w26-raw", "2F623AF"}, kNoHigh, 2, "", "parity"},
        CommandCase{"NineHexDigits", {"A004D7603"}, kNoHigh, 2, "", "not ten hex digits"},
        CommandCase{"NotHex", {"0A004D76G3"}, kNoHigh, 2, "", "not ten hex digits"},
        CommandCase{"HighTooShort", {"--from", "w26", "51,1", "--high", "0B"}, kSite0B00, 2, "", "four hex digits"},
        CommandCase{"HighNotHex", {"--from", "dez10", "1", "--high", "0G"}, kNoHigh, 2, "", "two hex digits"},
        CommandCase{"HighForWholeView", {"--from", "hex", "1122334455", "--high", "00"}, kNoHigh, 2, "",
                    "takes no high digits"},
        CommandCase{"HighWithoutFrom", {"1122334455", "--high", "00"}, kNoHigh, 2, "", "--high is for --from"},
        CommandCase{"BrokenDeskHighRefused", {"--from", "w26", "051,17493"}, kBrokenHigh, 2, "",
                    "High= in /etc/carddesk/carddesk.ini"},
        CommandCase{"UnknownView", {"--from", "w26-fc", "51"}, kNoHigh, 2, "", "\"w26-fc\" is not a number view"},
        CommandCase{"FromMissingValue", {"--from", "w26"}, kNoHigh, 2, "", "--from takes a view and a value"},
        CommandCase{"TwoCards", {"1122334455", "0A004D7603"}, kNoHigh, 2, "", "one too many"},
        CommandCase{"CardAndFrom", {"1122334455", "--from", "dez10", "1", "--high", "00"}, kNoHigh, 2, "",
                    "give one of them"},
        CommandCase{"Nothing", {}, kNoHigh, 2, "", "usage:"},
        CommandCase{"UnknownOption", {"--panel", "w26"}, kNoHigh, 2, "", "unknown option --panel"}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

// The program itself, with a desk's carddesk.ini in the places it looks.
class CardProgram : public ::testing::Test {
protected:
    struct Run {
        // Stays -1 when the program did not end by itself, which matches neither 0 nor 2.
        int exitCode = -1;
        std::string out, err;
    };

    // Starts the built program and waits for its end. The arguments go over as a list with no
    // shell between, so each arrives as one word.
    Run run(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the user's settings folder into this test's own folder, so the settings of
        // whoever runs the tests are not picked up from there.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.file("config")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CARDDESK_CARD_BIN), args);
        Run r;
        // False after 30 seconds, and also when the program could not be started at all.
        if (!p.waitForFinished(30000)) {
            p.kill();
            // Waits for the killed program to be gone before the QProcess is destroyed.
            p.waitForFinished();
            // ADD_FAILURE records the failure and goes on; the library's fatal checks cannot be
            // used in a function that returns a value.
            ADD_FAILURE() << "carddesk-card did not end";
            return r;
        }
        // After a crash exitCode() means nothing, so the exit status is looked at first.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    // Replaces the whole file on each call. The stream is a temporary, closed at the end of its
    // statement, so the text is written out before a following run() reads it.
    void writeSettings(const std::string &text)
    {
        std::filesystem::create_directories(home.file("config/carddesk"));
        std::ofstream(home.file("config/carddesk/carddesk.ini")) << text;
    }

    // Each test gets a new fixture and with it its own folder, so settings written by one test do
    // not reach the next.
    carddesk::testing::TempFolder home;
};

TEST_F(CardProgram, PrintsEveryViewAndRefusesWithExitTwo)
{
    const Run shown = run({QStringLiteral("1122334455")});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, kAllViews);

    // w26 lacks digits, so the settings are read before the value is refused; this exact message
    // therefore also needs settings without a problem.
    const Run refused = run({QStringLiteral("--from"), QStringLiteral("w26"), QStringLiteral("256,1")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "carddesk-card: facility code 256 is more than 255\n");
}

TEST_F(CardProgram, TakesTheDesksHighDigits)
{
    writeSettings("[Numbers]\nHigh=0B00\n");
    const Run r = run({QStringLiteral("--from"), QStringLiteral("w26"), QStringLiteral("077,30211")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0B004D7603\n");

    // The file still says 0B00; with --high given, RunCardCommand does not ask for it.
    const Run given = run({QStringLiteral("--from"), QStringLiteral("w26"), QStringLiteral("077,30211"),
                           QStringLiteral("--high"), QStringLiteral("0A00")});
    EXPECT_EQ(given.out, "0A004D7603\n") << "--high wins over the desk's digits";
}

TEST_F(CardProgram, UnusableHighDigitsAreNeverTakenAsZero)
{
    // Three digits, neither two nor four. Taken as zero they would have given a plausible but
    // wrong card number for the value below.
    writeSettings("[Numbers]\nHigh=0B0\n");
    const Run r = run({QStringLiteral("--from"), QStringLiteral("dez10"), QStringLiteral("0005076483")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // The file's path comes with the setting's problem text; the hint at --high, checked next, is
    // added by RunCardCommand.
    EXPECT_NE(r.err.find(home.file("config/carddesk/carddesk.ini")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--high"), std::string::npos) << r.err;

    // A settings file that is a folder cannot be read: its High= may be the
    // one that matters.
    std::filesystem::remove(home.file("config/carddesk/carddesk.ini"));
    // The file had to be removed first, as no folder can be made where a file stands. A folder
    // fails to read as a file even for root, whom file permissions would not stop.
    std::filesystem::create_directories(home.file("config/carddesk/carddesk.ini"));
    const Run unreadable = run({QStringLiteral("--from"), QStringLiteral("w26"), QStringLiteral("051,17493")});
    EXPECT_EQ(unreadable.exitCode, 2);
    EXPECT_NE(unreadable.err.find("cannot be read"), std::string::npos) << unreadable.err;
}

}  // namespace
