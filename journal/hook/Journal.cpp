#include "journal/hook/Journal.h"

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace carddesk {

namespace {

QString OperatorName()
{
    // The account the program runs as, not $USER, which any caller may set.
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

QString NewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

Journal::Journal(Options options, QObject *parent)
    : QObject(parent), m_path(options.path.isEmpty() ? DefaultJournalPath() : options.path),
      m_program(options.program.isEmpty() ? QCoreApplication::applicationName() : options.program), m_runId(NewId()),
      m_desk(QSysInfo::machineHostName()), m_operator(OperatorName()), m_busyTimeoutMs(options.busyTimeoutMs),
      m_server(options.readServerSetting ? ReadServerSetting() : options.server)
{
    m_retry.setInterval(options.retryMs);
    connect(&m_retry, &QTimer::timeout, this, &Journal::retry);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_store = std::make_unique<JournalStore>(m_path, JournalStore::Mode::ReadWrite, m_busyTimeoutMs);
    if (!m_server.connInfo.empty()) {
        m_shipper = std::make_unique<JournalShipper>(m_path, m_server.connInfo, options.shipping, [this] {
            QMetaObject::invokeMethod(this, &Journal::syncStateChanged, Qt::QueuedConnection);
        });
    }
    // A refused server setting is said when a row is first recorded: that
    // is when the operator would be counting on the shared record.
}

Journal::~Journal()
{
    m_shipper.reset();
    QString error;
    if (m_unsaved.empty() || flush(&error))
        return;
    // The program is closing while the journal still refuses its rows: they
    // go, as CSV, to a file of their own beside it (or in the temporary
    // folder), so that what was recorded is not lost with the process.
    const QString name = QStringLiteral("journal-unsaved-%1-%2.csv")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss")))
                             .arg(QCoreApplication::applicationPid());
    for (const QString &folder : {QFileInfo(m_path).absolutePath(), QDir::tempPath()}) {
        QFile out(folder + QLatin1Char('/') + name);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        QByteArray bytes = CsvRecord(JournalCsvHeader());
        for (const JournalEntry &e : m_unsaved)
            bytes += CsvRecord(JournalCsvFields(e));
        if (out.write(bytes) == bytes.size() && out.flush() && ::fsync(out.handle()) == 0) {
            std::fprintf(stderr, "carddesk: %d journal rows could not be saved in %s (%s); they are in %s\n",
                         int(m_unsaved.size()), qPrintable(m_path), qPrintable(error), qPrintable(out.fileName()));
            return;
        }
        out.remove();
    }
}

Journal &Journal::instance()
{
    static Journal *journal = [] {
        auto *j = new Journal(Options{});
        // Owned by the application, so its rows are flushed and its shipper
        // stopped before the toolkit goes away.
        if (QCoreApplication::instance())
            j->setParent(QCoreApplication::instance());
        return j;
    }();
    return *journal;
}

void Journal::Record(JournalEntry entry) noexcept
{
    try {
        if (entry.id.isEmpty())
            entry.id = NewId();
        if (!entry.at.isValid())
            entry.at = QDateTime::currentDateTimeUtc();
        if (entry.desk.isEmpty())
            entry.desk = m_desk;
        if (entry.operatorName.isEmpty())
            entry.operatorName = m_operator;
        if (entry.program.isEmpty())
            entry.program = m_program;
        if (entry.runId.isEmpty())
            entry.runId = m_runId;
        m_unsaved.push_back(std::move(entry));
        QString error;
        if (flush(&error)) {
            m_retry.stop();
            if (m_shipper)
                m_shipper->kick();
        } else {
            if (!m_retry.isActive())
                m_retry.start();
            raiseNotice(QStringLiteral("Cards are still written, but their numbers cannot be recorded in the "
                                       "issuing journal %1: %2. This program keeps the rows in memory and saves "
                                       "them as soon as the file can be written; until then, please keep it open.")
                            .arg(QDir::toNativeSeparators(m_path), error));
        }
        if (!m_server.problem.isEmpty())
            raiseNotice(m_server.problem);
    } catch (...) {
        // A card is never held back by its record; the row kept so far
        // stays for the next try.
    }
}

bool Journal::flush(QString *error)
{
    if (m_unsaved.empty())
        return true;
    if (!m_store->isOpen()) {
        // A store that failed to open keeps no state worth keeping.
        m_store = std::make_unique<JournalStore>(m_path, JournalStore::Mode::ReadWrite, m_busyTimeoutMs);
        if (!m_store->open(error))
            return false;
    }
    if (!m_store->insert(m_unsaved, error))
        return false;
    m_unsaved.clear();
    return true;
}

void Journal::retry()
{
    QString error;
    if (flush(&error)) {
        m_retry.stop();
        if (m_shipper)
            m_shipper->kick();
    }
}

void Journal::raiseNotice(const QString &text)
{
    if (m_noticeRaised)
        return;
    m_noticeRaised = true;
    emit notice(text);
}

SyncState Journal::syncState() const
{
    if (m_shipper)
        return m_shipper->state();
    SyncState s;
    if (!m_server.problem.isEmpty())
        s.lastError = m_server.problem;
    return s;
}

void Journal::shipNow()
{
    if (m_shipper)
        m_shipper->kick();
}

void RecordFrame(const QString &portName, const QString &device, const QString &cardHex, std::optional<qint64> decimal,
                 bool sent, const QString &reason)
{
    Journal::instance().Record(FrameEntry(portName, device, cardHex, decimal, sent, reason));
}

}  // namespace carddesk
