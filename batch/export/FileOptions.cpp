/*
 * Declares the command-line options for holders, export and sheet, and turns the parsed values
 * into calls. IsFileCommand and WantsSheet look at raw arguments and need no parser;
 * HolderPlanFromOptions and RunFileCommand need one that has already parsed the line. The option
 * names are plain strings repeated in the declarations and the lookups, so renaming one means
 * changing both. What belongs to the command line is checked here, and the work itself is left to
 * HoldersIntoPlan, ExportCommand and SheetCommand.
 */
#include "batch/export/FileOptions.h"

#include "batch/export/ExportCommand.h"
#include "batch/holders/HolderPlan.h"
#include "batch/sheet/SheetCommand.h"

namespace carddesk {

// An entry with a value name such as FILE takes a value; one without is a plain switch. Only
// separator and paper have defaults here, so their value can be read without asking whether they
// were given, while the others read as empty.
QList<QCommandLineOption> BatchFileOptions()
{
    return {
        {QStringLiteral("holders"), QStringLiteral("Plans a batch for the holders of a CSV file."),
         QStringLiteral("FILE")},
        {QStringLiteral("holder-columns"),
         QStringLiteral("The holders file's columns: name=COL,id=COL[,group=COL,start=COL,end=COL,card=VIEW:COL]."),
         QStringLiteral("LIST")},
        {QStringLiteral("skip-bad-lines"),
         QStringLiteral("Plans the holders that can be taken, leaving the rest out.")},
        {QStringLiteral("export"), QStringLiteral("A batch's issued cards as the access-control system's CSV."),
         QStringLiteral("NAME")},
        {QStringLiteral("columns"), QStringLiteral("The export's columns: name, id, group, start, end and views."),
         QStringLiteral("LIST")},
        {QStringLiteral("no-header"), QStringLiteral("The export without its header line.")},
        {QStringLiteral("separator"), QStringLiteral("The export's separator (,)."), QStringLiteral("C"),
         QStringLiteral(",")},
        {QStringLiteral("unverified"), QStringLiteral("Exports cards written but not read back too, marked.")},
        {QStringLiteral("spreadsheet"), QStringLiteral("Numbers written so a spreadsheet keeps them as text.")},
        {QStringLiteral("output"), QStringLiteral("Writes the export to FILE (made 0600) instead of printing it."),
         QStringLiteral("FILE")},
        {QStringLiteral("sheet"), QStringLiteral("A batch's hand-over sheet: --sheet NAME FILE.pdf."),
         QStringLiteral("NAME")},
        {QStringLiteral("paper"), QStringLiteral("The sheet's paper: a4 or letter (a4)."), QStringLiteral("SIZE"),
         QStringLiteral("a4")},
    };
}

QString BatchFileUsage()
{
    // Each line brings its own indent and line end, so the text can be appended to other usage
    // lines as it stands.
    return QStringLiteral(
        "       carddesk-batch --plan NAME --holders FILE --holder-columns name=COL,id=COL[,group=COL,start=COL,\n"
        "         end=COL,card=VIEW:COL] [--first VIEW:VALUE [--step S]] [--skip-bad-lines] [--port COMn]\n"
        "       carddesk-batch --export NAME --columns LIST [--no-header] [--separator ;] [--unverified]\n"
        "         [--spreadsheet] [--output FILE]\n"
        "       carddesk-batch --sheet NAME FILE.pdf [--paper a4|letter]\n");
}

bool IsFileCommand(const QByteArray &arg)
{
    // Both spellings count, "--export NAME" and "--export=NAME". The equals sign is part of the
    // prefix, so a longer option that merely begins with the same letters does not match.
    return arg == "--export" || arg == "--sheet" || arg.startsWith("--export=") || arg.startsWith("--sheet=");
}

bool WantsSheet(int argc, char **argv)
{
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--sheet" || a.startsWith("--sheet=")) {
            return true;
        }
    }
    return false;
}

