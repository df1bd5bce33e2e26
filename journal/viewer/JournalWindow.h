#pragma once
// The journal window: rows newest first from this desk's file or from the
// journal server, the filters, the numbers issued more than once, CSV export
// of what is shown, and this desk's sync state. The queries and the CSV live
// in the journal logic library; this class only wires widgets to them.
//
// Nothing the window reads runs on its thread: the view's pages and the
// numbers issued more than once on one worker, the export on another, the
// sync state on a third, so a server that does not answer or a file held by
// another program never freezes it. While it waits, the window says so and
// offers Cancel; a server has kServerWait (setServerWait) for each answer.

#include "journal/core/JournalSettings.h"
#include "journal/viewer/JournalQuery.h"

#include <QWidget>

#include <chrono>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

namespace carddesk {

class JournalShipper;
class JournalTableModel;
class QueryWorker;

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    explicit JournalWindow(QWidget *parent = nullptr);
    ~JournalWindow() override;

    // Most rows the table shows; the export writes every row of the view.
    static constexpr int kShownRows = 20000;

    // Writes the view as CSV to path on the export worker; exportFinished
    // tells how it went.
    void exportCsv(const QString &path);
    void setServerWait(std::chrono::milliseconds wait) { m_serverWait = wait; }

public slots:
    void refresh();
    void cancel();
    void updateSyncState();

signals:
    void exportFinished(bool ok, const QString &error);

private:
    // What a job needs to make its own source on its worker's thread.
    struct SourceChoice {
        bool server = false;
        std::string connInfo;
        QString path;
        std::chrono::milliseconds wait{};
        std::unique_ptr<JournalSource> make(const QueryStop &stop) const;
    };
    JournalFilter filter() const;
    bool chooseSource(SourceChoice *choice, QString *error) const;
    void fetchPage();
    void fetchDuplicates();
    void showError(const QString &text);
    void busy(const QString &what, bool now);
    void idle();
    void showRowCount();
    void arrangeColumns(bool rows);
    void sizeColumns(bool rows);

    ServerSetting m_server;
    std::chrono::milliseconds m_serverWait = kServerWait;
    QComboBox *m_source;
    QCheckBox *m_useSince, *m_useUntil, *m_duplicates;
    QDateEdit *m_since, *m_until;
    QLineEdit *m_program, *m_desk, *m_card;
    QLineEdit *m_batch = nullptr;
    QComboBox *m_verification = nullptr;
    QPushButton *m_show, *m_export, *m_sync, *m_cancel;
    QTableView *m_table;
    JournalTableModel *m_model;
    QProgressBar *m_progress;
    QLabel *m_status, *m_syncState;
    QTimer *m_syncTimer, *m_busyDelay;
    QString m_busyText;
    bool m_viewBusy = false, m_exportBusy = false, m_syncBusy = false, m_columnsSized = false;
    JournalFilter m_viewFilter;
    SourceChoice m_viewSource;
    std::unique_ptr<JournalShipper> m_shipper;
    // Last: they end (stopping and joining their jobs) before the widgets
    // their answers are meant for.
    std::unique_ptr<QueryWorker> m_viewWorker, m_exportWorker, m_syncWorker;
};

}  // namespace carddesk
