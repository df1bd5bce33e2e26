#include "journal/issue/DeskIssues.h"

#include "journal/core/JournalStore.h"

#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

#include <cstring>

namespace carddesk {

namespace {

// The card index (card, outcome) finds a number's few rows; the earliest of
// those few is sorted out of them.
QString FirstSql(bool exceptRun)
{
    return QStringLiteral("SELECT at, desk, operator, program, run_id FROM journal"
                          " WHERE card = ? AND outcome = 'sent'%1 ORDER BY at, seq LIMIT 1")
        .arg(exceptRun ? QStringLiteral(" AND run_id <> ?") : QString());
}

QString Unreadable(const QString &path, const QString &why)
{
    return QStringLiteral("the desk's journal %1 could not be read (%2)").arg(path, why);
}

// The reason, for a caller that asked for one.
void Say(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
}

}  // namespace

DeskIssues::DeskIssues(QString path, int busyTimeoutMs) : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}

DeskIssues::~DeskIssues()
{
    close();
}

// The two look-ups as SQLite's own statements on the connection Qt SQL
// opened (the same system library its driver runs on): the look-up runs at
// every press, on the window's thread, and the toolkit's layer over it
// (values boxed and unboxed, its own statement state) costs as much as the
// index's few pages.
struct DeskIssues::Statements {
    sqlite3 *db = nullptr;
    sqlite3_stmt *firstAny = nullptr;
    sqlite3_stmt *firstOther = nullptr;
    ~Statements()
    {
        sqlite3_finalize(firstAny);
        sqlite3_finalize(firstOther);
    }
};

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
    auto statements = std::make_unique<Statements>();
    const QVariant handle = store->database().driver()->handle();
    if (handle.isValid() && std::strcmp(handle.typeName(), "sqlite3*") == 0)
        statements->db = *static_cast<sqlite3 *const *>(handle.constData());
    if (!statements->db) {
        Say(error, QStringLiteral("the connection has no SQLite handle"));
        return false;
    }
    auto prepare = [&](bool exceptRun, sqlite3_stmt **st) {
        const QByteArray sql = FirstSql(exceptRun).toUtf8();
        if (sqlite3_prepare_v3(statements->db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, st,
                               nullptr) == SQLITE_OK)
            return true;
        Say(error, QString::fromUtf8(sqlite3_errmsg(statements->db)));
        return false;
    };
    if (!prepare(false, &statements->firstAny) || !prepare(true, &statements->firstOther))
        return false;
    m_statements = std::move(statements);
    m_store = std::move(store);
    return true;
}

void DeskIssues::close()
{
    // Statements before their connection.
    m_statements.reset();
    m_store.reset();
}

namespace {

QString Text(sqlite3_stmt *st, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)),
                             sqlite3_column_bytes(st, column));
}

}  // namespace

std::optional<EarlierIssue> DeskIssues::first(const QString &card, const QString &exceptRun, QString *problem)
{
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    QString error;
    if (!open(&error)) {
        // A desk's first card: the writer is making the file this moment,
        // so nothing in it can have been issued.
        if (!m_noJournalYet)
            Say(problem, Unreadable(m_path, error));
        close();
        return std::nullopt;
    }
    sqlite3_stmt *st = exceptRun.isEmpty() ? m_statements->firstAny : m_statements->firstOther;
    const QByteArray cardText = card.toUtf8();
    const QByteArray runText = exceptRun.toUtf8();
    sqlite3_bind_text(st, 1, cardText.constData(), int(cardText.size()), SQLITE_STATIC);
    if (!exceptRun.isEmpty())
        sqlite3_bind_text(st, 2, runText.constData(), int(runText.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    std::optional<EarlierIssue> found;
    if (rc == SQLITE_ROW) {
        EarlierIssue i;
        i.at = JournalTimeFromText(Text(st, 0));
        i.desk = Text(st, 1);
        i.operatorName = Text(st, 2);
        i.program = Text(st, 3);
        i.runId = Text(st, 4);
        found = i;
    }
    // Reset at once: no read transaction is left open between two presses,
    // so the next one sees every commit made before it.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Say(problem, Unreadable(m_path, QString::fromUtf8(sqlite3_errstr(rc))));
        close();
        return std::nullopt;
    }
    return found;
}

QString DeskIssues::plan(bool exceptRun, QString *problem)
{
    QString error;
    if (!open(&error)) {
        Say(problem, Unreadable(m_path, error));
        return {};
    }
    QSqlQuery q(m_store->database());
    q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + FirstSql(exceptRun));
    q.bindValue(0, QStringLiteral("0000000000"));
    if (exceptRun)
        q.bindValue(1, QString());
    if (!q.exec()) {
        Say(problem, Unreadable(m_path, q.lastError().text()));
        return {};
    }
    QStringList steps;
    while (q.next())
        steps << q.value(3).toString();
    return steps.join(QLatin1Char('\n'));
}

}  // namespace carddesk
