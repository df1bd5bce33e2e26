#include "journal/issue/IssueGuard.h"

#include "journal/hook/Journal.h"
#include "journal/issue/DeskIssues.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/profile/RegularFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace carddesk {

namespace {

// Stands for "no such key": a value read from a file can never hold it.
constexpr char kAbsent[] = "\x01";
constexpr std::size_t kValueRoom = 256;
constexpr int kMaxServerWaitMs = 60000;
// A reader of a WAL file waits only for a checkpoint or another program's
// recovery; past this the file is stuck, and the card is not held for it.
constexpr int kDeskBusyMs = 100;

std::optional<ReissuePolicy> PolicyFromText(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("ask"))
        return ReissuePolicy::Ask;
    if (t == QLatin1String("refuse"))
        return ReissuePolicy::Refuse;
    if (t == QLatin1String("allow"))
        return ReissuePolicy::Allow;
    return std::nullopt;
}

}  // namespace

IssuingSettings IssuingSettingsFromTexts(std::string_view userText, const QString &userFile, std::string_view deskText,
                                         const QString &deskFile)
{
    const PrivateProfile profiles[] = {PrivateProfile::fromText(userFile.toStdString(), userText),
                                       PrivateProfile::fromText(deskFile.toStdString(), deskText)};
    const QString *files[] = {&userFile, &deskFile};
    // Each key on its own, as [Journal] Server=: an operator's file may set
    // the wait and leave the policy to the desk. An empty value is no value.
    auto value = [&](const char *key, QString *from) -> std::optional<QString> {
        for (int i = 0; i < 2; ++i) {
            const std::string v = profiles[i].get("Issuing", key, kAbsent, kValueRoom);
            if (v == kAbsent)
                continue;
            const QString text = QString::fromUtf8(v).trimmed();
            if (text.isEmpty())
                continue;
            *from = *files[i];
            return text;
        }
        return std::nullopt;
    };
    IssuingSettings s;
    QStringList problems;
    QString file;
    if (const auto text = value("Reissue", &file)) {
        if (const auto policy = PolicyFromText(*text))
            s.reissue = *policy;
        else
            problems << QStringLiteral("[Issuing] Reissue= in %1 is \"%2\", but it takes ask, refuse or allow; "
                                       "ask is used.")
                            .arg(file, *text);
    }
    if (const auto text = value("ServerWait", &file)) {
        bool ok = false;
        const int ms = text->toInt(&ok);
        if (ok && ms >= 0 && ms <= kMaxServerWaitMs)
            s.serverWait = std::chrono::milliseconds(ms);
        else
            problems << QStringLiteral("[Issuing] ServerWait= in %1 is \"%2\", but it takes a whole number of "
                                       "milliseconds from 0 to %3; %4 is used.")
                            .arg(file, *text)
                            .arg(kMaxServerWaitMs)
                            .arg(IssuingSettings{}.serverWait.count());
    }
    s.problem = problems.join(QLatin1Char(' '));
    return s;
}

IssuingSettings ReadIssuingSettings()
{
    const QStringList files = SettingsFiles();
    std::string texts[2];
    QStringList unreadable;
    for (int i = 0; i < 2; ++i) {
        const RegularFileRead read = ReadRegularFile(QFile::encodeName(files.at(i)).toStdString());
        if (read.status == RegularFileRead::Status::Refused)
            unreadable << QStringLiteral("The settings file %1 cannot be read (%2); its [Issuing] keys are not used.")
                              .arg(files.at(i), QString::fromLocal8Bit(read.why));
        else
            texts[i] = read.text;
    }
    IssuingSettings s = IssuingSettingsFromTexts(texts[0], files.at(0), texts[1], files.at(1));
    if (!unreadable.isEmpty()) {
        unreadable << s.problem;
        s.problem = unreadable.join(QLatin1Char(' ')).trimmed();
    }
    return s;
}

