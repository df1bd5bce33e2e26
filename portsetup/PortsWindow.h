#pragma once
// The port map window: the devices present, COM1-COM9 as the programs open
// them, and one map (the user's, or the desk's with --system) being edited.
// It only wires the widgets to PortSetup's functions.

#include "portsetup/PortSetup.h"

#include <QWidget>

#include <thread>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace portsetup {

class PortsWindow : public QWidget {
    Q_OBJECT
public:
    explicit PortsWindow(const QString &mapPath, const DeviceRoots &roots = DeviceRoots::fromEnvironment(),
                         QWidget *parent = nullptr);
    // Waits for a save still on its way (bounded by the map's lock wait).
    ~PortsWindow() override;

    const PortMapFile &map() const { return m_map; }

    // Looks at the devices and the resolved ports again; the window also
    // does this by itself every second.
    void refresh();

public slots:
    void assign();
    void clear();
    // Saves the map away from the window's thread: another editor may hold
    // the map's lock for a moment. The editing buttons rest until it is
    // done; saved() says how it went.
    void save();
    void test();

signals:
    void saved(bool ok);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void fillDevices();
    void fillPorts();
    void say(const QString &text, bool good);
    void updateTitle();
    void saveDone(PortMapFile map, bool ok, const QString &why);
    // The device COMn stands for in this window: this map's entry as edited,
    // else what the programs open now.
    QString portDevice(int port) const;
    // Puts the chosen port's mapped device in the device box, unless the
    // operator has put a device there.
    void showPortDevice();
    bool boxChosen() const;

    PortMapFile m_map;
    DeviceRoots m_roots;
    std::vector<SerialDeviceInfo> m_devices;
    std::vector<PortEntry> m_ports;
    QTableWidget *m_deviceTable = nullptr;
    QTableWidget *m_portTable = nullptr;
    QComboBox *m_portChoice = nullptr;
    QComboBox *m_deviceChoice = nullptr;
    QPushButton *m_assign = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_test = nullptr;
    QLabel *m_result = nullptr;
    QTimer *m_poll = nullptr;
    bool m_shown = false;
    bool m_saving = false;
    bool m_closeWhenSaved = false;
    std::thread m_saver;
    bool m_deviceColumnsSized = false;
    // What the window itself last put in the device box for the chosen
    // port; anything else there was typed, picked or selected by the operator.
    QString m_boxShown;
    bool m_portColumnsSized = false;
};

}  // namespace portsetup
