/*
 * Turns a row of buttons into command lines for the desk's own executable: plan a batch from a
 * holders file, export a batch's cards, write its hand-over sheet. Each click handler gathers its
 * choices, builds an argument list and passes it to run, which starts a child process and returns
 * without waiting. When the process ends, the callback made in run collects its output, frees the
 * buttons, calls the handler's own callback and then emits commandDone. m_process ties this
 * together: it is non-null from the start of a command to its end, and so admits one command at a
 * time.
 */
#include "batch/export/BatchFilesBar.h"

#include "batch/holders/HolderImportDialog.h"
#include "platform/forms/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace carddesk {

namespace {

const QString kCaption = QStringLiteral("Card Desk Batches");

}  // namespace

// The commands run in a second process of the same program, hence applicationFilePath. With an
// empty batch name only planning is offered, since the other two commands have to name an existing
// batch.
BatchFilesBar::BatchFilesBar(QString batch, DeskNumbers desk, QWidget *parent)
    : QWidget(parent), m_batch(std::move(batch)), m_desk(std::move(desk)),
      m_program(QCoreApplication::applicationFilePath())
{
    m_holders = new QPushButton(tr("Plan from &holders…"), this);
    m_export = new QPushButton(tr("E&xport…"), this);
    m_sheet = new QPushButton(tr("Hand-over shee&t…"), this);
    m_paper = new QComboBox(this);
    m_paper->addItem(QStringLiteral("A4"), QStringLiteral("a4"));
    m_paper->addItem(QStringLiteral("Letter"), QStringLiteral("letter"));
    m_busy = new QLabel(this);
    // The casts give the braced list a single element type; without them the mix of button and
    // combo box pointers would not compile.
    for (QWidget *w : {static_cast<QWidget *>(m_holders), static_cast<QWidget *>(m_export),
                       static_cast<QWidget *>(m_sheet), static_cast<QWidget *>(m_paper)}) {
        // The batch's own keys (Return and Space press Write) stay with it.
        w->setFocusPolicy(Qt::ClickFocus);
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_holders);
    row->addStretch(1);
    row->addWidget(m_busy);
    row->addWidget(m_export);
    row->addWidget(m_sheet);
    row->addWidget(m_paper);
    m_export->setEnabled(!m_batch.isEmpty());
    m_sheet->setEnabled(!m_batch.isEmpty());
    connect(m_holders, &QPushButton::clicked, this, &BatchFilesBar::planFromHolders);
    connect(m_export, &QPushButton::clicked, this, &BatchFilesBar::exportCards);
    connect(m_sheet, &QPushButton::clicked, this, &BatchFilesBar::writeSheet);
}

BatchFilesBar::~BatchFilesBar()
{
    // A command under way finishes on its own: its rows or its file are
    // whole either way, and the window need not wait for it.
    if (m_process) {
        // Must come before the wait, which can itself emit finished. The callback would then open
        // a message box from a window being destroyed, or use members already gone once the base
        // class deletes its children.
        m_process->disconnect(this);
        m_process->closeReadChannel(QProcess::StandardOutput);
        m_process->waitForFinished(0);
    }
}

// Returns the path to write to, from m_chooser if one is set, otherwise from the save dialog. An
// empty string means the user cancelled, and callers then start nothing.
QString BatchFilesBar::choose(const QString &title, const QString &filter)
{
    if (m_chooser) {
        return m_chooser(title, filter);
    }
    return QFileDialog::getSaveFileName(this, title, QString(), filter);
}

