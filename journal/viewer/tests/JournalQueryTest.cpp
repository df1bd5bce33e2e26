// The window's and the commands' queries give the same answers from the
// desk's file and from a real server.

#include "journal/viewer/JournalCsv.h"
#include "journal/viewer/JournalQuery.h"
#include "journal/viewer/tests/JournalTestData.h"
#include "testsupport/CsvReader.h"
#include "testsupport/PgCluster.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace carddesk;
using namespace carddesk::testing;

namespace {

// Runs one set of journal queries against two kinds of source. SetUp writes the sample journal
// into a file in a temporary folder and, for Where::Server, ships that file to a PostgreSQL
// cluster started for the test; source then reads one or the other. Expected results are either
// fixed values that follow from the sample rows, or the output of rows(), which serves as the
// reference for paging and CSV. A test that adds rows writes them to the file and must ship again
// before the server can show them. Tests outside the fixture cover odd stored texts, a server with
// an older schema, and the parsing of days.
enum class Where { Desk, Server };

// GoogleTest builds a new fixture object for each test, so the folder, the journal and the cluster
// are not shared, and a test may add rows without disturbing another.
class JournalQueryTest : public ::testing::TestWithParam<Where> {
protected:
    void SetUp() override
    {
        JournalTestApp();
        // Day filters are local days; a fixed zone keeps the expectations plain.
        env.set("TZ", "UTC");
        // Changing the variable is not enough by itself: tzset makes the C library take up the new
        // zone in place of one it may already have read.
        tzset();
        path = QString::fromStdString(dir.file("journal.sqlite"));
        WriteSampleJournal(path);
        if (GetParam() == Where::Server) {
            std::string error;
            // A fatal failure in SetUp keeps the test body from running, so the tests can use
            // source without checking it for null.
            ASSERT_TRUE(pg.start(&error)) << error;
            // ShipAll returns its error as text, and an empty string is success. It has to follow
            // WriteSampleJournal, since the file is what it ships.
            ASSERT_EQ(ShipAll(path, pg.tcpConnInfo()), "");
            source = MakeServerSource(pg.tcpConnInfo());
        } else {
            source = MakeLocalSource(path);
        }
    }

    // Collects the card numbers in the order the source visits them, repeats included, so a
    // comparison checks order and count as well as content. The visitor returns true to be given
    // the next row. A failed query is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value, and whatever was collected is still returned.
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

