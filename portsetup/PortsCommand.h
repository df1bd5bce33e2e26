#pragma once
// carddesk-ports as a command for scripts and support: what the command line
// asks for, and running it. Reasons for a failure go to err and the exit
// status is not zero.

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace portsetup {

struct Command {
    enum Kind { Window, List, Set, Clear, Test, Help, Version };
    Kind kind = Window;
    bool json = false;
    bool system = false;  // edit the desk's map instead of the user's
    int port = 0;
    QString device;
    QString error;  // the command line is wrong: this says how
};

// args without the program name.
Command ParseCommand(const QStringList &args);

QString UsageText();

// Runs every kind but Window. 0 on success, 1 on a failure, 2 on a wrong
// command line.
int RunCommand(const Command &command, QTextStream &out, QTextStream &err);

// The map a command or the window edits.
QString MapPathFor(bool system);

}  // namespace portsetup
