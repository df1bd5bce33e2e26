#include "batch/window/BatchWindow.h"

#include "batch/export/BatchFilesBar.h"

#include "batch/logic/BatchJournal.h"
#include "batch/logic/BatchRows.h"
#include "common/CardCodec.h"
#include "journal/hook/Journal.h"
#include "journal/question/IssueQuestion.h"
#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"
#include "platform/ports/ComPorts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace carddesk {

namespace {

const QString kCaption = QStringLiteral("Card Desk Batches");

int PortNumber(const QString &portName)
{
    bool ok = false;
    const int n = portName.mid(3).toInt(&ok);
    return portName.startsWith(QLatin1String("COM")) && ok ? n : 1;
}

std::vector<std::uint8_t> FrameOf(std::uint64_t card)
{
    std::vector<std::uint8_t> frame{kFrameByte0, kFrameByte1};
    for (int shift = 32; shift >= 0; shift -= 8)
        frame.push_back(std::uint8_t((card >> shift) & 0xFF));
    return frame;
}

QString StateWord(const BatchState &b)
{
    return b.finished() ? QStringLiteral("finished") : QStringLiteral("open");
}

void ShowInList(QTreeWidgetItem *item, const BatchState &b)
{
    const BatchCounts c = b.counts();
    item->setText(0, b.name());
    item->setText(1, StateWord(b));
    item->setText(2, QStringLiteral("%1 of %2").arg(c.verified).arg(c.planned));
    item->setText(3, QString::number(c.voided));
    item->setText(4, QString::number(c.skipped));
    item->setText(5, QString::number(c.left));
}

}  // namespace