    SavedEnvironment env{"TZ"};
    TempFolder dir;
    QString path;
    PgCluster pg;
    // Declared last so that it is destroyed first, before the cluster and the folder it reads
    // from.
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
    // Fatal, because front() and rows[1] below need the rows to be there.
    ASSERT_EQ(rows.size(), SampleRows().size());
    // Neighbours may share a time, so this asks for not older rather than strictly newer.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1].at, rows[i].at);
    const JournalEntry &odd = rows.front();
    EXPECT_EQ(odd.desk, QStringLiteral("O'Brien's \"desk\""));
    EXPECT_EQ(odd.cardHex, "00000000AB");
    // 171 is hexadecimal AB, the same number as the card above.
    EXPECT_EQ(odd.decimal, std::optional<qint64>(171));
    EXPECT_EQ(odd.runId, RunId(8));
    EXPECT_EQ(JournalTimeText(odd.at), "2026-03-03T12:00:00.000Z");
    EXPECT_EQ(rows[1].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[1].reason, "port lost");
}

struct FilterCase {
    const char *name;
    // The cases below fill this by position: first day, last day, program, desk, card prefix. The
    // verification filter is left at its default.
    JournalFilter filter;
    std::vector<std::string> cards;
};

TEST_P(JournalQueryTest, Filters)
{
    // Both days are inclusive, so the same day twice selects that whole day. Text is matched
    // literally: the desk with quotes finds its own row, while the OR text and the percent sign
    // find nothing, where a pasted condition or a live wildcard would have returned rows. A card
    // matches by its beginning, and lower case finds the upper-case number.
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
    // Runs are what make a duplicate. Card 02 was issued by two runs on two desks; card 03 further
    // down counts as well, with both of its runs on one desk.
    EXPECT_EQ(dups[0].runs, 2);
    EXPECT_EQ(dups[0].desks, 2);
    EXPECT_EQ(dups[0].sends, 2);
    EXPECT_EQ(dups[0].deskNames, QStringList({"desk-a", "desk-b"}));
    EXPECT_EQ(JournalTimeText(dups[0].first), "2026-03-01T13:00:00.000Z");
    EXPECT_EQ(JournalTimeText(dups[0].last), "2026-03-02T09:00:00.000Z");
    EXPECT_EQ(dups[1].cardHex, "0000000003");
    EXPECT_EQ(dups[1].runs, 2);
    EXPECT_EQ(dups[1].desks, 1);

    // Who issued it, where, with what and when: one issue per run, oldest first.
    EXPECT_EQ(dups[0].operators, QStringList({"alice", "bob"}));
    // Two issues but one name, so these lists hold each name once; the issues list keeps one entry
    // per run.
    EXPECT_EQ(dups[0].programs, QStringList({"sorrel"}));
    ASSERT_EQ(dups[0].issues.size(), 2u);
    const NumberIssue &first = dups[0].issues[0];
    EXPECT_EQ(JournalTimeText(first.at), "2026-03-01T13:00:00.000Z");
    EXPECT_EQ(first.desk, "desk-a");
    EXPECT_EQ(first.operatorName, "alice");
    EXPECT_EQ(first.program, "sorrel");
    EXPECT_EQ(first.runId, RunId(2));
    EXPECT_EQ(dups[0].issues[1].operatorName, "bob");
    EXPECT_EQ(dups[0].issues[1].desk, "desk-b");
    EXPECT_EQ(JournalTimeText(dups[0].issues[1].at), "2026-03-02T09:00:00.000Z");
    EXPECT_EQ(dups[1].operators, QStringList({"carol"}));
    EXPECT_EQ(dups[1].programs, QStringList({"wren"}));
    ASSERT_EQ(dups[1].issues.size(), 2u);
    EXPECT_EQ(JournalTimeText(dups[1].issues[1].at), "2026-03-02T11:00:00.000Z");

    // Within one day a number seen once more is not yet a duplicate.
    ASSERT_TRUE(source->duplicates({QDate(2026, 3, 2), QDate(2026, 3, 2), {}, {}, {}}, &dups, &error));
    // Card 02 was issued on 1 March and again on 2 March, so only one of its runs falls within
    // this day. The vector still held two entries from the first call, so a size of one also shows
    // that the call replaces its contents.
    ASSERT_EQ(dups.size(), 1u);
    EXPECT_EQ(dups[0].cardHex, "0000000003");
}

// Numbers read a page at a time are the numbers read at once, whatever the
// page's size: a page that looked only at an auto-write run's repeats holds
// none, and the next goes on after it.
TEST_P(JournalQueryTest, NumbersIssuedMoreThanOnceByPagesAreTheWholeList)
{
    std::vector<DuplicateNumber> whole;
    QString error;
    ASSERT_TRUE(source->duplicates({}, &whole, &error)) << error.toStdString();
    // From one card a page up to a page larger than the whole list, so the boundaries fall in
    // different places.
    for (int cards : {1, 2, 3, 100}) {
        std::vector<QString> paged;
        int pages = 0;
        ASSERT_TRUE(source->eachDuplicatesPage(
            {}, cards,
            [&](std::vector<DuplicateNumber> &page) {
                ++pages;
                // The limit counts the cards looked at, not the duplicates found, so a page may
                // hold fewer than this or none.
                EXPECT_LE(int(page.size()), cards);
                for (const DuplicateNumber &d : page)
                    paged.push_back(d.cardHex + QStringLiteral("/%1").arg(d.runs));
                return true;
            },
            &error))
            << error.toStdString();
        std::vector<QString> expected;
        for (const DuplicateNumber &d : whole)
            expected.push_back(d.cardHex + QStringLiteral("/%1").arg(d.runs));
        EXPECT_EQ(paged, expected) << cards;
    }
    // One card a page: 01 (one run's repeats) folds to nothing, 02 follows.
    std::vector<DuplicateNumber> page;
    std::optional<QString> last;
    // The last argument before the error receives the last card looked at, even if it did not make
    // it onto the page. An empty page with this value set therefore means there is more to read,
    // not that the list has ended.
    ASSERT_TRUE(source->duplicatesPage({}, {}, 1, &page, &last, &error)) << error.toStdString();
    EXPECT_TRUE(page.empty());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, QStringLiteral("0000000001"));
    // Copied because the next call writes to last while it still needs the card to start after.
    const QString after = *last;
    ASSERT_TRUE(source->duplicatesPage({}, after, 1, &page, &last, &error)) << error.toStdString();
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].cardHex, QStringLiteral("0000000002"));
}

