// The face a wanted list comes to, checked against fontconfig's own command
// line answer rather than against the library calls the code makes.
#include "platform/forms/InstalledFont.h"
#include "testsupport/AppBootstrap.h"

#include <QFontInfo>
#include <QProcess>
#include <gtest/gtest.h>

using carddesk::FirstInstalledFamily;

namespace {

// fc-match's family and foundry for a name, after the desk's alias rules.
std::pair<QString, QString> FcMatch(const QString &family)
{
    QProcess p;
    p.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family[0]}|%{foundry}"), family});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('|'));
    return parts.size() == 2 ? std::pair{parts[0], parts[1]} : std::pair<QString, QString>{};
}

QString Bare(const QString &family)
{
    const qsizetype bracket = family.indexOf(QLatin1String(" ["));
    return bracket < 0 ? family : family.left(bracket);
}

class InstalledFont : public ::testing::Test {
protected:
    static void SetUpTestSuite() { carddesk::testing::GuiApp("forms"); }
};

TEST_F(InstalledFont, FirstInstalledNameOfTheListWins)
{
    // DejaVu Sans is installed on every desk (and by the test set-up);
    // the names before it are made up.
    const struct {
        QStringList wanted;
        QString family;
    } cases[] = {
        {{QStringLiteral("DejaVu Sans")}, QStringLiteral("DejaVu Sans")},
        {{QStringLiteral("No Such Face 1"), QStringLiteral("dejavu sans"), QStringLiteral("DejaVu Serif")},
         QStringLiteral("dejavu sans")},
        {{QStringLiteral("No Such Face 2"), QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Sans")},
         QStringLiteral("DejaVu Serif")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Bare(FirstInstalledFamily(c.wanted)).toStdString(), c.family.toStdString())
            << c.wanted.join(QLatin1Char(',')).toStdString();
}

TEST_F(InstalledFont, NoneInstalledGivesTheFaceFontconfigPutsInPlaceOfTheFirst)
{
    for (const QString &absent : {QStringLiteral("Arial"), QStringLiteral("No Such Face 3")}) {
        const auto [family, foundry] = FcMatch(absent);
        if (family.isEmpty()) {
            GTEST_SKIP() << "fc-match is not installed";
        }
        const QString chosen = FirstInstalledFamily({absent, QStringLiteral("No Such Face 4")});
        EXPECT_EQ(Bare(chosen).toStdString(), family.toStdString()) << absent.toStdString();
        if (chosen != family) {
            EXPECT_EQ(chosen.toStdString(), QStringLiteral("%1 [%2]").arg(family, foundry).toStdString());
        }
        // And the toolkit opens a face of that family from it.
        QFont f;
        carddesk::SetWantedFamilies(f, {absent});
        EXPECT_EQ(Bare(QFontInfo(f).family()).toStdString(), family.toStdString()) << absent.toStdString();
    }
}

}  // namespace
