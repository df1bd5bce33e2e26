#include "batch/holders/HolderImportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace carddesk {

namespace {

constexpr int kPreviewRows = 10;
constexpr int kBadLinesShown = 1000;

QString SeparatorName(QChar c)
{
    if (c == u';') {
        return QStringLiteral("semicolons");
    }
    if (c == u'\t') {
        return QStringLiteral("tabs");
    }
    return QStringLiteral("commas");
}

QString ViewName(NumberView v)
{
    const std::string_view n = NumberViewName(v);
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
}

}  // namespace

HolderImportDialog::HolderImportDialog(std::uint64_t leadingHigh, QWidget *parent)
    : QDialog(parent), m_leadingHigh(leadingHigh)
{
    setWindowTitle(tr("Import holders"));
    auto *layout = new QVBoxLayout(this);

    auto *fileRow = new QHBoxLayout;
    m_path = new QLineEdit;
    m_path->setPlaceholderText(tr("A CSV file saved by a spreadsheet"));
    // A path typed or pasted is read as one chosen is.
    connect(m_path, &QLineEdit::returnPressed, this, [this] {
        if (!m_path->text().trimmed().isEmpty()) {
            openFile(m_path->text().trimmed());
        }
    });
    auto *choose = new QPushButton(tr("&Choose file…"));
    auto *fileLabel = new QLabel(tr("&File:"));
    fileLabel->setBuddy(m_path);
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(choose);
    layout->addLayout(fileRow);

    m_info = new QLabel;
    layout->addWidget(m_info);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    m_progress->hide();
    layout->addWidget(m_progress);

    auto *form = new QFormLayout;
    auto box = [&](const QString &label, const char *name) {
        auto *b = new QComboBox;
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumContentsLength(18);
        form->addRow(label, b);
        connect(b, &QComboBox::currentIndexChanged, this, &HolderImportDialog::mappingChanged);
        return b;
    };
    m_name = box(tr("&Name:"), "name");
    m_id = box(tr("&Identifier:"), "id");
    m_group = box(tr("&Group or access level:"), "group");
    m_start = box(tr("&Start date:"), "start");
    m_end = box(tr("&End date:"), "end");
    auto *cardRow = new QHBoxLayout;
    m_card = new QComboBox;
    m_card->setObjectName(QStringLiteral("card"));
    m_view = new QComboBox;
    m_view->setObjectName(QStringLiteral("view"));
    for (NumberView v : AllNumberViews()) {
        m_view->addItem(ViewName(v), int(v));
    }
    cardRow->addWidget(m_card, 1);
    cardRow->addWidget(new QLabel(tr("written in")));
    cardRow->addWidget(m_view);
    auto *cardLabel = new QLabel(tr("Car&d number:"));
    cardLabel->setBuddy(m_card);
    form->addRow(cardLabel, cardRow);
    connect(m_card, &QComboBox::currentIndexChanged, this, &HolderImportDialog::mappingChanged);
    connect(m_view, &QComboBox::currentIndexChanged, this, &HolderImportDialog::mappingChanged);
    layout->addLayout(form);

    m_preview = new QTableWidget;
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->verticalHeader()->setVisible(true);
    layout->addWidget(new QLabel(tr("The first rows as read:")));
    layout->addWidget(m_preview, 1);

    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("summary"));
    layout->addWidget(m_summary);
    m_bad = new QPlainTextEdit;
    m_bad->setObjectName(QStringLiteral("badLines"));
    m_bad->setReadOnly(true);
    m_bad->setMaximumBlockCount(kBadLinesShown + 1);
    m_bad->setMaximumHeight(120);
    m_bad->hide();
    layout->addWidget(m_bad);
    m_skip = new QCheckBox(tr("&Leave out the lines that cannot be taken"));
    m_skip->hide();
    layout->addWidget(m_skip);
    connect(m_skip, &QCheckBox::toggled, this, &HolderImportDialog::updateButtons);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("&Take holders"));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!m_taken) {
            return;
        }
        m_result = *m_taken;
        accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(choose, &QPushButton::clicked, this, &HolderImportDialog::chooseFile);

    connect(&m_reader, &HolderReader::progress, this, [this](int job, int percent) {
        if (job == m_job) {
            m_progress->setValue(percent);
        }
    });
    connect(&m_reader, &HolderReader::fileRead, this, [this](int job, const HolderFile &file) {
        if (job == m_job) {
            showFile(file);
        }
    });
    connect(&m_reader, &HolderReader::taken, this, [this](int job, const HolderImport &taken) {
        if (job == m_job) {
            showTaken(taken);
        }
    });
    connect(&m_reader, &HolderReader::failed, this, [this](int job, const QString &why) {
        if (job != m_job) {
            return;
        }
        m_progress->hide();
        m_taken.reset();
        m_summary->setText(why);
        updateButtons();
        emit holdersTaken();
    });
    resize(760, 640);
    updateButtons();
}

