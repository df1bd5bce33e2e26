#pragma once
// carddesk-batch's options for a batch's files: a plan from a holders file
// (--holders, --holder-columns, --skip-bad-lines), the export for the
// access-control system (--export and its --columns, --no-header,
// --separator, --unverified, --spreadsheet, --output) and the hand-over
// sheet (--sheet NAME FILE.pdf, --paper a4|letter). Kept apart from the
// program's other options so that each part reads on its own.

#include "batch/logic/BatchCommands.h"

#include <QCommandLineParser>

namespace carddesk {

QList<QCommandLineOption> BatchFileOptions();
// The usage lines of these options.
QString BatchFileUsage();
// Whether the arguments ask for --export or --sheet (a sheet needs a GUI
// application; the offscreen platform does).
bool IsFileCommand(const QByteArray &arg);
bool WantsSheet(int argc, char **argv);

// Fills request from --holders and its options; false with what to print
// (and the exit status) when the batch is not to be planned. Lines left out
// by --skip-bad-lines are printed to `warnings`.
bool HolderPlanFromOptions(const QCommandLineParser &parser, const DeskNumbers &desk, PlanRequest *request,
                           QString *warnings, CommandResult *refused);

// --export NAME or --sheet NAME FILE.pdf, when asked for.
std::optional<CommandResult> RunFileCommand(const QCommandLineParser &parser, const DeskNumbers &desk,
                                            const QString &journalPath);

}  // namespace carddesk
