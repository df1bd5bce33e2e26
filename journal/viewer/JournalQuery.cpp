#include "journal/viewer/JournalQuery.h"

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalStore.h"
#include "journal/ship/JournalServer.h"
#include "journal/ship/PgConnection.h"
#include "journal/ship/ServerDuplicates.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace carddesk {

namespace {

// Chunks of CSV handed to the writer: large enough that a million rows are
// a few hundred writes, small enough to report progress often.
constexpr std::size_t kCsvChunk = 256 * 1024;
// The stored columns JournalColumns() names, seq first; the CSV's columns.
constexpr int kStoredColumns = 24;
constexpr int kCsvColumns = 17;
// The CSV's number columns (decimal, bits compared); every other one is text
// (EntryCsv.h).
constexpr int kDecimalColumn = 9;
constexpr int kBitsColumn = 16;

// A condition list shared by both stores; only the placeholder differs.
struct Where {
    // Conditions and values grow together, and a value's place is its placeholder's number.
    // SQLite's ? is bound by position, so a condition must be added in the same order as its
    // values.
    QStringList conditions;
    QStringList values;
};

// A frame row's verification as the viewer shows it (VerificationText):
// its verification row, the first should there ever be two. Null for a frame
// nobody verified and for the verification rows themselves.
QString VerificationExpression(bool server)
{
    // A subquery run against the outer row, which is why the outer table is named in full and the
    // inner one is called v. A mismatch with a card gives text such as 'mismatch: FF00FF00FF',
    // other outcomes stand as stored, and no verification row gives NULL.
    return server ? QStringLiteral(
                        "(SELECT v.outcome || CASE WHEN v.outcome = 'mismatch' AND v.card_read IS NOT NULL THEN ': ' "
                        "|| v.card_read ELSE '' END FROM carddesk_journal v WHERE v.verifies = carddesk_journal.id "
                        "ORDER BY v.at, v.id LIMIT 1)")
                  : QStringLiteral(
                        "(SELECT v.outcome || CASE WHEN v.outcome = 'mismatch' AND v.card_read IS NOT NULL THEN ': ' "
                        "|| v.card_read ELSE '' END FROM journal v WHERE v.verifies = journal.id ORDER BY v.seq "
                        "LIMIT 1)");
}

// verifyColumns: false for a desk file of the schema before verification,
// where no frame has one.
QString VerificationCondition(VerificationFilter f, bool server, bool verifyColumns)
{
    const QString table = server ? QStringLiteral("carddesk_journal") : QStringLiteral("journal");
    const QString expression = VerificationExpression(server);
    switch (f) {
    // The empty text tells BuildWhere to add no condition at all.
    case VerificationFilter::Any:
        return {};
    case VerificationFilter::Verified:
        return verifyColumns ? QStringLiteral("outcome = 'sent' AND %1 = 'verified'").arg(expression)
                             : QStringLiteral("1 = 0");
    // Matched by its beginning, because the expression may carry the card read after the word.
    case VerificationFilter::Mismatch:
        return verifyColumns ? QStringLiteral("outcome = 'sent' AND %1 LIKE 'mismatch%'").arg(expression)
                             : QStringLiteral("1 = 0");
    case VerificationFilter::NoRead:
        return verifyColumns ? QStringLiteral("outcome = 'sent' AND %1 = 'no read'").arg(expression)
                             : QStringLiteral("1 = 0");
    // The test for 'sent' is needed beside IS NULL: verification rows have no verification of
    // their own either and would otherwise be listed as unchecked frames. In a file without the
    // columns, every sent frame is unchecked.
    case VerificationFilter::None:
        return verifyColumns ? QStringLiteral("outcome = 'sent' AND %1 IS NULL").arg(expression)
                             : QStringLiteral("outcome = 'sent'");
    // Takes in mismatches, no-reads and frames never checked. It asks whether any verified row
    // exists, while the cases above look at the first verification row only. One arg() fills both
    // places of %1.
    case VerificationFilter::Unverified:
        return verifyColumns ? QStringLiteral("outcome = 'sent' AND NOT EXISTS (SELECT 1 FROM %1 v WHERE v.verifies = "
                                              "%1.id AND v.outcome = 'verified')")
                                   .arg(table)
                             : QStringLiteral("outcome = 'sent'");
    }
    return {};
}

Where BuildWhere(const JournalFilter &f, const std::function<QString(int)> &placeholder, bool server,
                 bool verifyColumns = true, bool batchColumns = true)
{
    Where w;
    auto add = [&](const QString &conditionWithArg, const QString &value) {
        w.values << value;
        w.conditions << conditionWithArg.arg(placeholder(int(w.values.size())));
    };
    // Local midnights in UTC; the stored times are UTC text in the desk's
    // file and timestamptz on the server, and both compare with this text.
    if (f.since)
        add(QStringLiteral("at >= %1"), JournalTimeText(QDateTime(*f.since, QTime(0, 0), Qt::LocalTime)));
    if (f.until)
        add(QStringLiteral("at < %1"), JournalTimeText(QDateTime(f.until->addDays(1), QTime(0, 0), Qt::LocalTime)));
    if (!f.program.isEmpty())
        add(QStringLiteral("program = %1"), f.program);
    if (!f.desk.isEmpty())
        add(QStringLiteral("desk = %1"), f.desk);
    if (!f.card.isEmpty()) {
        const QString card = f.card.trimmed().toUpper();
        w.values << QString::number(card.size());
        const QString lengthArg = placeholder(int(w.values.size()));
        w.values << card;
        w.conditions << (server ? QStringLiteral("left(card, %1::integer) = %2")
                                : QStringLiteral("substr(card, 1, %1) = %2"))
                            .arg(lengthArg, placeholder(int(w.values.size())));
    }
    if (const QString c = VerificationCondition(f.verification, server, verifyColumns); !c.isEmpty())
        w.conditions << QStringLiteral("(%1)").arg(c);
    if (!f.batch.isEmpty()) {
        // A journal from before batches holds none.
        if (batchColumns)
            add(QStringLiteral("batch = %1"), f.batch);
        else
            w.conditions << QStringLiteral("0 = 1");
    }
    return w;
}

// Returns an empty text when there is nothing to filter by. The duplicates queries go on with AND
// right after it, so they depend on passing first, which guarantees a WHERE.
QString WhereText(const Where &w, const QString &first = {})
{
    QStringList all = w.conditions;
    if (!first.isEmpty())
        all.prepend(first);
    return all.isEmpty() ? QString() : QStringLiteral(" WHERE ") + all.join(QStringLiteral(" AND "));
}

QStringList SortedOnce(QStringList list)
{
    list.sort();
    list.removeDuplicates();
    return list;
}

// What makes a sent row an issue of its own within its run. Finch and
// Linnet write one number over and over (auto-write, a Write pressed again
// for a card that did not take): their run is one issue of the number,
// except that each card of it read back as verified is a good card of its
// own, so two verified cards of one run are two issues. Sorrel and Wren
// step or take each number card by card, so a number sent twice in one of
// their runs was typed twice: two issues. rowKey names a column unique to
// the row; table is the journal's table, whose check rows name the frame's
// id (empty: the store keeps no check rows).
QString IssueOfRow(const char *rowKey, const QString &table)
{
    const QString verified = table.isEmpty()
                                 ? QString()
                                 : QStringLiteral(
                                       " WHEN EXISTS (SELECT 1 FROM %1 v WHERE v.verifies = %1.id AND v.outcome = "
                                       "'verified') THEN %2")
                                       .arg(table, QLatin1String(rowKey));
    return QStringLiteral("(CASE WHEN program IN ('sorrel', 'wren') THEN %1%2 END)")
        .arg(QLatin1String(rowKey), verified);
}

// Rows of (card, run) as both stores give them, oldest issue first within a
// card, folded into the numbers sent in more than one run.
struct RunOfCard {
    QString card;
    NumberIssue issue;
    QDateTime last;
    qint64 sends = 0;
    // The run's sends of the card that are no issue of their own (Finch's
    // retries and ticks, the cards not verified).
    bool retries = false;
};

// A Finch or Linnet run with verified cards of a number: its other sends of
// it were cards that did not take (or were never read back), and belong to
// the first verified card's issue rather than making one more.
void JoinRetries(std::vector<RunOfCard> *runs)
{
    std::vector<RunOfCard> out;
    out.reserve(runs->size());
    std::size_t i = 0;
    while (i < runs->size()) {
        std::size_t j = i;
        while (j < runs->size() && (*runs)[j].card == (*runs)[i].card)
            ++j;
        const std::size_t start = out.size();
        for (std::size_t k = i; k < j; ++k)
            if (!(*runs)[k].retries)
                out.push_back((*runs)[k]);
        for (std::size_t k = i; k < j; ++k) {
            const RunOfCard &r = (*runs)[k];
            if (!r.retries)
                continue;
            auto issue = std::find_if(out.begin() + std::ptrdiff_t(start), out.end(),
                                      [&](const RunOfCard &o) { return o.issue.runId == r.issue.runId; });
            if (issue == out.end()) {
                out.push_back(r);
                continue;
            }
            issue->sends += r.sends;
            if (r.issue.at < issue->issue.at)
                issue->issue.at = r.issue.at;
            if (r.last > issue->last)
                issue->last = r.last;
        }
        // Oldest issue first again, as the stores gave them.
        std::stable_sort(out.begin() + std::ptrdiff_t(start), out.end(),
                         [](const RunOfCard &a, const RunOfCard &b) { return a.issue.at < b.issue.at; });
        i = j;
    }
    *runs = std::move(out);
}

// Takes neighbouring entries of one card as a group, so the input must be sorted by card. For the
// cards A, A, B it gives one result for A with two runs and drops B.
void FoldDuplicates(const std::vector<RunOfCard> &runs, std::vector<DuplicateNumber> *out)
{
    std::size_t i = 0;
    while (i < runs.size()) {
        std::size_t j = i;
        while (j < runs.size() && runs[j].card == runs[i].card)
            ++j;
        // A number sent many times within one issue arrives as a single entry and is left out
        // here, although its row count got it past the query.
        if (j - i > 1) {
            DuplicateNumber d;
            d.cardHex = runs[i].card;
            // Counts issues and not program starts: a number typed twice in one Wren run adds 2.
            d.runs = qint64(j - i);
            QStringList desks, operators, programs;
            for (std::size_t k = i; k < j; ++k) {
                const RunOfCard &r = runs[k];
                d.sends += r.sends;
                if (!d.first.isValid() || r.issue.at < d.first)
                    d.first = r.issue.at;
                if (!d.last.isValid() || r.last > d.last)
                    d.last = r.last;
                desks << r.issue.desk;
                operators << r.issue.operatorName;
                programs << r.issue.program;
                d.issues.push_back(r.issue);
            }
            // The names are sorted and made distinct before they are counted, so two runs on one
            // desk give desks = 1.
            d.deskNames = SortedOnce(desks);
            d.desks = d.deskNames.size();
            d.operators = SortedOnce(operators);
            d.programs = SortedOnce(programs);
            out->push_back(std::move(d));
        }
        i = j;
    }
}

// Where the next page of numbers starts: after the last card this one
// looked at, when it looked at as many as it was given.
void NoteLastCard(const std::vector<RunOfCard> &runs, int cards, std::optional<QString> *lastCard)
{
    if (!lastCard || cards <= 0 || runs.empty())
        return;
    int distinct = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (i == 0 || runs[i].card != runs[i - 1].card)
            ++distinct;
    if (distinct >= cards)
        *lastCard = runs.back().card;
}

// A stored time as the CSV gives it: the form we store is copied as it
// stands; anything else goes the long way, through the same reader and
// writer as every other CSV of rows.
void AppendTime(std::string &buf, const char *t, std::size_t len)
{
    auto num = [&](int from, int n) {
        int v = 0;
        for (int i = from; i < from + n; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    if (len == 24 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' && t[19] == '.' &&
        t[23] == 'Z' && QDate::isValid(num(0, 4), num(5, 2), num(8, 2)) &&
        QTime::isValid(num(11, 2), num(14, 2), num(17, 2), num(20, 3))) {
        buf.append(t, len);
        return;
    }
    const QByteArray b = JournalTimeText(JournalTimeFromText(QString::fromUtf8(t, qsizetype(len)))).toUtf8();
    AppendCsvField(buf, std::string_view(b.constData(), std::size_t(b.size())));
}

// Called by SQLite while a statement runs; a result other than 0 makes it give up with an error,
// which the source then reports as StoppedText.
int StopRequested(void *stop)
{
    return static_cast<const QueryStop *>(stop)->requested() ? 1 : 0;
}

class LocalSource : public JournalSource {
public:
    LocalSource(const QString &path, const QueryStop *stop)
        : m_store(path, JournalStore::Mode::ReadOnly, 2000), m_stop(stop)
    {}

    bool open(QString *error)
    {
        if (m_store.isOpen())
            return true;
        if (!m_store.open(error))
            return false;
        const QVariant v = m_store.database().driver()->handle();
        // The handle is taken only if Qt's driver really holds a sqlite3 pointer. Otherwise
        // m_handle stays null, csv() uses the row-by-row path, and a stop is noticed between rows
        // alone.
        if (v.isValid() && std::strcmp(v.typeName(), "sqlite3*") == 0)
            m_handle = *static_cast<sqlite3 *const *>(v.constData());
        // SQLite's own loops (a sort, a grouping over a million rows) look
        // at the stop too, so a stopped query ends within a millisecond or so.
        if (m_handle && m_stop)
            sqlite3_progress_handler(m_handle, 4000, StopRequested, const_cast<QueryStop *>(m_stop));
        return true;
    }

    bool stopped() const { return m_stop && m_stop->requested(); }

    bool verifyColumns() const { return m_store.schemaVersion() >= 2; }
    bool batchColumns() const { return m_store.schemaVersion() >= 3; }
    QString verification() const { return verifyColumns() ? VerificationExpression(false) : QStringLiteral("NULL"); }
    // A row as the viewer reads it: the stored columns, then the frame's
    // verification.
    static JournalEntry Entry(const QSqlQuery &q)
    {
        JournalEntry e = EntryFromQuery(q);
        e.verification = q.value(kStoredColumns).toString();
        return e;
    }

    bool failed(const QSqlQuery &q, QString *error) const
    {
        *error = stopped() ? StoppedText() : q.lastError().text();
        return false;
    }

    bool rows(const JournalFilter &filter, const std::function<bool(const JournalEntry &)> &visit,
              QString *error) override
    {
        if (!open(error))
            return false;
        const Where w = BuildWhere(
            filter, [](int) { return QStringLiteral("?"); }, false, verifyColumns(), batchColumns());
        QSqlQuery q(m_store.database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT %1, %2 FROM journal%3 ORDER BY at DESC, seq DESC")
                      .arg(m_store.columns(), verification(), WhereText(w)));
        for (const QString &v : w.values)
            q.addBindValue(v);
        if (!q.exec())
            return failed(q, error);
        while (q.next()) {
            if (stopped()) {
                *error = StoppedText();
                return false;
            }
            if (!visit(Entry(q)))
                return true;
        }
        return !q.lastError().isValid() || failed(q, error);
    }

    bool page(const JournalFilter &filter, const std::optional<PageKey> &after, int limit,
              std::vector<JournalEntry> *out, std::optional<PageKey> *last, QString *error) override
    {
        out->clear();
        last->reset();
        if (!open(error))
            return false;
        Where w = BuildWhere(
            filter, [](int) { return QStringLiteral("?"); }, false, verifyColumns(), batchColumns());
        if (after) {
            // The first condition keeps the time index's range; the second
            // orders rows of one millisecond by their commit.
            w.conditions << QStringLiteral("at <= ?") << QStringLiteral("(at < ? OR seq < ?)");
            const QString at = QString::fromStdString(after->at);
            w.values << at << at << QString::fromStdString(after->tie);
        }
        QSqlQuery q(m_store.database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT %1, %2 FROM journal%3 ORDER BY at DESC, seq DESC LIMIT %4")
                      .arg(m_store.columns(), verification(), WhereText(w))
                      .arg(limit));
        for (int i = 0; i < w.values.size(); ++i) {
            // The page key's sequence number compares as a number.
            if (after && i == w.values.size() - 1)
                q.addBindValue(w.values[i].toLongLong());
            else
                q.addBindValue(w.values[i]);
        }
        if (!q.exec())
            return failed(q, error);
        while (q.next()) {
            out->push_back(Entry(q));
            *last = PageKey{q.value(2).toString().toStdString(), q.value(0).toString().toStdString()};
        }
        return !q.lastError().isValid() || failed(q, error);
    }

    bool duplicatesPage(const JournalFilter &filter, const QString &afterCard, int cards,
                        std::vector<DuplicateNumber> *out, std::optional<QString> *lastCard, QString *error) override
    {
        out->clear();
        if (lastCard)
            lastCard->reset();
        if (!open(error))
            return false;
        const Where w = BuildWhere(
            filter, [](int) { return QStringLiteral("?"); }, false, verifyColumns(), batchColumns());
        QSqlQuery q(m_store.database());
        q.setForwardOnly(true);
        // Most numbers are sent once: the numbers sent more than once at all
        // come first, from the card index alone, and only their rows are
        // read. A run is one program start on one desk by one operator, so
        // its desk, operator and program are those of any of its rows.
        const QString where = WhereText(w, QStringLiteral("outcome = 'sent'"));
        // As a panel reads them, the number is the card's low digits, by
        // their index (CardLowBitsExpression).
        const QString key = CardLowBitsExpression(filter.panelBits);
        const QString issue = IssueOfRow("seq", verifyColumns() ? QStringLiteral("journal") : QString());
        // A number this desk sent once is issued more than once too when the
        // server showed it was issued first elsewhere (a card written while
        // the server was away): the desk keeps those beside its rows. Kept
        // by card: in a narrower panel's view the list goes by the card's
        // low digits, and those cards are not among its keys.
        const bool learnt = filter.panelBits >= 40 && hasServerDuplicates();
        const QString learntKeys =
            learnt ? QStringLiteral(" UNION SELECT %3 FROM journal%2 AND %3 > ? AND card IN (SELECT s.card FROM %1 s)")
                         .arg(QLatin1String(kServerDuplicatesTable), where, key)
                   : QString();
        q.prepare(QStringLiteral("SELECT %3, run_id, min(at), max(at), count(*), desk, operator, program, min(card), "
                                 "%2 IS NULL FROM journal%1 AND %3 IN (SELECT k FROM (SELECT %3 AS k FROM journal%1 "
                                 "AND %3 > ? GROUP BY %3 HAVING count(*) > 1%4) ORDER BY k LIMIT ?) GROUP BY %3, "
                                 "run_id, %2 ORDER BY %3, min(at), run_id")
                      .arg(where, issue, key, learntKeys));
        const QString after = afterCard.isNull() ? QStringLiteral("") : afterCard;
        for (int pass = 0; pass < 2; ++pass)
            for (const QString &v : w.values)
                q.addBindValue(v);
        q.addBindValue(after);
        if (learnt) {
            for (const QString &v : w.values)
                q.addBindValue(v);
            q.addBindValue(after);
        }
        q.addBindValue(cards > 0 ? cards : -1);
        if (!q.exec())
            return failed(q, error);
        std::vector<RunOfCard> runs;
        while (q.next()) {
            RunOfCard r;
            r.card = q.value(0).toString();
            r.issue.runId = q.value(1).toString();
            r.issue.at = JournalTimeFromText(q.value(2).toString());
            r.last = JournalTimeFromText(q.value(3).toString());
            r.sends = q.value(4).toLongLong();
            r.issue.desk = q.value(5).toString();
            r.issue.operatorName = q.value(6).toString();
            r.issue.program = q.value(7).toString();
            r.issue.card = q.value(8).toString();
            r.retries = q.value(9).toInt() != 0;
            runs.push_back(std::move(r));
        }
        if (q.lastError().isValid())
            return failed(q, error);
        NoteLastCard(runs, cards, lastCard);
        if (learnt && !runs.empty() && !addServerDuplicates(&runs, error))
            return false;
        JoinRetries(&runs);
        FoldDuplicates(runs, out);
        return true;
    }

    bool hasServerDuplicates()
    {
        QSqlQuery q(m_store.database());
        return q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                          .arg(QLatin1String(kServerDuplicatesTable))) &&
               q.next();
    }

    // The first issues the server showed for the page's numbers, each an
    // issue of its own unless its run is among the desk's own rows.
    bool addServerDuplicates(std::vector<RunOfCard> *runs, QString *error)
    {
        QSqlQuery q(m_store.database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT card, run_id, min(at), desk, operator, program FROM %1 WHERE card >= ? AND "
                                 "card <= ? GROUP BY card, run_id")
                      .arg(QLatin1String(kServerDuplicatesTable)));
        q.addBindValue(runs->front().card);
        q.addBindValue(runs->back().card);
        if (!q.exec())
            return failed(q, error);
        QSet<QString> known;
        for (const RunOfCard &r : *runs)
            known.insert(r.card + QLatin1Char('/') + r.issue.runId);
        QSet<QString> onPage;
        for (const RunOfCard &r : *runs)
            onPage.insert(r.card);
        while (q.next()) {
            RunOfCard r;
            r.card = q.value(0).toString();
            r.issue.runId = q.value(1).toString();
            if (!onPage.contains(r.card) || known.contains(r.card + QLatin1Char('/') + r.issue.runId))
                continue;
            r.issue.at = JournalTimeFromText(q.value(2).toString());
            r.last = r.issue.at;
            r.sends = 1;
            r.issue.desk = q.value(3).toString();
            r.issue.operatorName = q.value(4).toString();
            r.issue.program = q.value(5).toString();
            runs->push_back(std::move(r));
        }
        if (q.lastError().isValid())
            return failed(q, error);
        std::stable_sort(runs->begin(), runs->end(), [](const RunOfCard &a, const RunOfCard &b) {
            return a.card != b.card ? a.card < b.card : a.issue.at < b.issue.at;
        });
        return true;
    }

    // Straight from SQLite's own text to the CSV's bytes: no row object, no
    // conversion to the toolkit's strings and back. The bytes are those the
    // row-by-row path writes.
    bool csv(const JournalFilter &filter, const std::function<bool(const QByteArray &)> &chunk,
             const std::function<void(qint64)> &rowsDone, QString *error) override
    {
        if (!open(error))
            return false;
        if (!m_handle)
            return JournalSource::csv(filter, chunk, rowsDone, error);
        const Where w = BuildWhere(
            filter, [](int) { return QStringLiteral("?"); }, false, verifyColumns(), batchColumns());
        // The columns in the CSV's order, spelt as JournalCsvFields spells them.
        const QString verify = verifyColumns()
                                   ? QStringLiteral("verifies, card_read, CASE WHEN low32 THEN 'yes' ELSE '' END")
                                   : QStringLiteral("NULL, NULL, NULL");
        // BitsCompared(): a check that read a card; its bits where the row
        // says, else 32 or 40 by low32.
        const QString bits = !verifyColumns()
                                 ? QStringLiteral("NULL")
                                 : QStringLiteral("CASE WHEN outcome IN ('verified', 'mismatch') THEN CASE WHEN %1 > 0 "
                                                  "THEN %1 WHEN low32 = 0 THEN 40 ELSE 32 END END")
                                       .arg(m_store.schemaVersion() >= 3 ? QStringLiteral("bits")
                                                                         : QStringLiteral("0"));
        const QString batch = batchColumns() ? QStringLiteral("batch, position") : QStringLiteral("NULL, NULL");
        const QByteArray sql = QStringLiteral("SELECT id, at, desk, operator, program, run_id, port, device, card, "
                                              "decimal, outcome, reason, %1, %2, %3, %4 FROM journal%5 "
                                              "ORDER BY at DESC, seq DESC")
                                   .arg(verify, verification(), bits, batch, WhereText(w))
                                   .toUtf8();
        const std::vector<NumberView> views = CardViewColumns(csvViews());
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_handle, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(m_handle));
            sqlite3_finalize(st);
            return false;
        }
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(st, sqlite3_finalize);
        for (int i = 0; i < w.values.size(); ++i) {
            const QByteArray v = w.values[i].toUtf8();
            sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
        std::string buf;
        buf.reserve(kCsvChunk + 64 * 1024);
        const QByteArray header = JournalCsvRecord(JournalCsvHeader(csvViews()));
        buf.append(header.constData(), std::size_t(header.size()));
        qint64 count = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (stopped()) {
                *error = StoppedText();
                return false;
            }
            for (int c = 0; c < kCsvColumns; ++c) {
                if (c)
                    buf += ',';
                const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                const std::size_t len = std::size_t(sqlite3_column_bytes(st, c));
                if (!t)
                    continue;
                if (c == 1)
                    AppendTime(buf, t, len);
                else
                    AppendCsvField(buf, std::string_view(t, len),
                                   c == kDecimalColumn || c == kBitsColumn ? CsvCell::Number : CsvCell::Text);
            }
            if (!views.empty()) {
                // The card's views from its own text; nothing for a card
                // that is not ten hex digits.
                const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 8));
                const std::string_view card(t ? t : "", t ? std::size_t(sqlite3_column_bytes(st, 8)) : 0);
                const auto n = ParseNumberView(NumberView::Hex, card, 0);
                for (const NumberView v : views) {
                    buf += ',';
                    if (n) {
                        // "051,17493" holds the separator: quoted as any field.
                        const std::string shown = FormatNumberView(*n, v);
                        AppendCsvField(buf, shown, CsvCell::Number);
                    }
                }
            }
            // The batch and the place in it, after the views.
            for (int c = kCsvColumns; c < kCsvColumns + 2; ++c) {
                buf += ',';
                if (const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, c)))
                    AppendCsvField(buf, std::string_view(t, std::size_t(sqlite3_column_bytes(st, c))), CsvCell::Text);
            }
            buf += "\r\n";
            ++count;
            if (buf.size() >= kCsvChunk) {
                if (!chunk(QByteArray::fromRawData(buf.data(), qsizetype(buf.size()))))
                    return false;
                buf.clear();
                if (rowsDone)
                    rowsDone(count);
            }
        }
        if (rc != SQLITE_DONE) {
            *error = stopped() ? StoppedText() : QString::fromUtf8(sqlite3_errmsg(m_handle));
            return false;
        }
        if (!buf.empty() && !chunk(QByteArray::fromRawData(buf.data(), qsizetype(buf.size()))))
            return false;
        if (rowsDone)
            rowsDone(count);
        return true;
    }

