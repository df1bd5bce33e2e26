#include "sorrel/SorrelDlg.h"

#include "art/Art.h"
#include "common/CardCodec.h"
#include "journal/hook/FrameVerification.h"
#include "journal/hook/Journal.h"
#include "journal/hook/JournalFrame.h"
#include "journal/question/IssueQuestion.h"
#include "platform/comm/AnsiText.h"
#include "platform/forms/Beep.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Twips.h"
#include "platform/ports/ComPorts.h"
#include "sorrel/AboutDlg.h"
#include "sorrel/DialogFont.h"

#include <cstring>

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QValidator>

#include <algorithm>

using namespace carddesk;
using sorrel::WM_PORT_BACK;
using sorrel::WM_PORT_RXCHAR;
using sorrel::WM_PORT_WRITTEN;

namespace {

// The string resource of the About item.
const QString kAboutItem = QStringLiteral("关于 Sorrel(&A)...");

// Caps what the operator can type or paste, as an edit control's text limit
// does: of an insertion only as many characters as fit are kept (a paste
// keeps its first characters), and a field already over its limit takes no
// more. Text set by the program may be longer (a stepped counter of six
// digits must show as six, and fail the next exchange).
class TextLimit : public QValidator {
public:
    TextLimit(int limit, QLineEdit *edit) : QValidator(edit), m_limit(limit)
    {
        connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_last = text; });
    }

    // Program text passes whole. Answering "acceptable" also keeps the edit
    // believing its text valid, which is what makes it undo an operator's
    // change that is refused later.
    void setProgramText(QLineEdit *edit, const QString &text)
    {
        m_program = true;
        edit->setText(text);
        m_program = false;
        m_last = edit->text();
    }

    State validate(QString &input, int &pos) const override
    {
        if (m_program || input.size() <= m_limit)
            return Acceptable;
        // What the change inserted: input minus what it shares with the text
        // before it at both ends.
        const qsizetype prefixMax = std::min(input.size(), m_last.size());
        qsizetype prefix = 0;
        while (prefix < prefixMax && input[prefix] == m_last[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < prefixMax - prefix && input[input.size() - 1 - suffix] == m_last[m_last.size() - 1 - suffix])
            ++suffix;
        const qsizetype inserted = input.size() - prefix - suffix;
        const qsizetype kept = prefix + suffix;  // what the change left standing of the old text
        const qsizetype room = std::max<qsizetype>(0, m_limit - kept);
        const qsizetype take = std::min(inserted, room);
        input = input.left(prefix + take) + input.right(suffix);
        pos = static_cast<int>(prefix + take);
        return Acceptable;
    }

private:
    int m_limit;
    QString m_last;
    bool m_program = false;
};

void SetProgramText(QLineEdit *edit, const QString &text)
{
    if (auto *limit = dynamic_cast<TextLimit *>(const_cast<QValidator *>(edit->validator())))
        limit->setProgramText(edit, text);
    else
        edit->setText(text);
}

std::string bytesOf(const QString &text)
{
    return BytesFromText(text).toStdString();
}

QString textOf(const std::string &bytes)
{
    return TextFromBytes(QByteArray::fromStdString(bytes));
}

}  // namespace

SorrelDlg::SorrelDlg(QWidget *parent) : QDialog(parent), m_icon(carddesk::ProgramIcon(QStringLiteral("sorrel")))
{
    setObjectName(QStringLiteral("102"));
    setMessageHandler([this](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
        if (message == WM_PORT_RXCHAR)
            return OnPortRxChar(wParam, lParam);
        if (message == WM_PORT_WRITTEN)
            return OnPortWritten(wParam, lParam);
        if (message == WM_PORT_BACK)
            return OnPortBack(wParam, lParam);
        return 0;
    });
    attachToEventLoop();
    m_port.SetPortErrorHandler([this](const sorrel::PortErrorReport &report) { OnPortError(report); });
    m_port.SetForeignDeviceHandler([this](const QString &why) {
        if (m_lostBox)
            m_lostBox->setInformativeText(why);
    });
    CreateControls();
    OnInitDialog();
    if (qGuiApp) {
        // The desktop session is ending: the numbers go to disk now, whether
        // or not the window is closed afterwards.
        connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { SaveQuietly(); });
    }
}

