/*
 * Tests the alert dialog by calling ShowAlert while a ModalAnswerer handles the window it opens.
 * showAnswered wraps each call: the answerer passes the AlertWindow to inspect, which records
 * caption, text, alignment, font and focus into a Seen, and then to answer, which clicks, types or
 * closes as the row asks. Tests compare the returned result with the recorded Seen, and any other
 * modal window is closed so that a fault fails the test instead of hanging it. Further tests check
 * the text AlertText builds, font size handling, fixed geometry and button indexes, and that a
 * second alert during an open one is refused.
 */
#include "alert.h"
#include "errortext.h"
#include "modalanswerer.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

using namespace dialogs;

namespace {

// Each way a row of answers_data ends the alert; OtherKeyThenEscape also records whether a digit
// other than 6 left the window open.
enum class Answer {
    Ok,
    Cancel,
    SixInMessage,
    SixInRespond,
    OtherKeyThenEscape,
    ReturnOnOk,
    Escape,
    Close
};

// What the alert looked like while it was open.
struct Seen {
    int windows = 0;  //!< modal windows shown during the call
    QString caption;
    QString text;
    bool centred = false;
    double pointSize = 0;
    QStringList families;
    bool okHasFocus = false;
    bool stillOpenAfterOtherKey = false;
    // Set by answer and showAnswered after inspect has filled the struct, since inspect replaces
    // every field.
    bool leftOpenByAnswer = false;
    // A guarded pointer: it turns null once the window is destroyed, which answers uses to see
    // whether the window outlived the call.
    QPointer<AlertWindow> window;
};

Seen inspect(AlertWindow* window)
{
    Seen seen;
    seen.window = window;
    seen.caption = window->windowTitle();
    seen.text = window->message()->toPlainText();
    // Starts true and is ANDed for each block, so a single paragraph that is not centred makes it
    // false.
    seen.centred = true;
    for (QTextBlock b = window->message()->document()->begin(); b.isValid(); b = b.next())
        seen.centred = seen.centred && b.blockFormat().alignment() == Qt::AlignHCenter;
    seen.pointSize = window->message()->font().pointSizeF();
    seen.families = window->message()->font().families();
    // Read while the window is up and before answer runs, since the answer may move focus.
    seen.okHasFocus = window->focusWidget() == window->command1(0);
    return seen;
}

void answer(AlertWindow* window, Answer how, Seen& seen)
{
    switch (how) {
    case Answer::Ok: window->command1(0)->click(); break;
    case Answer::Cancel: window->command1(1)->click(); break;
    // The rows expect the 6 key to accept the alert whether it is typed in the message or on the
    // hidden respond button.
    case Answer::SixInMessage: QTest::keyClick(window->message(), '6'); break;
    case Answer::SixInRespond:
        QTest::keyClick(window->findChild<QRadioButton*>(QStringLiteral("respond")), '6');
        break;
    case Answer::OtherKeyThenEscape:
        QTest::keyClick(window->message(), '5');
        seen.stillOpenAfterOtherKey = window->isVisible();
        // Escape goes to whichever widget holds focus at that moment, as in the plain Escape row.
        QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
        break;
    case Answer::ReturnOnOk: QTest::keyClick(window->command1(0), Qt::Key_Return); break;
    case Answer::Escape: QTest::keyClick(window->focusWidget(), Qt::Key_Escape); break;
    case Answer::Close: window->close(); break;
    }
}

// Runs show() with a modal answerer that records the alert and answers it as told. Anything
// else that shows up modally is closed, so a fault fails the test instead of hanging it.
bool showAnswered(const std::function<bool()>& show, Answer how, Seen& seen)
{
    // Captures by reference; this works because the answerer is destroyed at the end of this
    // function, after show has returned.
    ModalAnswerer answerer([&](QWidget* widget) {
        auto* window = qobject_cast<AlertWindow*>(widget);
        if (!window) {
            widget->close();
            return;
        }
        // inspect must run before answer, because it overwrites seen and answer then adds
        // stillOpenAfterOtherKey.
        seen = inspect(window);
        answer(window, how, seen);
        // A window left up by its answer is recorded and then closed, so ShowAlert returns and the
        // row fails on leftOpenByAnswer instead of hanging.
        if (window->isVisible()) {
            seen.leftOpenByAnswer = true;
            window->close();
        }
    });
    const bool result = show();
    // Read after show returns, so it counts every modal window shown during the call, including
    // unexpected ones.
    seen.windows = answerer.count();
    return result;
}

}  // namespace

