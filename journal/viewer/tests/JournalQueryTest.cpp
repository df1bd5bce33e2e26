// The window's and the commands' queries give the same answers from the
// desk's file and from a real server.

#include "journal/viewer/JournalQuery.h"
#include "journal/viewer/tests/JournalTestData.h"
#include "testsupport/PgCluster.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

using namespace carddesk;
using namespace carddesk::testing;

namespace {

enum class Where { Desk, Server };

class JournalQueryTest : public ::testing::TestWithParam<Where> {
protected:
    void SetUp() override
    {
        JournalTestApp();
        // Day filters are local days; a fixed zone keeps the expectations plain.
        qputenv("TZ", "UTC");
        tzset();
        const QString path = QString::fromStdString(dir.file("journal.sqlite"));
        WriteSampleJournal(path);
        if (GetParam() == Where::Server) {
            std::string error;
            ASSERT_TRUE(pg.start(&error)) << error;
            ASSERT_EQ(ShipAll(path, pg.tcpConnInfo()), "");
            source = MakeServerSource(pg.tcpConnInfo());
        } else {
            source = MakeLocalSource(path);
        }
    }

    std::vector<std::string> Cards(const JournalFilter &f)
    {
        std::vector<std::string> cards;
        QString error;
        EXPECT_TRUE(source->rows(
            f,
            [&](const JournalEntry &e) {
                cards.push_back(e.cardHex.toStdString());
                return true;
            },
            &error))
            << error.toStdString();
        return cards;
    }

    TempFolder dir;
    PgCluster pg;
    std::unique_ptr<JournalSource> source;
};

TEST_P(JournalQueryTest, RowsNewestFirstWithEveryField)
{
    std::vector<JournalEntry> rows;
    QString error;
    ASSERT_TRUE(source->rows(
        {},
        [&](const JournalEntry &e) {
            rows.push_back(e);
            return true;
        },
        &error))
        << error.toStdString();
    ASSERT_EQ(rows.size(), SampleRows().size());
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1].at, rows[i].at);
    const JournalEntry &odd = rows.front();
    EXPECT_EQ(odd.desk, QStringLiteral("O'Brien's \"desk\""));
    EXPECT_EQ(odd.cardHex, "00000000AB");
    EXPECT_EQ(odd.decimal, std::optional<qint64>(171));
    EXPECT_EQ(odd.runId, RunId(8));
    EXPECT_EQ(JournalTimeText(odd.at), "2026-03-03T12:00:00.000Z");
    EXPECT_EQ(rows[1].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[1].reason, "port lost");
}

struct FilterCase {
    const char *name;
    JournalFilter filter;
    std::vector<std::string> cards;
};

TEST_P(JournalQueryTest, Filters)
{
    const FilterCase cases[] = {
        {"one day", {QDate(2026, 3, 2), QDate(2026, 3, 2), {}, {}, {}}, {"0000000003", "0000000003", "0000000002"}},
        {"since", {QDate(2026, 3, 3), {}, {}, {}, {}}, {"00000000AB", "0000000004", "0000000004"}},
        {"until", {{}, QDate(2026, 3, 1), "sorrel", {}, {}}, {"0000000002"}},
        {"program", {{}, {}, "linnet", {}, {}}, {"0000000004", "0000000004"}},
        {"desk with quotes", {{}, {}, {}, "O'Brien's \"desk\"", {}}, {"00000000AB"}},
        {"desk that tries to widen the query", {{}, {}, {}, "x' OR '1'='1", {}}, {}},
        {"card prefix, lower case", {{}, {}, {}, {}, "00000000a"}, {"00000000AB"}},
        {"card whole", {{}, {}, {}, {}, "0000000002"}, {"0000000002", "0000000002"}},
        {"card with wildcard characters", {{}, {}, {}, {}, "%"}, {}},
        {"nothing matches", {QDate(2027, 1, 1), {}, {}, {}, {}}, {}},
    };
    for (const FilterCase &c : cases)
        EXPECT_EQ(Cards(c.filter), c.cards) << c.name;
}

TEST_P(JournalQueryTest, NumbersIssuedMoreThanOnce)
{
    std::vector<DuplicateNumber> dups;
    QString error;
    ASSERT_TRUE(source->duplicates({}, &dups, &error)) << error.toStdString();
    // 01: one auto-write run; 04: the second time was not sent.
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups[0].cardHex, "0000000002");
    EXPECT_EQ(dups[0].runs, 2);
    EXPECT_EQ(dups[0].desks, 2);
    EXPECT_EQ(dups[0].sends, 2);
    EXPECT_EQ(dups[0].deskNames, QStringList({"desk-a", "desk-b"}));
    EXPECT_EQ(JournalTimeText(dups[0].first), "2026-03-01T13:00:00.000Z");
    EXPECT_EQ(JournalTimeText(dups[0].last), "2026-03-02T09:00:00.000Z");
    EXPECT_EQ(dups[1].cardHex, "0000000003");
    EXPECT_EQ(dups[1].runs, 2);
    EXPECT_EQ(dups[1].desks, 1);

    // Within one day a number seen once more is not yet a duplicate.
    ASSERT_TRUE(source->duplicates({QDate(2026, 3, 2), QDate(2026, 3, 2), {}, {}, {}}, &dups, &error));
    ASSERT_EQ(dups.size(), 1u);
    EXPECT_EQ(dups[0].cardHex, "0000000003");
}

INSTANTIATE_TEST_SUITE_P(Sources, JournalQueryTest, ::testing::Values(Where::Desk, Where::Server),
                         [](const auto &p) { return p.param == Where::Desk ? "DeskFile" : "Server"; });

TEST(ParseDay, TakesOnlyRealDaysInOneForm)
{
    EXPECT_EQ(ParseDay("2026-03-01"), QDate(2026, 3, 1));
    for (const char *bad : {"2026-02-30", "2026-3-1", "01.03.2026", "", "2026-03-01x", "20260301"})
        EXPECT_FALSE(ParseDay(bad).has_value()) << bad;
}

}  // namespace