private:
    JournalStore m_store;
    const QueryStop *m_stop;
    // Borrowed from the driver inside m_store, which owns and closes it; this class must not close
    // it.
    sqlite3 *m_handle = nullptr;
};

// Gives the same form as the desk file's times; T and Z are in quotes so that to_char copies them.
// It carries milliseconds only, which is enough to show but not to page by.
const char kServerTime[] = "to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

QString ServerTime(const char *expression)
{
    return QString::fromLatin1(kServerTime).arg(QLatin1String(expression));
}

class ServerSource : public JournalSource {
public:
    ServerSource(std::string connInfo, const QueryStop *stop, std::chrono::milliseconds wait)
        : m_connInfo(std::move(connInfo)), m_stop(stop), m_wait(wait), m_pg(stop ? stop->fd() : -1)
    {
        m_pg.setTimeout(wait);
    }

    // The connection's own words, said as the operator needs them.
    QString words(QString why) const
    {
        if (m_stop && m_stop->requested())
            return StoppedText();
        // Finds the connection's own sentence by its exact wording, so the two must stay alike.
        // For a wait of 2500 ms it is replaced by one that says 2.5 s.
        const QString late = QStringLiteral("the server did not answer in time");
        const QString within =
            QStringLiteral("the journal server did not answer within %1 s").arg(double(m_wait.count()) / 1000.0);
        if (why == late)
            return within;
        return why.replace(late, within);
    }

