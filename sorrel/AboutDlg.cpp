/*
 * Builds the small fixed-size About box in code, turning dialog-unit rectangles into pixels with
 * base units taken from the dialog's own font.
 */
#include "sorrel/AboutDlg.h"

#include "art/Art.h"
#include "platform/forms/Twips.h"
#include "sorrel/DialogFont.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

using namespace carddesk;

AboutDlg::AboutDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("关于 Sorrel"));
    setFont(DialogFont(9));
    // Must follow setFont: the units are measured from the current font, and every size and
    // position below scales with them.
    const DialogBaseUnits base = DialogBaseUnitsFor(font());
    setFixedSize(DialogUnitsRect(base, 0, 0, 235, 55).size());

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QRect iconRect = DialogUnitsRect(base, 11, 17, 20, 20);
    icon->setGeometry(iconRect);
    icon->setPixmap(ProgramIcon(QStringLiteral("sorrel")).pixmap(iconRect.size()));

    auto *text = new QLabel(QStringLiteral("Sorrel 1.0 版"), this);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setTextFormat(Qt::PlainText);
    text->setGeometry(DialogUnitsRect(base, 40, 10, 119, 8));

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setGeometry(DialogUnitsRect(base, 178, 7, 50, 14));
    ok->setDefault(true);
    // Accepting ends the exec() that SorrelDlg::OnSysCommand waits in; as the default button, OK
    // also answers Enter.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
