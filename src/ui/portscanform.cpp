/*
 * Builds the one scan window and gives windows a callback that shows it while a scan runs.
 * portscanform() creates the window on first use and has it deleted when the application shuts
 * down. The callback shows the window centred on the caller while scanning, and otherwise hides it
 * if it exists.
 */
#include "portscanform.h"

#include "twips.h"

#include <QCoreApplication>
#include <QFont>
#include <QPushButton>

namespace {

PortScanForm* g_form = nullptr;

}  // namespace

PortScanForm::PortScanForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      command1_(new QPushButton(QStringLiteral("Scanning for serial ports, please wait..."), this))
{
    setObjectName(QStringLiteral("portscanform"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // 2760 by 960 twips is 184 by 64 pixels.
    setFixedSize(twips::px(2760), twips::px(960));

    command1_->setObjectName(QStringLiteral("Command1"));
    command1_->setGeometry(twips::rect(60, 60, 2655, 855));
    command1_->setFocusPolicy(Qt::NoFocus);
    QFont font(QStringLiteral("Arial"), 12);
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("sans")});
    font.setStyleHint(QFont::SansSerif);
    command1_->setFont(font);
}

void PortScanForm::showCentredOn(const QRect& caller)
{
    // A caller at 100,100 of size 400x300 puts the 184x64 window at 208,218.
    move(caller.left() + caller.width() / 2 - width() / 2,
         caller.top() + caller.height() / 2 - height() / 2);
    show();
}

PortScanForm& portscanform()
{
    if (!g_form) {
        g_form = new PortScanForm;
        // Goes with the application, before the window system it needs is torn down.
        qAddPostRoutine([] {
            delete g_form;
            g_form = nullptr;
        });
    }
    return *g_form;
}

std::function<void(bool scanning)> scanWindowProgress(const QRect& caller)
{
    return [caller](bool scanning) {
        // Showing creates the window if needed; hiding only touches one that already exists.
        if (scanning) portscanform().showCentredOn(caller);
        else if (g_form) g_form->hide();
    };
}