SorrelDlg::~SorrelDlg()
{
    // Ended without EXIT or a close (the application was told to quit):
    // the numbers are still saved.
    if (!m_ended)
        SaveQuietly();
}

void SorrelDlg::CreateControls()
{
    setWindowTitle(QStringLiteral("Sorrel to ID"));
    setFont(DialogFont(12));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const DialogBaseUnits base = DialogBaseUnitsFor(font());
    setFixedSize(DialogUnitsRect(base, 0, 0, 217, 183).size());
    auto place = [&](QWidget *w, int x, int y, int cx, int cy) { w->setGeometry(DialogUnitsRect(base, x, y, cx, cy)); };

    // Frames first, so the controls they frame lie above them.
    auto *groupPort = new QGroupBox(this);
    groupPort->setObjectName(QStringLiteral("groupPort"));
    place(groupPort, 7, 7, 203, 34);
    auto *groupNumbers = new QGroupBox(this);
    groupNumbers->setObjectName(QStringLiteral("groupNumbers"));
    place(groupNumbers, 7, 48, 203, 128);

    auto button = [&](int id, const QString &text, int x, int y, int cx, int cy) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::number(id));
        // Enter presses the focused button and nothing else (see keyPressEvent).
        b->setAutoDefault(false);
        b->setDefault(false);
        place(b, x, y, cx, cy);
        return b;
    };
    m_btnWrite = button(IDC_WRITE, QStringLiteral("Write"), 24, 147, 67, 25);
    m_btnExit = button(IDC_EXIT, QStringLiteral("EXIT"), 120, 145, 67, 27);
    m_btnOpen = button(IDC_OPEN, QStringLiteral("Open"), 124, 15, 47, 21);

    m_ctrlPort = new QComboBox(this);
    m_ctrlPort->setObjectName(QString::number(IDC_PORT));
    m_ctrlPort->addItems(
        {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4")});
    {
        // The template's height includes the drop-down list; the closed box
        // is as tall as its font needs.
        QRect r = DialogUnitsRect(base, 68, 19, 42, 54);
        r.setHeight(m_ctrlPort->sizeHint().height());
        m_ctrlPort->setGeometry(r);
    }

    auto label = [&](const QString &name, const QString &text, int x, int y, int cx, int cy) {
        auto *l = new QLabel(text, this);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(l, x, y, cx, cy);
        return l;
    };
    auto edit = [&](int id, int limit, Qt::Alignment align, int x, int y, int cx, int cy) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setValidator(new TextLimit(limit, e));
        e->setAlignment(align | Qt::AlignVCenter);
        place(e, x, y, cx, cy);
        return e;
    };

    label(QStringLiteral("staticDecNumber"), QStringLiteral("Dec Number:"), 21, 88, 46, 10);
    m_ctrlDecNumber = edit(IDC_DECNUMBER, sorrel::kDecNumberLimit, Qt::AlignRight, 68, 86, 105, 16);

    m_ctrlLabel = new QLabel(QStringLiteral("Static"), this);
    m_ctrlLabel->setObjectName(QString::number(IDC_LABEL));
    m_ctrlLabel->setAlignment(Qt::AlignCenter);
    m_ctrlLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_ctrlLabel->setEnabled(false);
    place(m_ctrlLabel, 158, 57, 52, 17);
    m_ctrlLabel->hide();

    label(QStringLiteral("staticCount"), QStringLiteral("Count:"), 41, 61, 24, 10);
    m_ctrlCount = edit(IDC_COUNT, sorrel::kCountLimit, Qt::AlignLeft, 68, 58, 69, 16);
    label(QStringLiteral("staticHexNumber"), QStringLiteral("Hex Number:"), 21, 121, 45, 11);
    m_ctrlHexNumber = edit(IDC_HEXNUMBER, sorrel::kHexNumberLimit, Qt::AlignLeft, 69, 118, 130, 16);
    label(QStringLiteral("staticPort"), QStringLiteral("Port:"), 44, 20, 21, 12);

    // A card read back as verified is confirmed where the hidden label 1007
    // stands, beside Count, out to the frame's inner edge: there it covers
    // no control, where the window's bottom corner would cover EXIT.
    setProperty(carddesk::kCardVerifiedArea, DialogUnitsRect(base, 140, 57, 67, 17));

    // The system menu: the window's own commands, then, as the set-up
    // appends them, a separator and the About item.
    m_systemMenu = new QMenu(this);
    m_systemMenu->setObjectName(QStringLiteral("systemMenu"));
    QAction *minimise = m_systemMenu->addAction(QStringLiteral("最小化(&N)"));
    minimise->setObjectName(QStringLiteral("minimiseItem"));
    connect(minimise, &QAction::triggered, this, &QWidget::showMinimized);
    QAction *closeItem = m_systemMenu->addAction(QStringLiteral("关闭(&C)\tAlt+F4"));
    closeItem->setObjectName(QStringLiteral("closeItem"));
    connect(closeItem, &QAction::triggered, this, &QWidget::close);
    m_systemMenu->addSeparator()->setObjectName(QStringLiteral("aboutSeparator"));
    QAction *about = m_systemMenu->addAction(kAboutItem);
    about->setObjectName(QStringLiteral("aboutItem"));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });

    QWidget *tabStops[] = {m_btnWrite, m_btnExit, m_btnOpen, m_ctrlPort, m_ctrlDecNumber, m_ctrlCount, m_ctrlHexNumber};
    for (std::size_t i = 0; i + 1 < std::size(tabStops); ++i)
        setTabOrder(tabStops[i], tabStops[i + 1]);

    connect(m_btnWrite, &QPushButton::clicked, this, &SorrelDlg::OnWrite);
    connect(m_btnExit, &QPushButton::clicked, this, &SorrelDlg::OnExit);
    connect(m_btnOpen, &QPushButton::clicked, this, &SorrelDlg::OnOpenClose);
}