    bool connect(QString *error)
    {
        if (m_pg.isOpen())
            return true;
        QString why;
        if (!m_pg.connect(m_connInfo, &why)) {
            // The connection says which server and what refused it; only a
            // bare reason needs the server named.
            const QString w = words(why);
            *error = w == StoppedText() || w.startsWith(QLatin1String("the journal server")) ||
                             w.startsWith(QLatin1String("cannot reach the journal server"))
                         ? w
                         : QStringLiteral("cannot reach the journal server: %1").arg(w);
            return false;
        }
        // A server no desk of schema 2 has shipped to yet has no check
        // columns: read as it is, every frame unchecked.
        const PgResult v = m_pg.exec("SELECT coalesce(max(version), 0) FROM carddesk_journal_schema");
        const int version = !v.ok || v.rows.empty() || !v.rows[0][0] ? 0 : std::atoi(v.rows[0][0]->c_str());
        m_verifyColumns = !v.ok || v.rows.empty() || !v.rows[0][0] || version >= 2;
        m_batchColumns = !v.ok || v.rows.empty() || !v.rows[0][0] || version >= 3;
        // The bits a check compared have a column from version 3 on.
        m_bitsColumn = version >= 3;
        return true;
    }

    // Returns false with a finished message. The prefix is added only where the text does not name
    // the journal server already, and a stop is passed on bare so that callers can recognise it.
    bool exec(const std::string &sql, const std::vector<PgValue> &params, PgResult *r, QString *error)
    {
        *r = m_pg.exec(sql, params);
        if (r->ok)
            return true;
        const QString w = words(r->error);
        *error = w == StoppedText() || w.startsWith(QLatin1String("the journal server"))
                     ? w
                     : QStringLiteral("the journal server: %1").arg(w);
        return false;
    }