class TestAlert : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void texts_data();
    void texts();
    void fontSize_data();
    void fontSize();
    void layout();
    void secondCallWhileOpen();
};

void TestAlert::answers_data()
{
    QTest::addColumn<Answer>("how");
    QTest::addColumn<bool>("expected");
    QTest::newRow("OK") << Answer::Ok << true;
    QTest::newRow("Cancel") << Answer::Cancel << false;
    QTest::newRow("digit 6 in the text") << Answer::SixInMessage << true;
    QTest::newRow("digit 6 in respond") << Answer::SixInRespond << true;
    QTest::newRow("other digit ignored, then Escape") << Answer::OtherKeyThenEscape << false;
    QTest::newRow("Return on the focused OK") << Answer::ReturnOnOk << true;
    QTest::newRow("Escape") << Answer::Escape << false;
    QTest::newRow("window closed") << Answer::Close << false;
}

void TestAlert::answers()
{
    QFETCH(Answer, how);
    QFETCH(bool, expected);
    Seen seen;
    const bool result = showAnswered(
        [] {
            return ShowAlert(QStringLiteral("Caption"), QStringLiteral("Text"), 0, kAlertPlain, 0);
        },
        how, seen);
    QCOMPARE(seen.windows, 1);
    // Together with the count of one window, this shows that each answer alone ends the alert.
    QVERIFY(!seen.leftOpenByAnswer);
    QCOMPARE(result, expected);
    QVERIFY(seen.okHasFocus);
    if (how == Answer::OtherKeyThenEscape) QVERIFY(seen.stillOpenAfterOtherKey);
    // Checked after ShowAlert returns, so the window must already be destroyed by then.
    QVERIFY2(!seen.window, "the alert window outlived its answer");
}

void TestAlert::texts_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint32>("number");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("errorOverload");
    QTest::addColumn<QString>("expected");
    // Error mode puts the number in front as eight upper-case hex digits and two CRLFs; for
    // example, 70 becomes 0x00000046.
    const QString code70 = QStringLiteral("Error Code: 0x00000046\r\n\r\n");
    QTest::newRow("mode 2, 70, no message")
        << QString() << 70 << kAlertError << false << code70 + util::ErrorText(70, QString());
    // A negative number prints as its 32-bit two's complement: -2147220987 becomes 0x80040205.
    QTest::newRow("mode 2, negative number")
        << QString() << qint32(-2147220987) << kAlertError << false
        << "Error Code: 0x80040205\r\n\r\n" + util::ErrorText(-2147220987, QString());
    QTest::newRow("mode 2, own message")
        << QStringLiteral("Own text") << 70 << kAlertError << false << code70 + "Own text";
    QTest::newRow("mode 0, message only")
        << QStringLiteral("Plain") << 70 << kAlertPlain << false << QStringLiteral("Plain");
    QTest::newRow("mode 0, no message")
        << QString() << 71 << kAlertPlain << false << util::ErrorText(71, QString());
    // Through the AppError overload: 0x1234 has no explanation, so the text quotes the error's
    // description.
    QTest::newRow("AppError, unknown number quotes description")
        << QString() << 0x1234 << kAlertError << true
        << "Error Code: 0x00001234\r\n\r\n" + util::ErrorText(0x1234, QStringLiteral("What went wrong"));
}

