// The boot loader's answers as the window shows them, the reset-cause texts and the padding of
// numbers. (How a firmware file becomes the lines that are sent: tst_hexlines.)

#include "answerdecoding.h"

#include <QtTest>

using namespace bootloader;

// Registering Rgb as a metatype lets it serve as a data column in addColumn and be fetched and
// compared by QTEST.
Q_DECLARE_METATYPE(bootloader::Rgb)

class TestAnswerDecoding : public QObject {
    Q_OBJECT
private slots:
    void decodeAnswer_data();
    void decodeAnswer();
    void resetCauseText_data();
    void resetCauseText();
    void numberPad_data();
    void numberPad();
};

void TestAnswerDecoding::decodeAnswer_data()
{
    QTest::addColumn<QString>("resp");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Rgb>("colour");
    QTest::addColumn<QString>("message");

    // Unmatched rows get white as their colour, but decodeAnswer returns before the colour is
    // compared, so the choice never affects a result.
    const Rgb blue = colours::kBlue, red = colours::kRed, green = colours::kGreen,
              yellow = colours::kYellow, none = colours::kWhite;
    // Every row built here expects a match. The test row's name is separate from the answer text,
    // so a row can decode a longer body such as "Bax".
    auto row = [](const char* name, const char* resp, const char* code, Rgb colour,
                  const char* message) {
        QTest::newRow(name) << QString::fromLatin1(resp) << true << QString::fromLatin1(code)
                            << colour << QString::fromLatin1(message);
    };
    row("Bb", "Bb", "b", blue, "Bootloader entry from reset");
    row("Bw", "Bw", "w", blue, "Bootloader waiting for data");
    row("Bi", "Bi", "i", blue, "';xxxx' Comment line ignored");
    row("Be", "Be", "e", blue, "Application ROM erased");
    row("Bc", "Bc", "c", blue, "Programming complete");
    row("Br", "Br", "r", blue, "Forced CPU reset");
    row("Ba", "Ba", "a", green, "':nn' Data bytes received=nn, frame accepted");
    row("Bx", "Bx", "x", blue, "':nn' Extended record read without errors");
    row("Bh", "Bh", "h", blue, "':nn' High ROM write ignored (Usually fuses)");
    row("Bz", "Bz", "z", red, "':nn' No dd/cc bytes received, frame rejected");
    row("Bu", "Bu", "u", red, "':nn' Data bytes received<nn, frame rejected");
    row("Bo", "Bo", "o", red, "':nn' Data bytes received>nn, frame rejected");
    row("Bs", "Bs", "s", red, "':nn' Checksum mismatch, frame rejected");
    row("Bl", "Bl", "l", red, "':nn' Data line limit reached, frame rejected");
    row("Bf", "Bf", "f", red, "'X---' Not command or hex data, frame rejected");
    row("longer body decodes by its start", "Bax", "a", green,
        "':nn' Data bytes received=nn, frame accepted");
    // For application answers starting "00", the rows show the code as the two characters after
    // that prefix. For example, "000603" gives code "06", and the rest, "03", becomes the reset
    // cause.
    row("ping answer", "0000022600", "00", yellow, "App: Firmware ID querry");
    row("reset cause 03", "000603", "06", yellow, "App: Reset cause=03: WatchDog Timer");
    // The reset cause -1 produces the full list of causes instead of a single text.
    row("reset cause -1", "0006-1", "06", yellow,
        "App: Reset cause=0:Unknown 1:PowerUp 2:MCLR 3:WDT 4:Brownout 5:ResetInstr "
        "6:StackUnd 7:StackOvr");
    row("reset cause 12", "000612", "06", yellow, "App: Reset cause=12: Unknown reset source");
    // When the cause is missing or not a number, it reads as 00, the unknown source.
    row("reset cause missing", "0006", "06", yellow, "App: Reset cause=00: Unknown reset source");
    row("reset cause not a number", "0006xy", "06", yellow,
        "App: Reset cause=00: Unknown reset source");

    // This lambda leaves the code and message empty because an unmatched answer has no decoded
    // fields to check.
    auto unmatched = [none](const char* name, const char* resp) {
        QTest::newRow(name) << QString::fromLatin1(resp) << false << QString() << none << QString();
    };
    unmatched("other application answer", "0001");
    unmatched("lower-case b", "bA");
    unmatched("unknown boot letter", "Bq");
    unmatched("B alone", "B");
    unmatched("upper-case letter", "BA");
    unmatched("empty", "");
}