    bool rows(const JournalFilter &filter, const std::function<bool(const JournalEntry &)> &visit,
              QString *error) override
    {
        // Pages by (time, id) so that a million rows never sit in memory at
        // once.
        constexpr int kPage = 5000;
        std::optional<PageKey> after;
        std::vector<JournalEntry> rows;
        for (;;) {
            // The same after is both the start of this page and the place for the next key, so
            // page() has to copy it before it resets last.
            if (!page(filter, after, kPage, &rows, &after, error))
                return false;
            for (const JournalEntry &e : rows)
                if (!visit(e))
                    return true;
            // A short page is the last one: 12000 rows come as 5000, 5000 and 2000. With exactly
            // 10000, a third and empty page ends the loop.
            if (int(rows.size()) < kPage)
                return true;
        }
    }

    bool page(const JournalFilter &filter, const std::optional<PageKey> &after, int limit,
              std::vector<JournalEntry> *out, std::optional<PageKey> *last, QString *error) override
    {
        out->clear();
        const std::optional<PageKey> from = after;
        last->reset();
        if (!connect(error))
            return false;
        // The filter's parameters come first, the page's after.
        const auto placeholder = [](int n) { return QStringLiteral("$%1").arg(n); };
        Where w = BuildWhere(filter, placeholder, true, m_verifyColumns, m_batchColumns);
        std::vector<PgValue> params;
        for (const QString &v : w.values)
            params.emplace_back(v.toStdString());
        if (from) {
            params.emplace_back(from->at);
            params.emplace_back(from->tie);
            w.conditions << QStringLiteral("(at, id) < (%1::timestamptz, %2::uuid)")
                                .arg(placeholder(int(params.size()) - 1), placeholder(int(params.size())));
        }
        const std::string sql =
            QStringLiteral("SELECT 0, id::text, %1, desk, operator, program, run_id::text, "
                           "port, device, card, decimal, outcome, reason, at::text, "
                           "%2, %3, %4, %5 FROM carddesk_journal%6 ORDER BY at DESC, id DESC LIMIT %7")
                .arg(ServerTime("at"),
                     m_verifyColumns ? QStringLiteral("verifies::text, card_read, low32")
                                     : QStringLiteral("NULL, NULL, false"),
                     m_verifyColumns ? VerificationExpression(true) : QStringLiteral("NULL"),
                     m_batchColumns ? QStringLiteral("batch, position::text") : QStringLiteral("NULL, NULL"),
                     m_bitsColumn ? QStringLiteral("bits::text") : QStringLiteral("NULL"), WhereText(w))
                .arg(limit)
                .toStdString();
        PgResult r;
        if (!exec(sql, params, &r, error))
            return false;
        for (const PgRow &row : r.rows) {
            auto text = [&](int c) {
                return row[std::size_t(c)] ? QString::fromStdString(*row[std::size_t(c)]) : QString();
            };
            JournalEntry e;
            e.id = text(1);
            e.at = JournalTimeFromText(text(2));
            e.desk = text(3);
            e.operatorName = text(4);
            e.program = text(5);
            e.runId = text(6);
            e.portName = text(7);
            e.device = text(8);
            e.cardHex = text(9);
            if (row[10])
                e.decimal = std::stoll(*row[10]);
            e.outcome = OutcomeFromText(text(11)).value_or(JournalOutcome::NotSent);
            e.reason = text(12);
            e.verifies = text(14);
            e.cardRead = text(15);
            e.low32Only = text(16) == QLatin1String("t");
            e.verification = text(17);
            e.batch = text(18);
            e.position = text(19).toInt();
            if (row.size() > 20 && row[20])
                e.bits = std::atoi(row[20]->c_str());
            out->push_back(std::move(e));
        }
        if (!r.rows.empty())
            *last = PageKey{r.rows.back()[13].value_or(""), r.rows.back()[1].value_or("")};
        return true;
    }

