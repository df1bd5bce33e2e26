#include "journal/viewer/JournalQuery.h"

#include "journal/core/JournalStore.h"
#include "journal/ship/JournalServer.h"
#include "journal/ship/PgConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace carddesk {

namespace {

// A condition list shared by both stores; only the placeholder differs.
struct Where {
    QStringList conditions;
    QStringList values;
};

Where BuildWhere(const JournalFilter &f, const std::function<QString(int)> &placeholder, bool server)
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
    return w;
}

QStringList JsonStrings(const QString &json)
{
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(json.toUtf8()).array())
        out << v.toString();
    out.sort();
    return out;
}

QString WhereText(const Where &w, const QString &first = {})
{
    QStringList all = w.conditions;
    if (!first.isEmpty())
        all.prepend(first);
    return all.isEmpty() ? QString() : QStringLiteral(" WHERE ") + all.join(QStringLiteral(" AND "));
}

class LocalSource : public JournalSource {
public:
    explicit LocalSource(const QString &path) : m_store(path, JournalStore::Mode::ReadOnly, 2000) {}

    bool rows(const JournalFilter &filter, const std::function<bool(const JournalEntry &)> &visit,
              QString *error) override
    {
        if (!m_store.open(error))
            return false;
        const Where w = BuildWhere(
            filter, [](int) { return QStringLiteral("?"); }, false);
        QSqlQuery q(m_store.database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT %1 FROM journal%2 ORDER BY at DESC, seq DESC")
                      .arg(QLatin1String(JournalColumns()), WhereText(w)));
        for (const QString &v : w.values)
            q.addBindValue(v);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        while (q.next())
            if (!visit(EntryFromQuery(q)))
                break;
        return true;
    }

    bool duplicates(const JournalFilter &filter, std::vector<DuplicateNumber> *out, QString *error) override
    {
        out->clear();
        if (!m_store.open(error))
            return false;
        const Where w = BuildWhere(
            filter, [](int) { return QStringLiteral("?"); }, false);
        QSqlQuery q(m_store.database());
        q.setForwardOnly(true);
        // Most numbers are sent once: the numbers sent more than once at all
        // come first, from the card index alone, and only their rows are read.
        const QString where = WhereText(w, QStringLiteral("outcome = 'sent'"));
        q.prepare(QStringLiteral("SELECT card, count(DISTINCT run_id), count(DISTINCT desk), count(*), min(at), "
                                 "max(at), json_group_array(DISTINCT desk) FROM journal%1 AND card IN "
                                 "(SELECT card FROM journal%1 GROUP BY card HAVING count(*) > 1) GROUP BY card "
                                 "HAVING count(DISTINCT run_id) > 1 ORDER BY card")
                      .arg(where));
        for (int pass = 0; pass < 2; ++pass)
            for (const QString &v : w.values)
                q.addBindValue(v);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        while (q.next()) {
            DuplicateNumber d;
            d.cardHex = q.value(0).toString();
            d.runs = q.value(1).toLongLong();
            d.desks = q.value(2).toLongLong();
            d.sends = q.value(3).toLongLong();
            d.first = JournalTimeFromText(q.value(4).toString());
            d.last = JournalTimeFromText(q.value(5).toString());
            d.deskNames = JsonStrings(q.value(6).toString());
            out->push_back(std::move(d));
        }
        return true;
    }

private:
    JournalStore m_store;
};

const char kServerTime[] = "to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

class ServerSource : public JournalSource {
public:
    explicit ServerSource(std::string connInfo) : m_connInfo(std::move(connInfo)) {}

    bool connect(QString *error)
    {
        if (m_pg.isOpen())
            return true;
        if (!m_pg.connect(m_connInfo, error))
            return false;
        return true;
    }