bool SorrelDlg::OnInitDialog()
{
    UpdateData(false);
    setWindowIcon(m_icon);
    m_ctrlPort->setCurrentIndex(0);

    m_bigFont = SizedFont(28, 25);
    for (QWidget *w : {static_cast<QWidget *>(m_ctrlCount), static_cast<QWidget *>(m_ctrlDecNumber),
                       static_cast<QWidget *>(m_ctrlLabel), static_cast<QWidget *>(m_ctrlHexNumber)}) {
        w->setFont(m_bigFont);
        w->update();
    }
    m_ctrlLabel->setText(QString());

    const sorrel::WriterFields stored = sorrel::LoadWriterSettings();
    m_decNumber = textOf(stored.decNumber);
    m_count = textOf(stored.count);
    m_hexNumber = textOf(stored.hexNumber);

    UpdateData(false);
    m_btnWrite->setFocus();  // the first tab stop, as a dialog starts
    return true;
}

QString SorrelDlg::AppName() const
{
    return QCoreApplication::applicationName();
}

void SorrelDlg::Message(const QString &text)
{
    // Once the window has been ended by the program, a box left over from a
    // handler still unwinding would wait for an operator who is not there.
    if (m_ended)
        return;
    ShowMessageBox(this, AppName(), text, QMessageBox::Warning);
}

bool SorrelDlg::UpdateData(bool save)
{
    if (!save) {
        SetProgramText(m_ctrlDecNumber, m_decNumber);
        SetProgramText(m_ctrlCount, m_count);
        SetProgramText(m_ctrlHexNumber, m_hexNumber);
        return true;
    }
    const auto failure = ReadControlsIntoFields();
    if (!failure)
        return true;
    Message(QString::fromStdString(sorrel::TooLongMessage(failure->limit)));
    if (auto *field = findChild<QLineEdit *>(QString::number(failure->controlId))) {
        field->setFocus();
        field->selectAll();
    }
    return false;
}

