#pragma once
// What the boot loader window shows for an answer of the adapter: a short code, the colour of
// the code field and a message. Answers of the application begin with "00", answers of the boot
// loader with "B" and a letter.

#include <QString>

#include <optional>

namespace bootloader {

struct Rgb {
    int red;
    int green;
    int blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace colours {
constexpr Rgb kWhite{255, 255, 255};  //!< no answer yet
constexpr Rgb kYellow{255, 255, 0};   //!< answer of the application
constexpr Rgb kBlue{0, 0, 255};       //!< boot loader status, accepted non-data record
constexpr Rgb kGreen{0, 255, 0};      //!< accepted data record
constexpr Rgb kRed{255, 0, 0};        //!< rejected record
}  // namespace colours

struct AnswerDecoding {
    QString code;
    Rgb colour;
    QString message;
};

// The display for the answer body resp, or nothing when the body matches no known answer (the
// code and message fields then keep what they show). Comparisons are exact and case-sensitive.
std::optional<AnswerDecoding> decode_answer(const QString& resp);

// Explanation of the adapter's reset-cause code; -1 gives the legend of all codes.
QString reset_cause_text(qint16 code);

// x rounded to a whole number, as exactly n characters: "0"-padded, cut on the left when
// longer ("07", 100 -> "00"); a negative value keeps its "-" in front of n - 1 digits.
// n below 1 gives the plain number.
QString number_pad(double x, int n);

}  // namespace bootloader