// Starts one command and reports through done: the exit code, or -1 if it crashed or never
// started, and the text to show. While another command is under way the call is dropped and done
// is never called.
void BatchFilesBar::run(const QString &what, const QStringList &args, std::function<void(int, const QString &)> done)
{
    if (m_process) {
        return;
    }
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments(args);
    for (QWidget *w :
         {static_cast<QWidget *>(m_holders), static_cast<QWidget *>(m_export), static_cast<QWidget *>(m_sheet)}) {
        w->setEnabled(false);
    }
    m_busy->setText(what);
    auto finish = [this, done = std::move(done)](int code) {
        // What the command says on success, and why when it refused; the
        // toolkit's own warnings on its error output are no part of either.
        const QString said = QString::fromUtf8(m_process->readAllStandardOutput()).trimmed();
        QStringList why;
        // Drops blank lines and those that begin with one of the two prefixes, so "qt.qpa.plugin:
        // ..." goes while "cannot open file" stays. The prefix test sees the untrimmed line, so an
        // indented one is kept.
        for (const QString &line : QString::fromUtf8(m_process->readAllStandardError()).split(u'\n')) {
            if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1String("QStandardPaths:")) &&
                !line.startsWith(QLatin1String("qt."))) {
                why << line;
            }
        }
        const QString out = code == 0 ? said : (said.isEmpty() ? why.join(u'\n') : said + u'\n' + why.join(u'\n'));
        // This runs inside a signal of the process, so deleting it directly would destroy the
        // sender while it is still emitting.
        m_process->deleteLater();
        // Cleared before done and commandDone, so that code reached from either can start the next
        // command.
        m_process = nullptr;
        m_busy->clear();
        m_holders->setEnabled(true);
        m_export->setEnabled(!m_batch.isEmpty());
        m_sheet->setEnabled(!m_batch.isEmpty());
        done(code, out);
        emit commandDone(code, out);
    };
    connect(m_process, &QProcess::finished, this,
            [finish](int code, QProcess::ExitStatus status) { finish(status == QProcess::NormalExit ? code : -1); });
    // A crash also emits finished, so handling it here too would run finish twice, the second time
    // on a null m_process. A failed start never emits finished, so it has to end here.
    connect(m_process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            finish(-1);
        }
    });
    m_process->start();
}

// Asks twice, first for the file and its columns, then for the batch's details. Cancelling either
// dialog, or leaving the name blank, ends it with nothing run.
void BatchFilesBar::planFromHolders()
{
    HolderImportDialog import(m_desk.leadingHigh, this);
    if (import.exec() != QDialog::Accepted) {
        return;
    }
    const HolderColumns columns = import.columns();
    const bool cardColumn = !columns.card.isEmpty();

    // The new batch's name and, unless the file gives the numbers, where its
    // range starts; the first holder gets the first number.
    QDialog ask(this);
    ask.setWindowTitle(tr("Plan a batch from holders"));
    auto *form = new QFormLayout(&ask);
    auto *name = new QLineEdit(&ask);
    auto *first = new QLineEdit(&ask);
    first->setPlaceholderText(QStringLiteral("w26:051,17493"));
    first->setEnabled(!cardColumn);
    auto *port = new QLineEdit(QStringLiteral("COM1"), &ask);
    auto *earlier = new QComboBox(&ask);
    // Each entry's data is the flag to pass. The first has none, so no argument is added and the
    // command keeps its default.
    earlier->addItem(tr("Do not plan the batch"), QString());
    earlier->addItem(tr("Leave them out"), QStringLiteral("--leave-out"));
    earlier->addItem(tr("Issue them again (asked at each Write)"), QStringLiteral("--issue-again"));
    const qsizetype taken = import.holders().holders.size();
    form->addRow(new QLabel(taken == 1 ? tr("1 holder.") : tr("%1 holders, in the file's order.").arg(taken)));
    form->addRow(tr("Batch &name:"), name);
    form->addRow(tr("&First number:"), first);
    form->addRow(tr("Encoder &port:"), port);
    form->addRow(tr("Numbers issued &before:"), earlier);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    if (ask.exec() != QDialog::Accepted || name->text().trimmed().isEmpty()) {
        return;
    }
    QStringList args{QStringLiteral("--plan"),           name->text().trimmed(),
                     QStringLiteral("--holders"),        import.path(),
                     QStringLiteral("--holder-columns"), import.columnsMapping(),
                     QStringLiteral("--port"),           port->text().trimmed()};
    if (!cardColumn) {
        args << QStringLiteral("--first") << first->text().trimmed();
    }
    if (import.skipBadLines()) {
        args << QStringLiteral("--skip-bad-lines");
    }
    if (!earlier->currentData().toString().isEmpty()) {
        args << earlier->currentData().toString();
    }
    // Copied because the dialog and its fields are gone by the time the command ends.
    const QString planned = name->text().trimmed();
    run(tr("Planning…"), args, [this, planned](int code, const QString &out) {
        // The two-argument arg fills both places in one pass, so a "%2" within the command's
        // output is not replaced by the name.
        ShowMessageBoxModeless(this, kCaption,
                               code == 0 ? tr("%1\n\nOpen it with: carddesk-batch %2").arg(out, planned) : out,
                               code == 0 ? QMessageBox::Information : QMessageBox::Warning);
    });
}

