#pragma once
// The batch's window: the next card large in the desk's views, Write as the
// default button, the card read back after its frame and the next one
// brought up by itself once verified; Retry, Void and Skip when a card does
// not hold its number or nobody read it; Read back and Write again for a card
// whose frame went but whose read never came; the progress, the rate and the
// desk's batches.
//
// What the window shows is the batch's state (BatchState) and nothing of its
// own: every step is a journal row, applied to the state as it is recorded,
// so the window after a crash opens where the rows say it stood.
//
// Threads: the window's. The desk's batches are read on a thread of their
// own (BatchListReader) and handed back queued; frames go out through the
// comm control, reads come from the verification session, rows go through
// the journal's queue. Nothing here waits for a file or a line.

#include "batch/logic/BatchSettings.h"
#include "batch/logic/BatchState.h"
#include "journal/verify/VerifySession.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace carddesk {

class CommControl;
class Journal;

class BatchWindow : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        BatchState state;  // as the journal holds it
        QString journalPath;
        DeskNumbers desk;
        VerifySettings verify;  // the desk's reader
        Journal *journal = nullptr;
    };
    explicit BatchWindow(Setup setup, QWidget *parent = nullptr);
    ~BatchWindow() override;

    const BatchState &state() const { return m_state; }

signals:
    // A row was recorded and applied: for tests.
    void recorded(const carddesk::JournalEntry &row);

private:
    enum class Busy { None, Asking, Reading };

    void record(const JournalEntry &row);
    void refresh();
    void refreshList();
    void write();
    void handToLine(int position, const QString &reason);
    void readBack();
    void voidCard();
    void skip();
    void onOutcome(const VerifyOutcome &outcome);
    bool openEncoder(QString *why);
    void setBand(const QString &text);
    void noteDone();
    const BatchNumber *current() const;

    BatchState m_state;
    QString m_journalPath;
    DeskNumbers m_desk;
    Journal *m_journal;
    CommControl *m_comm = nullptr;
    VerifySession *m_verify = nullptr;
    QString m_readerPort;
    bool m_readerOn = false;
    Busy m_busy = Busy::None;
    QTimer *m_askWatch = nullptr;
    QString m_lastProblem;
    QElapsedTimer m_clock;
    std::vector<qint64> m_doneAt;  // ms on m_clock of each card done in this window

    QLabel *m_band;
    QLabel *m_title;
    QLabel *m_position;
    QLabel *m_card;
    QLabel *m_holder;
    QLabel *m_message;
    QPushButton *m_write;
    QPushButton *m_retry;
    QPushButton *m_void;
    QPushButton *m_skip;
    QPushButton *m_readBack;
    QPushButton *m_writeAgain;
    QProgressBar *m_bar;
    QLabel *m_progress;
    QLabel *m_rate;
    QTreeWidget *m_list;
    QTreeWidgetItem *m_ownItem = nullptr;
};

}  // namespace carddesk