BatchWindow::BatchWindow(Setup setup, QWidget *parent)
    : QWidget(parent), m_state(std::move(setup.state)), m_journalPath(std::move(setup.journalPath)),
      m_desk(std::move(setup.desk)), m_journal(setup.journal)
{
    setWindowTitle(QStringLiteral("%1 - %2").arg(m_state.name(), kCaption));
    m_clock.start();

    m_band = new QLabel(this);
    m_band->setWordWrap(true);
    m_band->setObjectName(QStringLiteral("noReaderBand"));
    m_band->setStyleSheet(QStringLiteral("QLabel { background: #fff3b0; color: #3a3000; padding: 6px; }"));
    m_band->hide();
    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("position"));
    QFont positionFont = m_position->font();
    positionFont.setPointSizeF(positionFont.pointSizeF() * 1.4);
    m_position->setFont(positionFont);
    m_card = new QLabel(this);
    m_card->setObjectName(QStringLiteral("card"));
    m_card->setTextFormat(Qt::RichText);
    m_card->setAlignment(Qt::AlignCenter);
    m_card->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_card->setFocusPolicy(Qt::NoFocus);
    m_holder = new QLabel(this);
    m_holder->setAlignment(Qt::AlignCenter);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);

    m_write = new QPushButton(QStringLiteral("&Write"), this);
    m_retry = new QPushButton(QStringLiteral("&Retry"), this);
    m_void = new QPushButton(QStringLiteral("&Void…"), this);
    m_skip = new QPushButton(QStringLiteral("&Skip…"), this);
    m_readBack = new QPushButton(QStringLiteral("Read &back"), this);
    m_writeAgain = new QPushButton(QStringLiteral("Write &again"), this);
    m_write->setObjectName(QStringLiteral("write"));
    m_retry->setObjectName(QStringLiteral("retry"));
    m_void->setObjectName(QStringLiteral("void"));
    m_skip->setObjectName(QStringLiteral("skip"));
    m_readBack->setObjectName(QStringLiteral("readBack"));
    m_writeAgain->setObjectName(QStringLiteral("writeAgain"));
    m_write->setDefault(true);
    m_write->setAutoDefault(true);
    QFont writeFont = m_write->font();
    writeFont.setPointSizeF(writeFont.pointSizeF() * 1.3);
    writeFont.setBold(true);
    m_write->setFont(writeFont);
    m_write->setMinimumWidth(160);
    for (QPushButton *b : {m_retry, m_void, m_skip, m_readBack, m_writeAgain})
        b->setAutoDefault(false);

    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_progress = new QLabel(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_rate = new QLabel(this);
    m_list = new QTreeWidget(this);
    m_list->setHeaderLabels({QStringLiteral("Batch"), QStringLiteral("State"), QStringLiteral("Verified"),
                             QStringLiteral("Void"), QStringLiteral("Skipped"), QStringLiteral("Left")});
    m_list->setRootIsDecorated(false);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->setMaximumHeight(150);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton *b : {m_write, m_retry, m_void, m_skip, m_readBack, m_writeAgain})
        buttons->addWidget(b);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(m_band);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(12, 8, 12, 0);
    auto *top = new QHBoxLayout;
    top->addWidget(m_title);
    top->addStretch();
    top->addWidget(m_position);
    body->addLayout(top);
    body->addStretch();
    body->addWidget(m_card);
    body->addWidget(m_holder);
    body->addWidget(m_message);
    body->addStretch();
    body->addLayout(buttons);
    body->addSpacing(8);
    body->addWidget(m_bar);
    auto *progress = new QHBoxLayout;
    progress->addWidget(m_progress);
    progress->addStretch();
    progress->addWidget(m_rate);
    body->addLayout(progress);
    body->addWidget(m_list);
    // Holders in, the batch's export and its hand-over sheet out.
    body->addWidget(new BatchFilesBar(m_state.name(), m_desk, this));
    layout->addLayout(body);
    resize(720, 560);

    connect(m_write, &QPushButton::clicked, this, &BatchWindow::write);
    // A window is no dialog: Return presses the default button only where
    // it has the keyboard, so the window says what Return does itself.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (!m_write->isHidden() && m_write->isEnabled())
                m_write->click();
        });
    }
    connect(m_retry, &QPushButton::clicked, this, &BatchWindow::write);
    connect(m_writeAgain, &QPushButton::clicked, this, &BatchWindow::write);
    connect(m_readBack, &QPushButton::clicked, this, &BatchWindow::readBack);
    connect(m_void, &QPushButton::clicked, this, &BatchWindow::voidCard);
    connect(m_skip, &QPushButton::clicked, this, &BatchWindow::skip);

    m_askWatch = new QTimer(this);
    m_askWatch->setInterval(100);
    connect(m_askWatch, &QTimer::timeout, this, [this] {
        if (m_busy != Busy::Asking) {
            m_askWatch->stop();
        } else if (!IssueQuestionPending(this)) {
            m_askWatch->stop();
            m_busy = Busy::None;
            refresh();
        }
    });

    m_comm = new CommControl(this);
    m_comm->setUpEncoderLine(0);
    connect(m_comm, &CommControl::OnComm, this, [this] {
        if (m_comm->CommEvent() == comEventDeviceLost)
            m_lastProblem =
                QStringLiteral("The encoder %1 went away: %2").arg(m_state.portName(), m_comm->lastErrorText());
        else if (m_comm->CommEvent() == comEventDeviceBack)
            m_lastProblem.clear();
        else
            m_comm->InputBytes();  // the encoder says nothing a batch needs
        refresh();
    });

    m_verify = new VerifySession(setup.verify, this);
    m_readerOn = m_verify->enabled();
    m_readerPort = setup.verify.readerPort ? QStringLiteral("COM%1").arg(setup.verify.readerPort) : QString();
    if (!m_readerOn)
        setBand(setup.verify.problem.isEmpty()
                    ? QStringLiteral("Cards are not being read back: this desk has no reader beside the encoder "
                                     "([Verify] Reader= in carddesk.ini). Each card counts as written, unchecked.")
                    : QStringLiteral("Cards are not being read back: %1 Each card counts as written, unchecked.")
                          .arg(setup.verify.problem));
    connect(m_verify, &VerifySession::outcome, this, &BatchWindow::onOutcome);
    connect(m_verify, &VerifySession::unavailable, this, [this](const QString &reason) {
        m_readerOn = false;
        setBand(
            QStringLiteral("Cards are not being read back: %1. Each card counts as written, unchecked.").arg(reason));
        refresh();
    });
    connect(m_verify, &VerifySession::back, this, [this] {
        m_readerOn = true;
        setBand({});
        refresh();
    });
    m_verify->start();

    if (m_journal)
        connect(m_journal, &Journal::notice, this, [this](const QString &text) {
            QTimer::singleShot(0, this, [this, text] {
                ShowMessageBoxModeless(this, QStringLiteral("Issuing journal"), text, QMessageBox::Warning);
            });
        });

    if (!m_state.finished()) {
        QString why;
        if (!openEncoder(&why))
            m_lastProblem = why;
    }
    refresh();
    refreshList();
}

