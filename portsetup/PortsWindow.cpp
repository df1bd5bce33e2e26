#include "portsetup/PortsWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace portsetup {

namespace {

QTableWidget *makeTable(QWidget *parent, const char *name, const QStringList &headers)
{
    auto *t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->hide();
    t->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Stable names are long; one line each, cut in the middle where the
    // column is too narrow (the tooltip and the wider column show it whole).
    t->setWordWrap(false);
    t->setTextElideMode(Qt::ElideMiddle);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

void setRow(QTableWidget *t, int row, const QStringList &cells)
{
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells[c]);
        item->setToolTip(cells[c]);
        t->setItem(row, c, item);
    }
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

}  // namespace

PortsWindow::PortsWindow(const QString &mapPath, const DeviceRoots &roots, QWidget *parent)
    : QWidget(parent), m_map(mapPath), m_roots(roots)
{
    setObjectName(QStringLiteral("PortsWindow"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Serial devices present"), this));
    m_deviceTable = makeTable(this, "devices",
                              {tr("Device"), tr("Stable name"), tr("Description"), tr("Manufacturer"),
                               tr("Serial number"), tr("VID:PID"), tr("In use by")});
    layout->addWidget(m_deviceTable, 2);

    auto *mapLabel = new QLabel(tr("Ports — the map being edited is %1").arg(m_map.path()), this);
    mapLabel->setObjectName(QStringLiteral("mapPath"));
    mapLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(mapLabel);
    m_portTable = makeTable(this, "ports", {tr("Port"), tr("Opens now"), tr("From"), tr("State"), tr("This map")});
    layout->addWidget(m_portTable, 3);

    auto *row = new QHBoxLayout;
    m_portChoice = new QComboBox(this);
    m_portChoice->setObjectName(QStringLiteral("portChoice"));
    for (int n = carddesk::kFirstComPort; n <= carddesk::kLastComPort; ++n)
        m_portChoice->addItem(QStringLiteral("COM%1").arg(n), n);
    m_deviceChoice = new QComboBox(this);
    m_deviceChoice->setObjectName(QStringLiteral("deviceChoice"));
    m_deviceChoice->setEditable(true);
    m_deviceChoice->setInsertPolicy(QComboBox::NoInsert);
    m_deviceChoice->setMinimumContentsLength(28);
    // Each with its Alt key, for a desk worked from the keyboard.
    m_assign = makeButton(this, "assign", tr("&Assign"));
    m_clear = makeButton(this, "clear", tr("C&lear"));
    m_save = makeButton(this, "save", tr("&Save"));
    m_test = makeButton(this, "test", tr("&Test"));
    auto *portLabel = new QLabel(tr("&Port"), this);
    portLabel->setBuddy(m_portChoice);
    auto *deviceLabel = new QLabel(tr("&Device"), this);
    deviceLabel->setBuddy(m_deviceChoice);
    row->addWidget(portLabel);
    row->addWidget(m_portChoice);
    row->addWidget(deviceLabel);
    row->addWidget(m_deviceChoice, 1);
    for (QPushButton *b : {m_assign, m_clear, m_test, m_save})
        row->addWidget(b);
    layout->addLayout(row);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_result);

    connect(m_assign, &QPushButton::clicked, this, &PortsWindow::assign);
    connect(m_clear, &QPushButton::clicked, this, &PortsWindow::clear);
    connect(m_save, &QPushButton::clicked, this, &PortsWindow::save);
    connect(m_test, &QPushButton::clicked, this, &PortsWindow::test);
    // Choosing a port's row picks it for Assign and Clear.
    connect(m_portTable, &QTableWidget::currentCellChanged, this, [this](int r) {
        if (r >= 0 && r < m_portChoice->count())
            m_portChoice->setCurrentIndex(r);
    });
    connect(m_portChoice, &QComboBox::currentIndexChanged, this, [this] { showPortDevice(); });
    // A device row the operator selects is their choice for the box. Only a
    // selection counts: a table that takes the focus makes its first row
    // current by itself, and that would put whatever device happens to be
    // listed first into the box, for Test to open instead of the port's.
    connect(m_deviceTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = m_deviceTable->selectionModel()->selectedRows();
        if (rows.isEmpty())
            return;
        const int r = rows.first().row();
        if (r >= 0 && static_cast<std::size_t>(r) < m_devices.size())
            m_deviceChoice->setEditText(m_devices[static_cast<std::size_t>(r)].device);
    });

    // Plugging and pulling adapters shows within the second. A poll is used
    // rather than watching /dev: the by-id folder comes and goes with the
    // last adapter, and a look at a few folder entries costs nothing.
    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &PortsWindow::refresh);
    m_poll->start();

    resize(900, 600);
    refresh();
    showPortDevice();
    updateTitle();
}

