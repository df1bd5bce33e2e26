#pragma once
// The batch window's row for a batch's files: a new batch planned from a
// list of holders (the file read and checked in HolderImportDialog), this
// batch's cards exported for the access-control system, and its hand-over
// sheet. Each is carried out by the program's own command line in a child
// process, so the window's thread never waits on the journal, a lock or the
// disk, and the window and the command line do exactly the same thing. The
// child's answer comes back as a notice belonging to the window.

#include "batch/logic/BatchSettings.h"

#include <QProcess>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace carddesk {

class HolderImportDialog;

class BatchFilesBar : public QWidget {
    Q_OBJECT
public:
    BatchFilesBar(QString batch, DeskNumbers desk, QWidget *parent = nullptr);
    ~BatchFilesBar() override;

    // The program the commands run (this program; tests give the built one).
    void setProgram(const QString &program) { m_program = program; }
    // Where the export and the sheet go when no file dialog is to be asked
    // (tests); empty: the operator chooses.
    void setChooser(std::function<QString(const QString &title, const QString &filter)> chooser)
    {
        m_chooser = std::move(chooser);
    }

    QPushButton *holdersButton() const { return m_holders; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *sheetButton() const { return m_sheet; }

signals:
    // A command finished: its exit status and what it said.
    void commandDone(int exitCode, const QString &output);

private:
    void planFromHolders();
    void exportCards();
    void writeSheet();
    void run(const QString &what, const QStringList &args, std::function<void(int, const QString &)> done);
    QString choose(const QString &title, const QString &filter);

    QString m_batch;
    DeskNumbers m_desk;
    QString m_program;
    std::function<QString(const QString &, const QString &)> m_chooser;
    QProcess *m_process = nullptr;
    QPushButton *m_holders;
    QPushButton *m_export;
    QPushButton *m_sheet;
    QComboBox *m_paper;
    QLabel *m_busy;
};

}  // namespace carddesk
