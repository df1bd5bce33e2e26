#include "journal/viewer/JournalWindow.h"

#include "journal/core/JournalStore.h"
#include "journal/ship/JournalShipper.h"
#include "journal/viewer/JournalCsv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace carddesk {

namespace {

QString Shown(const QDateTime &t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QString();
}

}  // namespace

JournalWindow::JournalWindow(QWidget *parent) : QWidget(parent), m_server(ReadServerSetting())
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

    m_table = new QTableWidget;
    m_table->setObjectName(QStringLiteral("TblRows"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("LblStatus"));
    m_syncState = new QLabel;
    m_syncState->setObjectName(QStringLiteral("LblSync"));
    m_syncState->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_syncState);

    connect(m_show, &QPushButton::clicked, this, &JournalWindow::refresh);
    connect(m_duplicates, &QCheckBox::toggled, this, &JournalWindow::refresh);
    connect(m_source, &QComboBox::currentIndexChanged, this, &JournalWindow::refresh);
    connect(m_export, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Export CSV"), QStringLiteral("journal.csv"),
                                                          tr("CSV files (*.csv)"));
        if (path.isEmpty())
            return;
        QString error;
        if (!exportCsv(path, &error))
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
    refresh();
    updateSyncState();
}

JournalWindow::~JournalWindow() = default;

JournalFilter JournalWindow::filter() const
{
    JournalFilter f;
    if (m_useSince->isChecked())
        f.since = m_since->date();
    if (m_useUntil->isChecked())
        f.until = m_until->date();
    f.program = m_program->text().trimmed();
    f.desk = m_desk->text().trimmed();
    f.card = m_card->text().trimmed();
    return f;
}

std::unique_ptr<JournalSource> JournalWindow::source(QString *error) const
{
    if (m_source->currentIndex() == 1) {
        if (m_server.connInfo.empty()) {
            *error = m_server.problem.isEmpty() ? tr("No journal server is set.") : m_server.problem;
            return nullptr;
        }
        return MakeServerSource(m_server.connInfo);
    }
    return MakeLocalSource(DefaultJournalPath());
}

void JournalWindow::showError(const QString &text)
{
    m_status->setText(text);
}

void JournalWindow::refresh()
{
    m_table->clear();
    m_table->setRowCount(0);
    QString error;
    std::unique_ptr<JournalSource> src = source(&error);
    if (!src) {
        showError(error);
        return;
    }
    QStringList header;
    std::vector<QStringList> lines;
    bool ok = false;
    bool cut = false;
    if (m_duplicates->isChecked()) {
        header = DuplicatesCsvHeader();
        std::vector<DuplicateNumber> dups;
        ok = src->duplicates(filter(), &dups, &error);
        for (const DuplicateNumber &d : dups) {
            QStringList f = DuplicatesCsvFields(d);
            f[4] = Shown(d.first);
            f[5] = Shown(d.last);
            lines.push_back(f);
        }
    } else {
        header = JournalCsvHeader();
        ok = src->rows(
            filter(),
            [&](const JournalEntry &e) {
                if (int(lines.size()) >= kShownRows) {
                    cut = true;
                    return false;
                }
                QStringList f = JournalCsvFields(e);
                f[1] = Shown(e.at);
                lines.push_back(f);
                return true;
            },
            &error);
    }
    if (!ok) {
        showError(error);
        return;
    }
    m_table->setColumnCount(int(header.size()));
    m_table->setHorizontalHeaderLabels(header);
    m_table->setRowCount(int(lines.size()));
    for (int r = 0; r < int(lines.size()); ++r)
        for (int c = 0; c < int(header.size()); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(lines[std::size_t(r)][c]));
    m_table->resizeColumnsToContents();
    // The row and run ids are what a support query needs, not what the
    // operator scans for: the card and its outcome come first in view (the
    // CSV keeps its column order).
    QHeaderView *columns = m_table->horizontalHeader();
    for (const QString &last : {QStringLiteral("id"), QStringLiteral("run")}) {
        const int logical = int(header.indexOf(last));
        if (logical >= 0)
            columns->moveSection(columns->visualIndex(logical), columns->count() - 1);
    }
    showError(cut ? tr("Showing the newest %1 rows; Export CSV writes them all.").arg(kShownRows)
                  : tr("%n row(s)", nullptr, int(lines.size())));
}

bool JournalWindow::exportCsv(const QString &path, QString *error)
{
    std::unique_ptr<JournalSource> src = source(error);
    if (!src)
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = tr("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    bool ok = false;
    if (m_duplicates->isChecked()) {
        std::vector<DuplicateNumber> dups;
        ok = src->duplicates(filter(), &dups, error);
        file.write(CsvRecord(DuplicatesCsvHeader()));
        for (const DuplicateNumber &d : dups)
            file.write(CsvRecord(DuplicatesCsvFields(d)));
    } else {
        file.write(CsvRecord(JournalCsvHeader()));
        ok = src->rows(
            filter(), [&](const JournalEntry &e) { return file.write(CsvRecord(JournalCsvFields(e))) >= 0; }, error);
    }
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = tr("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void JournalWindow::updateSyncState()
{
    QStringList parts;
    if (m_server.connInfo.empty()) {
        parts << (m_server.problem.isEmpty() ? tr("No journal server is set; rows stay on this desk.")
                                             : m_server.problem);
    }
    JournalStore store(DefaultJournalPath(), JournalStore::Mode::ReadOnly, 500);
    LocalSyncRecord record;
    QString error;
    if (store.syncRecord(&record, &error)) {
        if (!m_server.connInfo.empty()) {
            parts << tr("Rows waiting: %1").arg(store.countAfter(record.shippedUpTo, nullptr));
            parts << tr("Last contact: %1").arg(record.lastContact.isValid() ? Shown(record.lastContact) : tr("never"));
            parts << tr("Last error: %1").arg(record.lastError.isEmpty() ? tr("none") : record.lastError);
        }
    } else {
        parts << tr("Journal file %1: %2").arg(DefaultJournalPath(), error);
    }
    m_syncState->setText(parts.join(QStringLiteral(" · ")));
}

}  // namespace carddesk
