#include "journal/issue/DeskIssues.h"

#include "journal/core/JournalStore.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace carddesk {

namespace {

// The card index (card, outcome) finds a number's few rows, or the index of
// the card's low digits those of every card the panel takes for it; the
// earliest of those few is sorted out of them.
QString FirstSql(bool exceptRun, int panelBits)
{
    return QStringLiteral("SELECT at, desk, operator, program, run_id, card FROM journal"
                          " WHERE %1 = ? AND outcome = 'sent'%2 ORDER BY at, seq LIMIT 1")
        .arg(CardLowBitsExpression(panelBits), exceptRun ? QStringLiteral(" AND run_id <> ?") : QString());
}

// What the look-up binds for a card: its low digits where the panel reads
// fewer than the 40.
QString Key(const QString &card, int panelBits)
{
    return panelBits >= 40 ? card : card.right(panelBits / 4);
}

QString Unreadable(const QString &path, const QString &why)
{
    return QStringLiteral("the desk's journal %1 could not be read (%2)").arg(path, why);
}

}  // namespace

DeskIssues::DeskIssues(QString path, int busyTimeoutMs, int panelBits)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs), m_panelBits(panelBits)
{}

DeskIssues::~DeskIssues()
{
    close();
}

bool DeskIssues::open(QString *error)
{
    if (m_store)
        return true;
    auto store = std::make_unique<JournalStore>(m_path, JournalStore::Mode::ReadOnly, m_busyTimeoutMs);
    if (!store->open(error)) {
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
    auto any = prepare(FirstSql(false, m_panelBits));
    auto other = any ? prepare(FirstSql(true, m_panelBits)) : nullptr;
    if (!other)
        return false;
    m_firstAny = std::move(any);
    m_firstOther = std::move(other);
    m_store = std::move(store);
    return true;
}

void DeskIssues::close()
{
    // Queries before their connection.
    m_firstAny.reset();
    m_firstOther.reset();
    m_store.reset();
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
            *problem = Unreadable(m_path, error);
        close();
        return std::nullopt;
    }
    QSqlQuery &q = exceptRun.isEmpty() ? *m_firstAny : *m_firstOther;
    q.bindValue(0, Key(card, m_panelBits));
    if (!exceptRun.isEmpty())
        q.bindValue(1, exceptRun);
    if (!q.exec()) {
        const QSqlError e = q.lastError();
        *problem = Unreadable(m_path, e.databaseText().trimmed().isEmpty() ? e.text() : e.databaseText().trimmed());
        close();
        return std::nullopt;
    }
    std::optional<EarlierIssue> found;
    if (q.next()) {
        EarlierIssue i;
        i.at = JournalTimeFromText(q.value(0).toString());
        i.desk = q.value(1).toString();
        i.operatorName = q.value(2).toString();
        i.program = q.value(3).toString();
        i.runId = q.value(4).toString();
        i.card = q.value(5).toString();
        found = i;
    }
    q.finish();
    return found;
}

QString DeskIssues::plan(bool exceptRun, QString *problem)
{
    QString error;
    if (!open(&error)) {
        *problem = Unreadable(m_path, error);
        return {};
    }
    QSqlQuery q(m_store->database());
    q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + FirstSql(exceptRun, m_panelBits));
    q.bindValue(0, Key(QStringLiteral("0000000000"), m_panelBits));
    if (exceptRun)
        q.bindValue(1, QString());
    if (!q.exec()) {
        *problem = Unreadable(m_path, q.lastError().text());
        return {};
    }
    QStringList steps;
    while (q.next())
        steps << q.value(3).toString();
    return steps.join(QLatin1Char('\n'));
}

}  // namespace carddesk
