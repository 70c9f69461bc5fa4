#pragma once
// Records every alert the code under test shows (caption, text, message font size) and closes
// it, so a test runs on while the code under test waits in ShowAlert.

#include "alert.h"
#include "modalanswerer.h"

#include <QTextEdit>

struct ShownAlert {
    QString caption;
    QString text;
    double fontSize = 0;
};

class AlertLog {
public:
    AlertLog()
        : answerer_([this](QWidget* window) {
              if (auto* alert = qobject_cast<dialogs::AlertWindow*>(window)) {
                  alerts_.append({alert->windowTitle(), alert->message()->toPlainText(),
                                  alert->message()->font().pointSizeF()});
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

private:
    QList<ShownAlert> alerts_;
    ModalAnswerer answerer_;
};
