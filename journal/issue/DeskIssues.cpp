/*
 * Answers, from the desk journal's SQLite file, who issued a card number first and last, how
 * often, and how each of those cards checked out. A look-up opens the connection on demand and
 * prepares seven statements, which later look-ups reuse by binding new values. The full history
 * builds on the first-issue look-up: it needs the connection that call leaves open, then reads
 * latest, count and checks in turn. A statement that fails while running drops every query and the
 * connection, so no later step may use them.
 */
#include "journal/issue/DeskIssues.h"

#include "journal/core/JournalStore.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace carddesk {

namespace {

// The card index (card, outcome) finds a number's few rows; the earliest of
// those few is sorted out of them.
QString FirstSql(bool exceptRun, bool latest = false)
{
    // The card is placeholder 0 and the run, where present, placeholder 1. Rows with equal times
    // are ordered by seq, so first and latest stay definite.
    return QStringLiteral("SELECT at, desk, operator, program, run_id, id FROM journal"
                          " WHERE card = ? AND outcome = 'sent'%1 ORDER BY %2 LIMIT 1")
        .arg(exceptRun ? QStringLiteral(" AND run_id <> ?") : QString(),
             latest ? QStringLiteral("at DESC, seq DESC") : QStringLiteral("at, seq"));
}

// Issues as the journal window counts them: a Finch or Linnet run is one
// issue however many frames it sent, every other frame is one.
QString CountSql(bool exceptRun)
{
    // Three sent frames of one finch run and two of another program count as 1 + 2 = 3. The
    // prefixes keep a run_id and an id with the same text apart.
    return QStringLiteral("SELECT COUNT(DISTINCT CASE WHEN program IN ('finch', 'linnet') THEN 'r' || run_id"
                          " ELSE 'i' || id END) FROM journal WHERE card = ? AND outcome = 'sent'%1")
        .arg(exceptRun ? QStringLiteral(" AND run_id <> ?") : QString());
}

// A frame checked more than once answers with its newest outcome.
const char kCheckSql[] = "SELECT outcome FROM journal WHERE verifies = ? ORDER BY at DESC, seq DESC LIMIT 1";

// The column numbers follow the SELECT list in FirstSql; change both together. The check is not in
// this row and is filled in by history.
EarlierIssue IssueFromRow(const QSqlQuery &q)
{
    EarlierIssue i;
    i.at = JournalTimeFromText(q.value(0).toString());
    i.desk = q.value(1).toString();
    i.operatorName = q.value(2).toString();
    i.program = q.value(3).toString();
    i.runId = q.value(4).toString();
    i.id = q.value(5).toString();
    return i;
}

QString Unreadable(const QString &path, const QString &why)
{
    return QStringLiteral("the desk's journal %1 could not be read (%2)").arg(path, why);
}

}  // namespace

DeskIssues::DeskIssues(QString path, int busyTimeoutMs) : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}

DeskIssues::~DeskIssues()
{
    close();
}

bool DeskIssues::open(QString *error)
{
    if (m_store)
        return true;
    // Declared before the queries, so on an early return they are destroyed before their
    // connection.
    auto store = std::make_unique<JournalStore>(m_path, JournalStore::Mode::ReadOnly, m_busyTimeoutMs);
    if (!store->open(error)) {
        // Read now, because the store goes when this returns; first uses it to tell a journal
        // still being made from an unreadable one.
        m_noJournalYet = store->holdsNoJournalYet();
        return false;
    }
    m_noJournalYet = false;
    auto prepare = [&](const QString &sql) -> std::unique_ptr<QSqlQuery> {
        auto q = std::make_unique<QSqlQuery>(store->database());
        q->setForwardOnly(true);
        if (!q->prepare(sql)) {
            *error = q->lastError().databaseText().trimmed();
            return nullptr;
        }
        return q;
    };
    // Each statement is prepared only if the one before it was, so error keeps the first failure
    // and a null check stands for a failure anywhere in the chain.
    auto any = prepare(FirstSql(false));
    auto other = any ? prepare(FirstSql(true)) : nullptr;
    auto latestAny = other ? prepare(FirstSql(false, true)) : nullptr;
    auto latestOther = latestAny ? prepare(FirstSql(true, true)) : nullptr;
    auto countAny = latestOther ? prepare(CountSql(false)) : nullptr;
    auto countOther = countAny ? prepare(CountSql(true)) : nullptr;
    auto check = countOther ? prepare(QString::fromLatin1(kCheckSql)) : nullptr;
    if (!check)
        return false;
    m_firstAny = std::move(any);
    m_firstOther = std::move(other);
    m_latestAny = std::move(latestAny);
    m_latestOther = std::move(latestOther);
    m_countAny = std::move(countAny);
    m_countOther = std::move(countOther);
    m_check = std::move(check);
    // The members are set only once everything is prepared, so a non-null store means all seven
    // queries exist.
    m_store = std::move(store);
    return true;
}

