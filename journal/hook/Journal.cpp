#include "journal/hook/Journal.h"

#include "journal/core/DeskJournal.h"
#include "journal/core/EntryCsv.h"
#include "journal/core/JournalWriter.h"
#include "platform/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <condition_variable>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace carddesk {

namespace {

QString OperatorName()
{
    // The account the program runs as, not $USER, which any caller may set.
    return AccountNameOf(::geteuid());
}

QString NewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

Journal::Journal(Options options, QObject *parent)
    : QObject(parent), m_path(options.path),
      m_program(options.program.isEmpty() ? QCoreApplication::applicationName() : options.program), m_runId(NewId()),
      m_desk(QSysInfo::machineHostName()), m_operator(OperatorName()),
      m_server(options.readServerSetting ? ReadServerSetting() : options.server),
      m_busyTimeoutMs(options.busyTimeoutMs), m_retryMs(options.retryMs), m_shipping(options.shipping),
      m_stallNoticeAfter(options.stallNoticeAfter), m_closeWait(options.closeWait)
{
    if (m_path.isEmpty()) {
        const JournalLocation where = JournalLocationNow();
        m_path = where.path;
        m_startProblems = where.problem;
        m_ownJournal = where.source == JournalLocation::Source::User;
        if (!m_ownJournal)
            m_mergeFrom = UserJournalPath();
    }
    if (!m_server.problem.isEmpty())
        m_startProblems += (m_startProblems.isEmpty() ? QString() : QStringLiteral("\n\n")) + m_server.problem;
    start();
    // A refused server setting is said when a row is first recorded: that
    // is when the operator would be counting on the shared record.
}

void Journal::start()
{
    m_closed = false;
    if (!m_server.connInfo.empty()) {
        // What a pass learnt of this desk's rows is said on the journal's
        // own thread; nothing is queued once the journal has closed, since
        // the shipper's thread has been joined by then.
        m_shipper = std::make_unique<JournalShipper>(m_path, m_server.connInfo, m_shipping, [this] {
            QueueCall(this, [this] {
                if (!m_shipper)
                    return;
                const std::vector<ServerDuplicate> met = m_shipper->takeMet();
                if (!met.empty())
                    emit duplicatesMet(met);
            });
        });
    }
    JournalWriter::Callbacks callbacks;
    callbacks.written = [this](int rows) {
        if (m_shipper)
            m_shipper->kick(rows);
    };
    callbacks.refused = [this](const QString &error) {
        // Said on the owner's thread; dropped if the journal is gone by then.
        QueueCall(this, [this, error] {
            raiseNotice(QStringLiteral("Cards are still written, but their numbers cannot be recorded in the "
                                       "issuing journal %1: %2. This program keeps the rows in memory and saves "
                                       "them as soon as the file can be written; until then, please keep it open.")
                            .arg(QDir::toNativeSeparators(m_path), error));
        });
    };
    // On the writer's thread, before the file is first opened: nothing here
    // may hold a window, and nothing here may use this object, which a
    // writer stuck on a dead disk outlives.
    callbacks.prepare = [path = m_path, own = m_ownJournal](const std::function<bool()> &, QString *error) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("the folder %1 cannot be made").arg(folder);
            return false;
        }
        // A failed narrowing costs no row: the file is still this account's.
        if (own)
            NarrowOwnJournal(path, nullptr);
        return true;
    };
    // The account's older rows go into the desk's file between the run's
    // own rows, a batch at a time, from the start of the run. Whether there
    // are any is for the writer's thread to find out: even a look at the
    // account's file may wait for its disk.
    if (!m_mergeFrom.isEmpty()) {
        auto merge = std::make_shared<JournalMerge>(m_mergeFrom);
        m_olderOwn = m_mergeFrom;
        callbacks.work = [merge, merged = m_olderMerged](JournalStore &file, QString *error) {
            bool done = false;
            if (!merge->step(file, &done, nullptr, error))
                return JournalWriter::Step::Failed;
            if (done)
                merged->store(true);
            return done ? JournalWriter::Step::Done : JournalWriter::Step::More;
        };
        callbacks.openAtStart = true;
    }
    callbacks.workFailed = [this](const QString &why) {
        QueueCall(this, [this, why] {
            raiseNotice(QStringLiteral("The cards this account recorded before in its own journal %1 "
                                       "could not be added to the desk's journal %2: %3. They stay in "
                                       "%1, and this program tries again when it next starts.")
                            .arg(m_mergeFrom, m_path, why));
        });
    };
    m_writer = std::make_unique<JournalWriter>(m_path, m_busyTimeoutMs, std::chrono::milliseconds(m_retryMs),
                                               std::move(callbacks));
    // The writer never says that it is stuck: it cannot, from inside the
    // kernel. The queue's oldest row says it, read here on the owner's
    // thread without touching the file.
    if (!m_stallWatch) {
        m_stallWatch = new QTimer(this);
        m_stallWatch->setInterval(std::chrono::milliseconds(500));
        connect(m_stallWatch, &QTimer::timeout, this, &Journal::checkStall);
    }
    m_stallWatch->start();
}