BatchWindow::~BatchWindow() = default;

void BatchWindow::setBand(const QString &text)
{
    m_band->setText(text);
    m_band->setVisible(!text.isEmpty());
}

bool BatchWindow::openEncoder(QString *why)
{
    if (m_comm->PortOpen())
        return true;
    const int port = PortNumber(m_state.portName());
    if (m_comm->CommPort() != port)
        m_comm->setCommPort(port);
    if (m_comm->setPortOpen(true))
        return true;
    *why = QStringLiteral("The encoder %1 cannot be opened: %2").arg(m_state.portName(), m_comm->lastErrorText());
    return false;
}

const BatchNumber *BatchWindow::current() const
{
    const auto at = m_state.current();
    return at ? &m_state.numbers()[*at] : nullptr;
}

void BatchWindow::record(const JournalEntry &row)
{
    if (m_journal)
        m_journal->Record(row);
    const Stand before = m_state.at(row.position) ? m_state.at(row.position)->stand : Stand::Blank;
    m_state.apply(row);
    const BatchNumber *n = m_state.at(row.position);
    if (n && n->done() && n->stand != Stand::Skipped && before != n->stand)
        noteDone();
    emit recorded(row);
}

void BatchWindow::noteDone()
{
    m_doneAt.push_back(m_clock.elapsed());
}