TEST_P(JournalQueryTest, PagesGiveTheRowsInOrderWithoutGapsOrRepeats)
{
    // Two rows share one millisecond in no sample run, so make the page
    // boundary fall everywhere: pages of one to five rows, with a filter.
    for (const JournalFilter &f : {JournalFilter{}, JournalFilter{{}, {}, "finch", {}, {}}}) {
        // The rows read in one go are the reference for every page size below.
        const std::vector<std::string> all = Cards(f);
        for (int limit = 1; limit <= 5; ++limit) {
            std::vector<std::string> paged;
            // No key means the first page; after that it is the key the previous page handed back.
            std::optional<PageKey> after;
            // The bound turns a source that never gives a short page into a failed comparison
            // rather than a test that hangs.
            for (int pages = 0; pages < 100; ++pages) {
                std::vector<JournalEntry> rows;
                std::optional<PageKey> last;
                QString error;
                ASSERT_TRUE(source->page(f, after, limit, &rows, &last, &error)) << error.toStdString();
                for (const JournalEntry &e : rows)
                    paged.push_back(e.cardHex.toStdString());
                // A short page is the end. If the rows divide evenly by the limit, one more, empty
                // page is read first: five rows in pages of five take two calls.
                if (int(rows.size()) < limit)
                    break;
                // A full page has to supply a key, or there would be no place to go on from.
                ASSERT_TRUE(last.has_value());
                after = last;
            }
            EXPECT_EQ(paged, all) << "pages of " << limit;
        }
    }
}

TEST_P(JournalQueryTest, CsvInChunksIsTheRowsCsv)
{
    // Built row by row from the same source, so the comparison does not depend on where csv() cuts
    // its chunks.
    QByteArray expected = JournalCsvRecord(JournalCsvHeader());
    QString error;
    ASSERT_TRUE(source->rows(
        {},
        [&](const JournalEntry &e) {
            expected += JournalCsvRecord(JournalCsvFields(e));
            return true;
        },
        &error));
    QByteArray got;
    // Starts at a value no count can have, so a progress callback that never ran is not mistaken
    // for zero rows.
    qint64 told = -1;
    ASSERT_TRUE(source->csv(
        {},
        [&](const QByteArray &chunk) {
            got += chunk;
            return true;
        },
        [&](qint64 n) { told = n; }, &error))
        << error.toStdString();
    EXPECT_EQ(got.toStdString(), expected.toStdString());
    // Only the last number reported is kept, and it has to be the total of rows without the
    // header.
    EXPECT_EQ(told, qint64(SampleRows().size()));
}