    bool duplicatesPage(const JournalFilter &filter, const QString &afterCard, int cards,
                        std::vector<DuplicateNumber> *out, std::optional<QString> *lastCard, QString *error) override
    {
        out->clear();
        if (lastCard)
            lastCard->reset();
        if (!connect(error))
            return false;
        const Where w = BuildWhere(
            filter, [](int n) { return QStringLiteral("$%1").arg(n); }, true, m_verifyColumns, m_batchColumns);
        const std::string sql =
            QStringLiteral("SELECT %7, run_id::text, %2, %3, count(*), min(desk), min(operator), min(program), "
                           "min(card), %4 IS NULL FROM carddesk_journal%1 AND %7 IN (SELECT %7 FROM carddesk_journal%1 "
                           "AND %7 > $%5 "
                           "GROUP BY %7 HAVING count(*) > 1 ORDER BY %7 LIMIT $%6::bigint) GROUP BY %7, run_id, "
                           "%4 ORDER BY %7, min(at), run_id")
                .arg(WhereText(w, QStringLiteral("outcome = 'sent'")), ServerTime("min(at)"), ServerTime("max(at)"),
                     IssueOfRow("id", m_verifyColumns ? QStringLiteral("carddesk_journal") : QString()))
                .arg(w.values.size() + 1)
                .arg(w.values.size() + 2)
                .arg(CardLowBitsExpression(filter.panelBits))
                .toStdString();
        std::vector<PgValue> params;
        for (const QString &v : w.values)
            params.emplace_back(v.toStdString());
        params.emplace_back(afterCard.toStdString());
        // A null limit is none.
        params.emplace_back(cards > 0 ? PgValue(std::to_string(cards)) : PgValue());
        PgResult r;
        if (!exec(sql, params, &r, error))
            return false;
        std::vector<RunOfCard> runs;
        for (const PgRow &row : r.rows) {
            auto text = [&](int c) { return QString::fromStdString(row[std::size_t(c)].value_or("")); };
            RunOfCard run;
            run.card = text(0);
            run.issue.runId = text(1);
            run.issue.at = JournalTimeFromText(text(2));
            run.last = JournalTimeFromText(text(3));
            run.sends = std::stoll(row[4].value_or("0"));
            run.issue.desk = text(5);
            run.issue.operatorName = text(6);
            run.issue.program = text(7);
            run.issue.card = text(8);
            run.retries = text(9) == QLatin1String("t");
            runs.push_back(std::move(run));
        }
        NoteLastCard(runs, cards, lastCard);
        JoinRetries(&runs);
        FoldDuplicates(runs, out);
        return true;
    }

private:
    std::string m_connInfo;
    const QueryStop *m_stop;
    std::chrono::milliseconds m_wait;
    PgConnection m_pg;
    bool m_verifyColumns = true;
    bool m_bitsColumn = false;
    bool m_batchColumns = true;
};

}  // namespace