void SorrelDlg::OnSysCommand(int nID)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        AboutDlg about(this);
        about.exec();
    }
}

void SorrelDlg::contextMenuEvent(QContextMenuEvent *event)
{
    // The desktop gives no way into the window's system menu; it opens
    // here instead.
    m_systemMenu->exec(event->globalPos());
}

void SorrelDlg::OnOpenClose()
{
    m_portChosenOpen ? ClosePort() : OpenPort();
}

void SorrelDlg::OpenPort()
{
    const unsigned portNr = static_cast<unsigned>(m_ctrlPort->currentIndex() + 1);
    if (!m_port.SetUpPort(this, portNr, kEncoderBaud, kEncoderParity, kEncoderDataBits, kEncoderStopBits,
                          EV_RXCHAR | EV_RXFLAG, 512)) {
        const auto &outcome = m_port.LastOpenOutcome();
        Message(QString::fromLocal8Bit(sorrel::OpenFailedMessage(portNr, outcome.device, outcome.reason).c_str()));
        return;
    }
    // Operators pull and re-plug the encoder all day: until Close, a lost
    // encoder is waited for and taken again when it returns.
    m_port.SetReopenWhenBack(true);
    m_port.StartMonitor();
    Beep(2500, 100);
    m_btnOpen->setText(QStringLiteral("Close"));
    m_portChosenOpen = true;
}

void SorrelDlg::ClosePort()
{
    m_port.StopMonitor();
    m_btnOpen->setText(QStringLiteral("Open"));
    m_portChosenOpen = false;
}

void SorrelDlg::OnWrite()
{
    // A Write pressed while the one before is still being looked up comes
    // after it, with the number the one before stepped to.
    carddesk::AfterPendingQuestions(this, [this] { Write(); });
}

void SorrelDlg::Write()
{
    if (!m_port.PortOpen()) {
        Message(QString::fromLatin1(sorrel::kOpenPortFirstText));
        return;
    }
    m_ctrlLabel->setText(QString());
    UpdateData(true);
    const std::string decNumber = bytesOf(m_decNumber);
    UpdateData(true);
    const sorrel::WritePlan plan = sorrel::PlanWrite(decNumber);
    // The boxes above wait for the operator, and the window may have been
    // ended meanwhile, or the encoder gone: look again, and step nothing for
    // a card that was never handed to it.
    if (m_ended)
        return;
    const int portNr = m_ctrlPort->currentIndex() + 1;
    // Numbers step card by card here, so one already sent in this very run
    // was typed twice: asked like any other. Looked up before the engine is
    // asked for anything, so its hand-off stays as quick as ever.
    carddesk::IssueFrame frame{portNr, QString::fromStdString(carddesk::ComPortDevicePath(portNr)), plan.bytes,
                               plan.value};
    const auto handToLine = [this, plan](const QString &reason) { HandToLine(plan, reason); };
    // A frame still with the engine has no row yet, so the journal cannot
    // know it: said here.
    for (const PendingFrame &pending : m_journalFrames) {
        if (pending.plan.bytes == plan.bytes) {
            const carddesk::Journal &journal = carddesk::Journal::instance();
            carddesk::EarlierIssue earlier;
            earlier.at = pending.at;
            earlier.desk = journal.desk();
            earlier.operatorName = journal.operatorName();
            earlier.program = journal.program();
            earlier.runId = journal.runId();
            carddesk::AskBeforeIssueAgain(this, AppName(), std::move(frame), earlier, handToLine);
            return;
        }
    }
    carddesk::AskBeforeIssue(this, AppName(), std::move(frame), true, handToLine);
}