void DeskIssues::close()
{
    // Queries before their connection.
    m_firstAny.reset();
    m_firstOther.reset();
    m_latestAny.reset();
    m_latestOther.reset();
    m_countAny.reset();
    m_countOther.reset();
    m_check.reset();
    m_store.reset();
}

// On failure q itself is destroyed by close, so a caller must return without touching it. A
// non-empty exceptRun needs a statement with the second placeholder.
bool DeskIssues::run(QSqlQuery &q, const QString &card, const QString &exceptRun, QString *problem)
{
    q.bindValue(0, card);
    if (!exceptRun.isEmpty())
        q.bindValue(1, exceptRun);
    if (q.exec())
        return true;
    const QSqlError e = q.lastError();
    if (problem)
        *problem = Unreadable(m_path, e.databaseText().trimmed().isEmpty() ? e.text() : e.databaseText().trimmed());
    close();
    return false;
}

std::optional<EarlierIssue> DeskIssues::first(const QString &card, const QString &exceptRun, QString *problem)
{
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    QString error;
    if (!open(&error)) {
        // A desk's first card: the writer is making the file this moment,
        // so nothing in it can have been issued.
        if (!m_noJournalYet)
            if (problem)
                *problem = Unreadable(m_path, error);
        close();
        return std::nullopt;
    }
    QSqlQuery &q = exceptRun.isEmpty() ? *m_firstAny : *m_firstOther;
    if (!run(q, card, exceptRun, problem))
        return std::nullopt;
    std::optional<EarlierIssue> found;
    if (q.next())
        found = IssueFromRow(q);
    // A SELECT left unfinished would keep SQLite's read lock on the file.
    q.finish();
    return found;
}

// An empty answer means no check or a failed read; only problem tells them apart.
QString DeskIssues::checkOf(const QString &frameId, QString *problem)
{
    if (frameId.isEmpty() || !m_check)
        return {};
    if (!run(*m_check, frameId, QString(), problem))
        return {};
    const QString outcome = m_check->next() ? m_check->value(0).toString() : QString();
    m_check->finish();
    return outcome;
}

// A failure part way returns what was found so far, so first may be set while times is still 0.
DeskHistory DeskIssues::history(const QString &card, const QString &exceptRun, QString *problem)
{
    // The steps below read the reason between them, so a caller that does
    // not want it still gets one to read.
    QString unwanted;
    if (!problem)
        problem = &unwanted;
    DeskHistory h;
    h.first = first(card, exceptRun, problem);
    // Text already in problem on entry also stops here, so callers pass it empty.
    if (!h.first || !problem->isEmpty())
        return h;
    QSqlQuery &latest = exceptRun.isEmpty() ? *m_latestAny : *m_latestOther;
    if (!run(latest, card, exceptRun, problem))
        return h;
    if (latest.next())
        h.latest = IssueFromRow(latest);
    latest.finish();
    QSqlQuery &count = exceptRun.isEmpty() ? *m_countAny : *m_countOther;
    if (!run(count, card, exceptRun, problem))
        return h;
    h.times = count.next() ? count.value(0).toLongLong() : 1;
    count.finish();
    h.first->check = checkOf(h.first->id, problem);
    // With a single issue both are the same row, and its check is not read twice.
    if (h.latest && problem->isEmpty())
        h.latest->check = h.latest->id == h.first->id ? h.first->check : checkOf(h.latest->id, problem);
    return h;
}

QString DeskIssues::plan(bool exceptRun, QString *problem)
{
    QString error;
    if (!open(&error)) {
        if (problem)
            *problem = Unreadable(m_path, error);
        return {};
    }
    QSqlQuery q(m_store->database());
    q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + FirstSql(exceptRun));
    q.bindValue(0, QStringLiteral("0000000000"));
    if (exceptRun)
        q.bindValue(1, QString());
    if (!q.exec()) {
        if (problem)
            *problem = Unreadable(m_path, q.lastError().text());
        return {};
    }
    QStringList steps;
    // Column 3 of SQLite's query plan rows is the readable step.
    while (q.next())
        steps << q.value(3).toString();
    return steps.join(QLatin1Char('\n'));
}

}  // namespace carddesk