// A check tells how many bits it compared, and the card is shown in the
// desk's views, after every column there was: from the desk's own file
// straight from its text, from the server row by row, both alike.
TEST_P(JournalQueryTest, CsvEndsWithBitsComparedAndTheDesksViews)
{
    {
        JournalTestApp();
        Journal::Options o;
        o.path = path;
        o.program = "wren";
        o.readServerSetting = false;
        Journal journal(o);
        // Takes the entry by value and replaces its id, desk, operator, run and time. The number
        // gives both the id's last digits and the second: 901 leaves 1 after division by 60 and
        // becomes 10:00:01, 902 becomes 10:00:02. Higher numbers are therefore newer, which the
        // expected order below relies on.
        auto put = [&](JournalEntry e, int n) {
            e.id = QStringLiteral("00000000-0000-4000-9000-%1").arg(n, 12, 10, QChar('0'));
            e.desk = QStringLiteral("desk-v");
            e.operatorName = OperatorOf(1);
            e.runId = RunId(1);
            e.at = JournalTimeFromText(QStringLiteral("2026-05-01T10:00:%1.000Z").arg(n % 60, 2, 10, QChar('0')));
            journal.Record(e);
        };
        put(FrameEntry("COM1", "/dev/ttyUSB0", "0A4D4D7603", {}, true), 901);
        // The three checks name frame 901 by the id that put builds, so the literal has to follow
        // the same pattern. They differ in how much was compared: six hexadecimal digits read with
        // the flag set count as 24 bits, ten digits with the flag set as 32, and ten digits
        // without it as 40.
        put(VerificationEntry(QStringLiteral("00000000-0000-4000-9000-000000000901"), "COM2", "/dev/ttyUSB1",
                              "0A4D4D7603", JournalOutcome::Verified, "4D7603", true, {}),
            902);
        put(VerificationEntry(QStringLiteral("00000000-0000-4000-9000-000000000901"), "COM2", "/dev/ttyUSB1",
                              "0A4D4D7603", JournalOutcome::Mismatch, "004D4D7604", true, {}),
            903);
        put(VerificationEntry(QStringLiteral("00000000-0000-4000-9000-000000000901"), "COM2", "/dev/ttyUSB1",
                              "0A4D4D7603", JournalOutcome::Verified, "0A4D4D7603", false, {}),
            904);
    }
    if (GetParam() == Where::Server) {
        // SetUp shipped the file before these rows were in it, so the server needs a second
        // shipment.
        ASSERT_EQ(ShipAll(path, pg.tcpConnInfo()), "");
    }
    const std::vector<NumberView> views{NumberView::Hex, NumberView::W26, NumberView::Dez10};
    // Has to come before csv(), which takes no views of its own; the expected records are given
    // the same list directly.
    source->setCsvViews(views);
    JournalFilter f;
    // Keeps the sample rows out, so the table holds just the header and the four rows written
    // above.
    f.desk = QStringLiteral("desk-v");
    QByteArray expected = CsvRecord(JournalCsvHeader(views));
    QString error;
    ASSERT_TRUE(source->rows(
        f,
        [&](const JournalEntry &e) {
            expected += CsvRecord(JournalCsvFields(e, views));
            return true;
        },
        &error))
        << error.toStdString();
    QByteArray got;
    ASSERT_TRUE(source->csv(
        f,
        [&](const QByteArray &chunk) {
            got += chunk;
            return true;
        },
        {}, &error))
        << error.toStdString();
    EXPECT_EQ(got.toStdString(), expected.toStdString());

    const auto table = ReadCsv(got.toStdString());
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), 5u);
    const std::vector<std::string> header = (*table)[0];
    // Three views are asked for but only two add a column: Hex has none, as w26 is followed
    // directly by dez10. With the 16 columns before the bits, and the batch and position after the
    // views, that makes 21.
    ASSERT_EQ(header.size(), 21u);
    EXPECT_EQ(header[16], "bits compared");
    EXPECT_EQ(header[17], "w26");
    EXPECT_EQ(header[18], "dez10");
    EXPECT_EQ(header[19], "batch");
    EXPECT_EQ(header[20], "position");
    // Newest first: the 40-bit check, the 32-bit one, the 24-bit one, the frame.
    const std::vector<std::string> bits{"40", "32", "24", ""};
    for (std::size_t i = 0; i < bits.size(); ++i) {
        EXPECT_EQ((*table)[i + 1][16], bits[i]) << "row " << i;
        // From card 0A4D4D7603: the byte 4D is 77, written with three digits, and 7603 is 30211.
        // The mismatch row shows the same value although 4D7604 was read, so the views come from
        // the card that was expected.
        EXPECT_EQ((*table)[i + 1][17], "077,30211") << "row " << i;
        // The card's low 32 bits, 4D4D7603, as a decimal number.
        EXPECT_EQ((*table)[i + 1][18], "1296922115") << "row " << i;
    }
}