void BatchWindow::refresh()
{
    const BatchCounts c = m_state.counts();
    m_title->setText(QStringLiteral("Batch %1 · %2 · %3").arg(m_state.name(), m_state.portName(), StateWord(m_state)));
    m_bar->setRange(0, std::max(1, c.planned));
    m_bar->setValue(c.verified + c.unchecked + c.skipped);
    m_progress->setText(ProgressText(c));
    if (m_ownItem)
        ShowInList(m_ownItem, m_state);
    if (m_doneAt.size() >= 2 && m_doneAt.back() > m_doneAt.front()) {
        const double perMinute = double(m_doneAt.size() - 1) * 60000.0 / double(m_doneAt.back() - m_doneAt.front());
        QString text = QStringLiteral("%1 cards a minute").arg(perMinute, 0, 'f', 1);
        if (c.left > 0) {
            const int minutesLeft = int(std::ceil(double(c.left) / perMinute));
            text += minutesLeft <= 1    ? QStringLiteral(" · about a minute left")
                    : minutesLeft < 120 ? QStringLiteral(" · about %1 min left").arg(minutesLeft)
                                        : QStringLiteral(" · about %1 h left").arg((minutesLeft + 30) / 60);
        }
        m_rate->setText(text);
    } else {
        m_rate->clear();
    }

    for (QPushButton *b : {m_write, m_retry, m_void, m_skip, m_readBack, m_writeAgain})
        b->hide();
    const BatchNumber *n = current();
    if (!n) {
        m_position->setText(QStringLiteral("%1 of %1").arg(c.planned));
        m_card->setText(QStringLiteral("<div style='font-size:22pt'>The batch is finished</div>"));
        m_holder->clear();
        m_message->setText(QStringLiteral("%1. It cannot be written further.").arg(ProgressText(c)));
        return;
    }
    m_position->setText(QStringLiteral("%1 of %2").arg(n->position).arg(c.planned));
    QString views;
    bool first = true;
    for (NumberView v : m_desk.show) {
        views += QStringLiteral(
                     "<div style='font-size:%1pt'><span style='color:#666'>%2</span>&nbsp;&nbsp;<b>%3</b></div>")
                     .arg(first ? 34 : 20)
                     .arg(ViewName(v).toHtmlEscaped(), ViewText(n->card, v).toHtmlEscaped());
        first = false;
    }
    if (std::find(m_desk.show.begin(), m_desk.show.end(), NumberView::Hex) == m_desk.show.end())
        views += QStringLiteral("<div style='font-size:12pt; color:#666'>%1</div>").arg(CardHex(n->card));
    m_card->setText(views);
    m_holder->setText(n->holderName.isEmpty() ? QString() : QStringLiteral("%1 · %2").arg(n->holderName, n->holderId));
    if (n->voided)
        m_holder->setText(m_holder->text() + QStringLiteral("%1%2 card(s) put aside for this number")
                                                 .arg(m_holder->text().isEmpty() ? QString() : QStringLiteral(" · "))
                                                 .arg(n->voided));

    QString message;
    QPushButton *focus = nullptr;
    if (m_busy == Busy::Asking) {
        message = QStringLiteral("Writing…");
    } else {
        switch (n->stand) {
        case Stand::Blank:
            message = n->voided ? QStringLiteral("Put the next blank card on the encoder and press Write.")
                                : QStringLiteral("Put a blank card on the encoder and press Write.");
            m_write->show();
            // A number the operator will not issue (held back at the
            // reissue question, say) can be left out before any card.
            m_skip->show();
            focus = m_write;
            break;
        case Stand::AwaitingRead:
            if (m_busy == Busy::Reading) {
                // The reader's answer or its timeout decides the card; a
                // choice before then would leave the read waiting to be
                // taken for the next card's.
                message = QStringLiteral("Reading the card back: hold it to the reader %1.").arg(m_readerPort);
            } else {
                message = QStringLiteral("Written, not read back. Present the card to the reader, or write it again.");
                m_readBack->show();
                m_readBack->setEnabled(m_readerOn);
                m_writeAgain->show();
                m_void->show();
                m_skip->show();
                focus = m_readerOn ? m_readBack : m_writeAgain;
            }
            break;
        case Stand::Mismatch:
        case Stand::NoRead:
            message = n->stand == Stand::Mismatch
                          ? QStringLiteral("The card does not hold its number: it holds %1.").arg(n->cardRead)
                          : QStringLiteral("Nobody read the card.");
            message += QStringLiteral(" Retry writes it again, Void puts the card aside, Skip leaves the number out.");
            m_retry->show();
            m_void->show();
            m_skip->show();
            focus = m_retry;
            break;
        default:
            break;
        }
    }
    if (!m_lastProblem.isEmpty())
        message = m_lastProblem + QLatin1Char('\n') + message;
    m_message->setText(message);
    // Return presses Write where it is shown, as the default button; where a
    // card is stopped on, no choice is the default: each is a decision.
    m_write->setDefault(!m_write->isHidden());
    if (focus && QApplication::activeModalWidget() == nullptr)
        focus->setFocus();
}

void BatchWindow::refreshList()
{
    // Read off the window's thread; the answer comes back queued.
    QPointer<BatchWindow> self(this);
    const QString path = m_journalPath;
    QThread *reader = QThread::create([self, path] {
        std::vector<BatchState> batches;
        QString why;
        ReadAllBatches(path, &batches, &why);
        QMetaObject::invokeMethod(
            qApp,
            [self, batches = std::move(batches)]() mutable {
                if (!self)
                    return;
                self->m_list->clear();
                self->m_ownItem = nullptr;
                for (const BatchState &b : batches) {
                    auto *item = new QTreeWidgetItem(self->m_list);
                    if (b.name() == self->m_state.name()) {
                        // This window's own batch is shown as it stands
                        // now, not as the file held it a moment ago.
                        self->m_ownItem = item;
                        QFont f = item->font(0);
                        f.setBold(true);
                        for (int col = 0; col < 6; ++col)
                            item->setFont(col, f);
                    }
                    ShowInList(item, b);
                }
                if (self->m_ownItem)
                    ShowInList(self->m_ownItem, self->m_state);
            },
            Qt::QueuedConnection);
    });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
}

