#pragma once
// A desk in a temporary folder: its own home, user and desk maps, and a
// device folder where ptys stand in for USB adapters under the names the
// kernel and udev would give them (dev/ttyUSB0, dev/serial/by-id/usb-...).
// Every variable the suite reads is set for the test and restored after.

#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace portsetuptest {

namespace fs = std::filesystem;

// An adapter's line: both ends held, so the slave's name stays while the
// test runs.
using Pty = carddesk::testing::PtyPair;

class DeskFolder : public ::testing::Test {
public:
    void SetUp() override
    {
        root = m_folder.path();
        for (const char *sub : {"home", "config", "etc", "dev/serial/by-id"})
            fs::create_directories(root / sub);
        m_environment.set("HOME", (root / "home").c_str());
        m_environment.set("XDG_CONFIG_HOME", (root / "config").c_str());
        m_environment.set("CARDDESK_SYSCONFDIR", (root / "etc").c_str());
        m_environment.set("CARDDESK_DEV_ROOT", (root / "dev").c_str());
    }
    // An adapter is plugged in: a pty under dev/<kernelName>, and a by-id
    // link to it (relative, as udev makes them) when byIdName is given.
    const Pty &plug(const std::string &kernelName, const std::string &byIdName = {})
    {
        m_ptys.push_back(std::make_unique<Pty>(Pty::Slave::Keep));
        const Pty &pty = *m_ptys.back();
        EXPECT_TRUE(pty.ok());
        fs::create_symlink(pty.slavePath(), root / "dev" / kernelName);
        if (!byIdName.empty())
            fs::create_symlink("../../" + kernelName, root / "dev/serial/by-id" / byIdName);
        return pty;
    }
    // It is pulled out: the kernel name goes, udev's link is left dangling
    // until udev removes it too.
    void unplug(const std::string &kernelName) { fs::remove(root / "dev" / kernelName); }

    QString dev(const std::string &name) const { return QString::fromStdString((root / "dev" / name).string()); }
    QString byId(const std::string &name) const
    {
        return QString::fromStdString((root / "dev/serial/by-id" / name).string());
    }
    QString userMap() const { return QString::fromStdString((root / "config/carddesk/ports.ini").string()); }
    QString systemMap() const { return QString::fromStdString((root / "etc/carddesk/ports.ini").string()); }
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    fs::path root;

protected:
    // The variables a case sets beyond the folder's own are put back too.
    carddesk::testing::SavedEnvironment &environment() { return m_environment; }

private:
    carddesk::testing::SavedEnvironment m_environment{"HOME",
                                                      "XDG_CONFIG_HOME",
                                                      "XDG_DATA_HOME",
                                                      "CARDDESK_SYSCONFDIR",
                                                      "CARDDESK_DEV_ROOT",
                                                      "CARDDESK_BYID_ROOT",
                                                      "CARDDESK_COM1",
                                                      "CARDDESK_COM2",
                                                      "CARDDESK_COM3",
                                                      "CARDDESK_COM4",
                                                      "CARDDESK_COM5",
                                                      "CARDDESK_COM6",
                                                      "CARDDESK_COM7",
                                                      "CARDDESK_COM8",
                                                      "CARDDESK_COM9"};
    carddesk::testing::TempFolder m_folder;
    std::vector<std::unique_ptr<Pty>> m_ptys;
};

}  // namespace portsetuptest
