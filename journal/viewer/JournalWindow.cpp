#include "journal/viewer/JournalWindow.h"

#include "journal/core/JournalStore.h"
#include "journal/ship/JournalShipper.h"
#include "journal/viewer/JournalCsv.h"
#include "journal/viewer/JournalTableModel.h"
#include "journal/viewer/QueryWorker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace carddesk {

namespace {

// A local read usually answers before anyone could see a busy sign; it
// shows only when the answer takes longer than this.
constexpr int kBusyShownAfterMs = 200;
// The rows' columns as JournalCsvHeader names them.
constexpr int kCardColumn = 8;
constexpr int kOutcomeColumn = 10;
constexpr int kLow32Column = 14;
constexpr int kVerificationColumn = 15;
constexpr int kBitsComparedColumn = 16;
// Rows a column's width is measured over: those in view come first.
constexpr int kSizedFromRows = 100;
// The duplicates' "issues", last of their columns.
constexpr int kIssuesColumn = 9;
// Numbers sent more than once looked at per page of the numbers issued more
// than once: a page is read as the view scrolls, as the rows' pages are.
constexpr int kDuplicateCardsPerPage = 500;

// Runs f on the window's thread, unless the window has gone meanwhile.
template <class F>
void OnWindow(QObject *window, F &&f)
{
    // Queued, so f runs later from the window's event loop while the worker goes on. f must
    // therefore own what it uses: the callers capture by value or by move, never by reference to
    // the job's locals. Qt discards calls still queued for an object that is destroyed.
    QMetaObject::invokeMethod(window, std::forward<F>(f), Qt::QueuedConnection);
}

}  // namespace

// Called inside a job, so the source is made, used and destroyed on the worker's thread. It is
// given the address of the worker's stop, which outlives the job; a source kept beyond its job
// would miss that guarantee. The wait goes to the server source alone.
std::unique_ptr<JournalSource> JournalWindow::SourceChoice::make(const QueryStop &stop) const
{
    if (server)
        return MakeServerSource(connInfo, &stop, wait);
    return MakeLocalSource(path, &stop);
}