void TestAnswerDecoding::decodeAnswer()
{
    QFETCH(QString, resp);
    QFETCH(bool, matched);
    const auto shown = decode_answer(resp);
    QCOMPARE(shown.has_value(), matched);
    // Unmatched rows stop here, so only the presence of a value is tested for them.
    if (!matched) return;
    QTEST(shown->code, "code");
    QTEST(shown->colour, "colour");
    QTEST(shown->message, "message");
}

void TestAnswerDecoding::resetCauseText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Causes 0 to 7 each have their own text. Any other value, whether above 7 or negative, gives
    // "Unknown reset source" after the number padded to two places.
    QTest::newRow("-1") << -1
                        << "0:Unknown 1:PowerUp 2:MCLR 3:WDT 4:Brownout 5:ResetInstr "
                           "6:StackUnd 7:StackOvr";
    QTest::newRow("0") << 0 << "00: Unknown reset source";
    QTest::newRow("1") << 1 << "01: Power up";
    QTest::newRow("2") << 2 << "02: MCLR pin";
    QTest::newRow("3") << 3 << "03: WatchDog Timer";
    QTest::newRow("4") << 4 << "04: Vdd Brownout";
    QTest::newRow("5") << 5 << "05: Reset instruction";
    QTest::newRow("6") << 6 << "06: Stack underflow";
    QTest::newRow("7") << 7 << "07: Stack overflow";
    QTest::newRow("8") << 8 << "08: Unknown reset source";
    QTest::newRow("9") << 9 << "09: Unknown reset source";
    QTest::newRow("99") << 99 << "99: Unknown reset source";
    QTest::newRow("-5") << -5 << "-5: Unknown reset source";
}

void TestAnswerDecoding::resetCauseText()
{
    QFETCH(int, code);
    // The int column is narrowed to qint16, the parameter type of reset_cause_text.
    QTEST(reset_cause_text(qint16(code)), "text");
}

void TestAnswerDecoding::numberPad_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    // The value is rounded, then written in n places: zeros are padded on the left and the high
    // digits dropped. A minus sign takes one of the places, so -123 in 3 gives "-23". When n is 0,
    // the number is written as it is.
    QTest::newRow("7 in 2") << 7.0 << 2 << "07";
    QTest::newRow("100 in 2 keeps the last two") << 100.0 << 2 << "00";
    QTest::newRow("12 in 2") << 12.0 << 2 << "12";
    QTest::newRow("0 in 3") << 0.0 << 3 << "000";
    QTest::newRow("-5 in 2") << -5.0 << 2 << "-5";
    QTest::newRow("-123 in 3") << -123.0 << 3 << "-23";
    QTest::newRow("n 0 gives the plain number") << 1234.0 << 0 << "1234";
    QTest::newRow("negative, n 0") << -42.0 << 0 << "-42";
    // 6.6 rounds to 7 before padding, so the result is "07" and not "06".
    QTest::newRow("rounded") << 6.6 << 2 << "07";
}

void TestAnswerDecoding::numberPad()
{
    QFETCH(double, x);
    QFETCH(int, n);
    QTEST(number_pad(x, n), "text");
}

// The decoding is tested without an application object, since none of these calls needs one.
QTEST_APPLESS_MAIN(TestAnswerDecoding)
#include "tst_answerdecoding.moc"