QComboBox *HolderImportDialog::columnBox(const QString &field) const
{
    return findChild<QComboBox *>(field);
}

QString HolderImportDialog::columnsMapping() const
{
    // A header names its column when no other header reads the same and it
    // holds nothing the list itself is made of; a number is the fallback,
    // and the command line reads a header before a number.
    auto col = [this](const QString &number) {
        const int index = number.toInt() - 1;
        const QString text = m_file.header.value(index);
        int same = 0;
        for (const QString &h : m_file.header) {
            same += h.compare(text, Qt::CaseInsensitive) == 0 ? 1 : 0;
        }
        const bool named = !text.isEmpty() && same == 1 && !text.contains(u',') && !text.contains(u'=') &&
                           !text.contains(u':') && text == text.trimmed();
        return named ? text : number;
    };
    const HolderColumns &c = m_columns;
    QStringList parts{QStringLiteral("name=%1").arg(col(c.name)), QStringLiteral("id=%1").arg(col(c.id))};
    if (!c.group.isEmpty()) {
        parts << QStringLiteral("group=%1").arg(col(c.group));
    }
    if (!c.start.isEmpty()) {
        parts << QStringLiteral("start=%1").arg(col(c.start));
    }
    if (!c.end.isEmpty()) {
        parts << QStringLiteral("end=%1").arg(col(c.end));
    }
    if (!c.card.isEmpty()) {
        parts << QStringLiteral("card=%1:%2").arg(c.cardView, col(c.card));
    }
    return parts.join(u',');
}

QString HolderImportDialog::path() const
{
    return m_path->text();
}

bool HolderImportDialog::skipBadLines() const
{
    return m_skip->isChecked();
}

void HolderImportDialog::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Import holders"), QString(),
                                                      tr("CSV files (*.csv *.txt);;All files (*)"));
    if (!path.isEmpty()) {
        openFile(path);
    }
}

void HolderImportDialog::openFile(const QString &path)
{
    m_path->setText(path);
    m_fileRead = false;
    m_taken.reset();
    m_info->setText(tr("Reading…"));
    m_progress->setValue(0);
    m_progress->show();
    m_summary->clear();
    updateButtons();
    m_job = m_reader.read(path);
}