JournalWindow::JournalWindow(QWidget *parent)
    : QWidget(parent), m_server(ReadServerSetting()), m_viewWorker(std::make_unique<QueryWorker>()),
      m_exportWorker(std::make_unique<QueryWorker>()), m_syncWorker(std::make_unique<QueryWorker>())
{
    setWindowTitle(tr("Issuing journal"));
    auto *grid = new QGridLayout;

    m_source = new QComboBox;
    m_source->setObjectName(QStringLiteral("CboSource"));
    m_source->addItem(tr("This desk"));
    m_source->addItem(tr("Journal server"));
    m_source->setItemData(1, m_server.connInfo.empty() ? QVariant(0) : QVariant(), Qt::UserRole - 1);
    grid->addWidget(new QLabel(tr("Journal:")), 0, 0);
    grid->addWidget(m_source, 0, 1);

    const QDate today = QDate::currentDate();
    m_useSince = new QCheckBox(tr("From"));
    m_useSince->setObjectName(QStringLiteral("ChkSince"));
    m_since = new QDateEdit(today.addDays(-30));
    m_since->setObjectName(QStringLiteral("DteSince"));
    m_useUntil = new QCheckBox(tr("To"));
    m_useUntil->setObjectName(QStringLiteral("ChkUntil"));
    m_until = new QDateEdit(today);
    m_until->setObjectName(QStringLiteral("DteUntil"));
    for (QDateEdit *d : {m_since, m_until}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
    }
    grid->addWidget(m_useSince, 0, 2);
    grid->addWidget(m_since, 0, 3);
    grid->addWidget(m_useUntil, 0, 4);
    grid->addWidget(m_until, 0, 5);

    m_program = new QLineEdit;
    m_program->setObjectName(QStringLiteral("TxtProgram"));
    m_desk = new QLineEdit;
    m_desk->setObjectName(QStringLiteral("TxtDesk"));
    m_card = new QLineEdit;
    m_card->setObjectName(QStringLiteral("TxtCard"));
    m_card->setMaxLength(10);
    grid->addWidget(new QLabel(tr("Program:")), 1, 0);
    grid->addWidget(m_program, 1, 1);
    grid->addWidget(new QLabel(tr("Desk:")), 1, 2);
    grid->addWidget(m_desk, 1, 3);
    grid->addWidget(new QLabel(tr("Card:")), 1, 4);
    grid->addWidget(m_card, 1, 5);

    m_verification = new QComboBox;
    m_verification->setObjectName(QStringLiteral("CboVerification"));
    // The frames by what reading them back found; the item's data is the
    // command line's word for the same filter.
    const std::pair<QString, VerificationFilter> verifications[] = {
        {tr("All rows"), VerificationFilter::Any},      {tr("Verified"), VerificationFilter::Verified},
        {tr("Mismatch"), VerificationFilter::Mismatch}, {tr("No read"), VerificationFilter::NoRead},
        {tr("Not checked"), VerificationFilter::None},  {tr("Sent, not verified"), VerificationFilter::Unverified},
    };
    for (const auto &[text, f] : verifications)
        m_verification->addItem(text, VerificationFilterName(f));
    grid->addWidget(new QLabel(tr("Card check:")), 2, 0);
    grid->addWidget(m_verification, 2, 1);
    m_batch = new QLineEdit;
    m_batch->setObjectName(QStringLiteral("TxtBatch"));
    grid->addWidget(new QLabel(tr("Batch:")), 2, 2);
    grid->addWidget(m_batch, 2, 3);

    m_duplicates = new QCheckBox(tr("Numbers issued more than once"));
    m_duplicates->setObjectName(QStringLiteral("ChkDuplicates"));
    m_show = new QPushButton(tr("Show"));
    m_show->setObjectName(QStringLiteral("CmdShow"));
    m_show->setDefault(true);
    m_export = new QPushButton(tr("Export CSV..."));
    m_export->setObjectName(QStringLiteral("CmdExport"));
    m_sync = new QPushButton(tr("Ship now"));
    m_sync->setObjectName(QStringLiteral("CmdSync"));
    m_sync->setEnabled(!m_server.connInfo.empty());
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_duplicates);
    buttons->addStretch();
    buttons->addWidget(m_show);
    buttons->addWidget(m_export);
    buttons->addWidget(m_sync);

    m_model = new JournalTableModel(kShownRows, this);
    // Read with the server setting, once, as the window is made.
    m_model->setViews(ReadNumberSettings().show);
    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("TblRows"));
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    // Every row is one line: the view need not measure each one.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setWordWrap(false);
    // A cut cell keeps its start and its end ("2027-01-04 … at desk-b"), and
    // its tooltip has the whole text.
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->horizontalHeader()->setResizeContentsPrecision(kSizedFromRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setResizeContentsPrecision(kSizedFromRows);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("PrgBusy"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    m_progress->hide();
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("LblStatus"));
    m_cancel = new QPushButton(tr("Cancel"));
    m_cancel->setObjectName(QStringLiteral("CmdCancel"));
    m_cancel->setEnabled(false);
    auto *statusLine = new QHBoxLayout;
    statusLine->addWidget(m_status, 1);
    statusLine->addWidget(m_progress);
    statusLine->addWidget(m_cancel);
    m_syncState = new QLabel;
    m_syncState->setObjectName(QStringLiteral("LblSync"));
    m_syncState->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    layout->addLayout(statusLine);
    layout->addWidget(m_syncState);

    m_busyDelay = new QTimer(this);
    m_busyDelay->setSingleShot(true);
    m_busyDelay->setInterval(kBusyShownAfterMs);
    connect(m_busyDelay, &QTimer::timeout, this, [this] { busy(m_busyText, true); });

    connect(m_model, &JournalTableModel::pageWanted, this, &JournalWindow::fetchPage);
    connect(m_show, &QPushButton::clicked, this, &JournalWindow::refresh);
    connect(m_cancel, &QPushButton::clicked, this, &JournalWindow::cancel);
    connect(m_duplicates, &QCheckBox::toggled, this, &JournalWindow::refresh);
    connect(m_source, &QComboBox::currentIndexChanged, this, &JournalWindow::refresh);
    connect(m_verification, &QComboBox::currentIndexChanged, this, &JournalWindow::refresh);
    connect(m_export, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Export CSV"), QStringLiteral("journal.csv"),
                                                          tr("CSV files (*.csv)"));
        if (!path.isEmpty())
            exportCsv(path);
    });
    connect(this, &JournalWindow::exportFinished, this, [this](bool ok, const QString &error) {
        if (!ok)
            showError(error);
    });
    if (!m_server.connInfo.empty()) {
        // The window ships too while it is open: a desk whose programs are
        // closed still gets its waiting rows to the server.
        m_shipper = std::make_unique<JournalShipper>(DefaultJournalPath(), m_server.connInfo, [this] {
            QMetaObject::invokeMethod(this, &JournalWindow::updateSyncState, Qt::QueuedConnection);
        });
        connect(m_sync, &QPushButton::clicked, this, [this] { m_shipper->kick(); });
    }
    m_syncTimer = new QTimer(this);
    m_syncTimer->setInterval(2000);
    connect(m_syncTimer, &QTimer::timeout, this, &JournalWindow::updateSyncState);
    m_syncTimer->start();
    resize(1000, 600);
    // The window is shown first and filled after: the first page and the
    // sync state are read once the event loop runs.
    QTimer::singleShot(0, this, [this] {
        refresh();
        updateSyncState();
    });
}