void TestAlert::texts()
{
    QFETCH(QString, message);
    QFETCH(qint32, number);
    QFETCH(int, mode);
    QFETCH(bool, errorOverload);
    QFETCH(QString, expected);

    // An empty message is replaced by ErrorText with a description; for the known numbers in these
    // rows the description is not quoted, so the result matches expected texts built without one.
    QCOMPARE(AlertText(message.isEmpty() ? util::ErrorText(number, QStringLiteral("What went wrong"))
                                         : message,
                       number, mode),
             expected);

    Seen seen;
    const bool result = showAnswered(
        [&] {
            if (errorOverload)
                return ShowAlert(QStringLiteral("Test error"),
                                 AppError(number, QStringLiteral("What went wrong")), 0);
            return ShowAlert(QStringLiteral("Test error"), message, number, mode, 0);
        },
        Answer::Ok, seen);
    QVERIFY(result);
    QCOMPARE(seen.windows, 1);
    QCOMPARE(seen.caption, QStringLiteral("Test error"));
    // The message box holds single newlines, so the expected CRLF pairs are converted before
    // comparing.
    QCOMPARE(seen.text, QString(expected).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(seen.centred);
}

void TestAlert::fontSize_data()
{
    QTest::addColumn<double>("requested");
    QTest::addColumn<double>("shown");
    // A request of zero or less keeps the default of 14.25 points.
    QTest::newRow("0 keeps 14.25") << 0.0 << 14.25;
    QTest::newRow("negative keeps 14.25") << -3.0 << 14.25;
    QTest::newRow("12") << 12.0 << 12.0;
    // The size goes through single precision, so 9.3 comes back as float 9.3 widened to double,
    // not as 9.3 exactly.
    QTest::newRow("single precision") << 9.3 << double(9.3f);
}

void TestAlert::fontSize()
{
    QFETCH(double, requested);
    QFETCH(double, shown);
    Seen seen;
    showAnswered(
        [&] {
            return ShowAlert(QStringLiteral("C"), QStringLiteral("M"), 0, kAlertPlain, requested);
        },
        Answer::Ok, seen);
    QCOMPARE(seen.windows, 1);
    QCOMPARE(seen.pointSize, shown);
    QCOMPARE(seen.families.value(0), QStringLiteral("Arial"));
}

// 15 twips per pixel; the answer holder sits outside the client area.
void TestAlert::layout()
{
    AlertWindow window;
    QCOMPARE(window.size(), QSize(361, 205));
    QCOMPARE(window.message()->geometry(), QRect(8, 4, 345, 161));
    QCOMPARE(window.command1(0)->geometry(), QRect(8, 172, 173, 27));
    QCOMPARE(window.command1(1)->geometry(), QRect(184, 172, 173, 27));
    QCOMPARE(window.command1(0)->text(), QStringLiteral("OK"));
    QCOMPARE(window.command1(1)->text(), QStringLiteral("Cancel"));
    QCOMPARE(window.command1(0)->font().pointSizeF(), 12.0);
    auto* respond = window.findChild<QRadioButton*>(QStringLiteral("respond"));
    QVERIFY(respond);
    QVERIFY(!window.rect().intersects(respond->geometry()));
    // A new window starts with respond false, until exitalert sets it.
    QVERIFY(!window.respond());
    QVERIFY(window.message()->isReadOnly());

    // Cancel after OK clears the answer again; other indexes keep it.
    window.exitalert(0);
    QVERIFY(window.respond());
    window.exitalert(7);
    QVERIFY(window.respond());
    window.exitalert(1);
    QVERIFY(!window.respond());
}

void TestAlert::secondCallWhileOpen()
{
    // Starts true so that the check after the call proves the nested ShowAlert really returned
    // false.
    bool nested = true;
    int alertWindowsDuringNested = 0;
    ModalAnswerer answerer([&](QWidget* widget) {
        auto* window = qobject_cast<AlertWindow*>(widget);
        if (!window) {
            widget->close();
            return;
        }
        if (window->windowTitle() == QStringLiteral("Second")) {
            // Only shown if the guard failed; answered so the test fails instead of hanging.
            window->command1(1)->click();
            return;
        }
        if (window->windowTitle() == QStringLiteral("First")) {
            // Called from inside the answer while First is still modal; the guard has to refuse
            // without showing Second.
            nested = ShowAlert(QStringLiteral("Second"), QStringLiteral("M"), 0, kAlertPlain, 0);
            // Counts the alert windows visible at that moment; only First should be among them.
            for (QWidget* top : QApplication::topLevelWidgets())
                alertWindowsDuringNested += qobject_cast<AlertWindow*>(top) && top->isVisible();
        }
        // Any alert that reaches this line, First included, is accepted, so the outer ShowAlert
        // returns true.
        window->command1(0)->click();
    });
    QVERIFY(ShowAlert(QStringLiteral("First"), QStringLiteral("M"), 0, kAlertPlain, 0));
    QVERIFY(!nested);
    QCOMPARE(alertWindowsDuringNested, 1);
    // A single modal window in all proves Second never appeared.
    QCOMPARE(answerer.count(), 1);

    // Once the first alert is gone, alerts show again.
    QVERIFY(ShowAlert(QStringLiteral("Third"), QStringLiteral("M"), 0, kAlertPlain, 0));
    // Third is the second window the answerer sees, which shows the guard was released when First
    // closed.
    QCOMPARE(answerer.count(), 2);
}

QTEST_MAIN(TestAlert)
#include "tst_alert.moc"
