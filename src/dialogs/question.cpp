/*
 * Shows a modal Yes/No question whose default and Escape answer is No, returning true only for
 * Yes.
 */
#include "question.h"

#include <QMessageBox>

namespace dialogs {

bool AskYesNo(QWidget* parent, const QString& caption, const QString& question)
{
    QMessageBox box(QMessageBox::Question, caption, question, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setObjectName(QString::fromLatin1(kQuestionName));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace dialogs