// The column text goes to the command as typed; a refusal comes back through run as the warning
// text.
void BatchFilesBar::exportCards()
{
    QDialog ask(this);
    ask.setWindowTitle(tr("Export %1").arg(m_batch));
    auto *form = new QFormLayout(&ask);
    // With no number views in m_desk.show the field starts as "name,id"; each view adds its name
    // after these, in order.
    QStringList defaults{QStringLiteral("name"), QStringLiteral("id")};
    for (NumberView v : m_desk.show) {
        defaults << ViewName(v);
    }
    auto *columns = new QLineEdit(defaults.join(u','), &ask);
    columns->setToolTip(tr("name, id, group, start, end, and any of hex, dez10, dez8, w26, w26-fc, w26-cn, w26-8, "
                           "w34, dez13, w26-raw"));
    // The data, not the translated label, reaches the command line, so the arguments are the same
    // in every language.
    auto *separator = new QComboBox(&ask);
    separator->addItem(tr("comma"), QStringLiteral(","));
    separator->addItem(tr("semicolon"), QStringLiteral(";"));
    separator->addItem(tr("tab"), QStringLiteral("tab"));
    auto *header = new QCheckBox(tr("A &header line"), &ask);
    header->setChecked(true);
    auto *unverified = new QCheckBox(tr("Cards written but not read back too, &marked"), &ask);
    auto *spreadsheet = new QCheckBox(tr("For a &spreadsheet (numbers kept as text)"), &ask);
    form->addRow(tr("&Columns:"), columns);
    form->addRow(tr("S&eparator:"), separator);
    form->addRow(header);
    form->addRow(unverified);
    form->addRow(spreadsheet);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    if (ask.exec() != QDialog::Accepted) {
        return;
    }
    const QString path = choose(tr("Export %1").arg(m_batch), tr("CSV files (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    QStringList args{QStringLiteral("--export"),    m_batch,
                     QStringLiteral("--columns"),   columns->text(),
                     QStringLiteral("--separator"), separator->currentData().toString(),
                     QStringLiteral("--output"),    path};
    // Only departures from the defaults add a flag: an untouched dialog passes none of these
    // three, as the header starts ticked and the others unticked.
    if (!header->isChecked()) {
        args << QStringLiteral("--no-header");
    }
    if (unverified->isChecked()) {
        args << QStringLiteral("--unverified");
    }
    if (spreadsheet->isChecked()) {
        args << QStringLiteral("--spreadsheet");
    }
    run(tr("Exporting…"), args, [this, path](int code, const QString &out) {
        ShowMessageBoxModeless(this, kCaption, code == 0 ? tr("The cards are exported to %1.").arg(path) : out,
                               code == 0 ? QMessageBox::Information : QMessageBox::Warning);
    });
}

// The paper size is read when the command starts, so changing the list during a run affects only
// the next sheet.
void BatchFilesBar::writeSheet()
{
    const QString path = choose(tr("Hand-over sheet of %1").arg(m_batch), tr("PDF files (*.pdf)"));
    if (path.isEmpty()) {
        return;
    }
    run(tr("Writing the sheet…"),
        {QStringLiteral("--sheet"), m_batch, path, QStringLiteral("--paper"), m_paper->currentData().toString()},
        [this](int code, const QString &out) {
            ShowMessageBoxModeless(this, kCaption, out, code == 0 ? QMessageBox::Information : QMessageBox::Warning);
        });
}

}  // namespace carddesk