void SorrelDlg::HandToLine(const sorrel::WritePlan &plan, const QString &reason)
{
    const int portNr = m_ctrlPort->currentIndex() + 1;
    const QString device = QString::fromStdString(carddesk::ComPortDevicePath(portNr));
    if (m_ended) {
        // Ended by EXIT while the number was being looked up.
        carddesk::JournalFrame(this, portNr, device, plan.bytes.data(), plan.bytes.size(), plan.value, false,
                               QString::fromLatin1(carddesk::kReasonWindowClosed));
        return;
    }
    if (!m_port.TryRequestWrite(plan.bytes.data(), static_cast<int>(plan.bytes.size()))) {
        const QString gone = QStringLiteral("the serial port is no longer open");
        carddesk::JournalFrame(this, portNr, device, plan.bytes.data(), plan.bytes.size(), plan.value, false,
                               reason.isEmpty() ? gone : gone + QStringLiteral("; ") + reason);
        Message(QString::fromLatin1(sorrel::kNotWrittenPortGoneText));
        return;
    }
    m_journalFrames.push_back(PendingFrame{m_port.LastRequest(), plan, reason, QDateTime::currentDateTimeUtc()});
    m_hexNumber = textOf(plan.hexNumber);

    m_decNumber = textOf(sorrel::StepDecNumber(bytesOf(m_decNumber)));
    m_count = textOf(sorrel::StepCount(bytesOf(m_count)));
    UpdateData(false);
    SaveAfterWrite();
}

QString SorrelDlg::SettingsPath()
{
    return QFileInfo(QString::fromLatin1(sorrel::kSettingsFile)).absoluteFilePath();
}

sorrel::WriterFields SorrelDlg::Fields() const
{
    return sorrel::WriterFields{bytesOf(m_decNumber), bytesOf(m_count), bytesOf(m_hexNumber)};
}

std::optional<sorrel::LimitFailure> SorrelDlg::ReadControlsIntoFields()
{
    const sorrel::WriterFields controls{bytesOf(m_ctrlDecNumber->text()), bytesOf(m_ctrlCount->text()),
                                        bytesOf(m_ctrlHexNumber->text())};
    sorrel::WriterFields fields = Fields();
    const auto failure = sorrel::ReadControls(controls, fields);
    m_decNumber = textOf(fields.decNumber);
    m_count = textOf(fields.count);
    m_hexNumber = textOf(fields.hexNumber);
    return failure;
}

void SorrelDlg::SaveAfterWrite()
{
    // A number handed to the encoder must never be handed out again, even
    // if Sorrel is killed before EXIT: the stepped numbers go to disk now.
    std::string reason;
    const sorrel::WriterFields fields = Fields();
    if (sorrel::SaveWriterSettings(fields, sorrel::kSettingsFile, &reason)) {
        if (m_saveFailedBox)
            m_saveFailedBox->close();
        return;
    }
    const QString text = QString::fromStdString(
        sorrel::SaveAfterWriteFailedMessage(SettingsPath().toStdString(), reason, fields));
    // The next card must not wait for the operator to read this: one box
    // that stays beside the window, brought up to date after each card.
    if (m_saveFailedBox) {
        m_saveFailedBox->setText(text);
        m_saveFailedBox->raise();
    } else {
        m_saveFailedBox = ShowMessageBoxModeless(this, AppName(), text, QMessageBox::Critical);
    }
}

bool SorrelDlg::SaveQuietly()
{
    // Nobody may be there to answer a box: read what the fields hold as
    // they are, without the limit's message, and save it.
    ReadControlsIntoFields();
    std::string reason;
    if (sorrel::SaveWriterSettings(Fields(), sorrel::kSettingsFile, &reason))
        return true;
    qWarning().noquote() << QString::fromStdString(
        sorrel::SaveFailedMessage(SettingsPath().toStdString(), reason, Fields(), true));
    return false;
}

void SorrelDlg::EndQuietly()
{
    if (m_ended)
        return;
    m_ended = true;
    SaveQuietly();
    m_port.StopMonitor();
    if (m_saveFailedBox)
        m_saveFailedBox->close();
    if (m_backBox)
        m_backBox->close();
    if (m_lostBox)
        m_lostBox->close();
    done(0);
}

void SorrelDlg::closeEvent(QCloseEvent *event)
{
    if (event->spontaneous()) {
        // The operator's own close: as EXIT, with its boxes.
        QDialog::closeEvent(event);
        return;
    }
    // Closed by the program itself (the session ends, a signal asked us to
    // stop): end in order, without a box that nobody may answer.
    EndQuietly();
    event->accept();
}

