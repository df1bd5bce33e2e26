#include "journal/question/IssueQuestion.h"

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalSettings.h"

#include "journal/hook/Journal.h"
#include "journal/hook/JournalFrame.h"
#include "platform/forms/MessageBox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <deque>
#include <utility>

namespace carddesk {

const IssueQuestionTexts &EnglishIssueQuestionTexts()
{
    static const IssueQuestionTexts texts{
        QStringLiteral("%1 on desk %2 by %3 with %4"),
        QStringLiteral("Card number %1 was issued before: %2.\n\nWrite it again?"),
        QStringLiteral("Card number %1 was issued before: %2.\n\nThis desk does not write a number twice; the card "
                       "was not written."),
        {},
        {},
        {},
        QStringLiteral("%1 (hex %2)"),
        QStringLiteral("%1 times; the first %2; the latest %3"),
        QStringLiteral("at least %1 times; the first %2; the latest %3"),
        QStringLiteral(", its card verified"),
        QStringLiteral(", its card failed its check (%1)"),
        QStringLiteral(".\nA card that failed its check may have been put aside rather than handed to anyone"),
        QStringLiteral("Card %1 is %2 to the panel, the same as card %3, issued %4.\n\nWrite it again?"),
        QStringLiteral("Card %1 is %2 to the panel, the same as card %3, issued %4.\n\nThis desk does not write a "
                       "number twice; the card was not written."),
        QStringLiteral("The journal server, which could not be reached when it was written, now shows that card "
                       "number %1 was issued before: %2.\n\nTwo cards now carry this number: put this card aside.")};
    return texts;
}

GuardedRun GuardedRunOf(const Journal &journal)
{
    return GuardedRun{journal.path(),         journal.runId(),           journal.desk(),
                      journal.operatorName(), journal.program(),         journal.server(),
                      journal.sentThisRun(),  journal.olderOwnJournal(), journal.olderMerged()};
}

namespace {

const QString &OrEnglish(const QString &text, QString IssueQuestionTexts::*field)
{
    return text.isEmpty() ? EnglishIssueQuestionTexts().*field : text;
}

// The desk's [Numbers] Show= views, read with the guard's settings, once.
const std::vector<NumberView> &ShownViews()
{
    static const std::vector<NumberView> views = ReadNumberSettings().show;
    return views;
}

// A number as the question names it: as typed (IssueNumberText), then the
// card in the desk's other views ("0A004D7603 (dez10 0005076483)"); the
// decimal typed is dez10 already.
QString NumberShown(const QString &number, const QString &card, bool typedDecimal)
{
    QStringList shown;
    for (const NumberView v : CardViewColumns(ShownViews()))
        if (!(typedDecimal && v == NumberView::Dez10))
            shown << QStringLiteral("%1 %2").arg(QLatin1String(NumberViewName(v).data()), CardInView(card, v));
    return shown.isEmpty() ? number : QStringLiteral("%1 (%2)").arg(number, shown.join(QStringLiteral(", ")));
}

// The question's text: the card and its earlier issue, or, when the panel
// reads another card issued before as this one, both cards and what the
// panel reads.
QString QuestionText(const QString &pattern, const QString &panelPattern, const QString &number, const QString &card,
                     const EarlierIssue &earlier, const QString &earlierText)
{
    if (earlier.card.isEmpty() || earlier.card == card)
        return pattern.arg(number, earlierText);
    const NumberView panel = ProgramIssueGuard().settings().panel;
    const QString read = CardInView(card, panel);
    if (panelPattern.isEmpty())
        return pattern.arg(QStringLiteral("%1 (%2 = %3)").arg(card, read, earlier.card), earlierText);
    return panelPattern.arg(card, read, earlier.card, earlierText);
}

QString EarlierText(const EarlierIssue &earlier, const IssueQuestionTexts &texts)
{
    const auto orUnknown = [](const QString &s) { return s.isEmpty() ? QStringLiteral("?") : s; };
    // One pass over the pattern: a desk or operator name holding "%2" stays
    // as it is written.
    QString text = texts.earlier.arg(earlier.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                     orUnknown(earlier.desk), orUnknown(earlier.operatorName),
                                     orUnknown(earlier.program));
    if (earlier.check == QLatin1String("verified"))
        text += OrEnglish(texts.verified, &IssueQuestionTexts::verified);
    else if (!earlier.check.isEmpty())
        text += OrEnglish(texts.failed, &IssueQuestionTexts::failed).arg(earlier.check);
    return text;
}

bool Failed(const std::optional<EarlierIssue> &issue)
{
    return issue && !issue->check.isEmpty() && issue->check != QLatin1String("verified");
}

// The window and words of the last question asked: where a second issue
// learnt later from the server is told, and in which language. The window's
// thread alone reads and writes it.
struct NoticePlace {
    QPointer<QWidget> window;
    QString caption;
    IssueQuestionTexts texts;
};

NoticePlace &LastAsked()
{
    static NoticePlace place{nullptr, QStringLiteral("Issuing journal"), EnglishIssueQuestionTexts()};
    return place;
}

// Beside the window, without the keyboard: the operator may be typing the
// next number. Cards learnt while the notice is still up gather in it.
void TellLearnt(const QString &card, const EarlierIssue &earlier)
{
    static QSet<QString> told;
    static QPointer<QMessageBox> notice;
    if (told.contains(card))
        return;
    told.insert(card);
    const NoticePlace &place = LastAsked();
    const IssueQuestionTexts &texts = place.texts.learnt.isEmpty() ? EnglishIssueQuestionTexts() : place.texts;
    const QString line = texts.learnt.arg(card, EarlierText(earlier, texts));
    if (notice && notice->isVisible()) {
        notice->setText(notice->text() + QStringLiteral("\n\n") + line);
        notice->adjustSize();
        return;
    }
    notice = ShowMessageBoxModeless(place.window.data(), place.caption, line, QMessageBox::Warning);
    if (!notice)
        return;
    notice->setObjectName(QLatin1String(kLearntDuplicateNotice));
    if (QAbstractButton *ok = notice->button(QMessageBox::Ok); ok && !texts.ok.isEmpty())
        ok->setText(texts.ok);
}

// What the server shows late, by either way it comes: the guard's claim
// answered after its wait, or this run's rows meeting another issue when
// shipped. Only the cards the desk decided alone: a card the operator said
// Yes to, or one written where the desk allows second issues, was known.
void WatchLearnt(IssueGuard &guard)
{
    QObject::connect(&guard, &IssueGuard::lateDuplicate, &guard, &TellLearnt);
    Journal &journal = Journal::instance();
    QObject::connect(&journal, &Journal::duplicatesMet, &guard,
                     [runId = journal.runId()](const std::vector<ServerDuplicate> &rows) {
                         for (const ServerDuplicate &d : rows) {
                             if (d.rowRun != runId || !d.reason.contains(QLatin1String(kReasonDeskOnly)))
                                 continue;
                             EarlierIssue first;
                             first.at = d.at;
                             first.desk = d.desk;
                             first.operatorName = d.operatorName;
                             first.program = d.program;
                             first.runId = d.runId;
                             first.fromServer = true;
                             TellLearnt(d.card, first);
                         }
                     });
}

}  // namespace

IssueGuard &ProgramIssueGuard()
{
    static IssueGuard *guard = [] {
        // Owned by the application like the journal; the guard keeps its
        // own copies of what it reads of the journal, so the order the two
        // go in does not matter.
        auto *made = new IssueGuard(GuardedRunOf(Journal::instance()), ReadIssuingSettings(),
                                    QCoreApplication::instance());
        WatchLearnt(*made);
        return made;
    }();
    return *guard;
}

QString IssueNumberText(const QString &cardHex, std::optional<qint64> decimal, const IssueQuestionTexts &texts)
{
    if (!decimal)
        return cardHex;
    return OrEnglish(texts.decimalNumber, &IssueQuestionTexts::decimalNumber).arg(QString::number(*decimal), cardHex);
}

QString EarlierIssuesText(const IssueFinding &finding, const IssueQuestionTexts &texts)
{
    if (!finding.earlier)
        return {};
    QString text = EarlierText(*finding.earlier, texts);
    if (finding.latest && finding.times >= 2) {
        const QString &pattern = finding.timesAtLeast ? OrEnglish(texts.timesAtLeast, &IssueQuestionTexts::timesAtLeast)
                                                      : OrEnglish(texts.times, &IssueQuestionTexts::times);
        text = pattern.arg(QString::number(finding.times), text, EarlierText(*finding.latest, texts));
    }
    if (Failed(finding.earlier) || Failed(finding.latest))
        text += OrEnglish(texts.putAside, &IssueQuestionTexts::putAside);
    return text;
}

namespace {

// The questions of one window, one at a time. A child of the window, so it
// goes with it; the box is not, so that the window's own destruction never
// answers it.
class QuestionQueue : public QObject {
public:
    explicit QuestionQueue(QWidget *window) : QObject(window), m_window(window), m_key(window)
    {
        window->installEventFilter(this);
        Queues().insert(window, this);
    }