    bool rows(const JournalFilter &filter, const std::function<bool(const JournalEntry &)> &visit,
              QString *error) override
    {
        if (!connect(error))
            return false;
        // Pages by (time, id) so that a million rows never sit in memory at
        // once; the filter's parameters come first, the page's after.
        const auto placeholder = [](int n) { return QStringLiteral("$%1").arg(n); };
        const Where w = BuildWhere(filter, placeholder, true);
        std::optional<std::pair<std::string, std::string>> after;
        constexpr int kPage = 5000;
        for (;;) {
            std::vector<PgValue> params;
            for (const QString &v : w.values)
                params.emplace_back(v.toStdString());
            QString page;
            if (after) {
                params.emplace_back(after->first);
                params.emplace_back(after->second);
                page = QStringLiteral("(at, id) < (%1::timestamptz, %2::uuid)")
                           .arg(placeholder(int(params.size()) - 1), placeholder(int(params.size())));
            }
            Where pw = w;
            if (!page.isEmpty())
                pw.conditions << page;
            const std::string sql = QStringLiteral("SELECT 0, id::text, %1, desk, operator, program, run_id::text, "
                                                   "port, device, card, decimal, outcome, reason, at::text FROM "
                                                   "carddesk_journal%2 ORDER BY at DESC, id DESC LIMIT %3")
                                        .arg(QLatin1String(kServerTime), WhereText(pw))
                                        .arg(kPage)
                                        .toStdString();
            const PgResult r = m_pg.exec(sql, params);
            if (!r.ok) {
                *error = QStringLiteral("the journal server: %1").arg(r.error);
                return false;
            }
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
                if (!visit(e))
                    return true;
            }
            if (int(r.rows.size()) < kPage)
                return true;
            after = std::make_pair(*r.rows.back()[13], *r.rows.back()[1]);
        }
    }

    bool duplicates(const JournalFilter &filter, std::vector<DuplicateNumber> *out, QString *error) override
    {
        out->clear();
        if (!connect(error))
            return false;
        const Where w = BuildWhere(
            filter, [](int n) { return QStringLiteral("$%1").arg(n); }, true);
        const std::string sql =
            QStringLiteral("SELECT card, count(DISTINCT run_id), count(DISTINCT desk), count(*), "
                           "to_char(min(at) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                           "to_char(max(at) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                           "array_to_json(array_agg(DISTINCT desk ORDER BY desk))::text FROM carddesk_journal%1 "
                           "AND card IN (SELECT card FROM carddesk_journal%1 GROUP BY card HAVING count(*) > 1) "
                           "GROUP BY card HAVING count(DISTINCT run_id) > 1 ORDER BY card")
                .arg(WhereText(w, QStringLiteral("outcome = 'sent'")))
                .toStdString();
        std::vector<PgValue> params;
        for (const QString &v : w.values)
            params.emplace_back(v.toStdString());
        const PgResult r = m_pg.exec(sql, params);
        if (!r.ok) {
            *error = QStringLiteral("the journal server: %1").arg(r.error);
            return false;
        }
        for (const PgRow &row : r.rows) {
            DuplicateNumber d;
            d.cardHex = QString::fromStdString(row[0].value_or(""));
            d.runs = std::stoll(row[1].value_or("0"));
            d.desks = std::stoll(row[2].value_or("0"));
            d.sends = std::stoll(row[3].value_or("0"));
            d.first = JournalTimeFromText(QString::fromStdString(row[4].value_or("")));
            d.last = JournalTimeFromText(QString::fromStdString(row[5].value_or("")));
            d.deskNames = JsonStrings(QString::fromStdString(row[6].value_or("[]")));
            out->push_back(std::move(d));
        }
        return true;
    }

private:
    std::string m_connInfo;
    PgConnection m_pg;
};

}  // namespace

std::optional<QDate> ParseDay(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDate d = QDate::fromString(text, Qt::ISODate);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

std::unique_ptr<JournalSource> MakeLocalSource(const QString &journalPath)
{
    return std::make_unique<LocalSource>(journalPath);
}

std::unique_ptr<JournalSource> MakeServerSource(const std::string &connInfo)
{
    return std::make_unique<ServerSource>(connInfo);
}

}  // namespace carddesk