bool PortsWindow::boxChosen() const
{
    const QString text = m_deviceChoice->currentText();
    return !text.trimmed().isEmpty() && text != m_boxShown;
}

void PortsWindow::showPortDevice()
{
    if (boxChosen())
        return;
    // Only a device something maps: an unset port's built-in line in the
    // box would read as a choice nobody made.
    const int port = m_portChoice->currentData().toInt();
    const QString edited = m_map.entry(port);
    QString device = edited;
    if (device.isEmpty())
        for (const PortEntry &p : m_ports)
            if (p.number == port && p.source != carddesk::PortSource::Default)
                device = p.device;
    m_boxShown = device;
    m_deviceChoice->setEditText(device);
}

void PortsWindow::refresh()
{
    auto devices = ScanDevices(m_roots);
    auto ports = ListPorts();
    // Only a change is shown: refilling the device box every second would
    // disturb a name being typed into it.
    if (devices != m_devices || !m_shown) {
        m_devices = std::move(devices);
        fillDevices();
    }
    m_shown = true;
    if (ports != m_ports || m_portTable->rowCount() == 0) {
        m_ports = std::move(ports);
        fillPorts();
    }
}

void PortsWindow::fillDevices()
{
    m_deviceTable->setRowCount(static_cast<int>(m_devices.size()));
    const QString typed = m_deviceChoice->currentText();
    m_deviceChoice->clear();
    int row = 0;
    for (const SerialDeviceInfo &d : m_devices) {
        setRow(m_deviceTable, row,
               {d.device, d.stableName(), d.description, d.manufacturer, d.serialNumber, d.vidPid(), d.heldBy});
        if (!d.stableNameNote().isEmpty())
            m_deviceTable->item(row, 1)->setToolTip(d.stableName() + QStringLiteral("\n") + d.stableNameNote());
        ++row;
        m_deviceChoice->addItem(d.device);
    }
    m_deviceChoice->setEditText(typed);
    // The list's first entry is no choice of the operator's.
    showPortDevice();
    // Sized to the contents once; after that the widths are the operator's.
    if (!m_deviceColumnsSized && !m_devices.empty()) {
        m_deviceTable->resizeColumnsToContents();
        m_deviceColumnsSized = true;
    }
}

void PortsWindow::fillPorts()
{
    m_portTable->setRowCount(static_cast<int>(m_ports.size()));
    int row = 0;
    for (const PortEntry &p : m_ports) {
        QString state = PortStateText(p);
        if (!p.now.isEmpty())
            state += QStringLiteral(" → %1").arg(p.now);
        if (!p.heldBy.isEmpty())
            state += tr(", in use by %1").arg(p.heldBy);
        setRow(m_portTable, row, {p.name(), p.device, SourceText(p.source), state, m_map.entry(p.number)});
        // Red is for what stops a program: a mapped device that is not
        // there, or an entry that cannot be used. An unset port is neither.
        if (p.misSet || (!p.present && p.source != carddesk::PortSource::Default))
            m_portTable->item(row, 3)->setForeground(Qt::red);
        if (!p.notes.isEmpty())
            for (int c = 0; c < m_portTable->columnCount(); ++c)
                m_portTable->item(row, c)->setToolTip(p.notes);
        ++row;
    }
    // Sized once; Assign, Clear and the refresh every second keep the
    // widths the operator sees (or set by dragging).
    if (!m_portColumnsSized) {
        m_portTable->resizeColumnsToContents();
        m_portColumnsSized = true;
    }
}

void PortsWindow::say(const QString &text, bool good)
{
    m_result->setText(text);
    m_result->setStyleSheet(good ? QString() : QStringLiteral("color: #b00000"));
}

void PortsWindow::updateTitle()
{
    setWindowTitle(tr("Card desk ports") + (m_map.modified() ? QStringLiteral(" *") : QString()));
}

