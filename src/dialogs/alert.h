#pragma once
// The alert window: every message and error report reaches the user through ShowAlert. The
// window is modal and lives only while it is shown; the caller waits for OK or Cancel while
// window events (serial notifications among them) keep being delivered.

#include "apperror.h"
#include "report.h"

#include <QDialog>
#include <QString>

#include <array>

class QPushButton;
class QRadioButton;
class QTextEdit;

namespace dialogs {

// Modes of ShowAlert.
constexpr int kAlertPlain = report_mode::kPlain;  //!< the message alone
constexpr int kAlertError =
    report_mode::kError;  //!< "Error Code: 0x" and eight hex digits above it

// The window "showalertform". A fixed-size dialog; OK has the focus when it opens.
class AlertWindow : public QDialog {
    Q_OBJECT
public:
    explicit AlertWindow(QWidget* parent = nullptr);

    // Shows text centred in the message box.
    void setAlertText(const QString& text);
    // A size above 0 points replaces the 14.25-point design size of the message box.
    void setMessageFontSize(double points);

    // Index 0 answers yes, 1 answers no, any other index keeps the answer; the window closes.
    void exitalert(int index);
    bool respond() const;

    QTextEdit* message() const { return message_; }
    QPushButton* command1(int index) const { return command1_.at(index); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextEdit* message_;
    std::array<QPushButton*, 2> command1_;
    QRadioButton* respond_;  //!< the answer; off-screen, false until OK
};

// The text the window shows for message in mode: in kAlertError the error code, CR LF twice,
// then the message; otherwise the message alone.
QString AlertText(const QString& message, qint32 number, int mode);

// Beeps, shows the alert modally and returns true for OK (or the digit 6 typed in the text),
// false for Cancel or any other way of closing. An empty message is replaced by ErrorText of
// number and description. While an alert is on screen another call returns false at once and
// shows nothing.
bool ShowAlert(const QString& caption, const QString& message, qint32 number, int mode,
               double fontSize, const QString& description = QString());

// The error report every failing procedure makes: mode 2, the explanation of error's number.
bool ShowAlert(const QString& caption, const AppError& error, double fontSize);

// A report handed up from below the windows, shown with the window's font size for it.
bool ShowAlert(const Report& report, double fontSize);

}  // namespace dialogs