void Journal::checkStall()
{
    if (m_closed)
        return;
    const JournalWriter::Stall stall = m_writer->stall();
    if (stall.rows == 0) {
        // Told again the next time the disk stops answering.
        m_stallTold = false;
        return;
    }
    if (m_stallTold || !stall.inFile || stall.oldest < m_stallNoticeAfter)
        return;
    m_stallTold = true;
    const QString text = QStringLiteral("%1 %2 not yet on record: the journal's disk %3 is not answering. Cards are "
                                        "still written, and their rows are saved as soon as it answers; if the "
                                        "program is closed first, they are saved in a file of their own.")
                             .arg(stall.rows)
                             .arg(stall.rows == 1 ? QStringLiteral("card") : QStringLiteral("cards"),
                                  QDir::toNativeSeparators(m_path));
    // Where it was started from a terminal, or its output is kept, the same
    // words there too.
    std::fprintf(stderr, "carddesk: %s\n", text.toLocal8Bit().constData());
    emit notice(text);
}

Journal::~Journal()
{
    close();
}

namespace {

// The rows, whole, under name in folder: written to a temporary file beside
// it, synced and renamed, so that the name only ever holds all of them. An
// empty result is success; otherwise why it failed.
QString SaveRowsWhole(const QString &folder, const QString &name, const std::vector<JournalEntry> &rows)
{
    QByteArray bytes = JournalCsvRecord(SavedRowsCsvHeader());
    for (const JournalEntry &e : rows)
        bytes += JournalCsvRecord(SavedRowsCsvFields(e));
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + name);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += n;
    }
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    // link() never replaces a file already under the name.
    if (::link(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    ::unlink(temporary.constData());
    return {};
}

// SaveRowsWhole on a thread of its own, waited for no longer than within: a
// folder on a disk that does not answer holds that thread in the kernel,
// never the caller. The thread keeps its own copy of everything it uses.
QString SaveRowsWithin(const QString &folder, const QString &name, const std::vector<JournalEntry> &rows,
                       std::chrono::milliseconds within)
{
    struct Saving {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QString why;
    };
    auto saving = std::make_shared<Saving>();
    std::thread([saving, folder, name, rows] {
        const QString why = SaveRowsWhole(folder, name, rows);
        std::lock_guard lock(saving->mutex);
        saving->why = why;
        saving->finished = true;
        saving->done.notify_all();
    }).detach();
    std::unique_lock lock(saving->mutex);
    if (!saving->done.wait_for(lock, within, [&] { return saving->finished; }))
        return QStringLiteral("its disk did not answer within %1 s").arg(double(within.count()) / 1000.0);
    return saving->why;
}

}  // namespace

