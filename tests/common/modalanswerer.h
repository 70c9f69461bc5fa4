#pragma once
// Answers the modal windows that code under test opens (alerts, file dialogs, message boxes)
// while the test is blocked in the call that opened them. Each newly shown modal window is
// handed to the answer function once; the answer runs from its own event, so it may itself
// open further modal windows, which are then answered in turn.

#include <QApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

class ModalAnswerer {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalAnswerer(Answer answer = [](QWidget* window) { window->close(); })
        : answer_(std::move(answer))
    {
        QObject::connect(&poll_, &QTimer::timeout, &context_, [this] { poll(); });
        poll_.start(5);
    }

    int count() const { return count_; }

private:
    void poll()
    {
        QWidget* window = QApplication::activeModalWidget();
        if (!window || !window->isVisible()) return;
        for (const QPointer<QWidget>& seen : seen_) {
            if (seen == window) return;
        }
        seen_.append(window);
        ++count_;
        // Queued, so the poll keeps running while the answer sits in a nested modal loop.
        QPointer<QWidget> target(window);
        QTimer::singleShot(0, &context_, [this, target] {
            if (target) answer_(target);
        });
    }

    Answer answer_;
    QObject context_;  //!< owns the pending answers: they die with the answerer
    QTimer poll_;
    QList<QPointer<QWidget>> seen_;
    int count_ = 0;
};