// The descriptor lets a wait on a socket end at once, which a flag alone cannot do. It is
// non-blocking so that neither request() nor reset() can hang. If it cannot be made it is
// negative, and the flag still works for whoever asks requested().
QueryStop::QueryStop() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

QueryStop::~QueryStop()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void QueryStop::request()
{
    // The flag is set before the descriptor is written, so whoever wakes on the descriptor finds
    // requested() true.
    m_requested.store(true);
    const std::uint64_t one = 1;
    if (m_fd >= 0) {
        const ssize_t n = ::write(m_fd, &one, sizeof one);
        (void)n;  // a counter already at its limit is readable all the same
    }
}

void QueryStop::reset()
{
    // One read takes the eventfd's whole count back to zero, however many requests were made.
    // Without it the descriptor would stay readable and stop the next query as well.
    m_requested.store(false);
    std::uint64_t count = 0;
    if (m_fd >= 0) {
        const ssize_t n = ::read(m_fd, &count, sizeof count);
        (void)n;  // nothing to read is as good as drained
    }
}

// These are the words the command line uses. They are not the stored outcomes: the filter says
// no-read where the journal has 'no read'.
QString VerificationFilterName(VerificationFilter f)
{
    switch (f) {
    case VerificationFilter::Any:
        return QStringLiteral("any");
    case VerificationFilter::Verified:
        return QStringLiteral("verified");
    case VerificationFilter::Mismatch:
        return QStringLiteral("mismatch");
    case VerificationFilter::NoRead:
        return QStringLiteral("no-read");
    case VerificationFilter::None:
        return QStringLiteral("none");
    case VerificationFilter::Unverified:
        return QStringLiteral("unverified");
    }
    return {};
}