void PortsWindow::assign()
{
    const int port = m_portChoice->currentData().toInt();
    const DeviceChoice choice = DeviceToStore(m_deviceChoice->currentText(), m_devices, m_roots);
    if (!choice.ok()) {
        say(tr("COM%1: %2").arg(port).arg(choice.error), false);
        return;
    }
    m_map.set(port, choice.value);
    QString text = tr("COM%1 → %2 (not saved yet)").arg(port).arg(choice.value);
    if (!choice.note.isEmpty())
        text += QLatin1Char('\n') + choice.note;
    say(text, true);
    fillPorts();
    updateTitle();
}

void PortsWindow::clear()
{
    const int port = m_portChoice->currentData().toInt();
    m_map.clear(port);
    say(tr("COM%1 cleared (not saved yet)").arg(port), true);
    fillPorts();
    updateTitle();
}

PortsWindow::~PortsWindow()
{
    if (m_saver.joinable())
        m_saver.join();
}

void PortsWindow::save()
{
    if (m_saving)
        return;
    m_saving = true;
    for (QPushButton *b : {m_assign, m_clear, m_save})
        b->setEnabled(false);
    say(tr("Saving in %1 ...").arg(m_map.path()), true);
    if (m_saver.joinable())
        m_saver.join();
    QPointer<PortsWindow> self(this);
    m_saver = std::thread([self, map = m_map]() mutable {
        QString why;
        const bool ok = map.save(&why);
        // The window outlives this thread (its destructor joins it), so
        // the pointer is still this window's when the call is queued.
        QMetaObject::invokeMethod(
            self.data(),
            [self, map = std::move(map), ok, why]() mutable {
                if (self)
                    self->saveDone(std::move(map), ok, why);
            },
            Qt::QueuedConnection);
    });
}

void PortsWindow::saveDone(PortMapFile map, bool ok, const QString &why)
{
    m_saving = false;
    for (QPushButton *b : {m_assign, m_clear, m_save})
        b->setEnabled(true);
    // No edit could be made while saving, so the map saved is the one shown.
    if (ok) {
        m_map = std::move(map);
        say(tr("Saved in %1").arg(m_map.path()), true);
    } else {
        say(tr("Not saved: %1").arg(why), false);
    }
    m_ports.clear();
    refresh();
    updateTitle();
    const bool closing = m_closeWhenSaved;
    m_closeWhenSaved = false;
    emit saved(ok);
    if (closing && ok)
        close();
}

QString PortsWindow::portDevice(int port) const
{
    // As this window has it: an edit not saved yet counts, since saving it
    // is what the operator is about to do.
    const QString edited = m_map.entry(port);
    if (!edited.isEmpty())
        return edited;
    for (const PortEntry &p : m_ports)
        if (p.number == port)
            return p.device;
    return {};
}

void PortsWindow::test()
{
    // The selected port's device, unless the operator put another one in
    // the box; either way the result says which device was opened.
    const int port = m_portChoice->currentData().toInt();
    const QString mapped = portDevice(port);
    const QString given = boxChosen() ? m_deviceChoice->currentText().trimmed() : QString();
    const QString device = given.isEmpty()                      ? mapped
                           : given.startsWith(QLatin1Char('/')) ? given
                                                                : m_roots.dev + QLatin1Char('/') + given;
    const bool portsOwn = !mapped.isEmpty() && (device == mapped || QFileInfo(device).canonicalFilePath() ==
                                                                        QFileInfo(mapped).canonicalFilePath());
    if (device.isEmpty()) {
        say(tr("COM%1 has no device to test; choose one in the device box.").arg(port), false);
        return;
    }
    const TestResult r = TestDevice(portsOwn ? QStringLiteral("COM%1").arg(port) : device, device);
    QString text = r.text;
    if (!portsOwn)
        text += QLatin1Char('\n') + tr("Tested the device in the box, not COM%1's (%2); empty the box to test COM%1.")
                                        .arg(port)
                                        .arg(mapped.isEmpty() ? tr("none") : mapped);
    say(text, r.free);
}

void PortsWindow::closeEvent(QCloseEvent *event)
{
    if (m_saving) {
        // The window goes once the save on its way has landed.
        m_closeWhenSaved = true;
        event->ignore();
        return;
    }
    if (m_map.modified()) {
        const auto answer = QMessageBox::question(this, windowTitle(), tr("Save the changes to %1?").arg(m_map.path()),
                                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) {
            event->ignore();
            return;
        }
        if (answer == QMessageBox::Save) {
            m_closeWhenSaved = true;
            save();
            event->ignore();
            return;
        }
    }
    event->accept();
}

}  // namespace portsetup