void BatchWindow::write()
{
    const BatchNumber *n = current();
    if (!n || m_busy != Busy::None)
        return;
    QString why;
    if (!openEncoder(&why)) {
        m_lastProblem = why;
        refresh();
        return;
    }
    m_lastProblem.clear();
    const int position = n->position;
    if (n->sentBefore) {
        // Written in this batch before: a Retry, a Write again or the card
        // after a void, each asked for by the operator; the same issue.
        handToLine(position, QStringLiteral("written again in batch %1").arg(m_state.name()));
        return;
    }
    m_busy = Busy::Asking;
    refresh();
    QPointer<BatchWindow> self(this);
    AskBeforeIssue(this, kCaption, IssueFrame{m_comm->CommPort(), m_comm->devicePath(), FrameOf(n->card), std::nullopt},
                   false, [self, position](const QString &reason) {
                       if (self)
                           self->handToLine(position, reason);
                   });
    // A number held back gets its `not sent` row from the question, and the
    // window stays on it, ready for the next Write.
    m_askWatch->start();
}

void BatchWindow::handToLine(int position, const QString &reason)
{
    if (m_busy == Busy::Asking) {
        m_busy = Busy::None;
        m_askWatch->stop();
    }
    const BatchNumber *n = m_state.at(position);
    const BatchNumber *now = current();
    if (!n || now != n)
        return;
    const std::vector<std::uint8_t> frame = FrameOf(n->card);
    const bool open = m_comm->PortOpen();
    const bool sent = open && m_comm->setOutput(
                                  QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size())));
    QString rowReason = reason;
    if (!sent) {
        const QString detail = open ? m_comm->lastErrorText() : QStringLiteral("port not open");
        rowReason = reason.isEmpty() ? detail : detail + QStringLiteral("; ") + reason;
        m_lastProblem = QStringLiteral("The frame did not go to %1: %2").arg(m_state.portName(), detail);
    }
    const JournalEntry row = BatchFrameRow(m_state.name(), *n, m_state.portName(), m_comm->devicePath(), sent,
                                           rowReason);
    record(row);
    if (sent) {
        const BatchNumber *written = m_state.at(position);
        if (m_readerOn) {
            m_busy = Busy::Reading;
            m_verify->frameSent(row.id, written->card, false);
        } else {
            record(BatchUncheckedRow(m_state.name(), *written, QStringLiteral("no reader")));
        }
    }
    refresh();
    if (m_state.finished())
        refreshList();
}

void BatchWindow::readBack()
{
    const BatchNumber *n = current();
    if (!n || n->stand != Stand::AwaitingRead || !m_readerOn || m_busy != Busy::None)
        return;
    m_busy = Busy::Reading;
    m_verify->frameSent(n->frameId, n->card, false);
    refresh();
}

void BatchWindow::onOutcome(const VerifyOutcome &outcome)
{
    const BatchNumber *n = current();
    if (!n || n->stand != Stand::AwaitingRead || QString::fromStdString(outcome.frameId) != n->frameId)
        return;
    m_busy = Busy::None;
    QString device;
    record(BatchCheckRow(m_state.name(), *n, m_readerPort, device, outcome));
    refresh();
    if (m_state.finished())
        refreshList();
}

void BatchWindow::voidCard()
{
    const BatchNumber *n = current();
    if (!n)
        return;
    const int position = n->position;
    bool ok = false;
    const QString reason = QInputDialog::getText(this, QStringLiteral("Void the card"),
                                                 QStringLiteral(
                                                     "This card is put aside and %1 goes onto the next blank card.\n"
                                                     "Why is it put aside?")
                                                     .arg(ViewText(n->card, m_desk.show.front())),
                                                 QLineEdit::Normal, QString(), &ok);
    n = current();
    if (!ok || !n || n->position != position)
        return;
    m_busy = Busy::None;
    record(BatchVoidRow(m_state.name(), *n, reason));
    refresh();
}

void BatchWindow::skip()
{
    const BatchNumber *n = current();
    if (!n)
        return;
    const int position = n->position;
    bool ok = false;
    const QString reason = QInputDialog::getText(
        this, QStringLiteral("Skip the number"),
        QStringLiteral("%1 is not issued in this batch; the next number comes up.\nWhy? (may be left empty)")
            .arg(ViewText(n->card, m_desk.show.front())),
        QLineEdit::Normal, QString(), &ok);
    n = current();
    if (!ok || !n || n->position != position)
        return;
    m_busy = Busy::None;
    record(BatchSkipRow(m_state.name(), *n, reason));
    refresh();
    if (m_state.finished())
        refreshList();
}

}  // namespace carddesk