TEST_P(JournalQueryTest, AStoppedQueryEndsSayingSo)
{
    QueryStop stop;
    // Requested before anything runs, so no row may reach the visitor. The source is given a
    // pointer to the stop, which therefore has to outlive it.
    stop.request();
    auto stopped = GetParam() == Where::Server ? MakeServerSource(pg.tcpConnInfo(), &stop)
                                               : MakeLocalSource(path, &stop);
    QString error;
    int visited = 0;
    EXPECT_FALSE(stopped->rows(
        {},
        [&](const JournalEntry &) {
            ++visited;
            return true;
        },
        &error));
    EXPECT_EQ(error, StoppedText());
    EXPECT_EQ(visited, 0);
    // Cleared so that the second check cannot pass on the text left by the first.
    error.clear();
    QByteArray csv;
    EXPECT_FALSE(stopped->csv(
        {},
        [&](const QByteArray &chunk) {
            csv += chunk;
            return true;
        },
        {}, &error));
    EXPECT_EQ(error, StoppedText());
    // Not even the header may be handed out once the stop is set.
    EXPECT_TRUE(csv.isEmpty());

    // Taken back, the same source answers again.
    stop.reset();
    std::vector<DuplicateNumber> dups;
    EXPECT_TRUE(stopped->duplicates({}, &dups, &error)) << error.toStdString();
    EXPECT_EQ(dups.size(), 2u);
}

// Applies to the suite's tests whether they are defined above or below this point, so the
// verification test further down also runs on both sources.
INSTANTIATE_TEST_SUITE_P(Sources, JournalQueryTest, ::testing::Values(Where::Desk, Where::Server),
                         [](const auto &p) { return p.param == Where::Desk ? "DeskFile" : "Server"; });