// The parser must also know first, step, count, list-file and view, which BatchFileOptions does
// not declare. refused must not be null, since each refusal writes to it. After a false return
// request may be partly filled and is not to be used.
bool HolderPlanFromOptions(const QCommandLineParser &parser, const DeskNumbers &desk, PlanRequest *request,
                           QString *warnings, CommandResult *refused)
{
    // Returns false so that a check can refuse and leave in one statement; status 2 marks a
    // mistake in the options.
    auto refuse = [&](const QString &why) {
        *refused = {2, {}, QStringLiteral("carddesk-batch: %1\n").arg(why)};
        return false;
    };
    if (!parser.isSet(QStringLiteral("holder-columns"))) {
        return refuse(QStringLiteral("--holders takes --holder-columns name=COL,id=COL[,...]"));
    }
    if (parser.isSet(QStringLiteral("count"))) {
        return refuse(QStringLiteral("a batch from holders has one number per holder: --count is not given"));
    }
    if (parser.isSet(QStringLiteral("list-file")) || parser.isSet(QStringLiteral("view"))) {
        return refuse(QStringLiteral("--holders and --list-file cannot be given together"));
    }
    // Empty when --first was not given; it is passed on as it is.
    request->first = parser.value(QStringLiteral("first"));
    bool ok = false;
    // An empty text fails this conversion too, so the parser needs a default for --step, or a plan
    // without one would be refused. "10" gives 10 and "1.5" is refused; zero and negative numbers
    // pass this check.
    request->step = parser.value(QStringLiteral("step")).toLongLong(&ok);
    if (!ok) {
        return refuse(QStringLiteral("--step takes a whole number"));
    }
    HolderPlanRequest h;
    h.file = parser.value(QStringLiteral("holders"));
    h.columns = parser.value(QStringLiteral("holder-columns"));
    h.skipBadLines = parser.isSet(QStringLiteral("skip-bad-lines"));
    return HoldersIntoPlan(h, desk, request, warnings, refused);
}

// Returns nullopt when neither command was given, so the caller can go on with its other commands.
// With both given, the export runs and the sheet is not looked at.
std::optional<CommandResult> RunFileCommand(const QCommandLineParser &parser, const DeskNumbers &desk,
                                            const QString &journalPath)
{
    if (parser.isSet(QStringLiteral("export"))) {
        if (!parser.isSet(QStringLiteral("columns"))) {
            return CommandResult{2, {}, QStringLiteral("carddesk-batch: --export takes --columns LIST\n")};
        }
        ExportRequest e;
        e.columns = parser.value(QStringLiteral("columns"));
        e.header = !parser.isSet(QStringLiteral("no-header"));
        e.separator = parser.value(QStringLiteral("separator"));
        e.unverified = parser.isSet(QStringLiteral("unverified"));
        e.spreadsheet = parser.isSet(QStringLiteral("spreadsheet"));
        // Stays empty without --output, which ExportCommand takes as the wish to have the CSV
        // printed.
        e.output = parser.value(QStringLiteral("output"));
        return ExportCommand(parser.value(QStringLiteral("export")), e, desk, journalPath);
    }
    if (parser.isSet(QStringLiteral("sheet"))) {
        // The sheet's file is not an option's value but the one positional argument; none or
        // several are refused rather than guessed at.
        const QStringList files = parser.positionalArguments();
        if (files.size() != 1) {
            return CommandResult{2, {}, QStringLiteral("carddesk-batch: --sheet NAME FILE.pdf names one file\n")};
        }
        const QString paper = parser.value(QStringLiteral("paper")).toLower();
        if (paper != u"a4" && paper != u"letter") {
            return CommandResult{2, {}, QStringLiteral("carddesk-batch: --paper is a4 or letter\n")};
        }
        // The check above leaves only two words, so whatever is not a4 is letter here. The value
        // was lower-cased, so A4 works as well.
        return SheetCommand(parser.value(QStringLiteral("sheet")), files.front(),
                            paper == u"a4" ? SheetPaper::A4 : SheetPaper::Letter, desk, journalPath);
    }
    return std::nullopt;
}

}  // namespace carddesk
