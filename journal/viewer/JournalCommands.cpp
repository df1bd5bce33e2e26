/*
 * Carries out the journal's commands given on the command line and turns each result into an exit
 * code. Shipping, copying and importing work on this desk's journal and return before any filter
 * is built. The listings first turn the remaining options into a filter, then pick this desk's
 * file or the server as their source, and write CSV to the output as the source hands it over.
 * Messages about failures go to the error stream, which keeps the CSV free of them.
 */
#include "journal/viewer/JournalCommands.h"

#include "journal/core/JournalSettings.h"
#include "journal/core/JournalStore.h"
#include "journal/ship/JournalServer.h"
#include "journal/viewer/JournalCsv.h"
#include "journal/viewer/JournalFiles.h"
#include "journal/viewer/JournalQuery.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace carddesk {

namespace {

// The exit codes beside 0: kFailed when the command was understood but could not be done, a
// missing server setting included, and kUsage when the command line itself has to be changed.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Numbers sent more than once looked at per page of --duplicates.
constexpr int kDuplicatesPage = 2000;

// Messages are UTF-8 whatever the locale, and the prefix tells them from the output of other
// programs on the same terminal.
void Say(std::FILE *f, const QString &text)
{
    const QByteArray b = (QStringLiteral("carddesk-journal: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), f);
}

// True means that stdio took all the bytes, not that they reached the file or pipe: they may still
// sit in its buffer. That is why RunJournalCommand flushes before it reports success.
bool Put(std::FILE *out, const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out) == std::size_t(bytes.size());
}

// The options are members so that later lookups use the objects instead of repeating their names.
// They stand before the constructor's work for a reason: members are initialised before its body
// runs, so addOptions gets finished options. An option with a value name as its last argument,
// such as DAY, takes a value; the others are plain switches.
struct Parsed {
    QCommandLineOption csv{"csv", "The journal's rows as CSV on standard output, newest first."};
    QCommandLineOption duplicates{
        "duplicates",
        "Numbers issued more than once, as CSV (a Finch or Linnet run repeating its number is one issue)."};
    QCommandLineOption sync{"sync", "Ship the rows waiting on this desk to the journal server now."};
    QCommandLineOption unverified{"unverified",
                                  "The frames sent that were not read back as verified (a mismatch, no read, or "
                                  "no check on record), as CSV like --csv."};
    QCommandLineOption verification{"verification",
                                    "With --csv: only frames whose card check is verified, mismatch, no-read, "
                                    "none (not checked) or unverified (all but verified).",
                                    "CHECK"};
    QCommandLineOption since{"since", "First day (YYYY-MM-DD, local time).", "DAY"};
    QCommandLineOption until{"until", "Last day (YYYY-MM-DD, local time), included.", "DAY"};
    QCommandLineOption program{"program", "Only this program's rows.", "NAME"};
    QCommandLineOption desk{"desk", "Only this desk's rows.", "HOST"};
    QCommandLineOption card{"card", "Only cards whose number starts with these hex digits.", "HEX"};
    QCommandLineOption batch{"batch", "Only the rows of this batch (carddesk-batch).", "NAME"};
    QCommandLineOption server{"server", "Read the journal server instead of this desk's file."};
    QCommandLineOption backup{"backup",
                              "A consistent copy of this desk's journal in FILE (a new file, mode 0600), taken "
                              "while programs write.",
                              "FILE"};
    QCommandLineOption import{"import",
                              "Add the rows of FILE (a journal-unsaved-*.csv) to this desk's journal by their ids; "
                              "rows already there are left as they are.",
                              "FILE"};
    QCommandLineOption wait{"wait", "With --server: seconds the server may take over one answer (default 10).",
                            "SECONDS"};
    QCommandLineParser parser;

    Parsed()
    {
        parser.setApplicationDescription("The issuing journal: every card number written on this desk.");
        parser.addHelpOption();
        parser.addOptions({csv, duplicates, sync, unverified, backup, import, since, until, program, desk, card, batch,
                           verification, server, wait});
    }
};

// Checks run from the setting to the folder to the file, and the server is reached only when all
// of them hold.
int Sync(std::FILE *out, std::FILE *err)
{
    const ServerSetting setting = ReadServerSetting();
    // Tested before the empty case, so that a setting with a mistake is told as such and not as a
    // missing one.
    if (!setting.problem.isEmpty()) {
        Say(err, setting.problem);
        return kFailed;
    }
    if (setting.connInfo.empty()) {
        // Both entries are read with at(), so SettingsFiles has to give at least two.
        const QStringList files = SettingsFiles();
        Say(err, QStringLiteral("no journal server is set: add [Journal] Server= to %1 or %2")
                     .arg(files.at(0), files.at(1)));
        return kFailed;
    }
    // A desk where no program has run yet has no folder for the journal:
    // made here, so that the check of a new server setting reaches the
    // server (and makes its table) before the first card.
    if (!QDir().mkpath(QFileInfo(DefaultJournalPath()).absolutePath())) {
        // Not counted as a failure: without the folder there can be no journal file and so no
        // waiting rows. The text therefore goes to the output, with exit code 0.
        Say(out, QStringLiteral("nothing to ship yet: no program has recorded a card on this desk, and the "
                                "journal's folder %1 cannot be made")
                     .arg(QFileInfo(DefaultJournalPath()).absolutePath()));
        return 0;
    }
    JournalStore store(DefaultJournalPath(), JournalStore::Mode::ReadWrite, 2000);
    QString error;
    if (!store.open(&error)) {
        Say(err, QStringLiteral("the journal file %1 cannot be opened: %2").arg(DefaultJournalPath(), error));
        return kFailed;
    }
    PgConnection pg;
    const ShipReport r = ShipWaiting(store, pg, setting.connInfo, 500);
    // Refused rows are told before the outcome is looked at, so they are seen after a good run and
    // a failed one alike. They do not decide the exit code; r.ok does.
    for (const RefusedRow &row : r.refused)
        Say(err, RefusedRowText(row));
    if (!r.ok) {
        // The counts go with the error so that a run cut short still tells how far it came.
        Say(err, QStringLiteral("%1 (%2 rows shipped, %3 still waiting)").arg(r.error).arg(r.shipped).arg(r.waiting));
        return kFailed;
    }
    Say(out, QStringLiteral("shipped %1 rows (%2 new on the server); %3 waiting")
                 .arg(r.shipped)
                 .arg(r.added)
                 .arg(r.waiting));
    return 0;
}

int Backup(const QString &to, const QueryStop *stop, std::FILE *out, std::FILE *err)
{
    const QString journal = DefaultJournalPath();
    // Looked at first, so that a desk without a journal gets this message and not one about a
    // failed copy.
    if (!QFileInfo::exists(journal)) {
        Say(err, QStringLiteral("there is no journal on this desk yet (%1)").arg(journal));
        return kFailed;
    }
    qint64 rows = 0;
    QString error;
    if (!BackupJournal(journal, to, stop, &rows, &error)) {
        Say(err, error);
        return kFailed;
    }
    Say(out, QStringLiteral("copied the journal %1 to %2: %3 rows").arg(journal, to).arg(rows));
    return 0;
}

int Import(const QString &from, std::FILE *out, std::FILE *err)
{
    const QString journal = DefaultJournalPath();
    ImportReport report;
    QString error;
    if (!ImportJournalCsv(journal, from, &report, &error)) {
        Say(err, error);
        return kFailed;
    }
    // Rows already there are not counted by the import but worked out: 12 read and 9 added leave
    // 3.
    Say(out, QStringLiteral("%1 rows in %2: %3 new in the journal %4, %5 already there")
                 .arg(report.read)
                 .arg(from)
                 .arg(report.added)
                 .arg(journal)
                 .arg(report.read - report.added));
    return 0;
}

}  // namespace

// Decides between a command and the window by the form of the arguments alone. An unknown --option
// counts as a command too, so RunJournalCommand can refuse it with a message instead of a window
// opening. The program's own name is skipped, and an empty list gives false.
bool IsJournalCommand(const QStringList &args)
{
    // Our options are all long ones; the toolkit's own (-platform, -style)
    // take one dash and are left to the window.
    for (const QString &a : args.mid(1))
        if (a.startsWith(QLatin1String("--")) || a == QLatin1String("-h"))
            return true;
    return false;
}

// Usage mistakes in the choice of command are caught before any file or server is touched. `stop`
// may be null, which means that nobody can ask the command to end.
int RunJournalCommand(const QStringList &args, std::FILE *out, std::FILE *err, const QueryStop *stop)
{
    Parsed p;
    // parse() only reports, where process() would print and end the program itself. The streams
    // and the exit code stay in the caller's hands, and --help has to be answered below.
    if (!p.parser.parse(args)) {
        Say(err, p.parser.errorText());
        return kUsage;
    }
    // Answered before the commands are counted, since --help alone names none of them.
    if (p.parser.isSet(QStringLiteral("help"))) {
        Put(out, p.parser.helpText().toUtf8());
        return 0;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        Say(err, QStringLiteral("unexpected argument: %1").arg(p.parser.positionalArguments().first()));
        return kUsage;
    }
    // Each switch adds 1: no command gives 0 and --csv with --sync gives 2, and both are refused.
    const int commands = int(p.parser.isSet(p.csv)) + int(p.parser.isSet(p.duplicates)) + int(p.parser.isSet(p.sync)) +
                         int(p.parser.isSet(p.unverified)) + int(p.parser.isSet(p.backup)) +
                         int(p.parser.isSet(p.import));
    if (commands != 1) {
        Say(err, QStringLiteral("give one of --csv, --duplicates, --sync, --unverified, --backup FILE, --import FILE"));
        return kUsage;
    }
    if (p.parser.isSet(p.sync))
        return Sync(out, err);
    if (p.parser.isSet(p.backup))
        return Backup(p.parser.value(p.backup), stop, out, err);
    if (p.parser.isSet(p.import))
        return Import(p.parser.value(p.import), out, err);

    JournalFilter filter;
    // One loop serves both ends of the range. Each pair ties an option to the filter field it
    // fills, and a field whose option is absent keeps its initial value.
    for (const auto &[option, day] : {std::pair{&p.since, &filter.since}, std::pair{&p.until, &filter.until}}) {
        if (!p.parser.isSet(*option))
            continue;
        *day = ParseDay(p.parser.value(*option));
        if (!*day) {
            Say(err, QStringLiteral("--%1 wants a day as YYYY-MM-DD, not \"%2\"")
                         .arg(option->names().first(), p.parser.value(*option)));
            return kUsage;
        }
    }
    // value() gives an empty string for an option that was not given, so these four need no isSet
    // test.
    filter.program = p.parser.value(p.program);
    filter.desk = p.parser.value(p.desk);
    filter.card = p.parser.value(p.card);
    filter.batch = p.parser.value(p.batch);
    if (p.parser.isSet(p.verification)) {
        const auto check = VerificationFilterFromName(p.parser.value(p.verification));
        // A name that is not known is told first, even when --csv is missing too. As only one
        // command can be given, this also refuses --verification beside --unverified, so the
        // assignment further down never replaces a choice the user made.
        if (!check || !p.parser.isSet(p.csv)) {
            Say(err, check ? QStringLiteral("--verification goes with --csv")
                           : QStringLiteral("--verification wants verified, mismatch, no-read, none or unverified, "
                                            "not \"%1\"")
                                 .arg(p.parser.value(p.verification)));
            return kUsage;
        }
        filter.verification = *check;
    }
    if (p.parser.isSet(p.unverified))
        filter.verification = VerificationFilter::Unverified;

    std::unique_ptr<JournalSource> source;
    // Which file a failure was in: a damaged journal is named, so that the
    // operator knows what to copy aside or show an administrator.
    QString named;
    if (p.parser.isSet(p.server)) {
        const ServerSetting setting = ReadServerSetting();
        if (!setting.problem.isEmpty() || setting.connInfo.empty()) {
            Say(err, setting.problem.isEmpty() ? QStringLiteral("no journal server is set") : setting.problem);
            return kFailed;
        }
        std::chrono::milliseconds wait = kServerWait;
        if (p.parser.isSet(p.wait)) {
            bool number = false;
            const double seconds = p.parser.value(p.wait).toDouble(&number);
            if (!number || !(seconds > 0) || seconds > 3600) {
                Say(err,
                    QStringLiteral("--wait wants seconds between 0 and 3600, not \"%1\"").arg(p.parser.value(p.wait)));
                return kUsage;
            }
            // Fractions count: 2.5 becomes 2500 ms.
            wait = std::chrono::milliseconds(qint64(seconds * 1000));
        }
        source = MakeServerSource(setting.connInfo, stop, wait);
    } else {
        if (!QFileInfo::exists(DefaultJournalPath())) {
            Say(err, QStringLiteral("there is no journal on this desk yet (%1)").arg(DefaultJournalPath()));
            return kFailed;
        }
        source = MakeLocalSource(DefaultJournalPath(), stop);
        // Set for the local file only. With --server it stays empty, and the failure text is then
        // the source's reason alone.
        named = DefaultJournalPath();
    }
    // A requested stop outranks the source's own reason, because a read broken off on request is
    // no sign of a damaged journal.
    auto failure = [&](const QString &why) {
        if (stop && stop->requested())
            return QStringLiteral("stopped when asked to end; what was written is not the whole answer");
        return named.isEmpty() ? why : QStringLiteral("the journal %1 cannot be read: %2").arg(named, why);
    };
    // The card in the desk's own views, at the CSV's end. A setting that
    // cannot be used leaves the default views and is said, the rows still
    // written.
    const NumberSettings numbers = ReadNumberSettings();
    // Said only for the listings that carry the views; the records of --duplicates are made from
    // the repeated number alone.
    if (!numbers.problem.isEmpty() && (p.parser.isSet(p.csv) || p.parser.isSet(p.unverified)))
        Say(err, numbers.problem);
    // Has to come before csv() below, which writes the rows with these views.
    source->setCsvViews(numbers.show);

    QString error;
    // Tells a failed write from a failed read. When a callback returns false the source may report
    // failure too, but `written` is then false, so the message about the output at the end is
    // given instead of one blaming the journal.
    bool written = true;
    if (p.parser.isSet(p.csv) || p.parser.isSet(p.unverified)) {
        const bool ok = source->csv(
            filter,
            [&](const QByteArray &chunk) {
                written = Put(out, chunk);
                return written;
            },
            {}, &error);
        if (!ok && written) {
            Say(err, failure(error));
            return kFailed;
        }
    } else {
        // Page by page: a journal with hundreds of thousands of repeated
        // numbers is written as it is read, never held whole.
        // The header goes with the first page, as --csv's with its first
        // chunk: a command that fails before any answer writes nothing.
        bool headed = false;
        const auto head = [&] {
            if (!headed)
                written = Put(out, DuplicatesCsvRecord(DuplicatesCsvHeader()));
            headed = true;
            return written;
        };
        const bool ok = source->eachDuplicatesPage(
            filter, kDuplicatesPage,
            [&](std::vector<DuplicateNumber> &page) {
                head();
                // After one failed write `written` stays false and no further record is tried.
                for (const DuplicateNumber &d : page)
                    written = written && Put(out, DuplicatesCsvRecord(DuplicatesCsvFields(d)));
                return written;
            },
            &error);
        if (!ok && written) {
            Say(err, failure(error));
            return kFailed;
        }
        // Covers a journal without repeated numbers, where no page may have come: the output is
        // then the header alone. After a first page this call writes nothing, as `headed` is
        // already set.
        head();
    }
    // A full disk may show only when the buffer is flushed, so success is not reported before
    // that. After a failed write the flush is skipped.
    if (!written || std::fflush(out) != 0) {
        Say(err, QStringLiteral("cannot write the output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kFailed;
    }
    return 0;
}

}  // namespace carddesk
