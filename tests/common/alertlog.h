#pragma once
// Records every alert the code under test shows (caption, text, message font size) and closes
// it, so a test runs on while the code under test waits in ShowAlert. Yes/No questions are
// recorded apart and answered as the test says (No unless told otherwise, as the window's own
// default); any other modal window is closed.

#include "alert.h"
#include "modalanswerer.h"
#include "question.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

struct ShownAlert {
    QString caption;
    QString text;
    double fontSize = 0;
};

class AlertLog {
public:
    enum class Answer { No, Yes };

    explicit AlertLog(Answer questions = Answer::No)
        : answerer_([this, questions](QWidget* window) {
              if (auto* alert = qobject_cast<dialogs::AlertWindow*>(window)) {
                  alerts_.append({alert->windowTitle(), alert->message()->toPlainText(),
                                  alert->message()->font().pointSizeF()});
              }
              auto* box = qobject_cast<QMessageBox*>(window);
              if (box && box->objectName() == QLatin1String(dialogs::kQuestionName)) {
                  questions_.append({box->windowTitle(), box->text(), 0});
                  default_answers_.append(box->defaultButton() == box->button(QMessageBox::Yes));
                  box->button(questions == Answer::Yes ? QMessageBox::Yes : QMessageBox::No)
                      ->click();
                  return;
              }
              window->close();
          })
    {}

    const QList<ShownAlert>& alerts() const { return alerts_; }
    int count() const { return int(alerts_.size()); }
    QStringList captions() const
    {
        QStringList c;
        for (const ShownAlert& a : alerts_) c << a.caption;
        return c;
    }
    //! The questions asked, caption and text, in order.
    const QList<ShownAlert>& questions() const { return questions_; }
    //! For each question, whether Yes was its default answer.
    const QList<bool>& yesByDefault() const { return default_answers_; }

private:
    QList<ShownAlert> alerts_;
    QList<ShownAlert> questions_;
    QList<bool> default_answers_;
    ModalAnswerer answerer_;
};