// Searches by VerificationFilterName, so the two directions cannot drift apart, but a new filter
// must be added to this list to be found. The match is exact, and Verified with a capital gives
// nothing.
std::optional<VerificationFilter> VerificationFilterFromName(const QString &name)
{
    for (VerificationFilter f : {VerificationFilter::Any, VerificationFilter::Verified, VerificationFilter::Mismatch,
                                 VerificationFilter::NoRead, VerificationFilter::None, VerificationFilter::Unverified})
        if (name == VerificationFilterName(f))
            return f;
    return std::nullopt;
}

// Kept in one place because the text is also compared with, so that a stop is told apart from an
// error and gets no prefix.
QString StoppedText()
{
    return QStringLiteral("stopped");
}

bool JournalSource::duplicates(const JournalFilter &filter, std::vector<DuplicateNumber> *out, QString *error)
{
    return duplicatesPage(filter, {}, 0, out, nullptr, error);
}

bool JournalSource::eachDuplicatesPage(const JournalFilter &filter, int cards,
                                       const std::function<bool(std::vector<DuplicateNumber> &)> &visit, QString *error)
{
    QString after;
    for (;;) {
        std::vector<DuplicateNumber> page;
        std::optional<QString> last;
        if (!duplicatesPage(filter, after, cards, &page, &last, error))
            return false;
        if (!page.empty() && !visit(page))
            return true;
        if (!last)
            return true;
        after = *last;
    }
}

