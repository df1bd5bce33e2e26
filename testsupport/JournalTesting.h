#pragma once
// What the journal's own tests and the programs' journal tests share: the
// event loop the journal's timers and queued signals need, a way to run it
// until something holds (bounded in time), and the rows one program run
// wrote. For test programs that link the journal.

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/Wait.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

namespace carddesk::testing {

// The journal needs an application object; a test program that made its
// own (a widget test) keeps it.
inline QCoreApplication &JournalTestApp()
{
    return CoreApp("journal_tests");
}

// The rows this process's journal run has recorded so far; only those
// whose card number starts with cardPrefix when one is given.
inline std::vector<JournalEntry> RowsOfThisRun(const QString &cardPrefix = QString())
{
    // Rows reach the file from the journal's own thread.
    Journal::instance().waitUntilWritten();
    JournalStore store(Journal::instance().path(), JournalStore::Mode::ReadOnly);
    std::vector<StoredEntry> rows;
    QString error;
    store.rowsAfter(0, 1 << 20, &rows, &error);
    std::vector<JournalEntry> out;
    for (const StoredEntry &r : rows)
        if (r.entry.runId == Journal::instance().runId() &&
            (cardPrefix.isEmpty() || r.entry.cardHex.startsWith(cardPrefix)))
            out.push_back(r.entry);
    return out;
}

// Another program holding a desk's file whole (exclusive locking and an
// exclusive transaction open) until this goes. `connection` names the
// test's own Qt SQL connection.
class FileHeldWhole {
public:
    FileHeldWhole(const std::string &path, const QString &connection) : m_connection(connection)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(QString::fromStdString(path));
        QSqlQuery q(db);
        m_held = db.open() && q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")) &&
                 q.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~FileHeldWhole()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (m_held)
                QSqlQuery(db).exec(QStringLiteral("COMMIT"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    FileHeldWhole(const FileHeldWhole &) = delete;
    FileHeldWhole &operator=(const FileHeldWhole &) = delete;
    bool held() const { return m_held; }

private:
    QString m_connection;
    bool m_held = false;
};

}  // namespace carddesk::testing
