// carddesk-batch: plans a batch, lists the desk's batches and one batch's
// numbers from the command line, or opens the window on a batch.

#include "art/Art.h"
#include "batch/export/FileOptions.h"
#include "batch/logic/BatchCommands.h"
#include "batch/logic/BatchJournal.h"
#include "batch/logic/BatchLock.h"
#include "batch/window/BatchWindow.h"
#include "journal/core/JournalSettings.h"
#include "journal/hook/Journal.h"
#include "journal/verify/VerifySettings.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/SessionEnd.h"
#include "platform/forms/StartupProbe.h"
#include "platform/forms/StylePictures.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

using namespace carddesk;

namespace {

const QString kCaption = QStringLiteral("Card Desk Batches");

// The text leaves as UTF-8 whatever the locale is, and goes through fwrite with its length, so a
// percent sign in a batch's name is never taken for a format. The flush keeps messages on stdout
// and stderr in the order of the calls when both end up on one terminal.
void Print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
}

// Turns a command's result into what the shell sees: its output on stdout, its complaints on
// stderr, so a CSV can be piped on without messages in it. The exit code is handed back for main
// to return.
int Finish(const CommandResult &r)
{
    Print(stdout, r.out);
    Print(stderr, r.err);
    return r.exitCode;
}

// Answers a command line that is wrongly put together. The exit code 2 sets it apart from the 1
// that this program returns when a well-formed request fails.
int Usage(const QString &why)
{
    // Both values go in with one arg call, which replaces the markers in a single pass. Chained
    // calls would also fill a "%2" that came in with the reason, which can quote what the user
    // typed.
    Print(stderr,
          QStringLiteral("carddesk-batch: %1\n"
                         "usage: carddesk-batch --plan NAME --first VIEW:VALUE --count N [--step S] [--port COMn]\n"
                         "       carddesk-batch --plan NAME --list-file FILE --view VIEW [--port COMn]\n"
                         "         [--leave-out | --issue-again]\n"
                         "%2"
                         "       carddesk-batch --list\n"
                         "       carddesk-batch --status NAME\n"
                         "       carddesk-batch [NAME]\n")
              .arg(why, BatchFileUsage()));
    return 2;
}

// Decides from the raw arguments, before any application object exists, because the answer settles
// which kind of application main creates. Options that only go along with a command, such as
// --first, do not count: given without one they reach the window branch, which answers with the
// usage text.
bool IsCommand(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--plan" || a == "--list" || a == "--status" || a == "--help" || a == "-h" || a == "--version" ||
            IsFileCommand(a))
            return true;
    }
    return false;
}