// Each worker's reset requests a stop and then joins its thread, so closing waits for the running
// job to return. Once the three are gone, no job can queue another call to the window.
JournalWindow::~JournalWindow()
{
    // Stop what runs before anything it answers to goes.
    m_viewWorker.reset();
    m_exportWorker.reset();
    m_syncWorker.reset();
    m_shipper.reset();
}

JournalFilter JournalWindow::filter() const
{
    JournalFilter f;
    if (m_useSince->isChecked())
        f.since = m_since->date();
    if (m_useUntil->isChecked())
        f.until = m_until->date();
    f.program = m_program->text().trimmed();
    f.batch = m_batch->text().trimmed();
    f.desk = m_desk->text().trimmed();
    f.card = m_card->text().trimmed();
    f.verification =
        VerificationFilterFromName(m_verification->currentData().toString()).value_or(VerificationFilter::Any);
    return f;
}

// Starts from an empty choice, so nothing of an earlier one remains. Returns false, with *error
// set, only when the server is selected but has no connection string; the setting's own problem
// text is preferred over the general message.
bool JournalWindow::chooseSource(SourceChoice *choice, QString *error) const
{
    *choice = SourceChoice();
    // Copied here, so a later setServerWait() applies from the next refresh or export, not to
    // further pages of the view already open.
    choice->wait = m_serverWait;
    if (m_source->currentIndex() == 1) {
        if (m_server.connInfo.empty()) {
            *error = m_server.problem.isEmpty() ? tr("No journal server is set.") : m_server.problem;
            return false;
        }
        choice->server = true;
        choice->connInfo = m_server.connInfo;
        return true;
    }
    choice->path = DefaultJournalPath();
    return true;
}

// Used for row counts, "Stopped." and the export's success as well as for errors. It changes the
// text alone and leaves the busy flags and Cancel as they are.
void JournalWindow::showError(const QString &text)
{
    m_status->setText(text);
}

// With now false nothing changes on screen until m_busyDelay runs out: a read answered in 50 ms
// leaves no trace, while one that takes 300 ms shows the sign and enables Cancel after 200. With
// now true the sign appears at once. The busy flags are the caller's to set.
void JournalWindow::busy(const QString &what, bool now)
{
    m_busyText = what;
    if (!now) {
        m_busyDelay->start();
        return;
    }
    // Otherwise a delay still running would fire later and write the status text again.
    m_busyDelay->stop();
    m_status->setText(what);
    m_progress->show();
    m_cancel->setEnabled(true);
}

// The caller clears its own flag first. The bar and Cancel stay while the other job runs: a page
// that arrives during an export stops the delay timer but leaves the export's sign up. The sync
// reading does not count.
void JournalWindow::idle()
{
    // The delayed busy sign is the view's alone.
    if (!m_viewBusy)
        m_busyDelay->stop();
    if (m_viewBusy || m_exportBusy)
        return;
    m_progress->hide();
    m_progress->setRange(0, 0);
    m_cancel->setEnabled(false);
}

