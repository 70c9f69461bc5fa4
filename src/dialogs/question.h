#pragma once
// A question the user answers with Yes or No before something that cannot be taken back. No is
// the default: Enter, Escape and closing the window all answer No.

#include <QString>

class QWidget;

namespace dialogs {

// Object name of the question window, so that it can be told from the alert window.
inline constexpr char kQuestionName[] = "question";

// Shows the question modally over parent; true only for Yes.
bool AskYesNo(QWidget* parent, const QString& caption, const QString& question);

}  // namespace dialogs