// Opens the window on the named batch, or on an unfinished one when the name is empty, and returns
// the process's exit code. The steps build on each other: the state is read first, then the lock
// is taken for an unfinished batch, and only then is the window built from that state.
int Window(QApplication &app, const QString &name)
{
    Journal &journal = Journal::instance();
    const QString path = journal.path();
    QString why;
    BatchState state(name);
    if (name.isEmpty()) {
        // Started from the menu: the latest batch still open, if any.
        std::vector<BatchState> batches;
        // The menu start reports problems in message boxes alone, while the branches for a named
        // batch also print them to stderr, since a name can be typed in a terminal.
        if (!ReadAllBatches(path, &batches, &why)) {
            ShowMessageBox(nullptr, kCaption, why, QMessageBox::Critical);
            return 1;
        }
        // The search runs from the back of the list and stops at the first unfinished batch. With
        // batches A (open), B (open) and C (finished), C is passed over and B is opened.
        for (auto it = batches.rbegin(); it != batches.rend(); ++it)
            if (!it->finished()) {
                state = *it;
                break;
            }
        // When the loop found nothing, state is still the one built from the empty name, which was
        // never planned. That is an ordinary outcome for a menu start, hence the plain information
        // box and exit code 0.
        if (!state.planned()) {
            ShowMessageBox(nullptr, kCaption,
                           QStringLiteral("No batch is open on this desk. Plan one with\n"
                                          "carddesk-batch --plan NAME --first VIEW:VALUE --count N"),
                           QMessageBox::Information);
            return 0;
        }
    } else if (!ReadBatch(path, name, &state, &why)) {
        Print(stderr, QStringLiteral("carddesk-batch: %1\n").arg(why));
        ShowMessageBox(nullptr, kCaption, why, QMessageBox::Critical);
        return 1;
    } else if (!state.planned()) {
        const QString text = QStringLiteral("No batch named %1 is planned on this desk.").arg(name);
        Print(stderr, QStringLiteral("carddesk-batch: %1\n").arg(text));
        ShowMessageBox(nullptr, kCaption, text, QMessageBox::Warning);
        return 1;
    }
    // Held for as long as the window is there; the system lets go when the
    // process ends, however it ends. A finished batch is only looked at.
    BatchLock lock;
    // The lock object is declared outside this block so that it outlives it. It also comes before
    // the window, so on return the window is destroyed first and the lock last.
    if (!state.finished()) {
        QString heldBy;
        // A refusal has two causes, told apart by heldBy: if it is filled, another holder has the
        // batch and is named in the message; if it is empty, taking the lock itself failed and why
        // says how.
        if (!lock.take(path, state.name(), LockHolderText(journal.operatorName(), journal.desk()), &heldBy, &why)) {
            const QString text =
                heldBy.isEmpty()
                    ? why
                    : QStringLiteral("The batch %1 is being written in another window: %2.").arg(state.name(), heldBy);
            Print(stderr, QStringLiteral("carddesk-batch: %1\n").arg(text));
            ShowMessageBox(nullptr, kCaption, text, QMessageBox::Warning);
            return 1;
        }
    }
    BatchWindow::Setup setup;
    // The state is moved away here, so everything that needs it, such as the finished check and
    // the name for the lock, has to come before this line.
    setup.state = std::move(state);
    setup.journalPath = path;
    setup.desk = ReadDeskNumbers();
    setup.verify = ReadVerifySettings();
    setup.journal = &journal;
    BatchWindow window(std::move(setup));
    InstallSessionEnd(app, &window);
    if (SessionEnding())
        return 0;
    window.show();
    const int rc = QApplication::exec();
    // The journal is closed after the event loop has ended but before the function returns, so the
    // lock object still exists while it closes.
    journal.close();
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    // A process can have only one application object, so the window's QApplication and the
    // commands' lighter one are created in separate branches.
    if (!IsCommand(argc, argv)) {
        QApplication app(argc, argv);
        InstallStartupProbe(app);
        InstallStylePictures(app);
        QApplication::setApplicationName(QStringLiteral("batch"));
        QApplication::setWindowIcon(ProgramIcon(QStringLiteral("batch")));
        InstallSessionEnd(app);
        const QStringList args = app.arguments().mid(1);
        // At most one argument is accepted, and it must not look like an option: "North Wing" in
        // quotes opens that batch, while the two words North Wing without quotes get the usage
        // text. With no argument, value(0) below yields an empty string, which Window takes as a
        // start from the menu.
        if (args.size() > 1 || (!args.isEmpty() && args.front().startsWith(QLatin1String("--"))))
            return Usage(QStringLiteral("one batch's name opens its window"));
        return Window(app, args.value(0));
    }

    // The hand-over sheet draws text, which takes a GUI application; a
    // command needs no display for it.
    if (WantsSheet(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set before this line, because QGuiApplication picks its
    // platform plugin while it is constructed. A platform already chosen in the environment is
    // left alone.
    std::unique_ptr<QCoreApplication> appHolder = WantsSheet(argc, argv)
                                                      ? std::make_unique<QGuiApplication>(argc, argv)
                                                      : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *appHolder;
    QCoreApplication::setApplicationName(QStringLiteral("batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CARDDESK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(kCaption);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption plan(QStringLiteral("plan"), QStringLiteral("Plans a batch of this name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption first(QStringLiteral("first"), QStringLiteral("The range's first number."),
                                   QStringLiteral("VIEW:VALUE"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("How many numbers."), QStringLiteral("N"));
    const QCommandLineOption step(QStringLiteral("step"), QStringLiteral("From one number to the next (1)."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The encoder's port (COM1)."),
                                  QStringLiteral("COMn"), QStringLiteral("COM1"));
    const QCommandLineOption listFile(QStringLiteral("list-file"), QStringLiteral("A list, one number a line."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption view(QStringLiteral("view"), QStringLiteral("The list's view."), QStringLiteral("VIEW"));
    const QCommandLineOption leaveOut(QStringLiteral("leave-out"),
                                      QStringLiteral("Leaves numbers issued before out of the plan."));
    const QCommandLineOption issueAgain(QStringLiteral("issue-again"),
                                        QStringLiteral("Plans numbers issued before; each is asked at its Write."));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("The desk's batches as CSV."));
    const QCommandLineOption status(QStringLiteral("status"), QStringLiteral("A batch's numbers as CSV."),
                                    QStringLiteral("NAME"));
    parser.addOptions({plan, first, count, step, port, listFile, view, leaveOut, issueAgain, list, status});
    parser.addOptions(BatchFileOptions());
    // Unlike process(), parse() neither prints nor exits by itself. Errors, help and version are
    // therefore handled here, through Print and with this program's own exit codes.
    if (!parser.parse(app.arguments()))
        return Usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        Print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        Print(stdout, QStringLiteral("carddesk-batch %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    const int commands = int(parser.isSet(plan)) + int(parser.isSet(list)) + int(parser.isSet(status)) +
                         int(parser.isSet(QStringLiteral("export"))) + int(parser.isSet(QStringLiteral("sheet")));
    // --sheet takes the batch's name as its value and the file as a positional argument, so it
    // alone allows one: "--sheet NAME FILE.pdf" leaves one, "--list extra" also leaves one but is
    // refused. Two commands together, such as --plan and --list, make the sum 2 and are refused
    // too.
    const int files = parser.isSet(QStringLiteral("sheet")) ? 1 : 0;
    if (commands != 1 || parser.positionalArguments().size() != files)
        return Usage(QStringLiteral("one of --plan, --list, --status, --export and --sheet, and nothing else"));

    Journal &journal = Journal::instance();
    const QString path = journal.path();
    // Listing does not use the desk's number settings, so it is answered before they are read and
    // prints none of their problems. For the later commands those problems are only reported on
    // stderr; the command still runs.
    if (parser.isSet(list))
        return Finish(ListCommand(path));
    const DeskNumbers desk = ReadDeskNumbers();
    for (const QString &problem : desk.problems)
        Print(stderr, QStringLiteral("carddesk-batch: %1\n").arg(problem));
    if (parser.isSet(status))
        return Finish(StatusCommand(parser.value(status), desk, path));
    // An empty result means there was no file command to run, and the code goes on to the plan.
    if (const std::optional<CommandResult> done = RunFileCommand(parser, desk, path))
        return Finish(*done);

    PlanRequest request;
    request.name = parser.value(plan);
    const ServerSetting server = ReadServerSetting();
    if (!server.problem.isEmpty())
        return Finish(CommandResult{1, {}, QStringLiteral("carddesk-batch: %1\n").arg(server.problem)});
    request.server = server.connInfo;
    // A plan for the holders of a file: their numbers from --first or the file.
    const bool fromHolders = parser.isSet(QStringLiteral("holders"));
    if (fromHolders) {
        QString leftOut;
        CommandResult refused;
        if (!HolderPlanFromOptions(parser, desk, &request, &leftOut, &refused))
            return Finish(refused);
        Print(stderr, leftOut);
    }
    const bool range = !fromHolders && (parser.isSet(first) || parser.isSet(count));
    const bool fromList = !fromHolders && (parser.isSet(listFile) || parser.isSet(view));
    // Equal flags cover both mistakes at once: neither a range nor a list was given, or options of
    // both were mixed. "--first hex:0A --view hex" sets both flags to true and is refused. One
    // option of a pair is enough to set its flag, so a missing partner gets its own message below.
    if (!fromHolders && range == fromList)
        return Usage(QStringLiteral("a plan takes --first and --count, or --list-file and --view"));
    if (range) {
        if (!parser.isSet(first) || !parser.isSet(count))
            return Usage(QStringLiteral("a range takes --first VIEW:VALUE and --count N"));
        bool ok = false;
        request.first = parser.value(first);
        request.count = parser.value(count).toLongLong(&ok);
        if (!ok)
            return Usage(QStringLiteral("--count takes a whole number"));
        // Without --step the parser supplies the default "1", so this also succeeds when the
        // option is absent. Text such as "1.5", or a number too large for 64 bits, clears ok.
        request.step = parser.value(step).toLongLong(&ok);
        if (!ok)
            return Usage(QStringLiteral("--step takes a whole number"));
    } else if (!fromHolders) {
        if (!parser.isSet(listFile) || !parser.isSet(view))
            return Usage(QStringLiteral("a list takes --list-file FILE and --view VIEW"));
        request.listFile = parser.value(listFile);
        request.view = parser.value(view);
    }
    const QString portName = parser.value(port).toUpper();
    bool portOk = false;
    // Upper case first, so "com3" becomes "COM3" and then 3. With any other prefix toInt is not
    // called and portOk stays false, which leads to the same usage text as "COM" without a number.
    request.port = portName.startsWith(QLatin1String("COM")) ? portName.mid(3).toInt(&portOk) : 0;
    if (!portOk)
        return Usage(QStringLiteral("--port takes COM1 to COM9"));
    if (parser.isSet(leaveOut) && parser.isSet(issueAgain))
        return Usage(QStringLiteral("--leave-out and --issue-again do not go together"));
    // With neither option given, the request says Refuse, so leaving out or reissuing numbers
    // takes an explicit choice.
    request.earlier = parser.isSet(leaveOut)     ? EarlierIssues::LeaveOut
                      : parser.isSet(issueAgain) ? EarlierIssues::IssueAgain
                                                 : EarlierIssues::Refuse;
    // PlanCommand gets the journal only as this callback. It records the rows one by one and then
    // waits up to 60 seconds for them to be written, so true means written and not merely queued.
    // The exit code is kept while the journal is closed.
    const int rc = Finish(
        PlanCommand(request, desk, path, LockHolderText(journal.operatorName(), journal.desk()),
                    [&journal](std::vector<JournalEntry> rows, QString *error) {
                        for (JournalEntry &e : rows)
                            journal.Record(std::move(e));
                        if (journal.waitUntilWritten(std::chrono::seconds(60)))
                            return true;
                        *error = QStringLiteral("the journal %1 did not take the plan's rows").arg(journal.path());
                        return false;
                    }));
    journal.close();
    return rc;
}