void JournalWindow::showRowCount()
{
    const int n = m_model->rowCount();
    // The numbers come in card order, the rows newest first.
    const bool numbers = m_model->duplicates();
    if (m_model->cut())
        showError(numbers ? tr("Showing the first %1 numbers; Export CSV writes them all.").arg(kShownRows)
                          : tr("Showing the newest %1 rows; Export CSV writes them all.").arg(kShownRows));
    else if (m_model->complete())
        showError(tr("%n row(s)", nullptr, n));
    else
        showError(numbers ? tr("The first %n number(s); more as you scroll down.", nullptr, n)
                          : tr("The newest %n row(s); more as you scroll down.", nullptr, n));
}

void JournalWindow::sizeColumns(bool rows)
{
    // From the rows in view and a few more, never every row; and no column
    // wider than a third of the window. The issues of a number run long:
    // their column is not measured but takes the room left (the cell shows
    // their start, the export has them whole).
    QHeaderView *columns = m_table->horizontalHeader();
    for (int c = 0; c < columns->count(); ++c)
        if (rows || c != kIssuesColumn)
            m_table->resizeColumnToContents(c);
    const int widest = std::max(200, width() / 3);
    for (int c = 0; c < columns->count(); ++c)
        if (columns->sectionSize(c) > widest)
            columns->resizeSection(c, widest);
    if (!rows && m_model->rowCount() > 0) {
        // Room for a whole issue at least ("2027-01-04 10:00:00.000 +01:00
        // sorrel by … at …"): the table scrolls sideways rather than cut
        // every issue to its year.
        const QString first = m_model->index(0, kIssuesColumn).data().toString().section(QStringLiteral("; "), 0, 0);
        const int room = m_table->fontMetrics().horizontalAdvance(first) +
                         2 * m_table->fontMetrics().averageCharWidth();
        if (columns->sectionSize(kIssuesColumn) < room)
            columns->resizeSection(kIssuesColumn, room);
    }
}

void JournalWindow::arrangeColumns(bool rows)
{
    QHeaderView *columns = m_table->horizontalHeader();
    const auto place = [columns](int logical, int visual) {
        const int from = columns->visualIndex(logical);
        if (from >= 0 && from != visual)
            columns->moveSection(from, visual);
    };
    if (!rows) {
        for (int c = 0; c < columns->count(); ++c) {
            place(c, c);
            m_table->setColumnHidden(c, false);
        }
        return;
    }
    // "bits compared" says all "low 32 only" did and more; the CSV keeps both.
    m_table->setColumnHidden(kLow32Column, columns->count() > kBitsComparedColumn);
    // The card in the desk's views right after the card.
    for (int v = 0; v < int(m_model->views().size()); ++v)
        place(kBitsComparedColumn + 1 + v, columns->visualIndex(kCardColumn) + 1 + v);
    // The row and run ids are what a support query needs, not what the
    // operator scans for: the card and its outcome come first in view (the
    // CSV keeps its column order).
    place(0, columns->count() - 1);
    place(5, columns->count() - 1);
    // A frame's check beside its outcome.
    if (columns->count() > kVerificationColumn)
        place(kVerificationColumn, columns->visualIndex(kOutcomeColumn) + 1);
}

// Stops the view and the export together; the sync reading goes on. The stopped jobs return
// without an answer, so their flags are cleared here.
void JournalWindow::cancel()
{
    m_viewWorker->cancel();
    m_exportWorker->cancel();
    // The view keeps the rows it has and asks for no more until Show.
    if (m_viewBusy)
        m_model->stopFetching();
    // Taken before the flags are cleared: with nothing running, the status line keeps its text.
    const bool was = m_viewBusy || m_exportBusy;
    m_viewBusy = m_exportBusy = false;
    idle();
    if (was)
        showError(tr("Stopped."));
}

