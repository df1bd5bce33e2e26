#pragma once
// The window's way in for a list of holders: a file chosen, its first rows
// shown as read (encoding and separator named), the columns mapped with one
// list each, every line that cannot be taken with its line and why, and the
// holders handed back only when none is bad or the operator has said to
// leave the bad lines out. Reading and taking run on HolderReader's thread;
// the dialog answers throughout and shows how far the reading is.

#include "batch/holders/HolderReader.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QTableWidget;

namespace carddesk {

class HolderImportDialog : public QDialog {
    Q_OBJECT
public:
    // high: the desk's leading bits, as ParseLeadingHigh gives them, for a
    // card column in a view that lacks some.
    HolderImportDialog(std::uint64_t leadingHigh, QWidget *parent = nullptr);

    // Reads path as if the operator had chosen it.
    void openFile(const QString &path);

    // After accept(): the holders to plan, in the file's order, and what
    // was left out.
    const HolderImport &holders() const { return m_result; }
    const HolderColumns &columns() const { return m_columns; }
    // The mapping as the command line takes it (--holder-columns), each
    // column by its header where that names it alone, else by its number.
    QString columnsMapping() const;
    QString path() const;
    bool skipBadLines() const;

    // The mapping's lists, by field: "name", "id", "group", "start", "end",
    // "card", and "view" for the card's view. Named for tests and the guide.
    QComboBox *columnBox(const QString &field) const;

signals:
    // A take finished (the summary and the buttons are up to date).
    void holdersTaken();

private:
    void chooseFile();
    void showFile(const HolderFile &file);
    void mappingChanged();
    void showTaken(const HolderImport &taken);
    void updateButtons();

    HolderReader m_reader;
    std::uint64_t m_leadingHigh = 0;
    int m_job = 0;
    HolderFile m_file;
    bool m_fileRead = false;
    std::optional<HolderImport> m_taken;
    HolderImport m_result;
    HolderColumns m_columns;

    QLineEdit *m_path = nullptr;
    QLabel *m_info = nullptr;
    QProgressBar *m_progress = nullptr;
    QComboBox *m_name = nullptr;
    QComboBox *m_id = nullptr;
    QComboBox *m_group = nullptr;
    QComboBox *m_start = nullptr;
    QComboBox *m_end = nullptr;
    QComboBox *m_card = nullptr;
    QComboBox *m_view = nullptr;
    QTableWidget *m_preview = nullptr;
    QLabel *m_summary = nullptr;
    QPlainTextEdit *m_bad = nullptr;
    QCheckBox *m_skip = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

}  // namespace carddesk
