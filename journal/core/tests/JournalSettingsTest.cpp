// Which server a desk ships to, read from the desk's and the site's files.

#include "journal/core/JournalSettings.h"

#include <gtest/gtest.h>

using namespace carddesk;

namespace {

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
    const ServerSetting s = ServerSettingFromTexts(c.deskText, QStringLiteral("/home/op/.config/carddesk/carddesk.ini"),
                                                   c.siteText, QStringLiteral("/etc/carddesk/carddesk.ini"));
    EXPECT_EQ(s.connInfo, c.connInfo);
    if (*c.problemPart) {
        EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.problemPart))) << s.problem.toStdString();
        EXPECT_TRUE(s.connInfo.empty());
    } else {
        EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
    }
    // A refused secret is never repeated back.
    EXPECT_FALSE(s.problem.contains(QLatin1String("s3cret")));
}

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

}  // namespace