void JournalWindow::refresh()
{
    m_viewWorker->cancel();
    m_viewBusy = false;
    QString problem;
    if (!chooseSource(&m_viewSource, &problem)) {
        m_model->resetRows();
        m_model->stopFetching();
        idle();
        showError(problem);
        return;
    }
    m_viewFilter = filter();
    m_columnsSized = false;
    if (!m_duplicates->isChecked()) {
        m_model->resetRows();
        // The view asks for the first page as soon as it lays out; asking
        // here does not wait for that.
        if (m_model->canFetchMore({}))
            m_model->fetchMore({});
        return;
    }
    m_model->resetDuplicates();
    if (m_model->canFetchMore({}))
        m_model->fetchMore({});
}

void JournalWindow::fetchDuplicates()
{
    const quint64 view = m_model->view();
    m_viewBusy = true;
    busy(m_viewSource.server ? tr("asking the server…") : tr("Looking for numbers issued more than once…"),
         m_viewSource.server);
    const QPointer<JournalWindow> self(this);
    m_viewWorker->post(
        [self, view, choice = m_viewSource, f = m_viewFilter, after = m_model->afterCard()](const QueryStop &stop) {
            // Pages until one holds a number or the end is reached: the numbers
            // a page looked at may all be one auto-write run's repeats.
            std::unique_ptr<JournalSource> source = choice.make(stop);
            std::vector<QStringList> lines;
            std::optional<QString> last = after;
            QString error;
            bool ok = true;
            do {
                std::vector<DuplicateNumber> numbers;
                const QString from = last.value_or(QString());
                ok = source->duplicatesPage(f, from, kDuplicateCardsPerPage, &numbers, &last, &error);
                for (const DuplicateNumber &d : numbers)
                    lines.push_back(DuplicatesCsvFields(d, ShownTime));
            } while (ok && last && lines.empty() && !stop.requested());
            if (stop.requested())
                return;
            OnWindow(self, [self, view, ok, lines = std::move(lines), last, error]() mutable {
                if (!self || self->m_model->view() != view)
                    return;
                self->m_viewBusy = false;
                self->idle();
                if (!ok) {
                    self->m_model->stopFetching();
                    self->showError(error);
                    return;
                }
                self->m_model->appendDuplicates(view, std::move(lines), last);
                if (!self->m_columnsSized) {
                    self->m_columnsSized = true;
                    self->sizeColumns(false);
                    self->arrangeColumns(false);
                }
                self->showRowCount();
            });
        });
}

void JournalWindow::fetchPage()
{
    if (m_model->duplicates()) {
        fetchDuplicates();
        return;
    }
    const quint64 view = m_model->view();
    m_viewBusy = true;
    busy(m_viewSource.server ? tr("asking the server…") : tr("Reading the journal…"), m_viewSource.server);
    const QPointer<JournalWindow> self(this);
    m_viewWorker->post(
        [self, view, choice = m_viewSource, f = m_viewFilter, after = m_model->after()](const QueryStop &stop) {
            std::vector<JournalEntry> rows;
            std::optional<PageKey> last;
            QString error;
            const bool ok = choice.make(stop)->page(f, after, JournalTableModel::kPageRows, &rows, &last, &error);
            if (stop.requested())
                return;
            OnWindow(self, [self, view, ok, rows = std::move(rows), last, error] {
                if (!self || self->m_model->view() != view)
                    return;
                self->m_viewBusy = false;
                self->idle();
                if (!ok) {
                    self->m_model->stopFetching();
                    self->showError(error);
                    return;
                }
                self->m_model->appendPage(view, rows, last);
                if (!self->m_columnsSized) {
                    // Sized once, from the first page: never from every row.
                    self->m_columnsSized = true;
                    self->sizeColumns(true);
                    self->arrangeColumns(true);
                }
                self->showRowCount();
            });
        });
}