    ~QuestionQueue() override
    {
        Queues().remove(m_key);
        // The window is being destroyed: nothing more may reach it.
        m_presses.clear();
        cancel(nullptr);
    }

    static QuestionQueue *of(const QWidget *window) { return Queues().value(window); }

    static QuestionQueue &make(QWidget *window)
    {
        QuestionQueue *queue = of(window);
        return queue ? *queue : *new QuestionQueue(window);
    }

    bool pending() const { return m_current.has_value() || !m_presses.empty(); }

    void press(std::function<void()> fn)
    {
        if (pending()) {
            m_presses.push_back(std::move(fn));
            return;
        }
        fn();
    }

    // known: the earlier issue, when the program knows it; nothing is
    // looked up then.
    void ask(const QString &caption, IssueFrame frame, bool countThisRun,
             std::function<void(const QString &)> handToLine, const IssueQuestionTexts &texts,
             std::optional<EarlierIssue> known = std::nullopt)
    {
        if (m_current) {
            // Only a program that asks from outside a press gets here; its
            // question waits like a press.
            m_presses.push_back([this, caption, frame = std::move(frame), countThisRun,
                                 handToLine = std::move(handToLine), texts, known]() mutable {
                ask(caption, std::move(frame), countThisRun, std::move(handToLine), texts, known);
            });
            return;
        }
        LastAsked() = NoticePlace{m_window, caption, texts};
        IssueGuard &guard = ProgramIssueGuard();
        static bool settingsTold = false;
        if (!settingsTold && !guard.settings().problem.isEmpty()) {
            // Once a run, beside the window: the desk goes on with the
            // defaults, and the administrator learns which value to mend.
            settingsTold = true;
            ShowMessageBoxModeless(m_window.data(), caption, guard.settings().problem, QMessageBox::Warning);
        }
        if (guard.settings().reissue == ReissuePolicy::Allow) {
            // As the desk always wrote: the frame goes in this very call.
            handToLine(QString());
            return;
        }
        const QString card = CardHexOfFrame(frame.bytes.data(), frame.bytes.size());
        const quint64 serial = ++m_serial;
        m_current = Question{caption, std::move(frame), std::move(handToLine), texts,
                             card,    serial,           State::Checking,       {}};
        if (known) {
            IssueFinding finding;
            finding.earlier = known;
            found(serial, finding);
            return;
        }
        // Looked up now, on this thread: the frame goes (or the box comes
        // up) within the press. A file that cannot be read at once, or a
        // server to be asked, waits its turn off this thread.
        if (std::optional<IssueFinding> ready = guard.answerNow(card, countThisRun)) {
            found(serial, *ready);
            return;
        }
        guard.check(card, countThisRun, this, [this, serial](IssueFinding finding) { found(serial, finding); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A window closed while its question is open sends nothing: the
        // program is ending (a signal, the session), and nobody may be there
        // to answer. Done before the window's own close handling, while the
        // journal still takes rows.
        if (watched == m_window && event->type() == QEvent::Close) {
            m_presses.clear();
            cancel(m_window.data());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    enum class State { Checking, Asking, Telling };
    struct Question {
        QString caption;
        IssueFrame frame;
        std::function<void(const QString &)> handToLine;
        IssueQuestionTexts texts;
        QString card;
        quint64 serial = 0;
        State state = State::Checking;
        QString deskOnly;  // the finding's note, kept for a Yes
    };

    void recordNotSent(QWidget *window, const Question &q, const QString &reason)
    {
        JournalFrame(window, q.frame.portNumber, q.frame.device, q.frame.bytes.data(), q.frame.bytes.size(),
                     q.frame.decimal, false, reason);
    }

    // The window goes: the frame under question is held back and its row
    // says why.
    void cancel(QWidget *window)
    {
        // Never from one of the box's own handlers, so it goes at once.
        delete m_box.data();
        if (!m_current)
            return;
        const Question q = std::move(*m_current);
        m_current.reset();
        if (q.state == State::Checking)
            recordNotSent(window, q, QString::fromLatin1(kReasonWindowClosed));
        else if (q.state == State::Asking)
            recordNotSent(window, q, QString::fromLatin1(kReasonAlreadyIssued));
        // Telling: recorded when the box went up.
    }

    void found(quint64 serial, const IssueFinding &finding)
    {
        if (!m_current || m_current->serial != serial || m_current->state != State::Checking)
            return;
        QString deskOnly = finding.deskOnly ? QString::fromLatin1(kReasonDeskOnly) : QString();
        if (!finding.deskProblem.isEmpty()) {
            // The card is not held for a file another program holds; the
            // row and, once a run, the operator say it went unchecked.
            const QString unchecked =
                QStringLiteral("not checked against the desk's journal: %1").arg(finding.deskProblem);
            deskOnly = deskOnly.isEmpty() ? unchecked : deskOnly + QStringLiteral("; ") + unchecked;
            static bool told = false;
            if (!told) {
                told = true;
                ShowMessageBoxModeless(m_window.data(), m_current->caption,
                                       QStringLiteral("Card numbers are not being checked for earlier issues: %1")
                                           .arg(finding.deskProblem),
                                       QMessageBox::Warning);
            }
        }
        if (!finding.earlier) {
            go(deskOnly);
            return;
        }
        const ReissuePolicy policy = ProgramIssueGuard().settings().reissue;
        if (policy == ReissuePolicy::Allow) {
            go(deskOnly);
            return;
        }
        Question &q = *m_current;
        const QString earlier = EarlierIssuesText(finding, q.texts);
        const QString number = NumberShown(IssueNumberText(q.card, q.frame.decimal, q.texts), q.card,
                                           q.frame.decimal.has_value());
        if (policy == ReissuePolicy::Refuse) {
            // Recorded before the box goes up: the row is there whatever
            // becomes of the window.
            q.state = State::Telling;
            recordNotSent(m_window.data(), q, QString::fromLatin1(kReasonAlreadyIssued));
            showBox(QMessageBox::Information,
                    QuestionText(q.texts.refused, q.texts.refusedPanel, number, q.card, *finding.earlier, earlier),
                    QMessageBox::Ok);
            return;
        }
        q.state = State::Asking;
        q.deskOnly = deskOnly;
        showBox(QMessageBox::Question,
                QuestionText(q.texts.ask, q.texts.askPanel, number, q.card, *finding.earlier, earlier),
                QMessageBox::Yes | QMessageBox::No);
    }

    void showBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons)
    {
        const Question &q = *m_current;
        auto *box = new QMessageBox(icon, q.caption, text, buttons);
        box->setObjectName(QStringLiteral("IssueQuestion"));
        const auto name = [box](QMessageBox::StandardButton which, const QString &caption) {
            if (QAbstractButton *b = box->button(which); b && !caption.isEmpty())
                b->setText(caption);
        };
        name(QMessageBox::Yes, q.texts.yes);
        name(QMessageBox::No, q.texts.no);
        name(QMessageBox::Ok, q.texts.ok);
        if (buttons.testFlag(QMessageBox::No)) {
            // Enter and Escape both keep the card back: writing a number a
            // second time takes a deliberate Yes.
            box->setDefaultButton(QMessageBox::No);
            box->setEscapeButton(QMessageBox::No);
        }
        // Nothing else of the program takes input meanwhile, so a Write
        // cannot be pressed behind the box.
        box->setWindowModality(Qt::ApplicationModal);
        const quint64 serial = q.serial;
        connect(box, &QMessageBox::finished, this, [this, serial](int result) { answered(serial, result); });
        m_box = box;
        // On top of the program's window, wherever the window manager puts
        // it: transient for it from the moment it is mapped, so that it is
        // framed and stacked as the window's own dialog.
        QWidget *owner = m_window ? m_window->window() : nullptr;
        if (owner && owner->windowHandle()) {
            box->winId();
            if (box->windowHandle())
                box->windowHandle()->setTransientParent(owner->windowHandle());
        }
        const auto centre = [box, owner] {
            if (owner && owner->isVisible())
                box->move(owner->frameGeometry().center() - box->rect().center());
        };
        box->adjustSize();
        centre();
        box->show();
        centre();  // again at its final size
        box->raise();
        box->activateWindow();
    }

    void answered(quint64 serial, int result)
    {
        if (m_box) {
            m_box->disconnect(this);
            m_box->deleteLater();
        }
        if (!m_current || m_current->serial != serial)
            return;
        if (m_current->state == State::Asking && result == QMessageBox::Yes) {
            const QString reissued = QString::fromLatin1(kReasonReissued);
            // The desk-only note stays with the row when both apply.
            const QString deskOnly = m_current->deskOnly;
            go(deskOnly.isEmpty() ? reissued : reissued + QStringLiteral("; ") + deskOnly);
            return;
        }
        if (m_current->state == State::Asking)
            recordNotSent(m_window.data(), *m_current, QString::fromLatin1(kReasonAlreadyIssued));
        m_current.reset();
        drain();
    }

    void go(const QString &reason)
    {
        std::function<void(const QString &)> handToLine = std::move(m_current->handToLine);
        m_current.reset();
        QPointer<QuestionQueue> self(this);
        handToLine(reason);
        if (self)
            drain();
    }

    void drain()
    {
        QPointer<QuestionQueue> self(this);
        while (self && !m_current && !m_presses.empty()) {
            std::function<void()> fn = std::move(m_presses.front());
            m_presses.pop_front();
            fn();
        }
    }

    // Every press asks for its window's queue: kept by window, since a
    // search through a window's children costs more than the frame's own
    // write. Windows and their queues live on the window thread.
    static QHash<const QWidget *, QuestionQueue *> &Queues()
    {
        static QHash<const QWidget *, QuestionQueue *> queues;
        return queues;
    }

    QPointer<QWidget> m_window;
    const QWidget *const m_key;  // the window, even while it is being destroyed
    std::optional<Question> m_current;
    QPointer<QMessageBox> m_box;
    std::deque<std::function<void()>> m_presses;
    quint64 m_serial = 0;
};

}  // namespace

void AfterPendingQuestions(QWidget *window, std::function<void()> press)
{
    if (QuestionQueue *queue = QuestionQueue::of(window)) {
        queue->press(std::move(press));
        return;
    }
    press();
}

void AskBeforeIssue(QWidget *window, const QString &caption, IssueFrame frame, bool countThisRun,
                    std::function<void(const QString &reason)> handToLine, const IssueQuestionTexts &texts)
{
    QuestionQueue::make(window).ask(caption, std::move(frame), countThisRun, std::move(handToLine), texts);
}

void AskBeforeIssueAgain(QWidget *window, const QString &caption, IssueFrame frame, const EarlierIssue &earlier,
                         std::function<void(const QString &reason)> handToLine, const IssueQuestionTexts &texts)
{
    QuestionQueue::make(window).ask(caption, std::move(frame), true, std::move(handToLine), texts, earlier);
}

bool IssueQuestionPending(const QWidget *window)
{
    const QuestionQueue *queue = QuestionQueue::of(window);
    return queue && queue->pending();
}

}  // namespace carddesk