std::intptr_t SorrelDlg::OnPortBack(std::uintptr_t, std::intptr_t lParam)
{
    // Told beside the window, not in its way: the operator may be typing.
    // The box about the loss has had its day.
    if (m_lostBox)
        m_lostBox->close();
    if (m_backBox)
        m_backBox->close();
    const auto portNr = static_cast<unsigned>(lParam);
    const std::string device = ComPortDevicePath(static_cast<int>(portNr));
    m_backBox = ShowMessageBoxModeless(this, AppName(), QString::fromStdString(sorrel::PortBackMessage(portNr, device)),
                                       QMessageBox::Information);
    return 0;
}

void SorrelDlg::OnPortError(const sorrel::PortErrorReport &report)
{
    if (report.waitsForOperator) {
        // The engine's own box, as support staff know it: no owner window,
        // and the engine waits until the operator closes it.
        ShowMessageBox(nullptr, report.caption, report.text, QMessageBox::Critical);
        return;
    }
    // The encoder is awaited meanwhile: a box beside the dialog that holds
    // nobody, above it and not taking the keyboard from the number box.
    if (m_lostBox)
        m_lostBox->close();
    m_lostBox = ShowMessageBoxModeless(this, report.caption, report.text, QMessageBox::Critical);
}

std::intptr_t SorrelDlg::OnPortRxChar(std::uintptr_t, std::intptr_t)
{
    // The encoder's answers are not part of the write; nothing to do.
    return 0;
}

std::intptr_t SorrelDlg::OnPortWritten(std::uintptr_t wParam, std::intptr_t lParam)
{
    // The engine writes only the latest request it has not yet taken; the
    // ones before the written one never reached the line.
    const std::uint64_t written = m_port.WrittenRequest();
    const int portNr = static_cast<int>(lParam);
    const int error = static_cast<int>(wParam);
    while (!m_journalFrames.empty() && m_journalFrames.front().request <= written) {
        const PendingFrame &frame = m_journalFrames.front();
        const sorrel::WritePlan &plan = frame.plan;
        const bool sent = frame.request == written && error == 0;
        QString reason = frame.request != written ? QStringLiteral("replaced by the next Write before it went out")
                         : error                  ? QString::fromLocal8Bit(std::strerror(error))
                                                  : QString();
        if (!frame.reason.isEmpty())
            reason = reason.isEmpty() ? frame.reason : reason + QStringLiteral("; ") + frame.reason;
        carddesk::JournalFrame(this, portNr, QString::fromStdString(carddesk::ComPortDevicePath(portNr)),
                               plan.bytes.data(), plan.bytes.size(), plan.value, sent, reason);
        m_journalFrames.pop_front();
    }
    return 0;
}

void SorrelDlg::OnExit()
{
    UpdateData(true);
    const sorrel::WriterFields fields = Fields();
    std::string reason;
    if (!sorrel::SaveWriterSettings(fields, sorrel::kSettingsFile, &reason)) {
        // Never lose the numbers silently. The first failure keeps the
        // window open for another try; a second one closes it anyway, so a
        // file that can never be written cannot trap the operator.
        const QString path = SettingsPath();
        const bool closing = m_saveFailedOnce;
        ShowMessageBox(this, AppName(),
                       QString::fromStdString(sorrel::SaveFailedMessage(path.toStdString(), reason, fields, closing)),
                       QMessageBox::Critical);
        if (!closing) {
            m_saveFailedOnce = true;
            return;
        }
    }
    m_ended = true;
    done(0);
}

void SorrelDlg::OnOK()
{
    // Enter in a field must not end the dialog.
}

void SorrelDlg::OnCancel()
{
    OnExit();
}

void SorrelDlg::accept()
{
    OnOK();
}

void SorrelDlg::reject()
{
    // Closing from the caption button or the keyboard shortcut arrives here.
    OnCancel();
}

void SorrelDlg::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape does not close the dialog.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()))
            button->click();
        else
            OnOK();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