void HolderImportDialog::showFile(const HolderFile &file)
{
    m_file = file;
    m_fileRead = true;
    m_progress->hide();
    m_info->setText(tr("%1, separated by %2: %3 after the header")
                        .arg(file.encoding, SeparatorName(file.separator),
                             file.rows.size() == 1 ? tr("1 row") : tr("%1 rows").arg(file.rows.size())));

    m_preview->clear();
    m_preview->setColumnCount(int(file.header.size()));
    m_preview->setHorizontalHeaderLabels(file.header);
    const int shown = int(std::min<qsizetype>(kPreviewRows, file.rows.size()));
    m_preview->setRowCount(shown);
    QStringList lineLabels;
    for (int r = 0; r < shown; ++r) {
        const CsvRow &row = file.rows.at(r);
        lineLabels << tr("line %1").arg(row.line);
        for (int c = 0; c < row.fields.size() && c < file.header.size(); ++c) {
            m_preview->setItem(r, c, new QTableWidgetItem(row.fields.at(c)));
        }
    }
    m_preview->setVerticalHeaderLabels(lineLabels);

    // Each list offers every column; a header that names the field is
    // chosen for it, which a spreadsheet's own headings often do.
    const QList<std::pair<QComboBox *, QStringList>> boxes{
        {m_name, {QStringLiteral("name"), QStringLiteral("holder"), QStringLiteral("full name")}},
        {m_id, {QStringLiteral("id"), QStringLiteral("identifier"), QStringLiteral("staff no")}},
        {m_group, {QStringLiteral("group"), QStringLiteral("access level"), QStringLiteral("access")}},
        {m_start, {QStringLiteral("start"), QStringLiteral("start date"), QStringLiteral("from")}},
        {m_end, {QStringLiteral("end"), QStringLiteral("end date"), QStringLiteral("until")}},
        {m_card, {QStringLiteral("card"), QStringLiteral("card number")}},
    };
    for (const auto &[b, guesses] : boxes) {
        const QSignalBlocker blocker(b);
        b->clear();
        b->addItem(tr("(none)"), 0);
        int chosen = 0;
        for (int c = 0; c < file.header.size(); ++c) {
            b->addItem(tr("%1: %2").arg(c + 1).arg(file.header.at(c)), c + 1);
            if (chosen == 0 && guesses.contains(file.header.at(c).toLower())) {
                chosen = c + 1;
            }
        }
        b->setCurrentIndex(chosen);
    }
    mappingChanged();
}

void HolderImportDialog::mappingChanged()
{
    if (!m_fileRead) {
        return;
    }
    auto col = [](const QComboBox *b) {
        const int n = b->currentData().toInt();
        return n > 0 ? QString::number(n) : QString();
    };
    HolderColumns c;
    c.name = col(m_name);
    c.id = col(m_id);
    c.group = col(m_group);
    c.start = col(m_start);
    c.end = col(m_end);
    c.card = col(m_card);
    const auto view = NumberView(m_view->currentData().toInt());
    if (!c.card.isEmpty()) {
        c.cardView = ViewName(view);
    }
    m_columns = c;
    m_taken.reset();
    if (c.name.isEmpty() || c.id.isEmpty()) {
        m_summary->setText(tr("Choose the columns of the name and the identifier."));
        m_bad->hide();
        m_skip->hide();
        updateButtons();
        emit holdersTaken();
        return;
    }
    m_summary->setText(tr("Checking every line…"));
    updateButtons();
    m_job = m_reader.take(m_file, c, ViewCardReader(view, HighForView(m_leadingHigh, view)));
}

void HolderImportDialog::showTaken(const HolderImport &taken)
{
    m_taken = taken;
    const qsizetype n = taken.holders.size();
    QString text = n == 1 ? tr("1 holder can be taken") : tr("%1 holders can be taken").arg(n);
    if (!taken.bad.isEmpty()) {
        text += taken.bad.size() == 1 ? tr(" · 1 line cannot") : tr(" · %1 lines cannot").arg(taken.bad.size());
    }
    m_summary->setText(text);
    QStringList lines;
    for (qsizetype i = 0; i < taken.bad.size() && i < kBadLinesShown; ++i) {
        lines << tr("line %1: %2").arg(taken.bad[i].line).arg(taken.bad[i].why);
    }
    if (taken.bad.size() > kBadLinesShown) {
        lines << tr("… and %1 more").arg(taken.bad.size() - kBadLinesShown);
    }
    m_bad->setPlainText(lines.join(u'\n'));
    m_bad->setVisible(!taken.bad.isEmpty());
    m_skip->setVisible(!taken.bad.isEmpty());
    updateButtons();
    emit holdersTaken();
}

void HolderImportDialog::updateButtons()
{
    const bool ok = m_taken && !m_taken->holders.isEmpty() && (m_taken->bad.isEmpty() || m_skip->isChecked());
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

}  // namespace carddesk
