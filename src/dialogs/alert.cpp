/*
 * Builds the fixed-size alert dialog: a read-only, centred message and two buttons, with an
 * off-screen radio button holding the answer. ShowAlert turns away a call made while another alert
 * is showing, beeps, and builds the text, with a hex error code above it in error mode. It then
 * runs the window modally and returns the radio button's state. The AppError and Report overloads
 * only forward their fields to the main ShowAlert.
 */
#include "alert.h"

#include "errortext.h"
#include "twips.h"
#include "uifonts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <memory>

namespace dialogs {

namespace {

// Point size of the message box until setMessageFontSize is given a size above zero.
constexpr double kMessageDesignSize = 14.25;

bool alertShowing = false;  //!< true from the window's show until its destruction

}  // namespace

AlertWindow::AlertWindow(QWidget* parent)
    : QDialog(parent),
      message_(new QTextEdit(this)), command1_{new QPushButton(QStringLiteral("OK"), this),
                                               new QPushButton(QStringLiteral("Cancel"), this)},
      respond_(new QRadioButton(this))
{
    setObjectName(QStringLiteral("showalertform"));
    setFixedSize(twips::px(5415), twips::px(3075));

    message_->setObjectName(QStringLiteral("message"));
    message_->setGeometry(twips::rect(120, 60, 5175, 2415));
    message_->setReadOnly(true);
    message_->setFont(ui_font::arial(kMessageDesignSize));
    // Lets eventFilter see keys typed in the message box, so the digit 6 can answer yes.
    message_->installEventFilter(this);

    for (int i = 0; i < 2; ++i) {
        QPushButton* button = command1_[i];
        button->setObjectName(QStringLiteral("Command1_%1").arg(i));
        button->setFont(ui_font::arial(12));
        // Each lambda captures its own index, so button 0 answers yes and button 1 answers no
        // through exitalert.
        connect(button, &QPushButton::clicked, this, [this, i] { exitalert(i); });
    }
    command1_[0]->setGeometry(twips::rect(120, 2580, 2595, 405));
    command1_[1]->setGeometry(twips::rect(2760, 2580, 2595, 405));

    // Placed beyond the client area on purpose: it only carries the answer.
    respond_->setObjectName(QStringLiteral("respond"));
    respond_->setGeometry(twips::rect(6000, 420, 255, 195));
    // The radio button is filtered too, so a 6 typed while it has the focus also answers yes.
    respond_->installEventFilter(this);

    setTabOrder(command1_[0], command1_[1]);
    setTabOrder(command1_[1], message_);
    setTabOrder(message_, respond_);
    command1_[0]->setDefault(true);
    command1_[0]->setFocus();
}

void AlertWindow::setAlertText(const QString& text)
{
    message_->setPlainText(text);
    QTextCursor cursor(message_->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.mergeBlockFormat(centred);
}

void AlertWindow::setMessageFontSize(double points)
{
    // Zero or a negative size leaves the design size, so callers can pass 0 for no change.
    if (points > 0) {
        QFont font = message_->font();
        font.setPointSizeF(static_cast<float>(points));
        message_->setFont(font);
    }
}

void AlertWindow::exitalert(int index)
{
    if (index == 0) respond_->setChecked(true);
    if (index == 1) respond_->setChecked(false);
    // With any index other than 0 or 1, the radio button keeps its state, which decides Accepted
    // or Rejected.
    done(respond_->isChecked() ? QDialog::Accepted : QDialog::Rejected);
}

bool AlertWindow::respond() const { return respond_->isChecked(); }

bool AlertWindow::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == message_ || watched == respond_) && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->text() == QLatin1String("6")) {
        exitalert(0);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QString AlertText(const QString& message, qint32 number, int mode)
{
    if (mode != kAlertError) return message;
    return QStringLiteral("Error Code: 0x")
           + QStringLiteral("%1")
                 .arg(static_cast<quint32>(number), 8, 16, QLatin1Char('0'))
                 .toUpper()
           + QStringLiteral("\r\n\r\n") + message;
}

bool ShowAlert(const QString& caption, const QString& message, qint32 number, int mode,
               double fontSize, const QString& description)
{
    // A failure raised while an alert is open (say, from a serial notification delivered by its
    // modal loop) is dropped rather than stacking windows.
    if (alertShowing) return false;

    const QString text = message.isEmpty() ? util::ErrorText(number, description) : message;
    QApplication::beep();

    auto window = std::make_unique<AlertWindow>();
    window->setWindowTitle(caption);
    window->setAlertText(AlertText(text, number, mode));
    window->setMessageFontSize(fontSize);

    // The guard clears the flag on every way out of this scope, so a later alert is never blocked
    // for good.
    struct Showing {
        Showing() { alertShowing = true; }
        ~Showing() { alertShowing = false; }
    } showing;
    window->exec();
    // The answer is read before the unique_ptr destroys the window at the end of the function.
    return window->respond();
}

bool ShowAlert(const QString& caption, const AppError& error, double fontSize)
{
    // The empty message makes the main overload show ErrorText of the error's number and
    // description.
    return ShowAlert(caption, QString(), error.number, kAlertError, fontSize, error.description);
}

bool ShowAlert(const Report& report, double fontSize)
{
    return ShowAlert(report.caption, report.message, report.number, report.mode, fontSize,
                     report.description);
}

}  // namespace dialogs
