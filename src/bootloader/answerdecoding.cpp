/*
 * Turns an adapter answer body into the code, colour and message the boot loader window shows. The
 * application answers "0000" and "0006" are matched by prefix, and the latter's reset cause is put
 * into words by reset_cause_text. Boot loader answers are "B" followed by a letter, looked up in a
 * fixed table. number_pad formats the number of a reset cause that has no words of its own.
 */
#include "answerdecoding.h"

#include "basicutilities.h"

#include <array>
#include <cmath>

namespace bootloader {

namespace {

struct BootAnswer {
    char letter;  //!< the character after "B"
    Rgb colour;
    const char* message;
};

// Every letter is distinct, so the linear search in decode_answer finds at most one entry; green
// marks only an accepted data record and red marks each rejection.
constexpr std::array<BootAnswer, 15> kBootAnswers{{
    {'b', colours::kBlue, "Bootloader entry from reset"},
    {'w', colours::kBlue, "Bootloader waiting for data"},
    {'i', colours::kBlue, "';xxxx' Comment line ignored"},
    {'e', colours::kBlue, "Application ROM erased"},
    {'c', colours::kBlue, "Programming complete"},
    {'r', colours::kBlue, "Forced CPU reset"},
    {'a', colours::kGreen, "':nn' Data bytes received=nn, frame accepted"},
    {'x', colours::kBlue, "':nn' Extended record read without errors"},
    {'h', colours::kBlue, "':nn' High ROM write ignored (Usually fuses)"},
    {'z', colours::kRed, "':nn' No dd/cc bytes received, frame rejected"},
    {'u', colours::kRed, "':nn' Data bytes received<nn, frame rejected"},
    {'o', colours::kRed, "':nn' Data bytes received>nn, frame rejected"},
    {'s', colours::kRed, "':nn' Checksum mismatch, frame rejected"},
    {'l', colours::kRed, "':nn' Data line limit reached, frame rejected"},
    {'f', colours::kRed, "'X---' Not command or hex data, frame rejected"},
}};

}  // namespace

std::optional<AnswerDecoding> decode_answer(const QString& resp)
{
    if (resp.startsWith(QLatin1String("0000"))) {
        // The shown code is characters 3 and 4 of the body: "0000" shows "00", and "0006..." shows
        // "06".
        return AnswerDecoding{resp.mid(2, 2), colours::kYellow,
                              QStringLiteral("App: Firmware ID querry")};
    }
    if (resp.startsWith(QLatin1String("0006"))) {
        // The cause is the number in characters 5 and 6; anything else there counts as 0.
        const auto code = static_cast<qint16>(util::leading_number(resp.mid(4, 2)));
        return AnswerDecoding{resp.mid(2, 2), colours::kYellow,
                              QStringLiteral("App: Reset cause=") + reset_cause_text(code)};
    }
    // A lone "B", or a letter missing from the table, falls through to nothing.
    if (resp.size() >= 2 && resp.at(0) == QLatin1Char('B')) {
        const QChar second = resp.at(1);
        for (const BootAnswer& a : kBootAnswers) {
            if (second == QLatin1Char(a.letter)) {
                return AnswerDecoding{QString(second), a.colour, QString::fromLatin1(a.message)};
            }
        }
    }
    return std::nullopt;
}

QString reset_cause_text(qint16 code)
{
    switch (code) {
    case -1:
        return QStringLiteral(
            "0:Unknown 1:PowerUp 2:MCLR 3:WDT 4:Brownout 5:ResetInstr 6:StackUnd 7:StackOvr");
    case 1: return QStringLiteral("01: Power up");
    case 2: return QStringLiteral("02: MCLR pin");
    case 3: return QStringLiteral("03: WatchDog Timer");
    case 4: return QStringLiteral("04: Vdd Brownout");
    case 5: return QStringLiteral("05: Reset instruction");
    case 6: return QStringLiteral("06: Stack underflow");
    case 7: return QStringLiteral("07: Stack overflow");
    // A negative code other than -1 keeps its sign: -5 gives "-5: Unknown reset source".
    default: return number_pad(code, 2) + QStringLiteral(": Unknown reset source");
    }
}

QString number_pad(double x, int n)
{
    const double rounded = std::round(x);
    const QString digits = QString::number(std::fabs(rounded), 'f', 0);
    const bool negative = rounded < 0;
    if (n < 1) return negative ? QLatin1Char('-') + digits : digits;
    // number_pad(7, 3) pads to "0007" and keeps "007"; number_pad(-12, 2) keeps one digit, giving
    // "-2".
    const QString padded = QString(n, QLatin1Char('0')) + digits;
    if (!negative) return padded.right(n);
    return QLatin1Char('-') + padded.right(n - 1);
}

}  // namespace bootloader