bool JournalSource::csv(const JournalFilter &filter, const std::function<bool(const QByteArray &)> &chunk,
                        const std::function<void(qint64)> &rowsDone, QString *error)
{
    QByteArray buf = JournalCsvRecord(JournalCsvHeader(m_csvViews));
    qint64 count = 0;
    bool written = true;
    const bool ok = rows(
        filter,
        [&](const JournalEntry &e) {
            buf += JournalCsvRecord(JournalCsvFields(e, m_csvViews));
            ++count;
            if (std::size_t(buf.size()) >= kCsvChunk) {
                written = chunk(buf);
                buf.resize(0);
                if (rowsDone)
                    rowsDone(count);
            }
            return written;
        },
        error);
    if (!ok || !written)
        return false;
    if (!buf.isEmpty() && !chunk(buf))
        return false;
    if (rowsDone)
        rowsDone(count);
    return true;
}

std::optional<QDate> ParseDay(const QString &text)
{
    // The pattern holds the text to four, two and two digits; the calendar check after it refuses
    // days that do not exist, such as a 30th of February.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDate d = QDate::fromString(text, Qt::ISODate);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

// Nothing is opened yet, so a missing or damaged file shows in the first query's error. The stop
// is not owned and must outlive the source.
std::unique_ptr<JournalSource> MakeLocalSource(const QString &journalPath, const QueryStop *stop)
{
    return std::make_unique<LocalSource>(journalPath, stop);
}

// Returns without contacting the server; the first query connects, and wait is handed to the
// connection as its timeout.
std::unique_ptr<JournalSource> MakeServerSource(const std::string &connInfo, const QueryStop *stop,
                                                std::chrono::milliseconds wait)
{
    return std::make_unique<ServerSource>(connInfo, stop, wait);
}

}  // namespace carddesk