void Journal::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_stallWatch)
        m_stallWatch->stop();
    QString error;
    const std::vector<JournalEntry> unsaved = m_writer->stop(&error, m_closeWait);
    if (m_writer->abandoned() && error.isEmpty())
        error = QStringLiteral("its disk did not answer within %1 s").arg(double(m_closeWait.count()) / 1000.0);
    // The shipper reads the same disk and is ended (and waited for) after
    // the rows are put away, not before.
    struct EndShipper {
        std::unique_ptr<JournalShipper> &shipper;
        ~EndShipper() { shipper.reset(); }
    } endShipper{m_shipper};
    if (unsaved.empty())
        return;
    // The program is closing while the journal still refuses its rows: they
    // go, as CSV, to a file of their own beside it (or in the temporary
    // folder), so that what was recorded is not lost with the process.
    const QString name = QStringLiteral("journal-unsaved-%1-%2.csv")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss")))
                             .arg(QCoreApplication::applicationPid());
    QStringList failures;
    for (const QString &folder : {QFileInfo(m_path).absolutePath(), QDir::tempPath()}) {
        const QString why = SaveRowsWithin(folder, name, unsaved, m_closeWait);
        if (why.isEmpty()) {
            m_unsavedFile = folder + QLatin1Char('/') + name;
            std::fprintf(stderr, "carddesk: %d journal rows could not be saved in %s (%s); they are in %s\n",
                         int(unsaved.size()), qPrintable(m_path), qPrintable(error), qPrintable(m_unsavedFile));
            // A program started from the menu has no terminal: the box is
            // what the operator sees.
            const bool one = unsaved.size() == 1;
            emit rowsSaved(QStringLiteral("%1 %2 written by this program could not be recorded in the issuing journal "
                                          "%3 (%4). %5 saved, whole, in %6. Keep that file: its rows belong in the "
                                          "journal, and carddesk-journal --import %6 adds them.")
                               .arg(unsaved.size())
                               .arg(one ? QStringLiteral("card row") : QStringLiteral("card rows"),
                                    QDir::toNativeSeparators(m_path),
                                    error.isEmpty() ? QStringLiteral("the program closed first") : error,
                                    one ? QStringLiteral("It is") : QStringLiteral("They are"),
                                    QDir::toNativeSeparators(m_unsavedFile)));
            return;
        }
        failures << QStringLiteral("%1: %2").arg(folder, why);
    }
    QStringList cards;
    for (const JournalEntry &e : unsaved)
        cards << e.cardHex + (e.outcome == JournalOutcome::Sent ? QString()
                                                                : QStringLiteral(" (%1)").arg(OutcomeText(e.outcome)));
    const QString text = QStringLiteral(
                             "%1 card numbers written by this program could not be recorded in the issuing journal %2 "
                             "(%3), nor saved in a file of their own (%4). They are not recorded anywhere: please note "
                             "them down. Card numbers: %5")
                             .arg(unsaved.size())
                             .arg(m_path, error.isEmpty() ? QStringLiteral("the program closed first") : error,
                                  failures.join(QStringLiteral("; ")), cards.join(QStringLiteral(", ")));
    const QByteArray line = text.toUtf8();
    std::fprintf(stderr, "carddesk: %s\n", line.constData());
    // The administrator's copy: a program started from a menu has no
    // terminal anyone reads.
    const QByteArray ident = m_program.toUtf8();  // openlog keeps the pointer until closelog
    ::openlog(ident.constData(), LOG_PID, LOG_USER);
    ::syslog(LOG_ERR, "%s", line.constData());
    ::closelog();
    emit rowsLost(text);
}

Journal &Journal::instance()
{
    static Journal *journal = [] {
        auto *j = new Journal(Options{});
        // Owned by the application, so its rows are flushed and its shipper
        // stopped before the toolkit goes away.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            j->setParent(app);
            // While the windows still exist, so that rows lost at close can
            // be said in a box over them.
            QObject::connect(app, &QCoreApplication::aboutToQuit, j, &Journal::close);
        }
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
        // A run that closed and goes on (an event loop run again) starts
        // its journal afresh rather than losing the row.
        if (m_closed)
            start();
        // Frames sent and their checks: the question before a number goes
        // again tells whether this run's earlier card was put aside.
        if ((entry.outcome == JournalOutcome::Sent || !entry.verifies.isEmpty()) && entry.runId == m_runId)
            m_sent->note(entry);
        m_writer->append(std::move(entry));
        if (!m_startProblems.isEmpty())
            raiseNotice(m_startProblems);
    } catch (...) {
        // A card is never held back by its record; the row kept so far
        // stays for the next try.
    }
}

int Journal::unsaved() const
{
    return m_writer->waiting();
}

bool Journal::waitUntilWritten(std::chrono::milliseconds within)
{
    return m_writer->waitUntilWritten(within);
}

bool Journal::waitUntilSettled(std::chrono::milliseconds within)
{
    return m_writer->waitUntilSettled(within);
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
    // A row still on its way into the desk's file waits for the server as
    // much as one already there: without it, the state reads "all shipped"
    // in the moment between a card and its row reaching the file. The queue
    // is read first: the writer tells the shipper of rows before they leave
    // it, so a row is counted at least once, at worst for a moment twice.
    const int unwritten = m_writer->waiting();
    SyncState s;
    if (m_shipper) {
        s = m_shipper->state();
        if (s.waiting >= 0)
            s.waiting += unwritten;
    } else if (!m_server.problem.isEmpty()) {
        s.lastError = m_server.problem;
    }
    return s;
}

void Journal::shipNow()
{
    if (m_shipper)
        m_shipper->kick();
}

}  // namespace carddesk