namespace {

struct Check {
    QString card;
    bool countThisRun = false;
    QPointer<QObject> context;
    std::function<void(IssueFinding)> done;
    std::chrono::steady_clock::time_point asked;
};

// The earlier of two issues; the first when both are at one time.
std::optional<EarlierIssue> Earlier(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return b->at < a->at ? b : a;
}

EarlierIssue IssueOf(const JournalEntry &e)
{
    EarlierIssue i;
    i.at = e.at;
    i.desk = e.desk;
    i.operatorName = e.operatorName;
    i.program = e.program;
    i.runId = e.runId;
    return i;
}

// Hands a finding to the caller on the guard's thread, where the caller's
// context is checked before it is used.
void Deliver(QObject *guard, Check check, IssueFinding finding)
{
    QMetaObject::invokeMethod(
        guard,
        [context = check.context, done = std::move(check.done), finding = std::move(finding)] {
            if (!context)
                return;
            if (context->thread() == QThread::currentThread())
                done(finding);
            else
                QMetaObject::invokeMethod(
                    context.data(), [done, finding] { done(finding); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

}  // namespace

class IssueGuard::Worker {
public:
    Worker(IssueGuard &owner, const Journal &journal, const IssuingSettings &settings)
        : m_owner(owner), m_path(journal.path()), m_runId(journal.runId()), m_sent(journal.sentThisRun()),
          m_serverSetting(journal.server()), m_serverWait(settings.serverWait)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void post(Check check)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(check));
        }
        m_wake.notify_all();
    }

private:
    void run()
    {
        for (;;) {
            Check check;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_stop)
                    break;
                check = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (!m_desk)
                m_desk.emplace(m_path, kDeskBusyMs);
            IssueFinding finding = find(check);
            Deliver(&m_owner, std::move(check), std::move(finding));
        }
        // The file's connection is made and dropped on this thread alone.
        m_desk.reset();
    }

    IssueFinding find(const Check &check)
    {
        IssueFinding finding;
        finding.earlier = lookUpDesk(check.card, check.countThisRun, &finding.deskProblem);
        if (!m_serverSetting.problem.isEmpty()) {
            // A server was meant to be asked: the row says the desk decided alone.
            finding.deskOnly = true;
            finding.serverProblem = m_serverSetting.problem;
        }
        return finding;
    }

    std::optional<EarlierIssue> lookUpDesk(const QString &card, bool countThisRun, QString *problem)
    {
        std::optional<EarlierIssue> found;
        // This run's rows are known here before they reach the file.
        if (countThisRun) {
            if (const auto mine = m_sent->first(card))
                found = IssueOf(*mine);
        }
        return Earlier(found, m_desk->first(card, countThisRun ? QString() : m_runId, problem));
    }

    IssueGuard &m_owner;
    const QString m_path;
    const QString m_runId;
    const std::shared_ptr<const RunSentCards> m_sent;
    const ServerSetting m_serverSetting;
    const std::chrono::milliseconds m_serverWait;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Check> m_queue;
    bool m_stop = false;

    // The worker thread's own.
    std::optional<DeskIssues> m_desk;

    std::thread m_thread;
};

IssueGuard::IssueGuard(Journal &journal, IssuingSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_worker(std::make_unique<Worker>(*this, journal, m_settings))
{}

IssueGuard::~IssueGuard() = default;

IssueGuard &IssueGuard::instance()
{
    static IssueGuard *guard = [] {
        // Owned by the application like the journal; the worker keeps its
        // own copies of what it reads of the journal, so the order the two
        // go in does not matter.
        return new IssueGuard(Journal::instance(), ReadIssuingSettings(), QCoreApplication::instance());
    }();
    return *guard;
}

void IssueGuard::check(const QString &card, bool countThisRun, QObject *context, std::function<void(IssueFinding)> done)
{
    Check c{card.toUpper(), countThisRun, context, std::move(done), std::chrono::steady_clock::now()};
    if (m_settings.reissue == ReissuePolicy::Allow) {
        Deliver(this, std::move(c), IssueFinding{});
        return;
    }
    m_worker->post(std::move(c));
}

}  // namespace carddesk