// Rows whose stored text is not in the form the programs write (a time
// without milliseconds, another zone; a text that needs quoting) come out of
// the file's fast CSV exactly as the row-by-row CSV gives them.
TEST(JournalCsvFromTheFile, OddStoredTextsReadAsTheRowsDo)
{
    JournalTestApp();
    TempFolder dir;
    const QString path = QString::fromStdString(dir.file("journal.sqlite"));
    WriteSampleJournal(path);
    {
        // Writes with plain SQL to get texts into the table that an entry with a real QDateTime
        // could not produce. The query is declared after the store and so is destroyed before it,
        // and both are gone when the source opens the file.
        JournalStore store(path, JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        QSqlQuery q(store.database());
        // In order: no milliseconds, another zone, a month 13 in otherwise correct form, and no
        // time at all. The first two can be converted to UTC; the other two have no time to
        // convert.
        const char *times[] = {"2026-03-04T10:00:00Z", "2026-03-04T12:00:00.250+02:00", "2026-13-04T10:00:00.000Z",
                               "not a time"};
        int i = 0;
        for (const char *at : times) {
            // Texts a spreadsheet would run, beside a number that must stay one.
            q.prepare("INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, "
                      "outcome, reason) VALUES (?, ?, ?, ?, 'wren', 'r', 'COM1', '/dev/x', '0000000009', ?, "
                      "'sent', ?)");
            q.addBindValue(QStringLiteral("odd-%1").arg(i));
            q.addBindValue(QString::fromLatin1(at));
            q.addBindValue(i % 2 ? QStringLiteral("=desk,\"x\"\r\n") : QStringLiteral("desk,\"x\"\r\n"));
            q.addBindValue(i % 2 ? QStringLiteral("@op") : QStringLiteral("op"));
            // Odd rows store -5 and even rows a typed null, so the file holds both a negative
            // number and a missing one.
            q.addBindValue(i % 2 ? QVariant(qlonglong(-5)) : QVariant(QMetaType::fromType<qlonglong>()));
            q.addBindValue(QStringLiteral("+\tplus"));
            ++i;
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }
    auto source = MakeLocalSource(path);
    QByteArray expected = JournalCsvRecord(JournalCsvHeader());
    QString error;
    ASSERT_TRUE(source->rows(
        {},
        [&](const JournalEntry &e) {
            expected += JournalCsvRecord(JournalCsvFields(e));
            return true;
        },
        &error));
    QByteArray got;
    ASSERT_TRUE(source->csv(
        {},
        [&](const QByteArray &chunk) {
            got += chunk;
            return true;
        },
        {}, &error));
    EXPECT_EQ(got.toStdString(), expected.toStdString());
    // The first row was stored without milliseconds and must come out with them, so the stored
    // text cannot simply be copied through.
    EXPECT_NE(got.indexOf("2026-03-04T10:00:00.000Z"), -1);
    // An odd row's desk and operator. The desk has its apostrophe inside the quotes and its own
    // quotes doubled; the operator needs the apostrophe but no quoting.
    EXPECT_NE(got.indexOf("\"'=desk,\"\"x\"\"\r\n\",'@op,"), -1) << got.toStdString();
    // The decimal keeps its bare minus while the reason beside it, which starts with a plus, is
    // guarded.
    EXPECT_NE(got.indexOf(",-5,sent,'+\tplus"), -1) << got.toStdString();
    // No field may start with the unguarded reason.
    EXPECT_EQ(got.indexOf(",+\tplus"), -1);
}

TEST_P(JournalQueryTest, EachFrameShowsItsCheckAndTheFiltersFindIt)
{
    WriteVerifiedRows(path);
    if (GetParam() == Where::Server) {
        ASSERT_EQ(ShipAll(path, pg.tcpConnInfo()), "");
    }
    JournalFilter checks;
    // Nine digits, so as a prefix it takes in 0000000010 to 0000000014 but not the sample's
    // 0000000001, which has another zero in ninth place.
    checks.card = QStringLiteral("000000001");
    std::map<std::string, JournalEntry> frames;
    std::vector<JournalEntry> verifications;
    QString error;
    ASSERT_TRUE(source->rows(
        checks,
        [&](const JournalEntry &e) {
            // A check carries the card number of its frame, so the card filter returns both kinds
            // and they have to be told apart by outcome.
            if (IsVerification(e.outcome))
                verifications.push_back(e);
            else
                frames[e.cardHex.toStdString()] = e;
            return true;
        },
        &error))
        << error.toStdString();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames["0000000010"].verification, "verified");
    // A mismatch shows the number that was read as well; the other results are shown by name
    // alone.
    EXPECT_EQ(frames["0000000011"].verification, "mismatch: 00000000EE");
    EXPECT_EQ(frames["0000000012"].verification, "no read");
    EXPECT_EQ(frames["0000000013"].verification, "");
    // Card 14 shows no check, like 13, yet the None and Unverified filters below leave it out. An
    // empty text here is therefore not the same as a match for those filters.
    EXPECT_EQ(frames["0000000014"].verification, "");
    // The checks themselves, each naming its frame, newest first.
    ASSERT_EQ(verifications.size(), 3u);
    EXPECT_EQ(verifications[0].outcome, JournalOutcome::NoRead);
    EXPECT_EQ(verifications[0].verifies, frames["0000000012"].id);
    EXPECT_TRUE(verifications[0].low32Only);
    EXPECT_EQ(verifications[0].cardRead, "");
    EXPECT_EQ(verifications[1].outcome, JournalOutcome::Mismatch);
    EXPECT_EQ(verifications[1].cardRead, "00000000EE");
    EXPECT_FALSE(verifications[1].low32Only);
    EXPECT_EQ(verifications[2].verifies, frames["0000000010"].id);
    // The result is shown on the frame; the check's own row leaves it empty.
    EXPECT_EQ(verifications[2].verification, "");

    const std::pair<VerificationFilter, std::vector<std::string>> cases[] = {
        {VerificationFilter::Verified, {"0000000010"}},
        {VerificationFilter::Mismatch, {"0000000011"}},
        {VerificationFilter::NoRead, {"0000000012"}},
        {VerificationFilter::None, {"0000000013"}},
        {VerificationFilter::Unverified, {"0000000013", "0000000012", "0000000011"}},
    };
    for (const auto &[check, cards] : cases) {
        // Starts from the card filter, so the sample's unchecked frames do not join the lists.
        JournalFilter f = checks;
        f.verification = check;
        EXPECT_EQ(Cards(f), cards) << VerificationFilterName(check).toStdString();
    }
    // The earlier runs were never checked: every frame sent is unverified,
    // none verified; and no check counts as a second issue of its number.
    JournalFilter unverified;
    unverified.verification = VerificationFilter::Unverified;
    // Without the card filter: cards 11, 12 and 13 from the rows added here, plus the 11 frames
    // sent in the sample journal.
    EXPECT_EQ(Cards(unverified).size(), 3u + 11u);
    std::vector<DuplicateNumber> dups;
    ASSERT_TRUE(source->duplicates({}, &dups, &error)) << error.toStdString();
    EXPECT_EQ(dups.size(), 2u);
}

// A server no desk of the verification's schema has shipped to yet is read
// as it is: its frames are there, none of them checked.
TEST(ServerOfTheSchemaBeforeVerification, IsReadWithEveryFrameUnchecked)
{
    JournalTestApp();
    PgCluster pg;
    std::string error;
    ASSERT_TRUE(pg.start(&error)) << error;
    // The statements run in order, the tables before the rows that go into them. This table has no
    // columns for a check, and its constraint allows only the outcomes sent and not sent, so a
    // query that named the newer columns would fail here.
    for (const char *sql : {
             "CREATE TABLE carddesk_journal (id uuid PRIMARY KEY, at timestamptz NOT NULL, desk text NOT NULL,"
             " operator text NOT NULL, program text NOT NULL, run_id uuid NOT NULL, port text NOT NULL,"
             " device text NOT NULL, card text NOT NULL, decimal bigint,"
             " outcome text NOT NULL CHECK (outcome IN ('sent', 'not sent')), reason text NOT NULL,"
             " received timestamptz NOT NULL DEFAULT now())",
             "CREATE TABLE carddesk_journal_schema (version integer NOT NULL)",
             "INSERT INTO carddesk_journal_schema (version) VALUES (1)",
             "INSERT INTO carddesk_journal (id, at, desk, operator, program, run_id, port, device, card, decimal,"
             " outcome, reason) VALUES ('00000000-0000-4000-8000-000000000001', '2026-03-01T12:00:00Z', 'desk-a',"
             " 'carol', 'finch', '00000000-0000-4000-8000-000000000002', 'COM1', '/dev/ttyUSB0', '0000000001',"
             " NULL, 'sent', '')",
         })
        pg.query(sql);
    const auto source = MakeServerSource(pg.tcpConnInfo());
    // Both filters must give the one frame: Any because it leaves nothing out, and Unverified
    // because a frame on a server that cannot hold checks has not been confirmed.
    for (const VerificationFilter check : {VerificationFilter::Any, VerificationFilter::Unverified}) {
        JournalFilter f;
        f.verification = check;
        std::vector<JournalEntry> rows;
        QString why;
        ASSERT_TRUE(source->rows(
            f,
            [&](const JournalEntry &e) {
                rows.push_back(e);
                return true;
            },
            &why))
            << why.toStdString();
        ASSERT_EQ(rows.size(), 1u) << VerificationFilterName(check).toStdString();
        EXPECT_EQ(rows[0].cardHex, "0000000001");
        EXPECT_EQ(rows[0].verification, "");
    }
    JournalFilter verified;
    verified.verification = VerificationFilter::Verified;
    QString why;
    int n = 0;
    // Asking for verified frames must succeed and find none; the older table is not an error.
    ASSERT_TRUE(source->rows(
        verified,
        [&](const JournalEntry &) {
            ++n;
            return true;
        },
        &why))
        << why.toStdString();
    EXPECT_EQ(n, 0);
}

TEST(ParseDay, TakesOnlyRealDaysInOneForm)
{
    EXPECT_EQ(ParseDay("2026-03-01"), QDate(2026, 3, 1));
    // The first has the right form but names a day that does not exist. The others are real days
    // or nothing at all in the wrong form: no leading zeros, another order, empty, a character too
    // many, no dashes.
    for (const char *bad : {"2026-02-30", "2026-3-1", "01.03.2026", "", "2026-03-01x", "20260301"})
        EXPECT_FALSE(ParseDay(bad).has_value()) << bad;
}

}  // namespace