void JournalWindow::exportCsv(const QString &path)
{
    SourceChoice choice;
    QString problem;
    if (!chooseSource(&choice, &problem)) {
        emit exportFinished(false, problem);
        return;
    }
    m_exportBusy = true;
    m_progress->setRange(0, 0);
    busy(choice.server ? tr("asking the server…") : tr("Exporting…"), true);
    const QPointer<JournalWindow> self(this);
    const bool dups = m_duplicates->isChecked();
    m_exportWorker->post([self, choice, f = filter(), dups, path, views = m_model->views()](const QueryStop &stop) {
        QString error;
        qint64 rows = 0;
        QSaveFile file(path);
        bool ok = file.open(QIODevice::WriteOnly);
        bool written = true;
        // The rows are as private as the journal they came from: the
        // operator's alone, a file exported over included, before a byte
        // is written.
        if (ok && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            ok = false;
            file.cancelWriting();
        }
        if (!ok)
            error = tr("Cannot write %1: %2").arg(path, file.errorString());
        std::unique_ptr<JournalSource> src = ok ? choice.make(stop) : nullptr;
        if (src)
            src->setCsvViews(views);
        auto put = [&](const QByteArray &bytes) {
            written = written && file.write(bytes) == bytes.size();
            return written;
        };
        if (ok && dups) {
            // Written page by page, as the table reads them: never every
            // number held at once.
            ok = put(DuplicatesCsvRecord(DuplicatesCsvHeader())) &&
                 src->eachDuplicatesPage(
                     f, kDuplicateCardsPerPage,
                     [&](std::vector<DuplicateNumber> &page) {
                         QByteArray bytes;
                         for (const DuplicateNumber &d : page)
                             bytes += DuplicatesCsvRecord(DuplicatesCsvFields(d));
                         rows += qint64(page.size());
                         return put(bytes);
                     },
                     &error) &&
                 written;
        } else if (ok) {
            ok = src->csv(
                f, put,
                [&](qint64 n) {
                    rows = n;
                    OnWindow(self, [self, n] {
                        if (self && self->m_exportBusy)
                            self->m_status->setText(tr("Exporting… %1 rows written").arg(n));
                    });
                },
                &error);
        }
        if (ok && !file.commit()) {
            ok = false;
            written = false;
        }
        if (!ok) {
            file.cancelWriting();
            if (!written)
                error = tr("Cannot write %1: %2").arg(path, file.errorString());
        }
        if (stop.requested())
            return;
        OnWindow(self, [self, ok, error, rows, path] {
            if (!self)
                return;
            self->m_exportBusy = false;
            self->idle();
            if (ok)
                self->showError(tr("Exported %n row(s) to %1.", nullptr, int(rows)).arg(path));
            emit self->exportFinished(ok, error);
        });
    });
}

// Called by the timer, by the shipper's callback and once after opening. m_syncBusy is set here
// and cleared only in the queued answer; cancel() leaves this worker alone, so that answer is not
// suppressed.
void JournalWindow::updateSyncState()
{
    // One reading at a time: a file held locked must not pile them up.
    if (m_syncBusy)
        return;
    m_syncBusy = true;
    const QPointer<JournalWindow> self(this);
    m_syncWorker->post([self, server = m_server](const QueryStop &) {
        QStringList parts;
        if (server.connInfo.empty()) {
            parts << (server.problem.isEmpty() ? tr("No journal server is set; rows stay on this desk.")
                                               : server.problem);
        }
        JournalStore store(DefaultJournalPath(), JournalStore::Mode::ReadOnly, 500);
        LocalSyncRecord record;
        QString error;
        // With no server set, a readable file adds nothing to the line above; an unreadable one is
        // reported either way.
        if (store.syncRecord(&record, &error)) {
            if (!server.connInfo.empty()) {
                parts << tr("Rows waiting: %1").arg(store.countAfter(record.shippedUpTo, nullptr));
                parts << tr("Last contact: %1")
                             .arg(record.lastContact.isValid() ? ShownTime(record.lastContact) : tr("never"));
                parts << tr("Last error: %1").arg(record.lastError.isEmpty() ? tr("none") : record.lastError);
            }
        } else {
            parts << tr("Journal file %1: %2").arg(DefaultJournalPath(), error);
        }
        const QString text = parts.join(QStringLiteral(" · "));
        OnWindow(self, [self, text] {
            if (!self)
                return;
            self->m_syncBusy = false;
            self->m_syncState->setText(text);
        });
    });
}

}  // namespace carddesk
