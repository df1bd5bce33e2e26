#pragma once
// The journal window: rows newest first from this desk's file or from the
// journal server, the filters, the numbers issued more than once, CSV export
// of what is shown, and this desk's sync state. The queries and the CSV live
// in the journal logic library; this class only wires widgets to them.

#include "journal/core/JournalSettings.h"
#include "journal/viewer/JournalQuery.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace carddesk {

class JournalShipper;

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    explicit JournalWindow(QWidget *parent = nullptr);
    ~JournalWindow() override;

    // Most rows the table shows; the export writes every row of the view.
    static constexpr int kShownRows = 20000;

    // Writes the view as CSV to path; false with the reason in error.
    bool exportCsv(const QString &path, QString *error);

public slots:
    void refresh();
    void updateSyncState();

private:
    JournalFilter filter() const;
    std::unique_ptr<JournalSource> source(QString *error) const;
    void showError(const QString &text);

    ServerSetting m_server;
    QComboBox *m_source;
    QCheckBox *m_useSince, *m_useUntil, *m_duplicates;
    QDateEdit *m_since, *m_until;
    QLineEdit *m_program, *m_desk, *m_card;
    QPushButton *m_show, *m_export, *m_sync;
    QTableWidget *m_table;
    QLabel *m_status, *m_syncState;
    QTimer *m_syncTimer;
    std::unique_ptr<JournalShipper> m_shipper;
};

}  // namespace carddesk
