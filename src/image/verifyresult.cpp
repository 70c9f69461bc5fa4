/*
 * Turns a judged Verify's counts into a sentence or two for the user. A note on bytes left
 * uncompared is added to whichever verdict applies. An unjudged result gives empty text.
 */
#include "verifyresult.h"

#include "basicutilities.h"

QString VerifyResult::text() const
{
    if (!judged) return {};
    const auto address = [](int a) { return QStringLiteral("0x") + util::hex_fixed(a, 5); };
    QString text;
    if (compared == 0) {
        text = QStringLiteral("Verify: no byte was compared with the chip.");
    } else if (differences == 0) {
        // "All alike" is claimed only when every byte of the device was compared. Otherwise it
        // speaks only of the bytes compared.
        text = uncompared == 0
                   ? QStringLiteral("Verify: the chip holds the image, all %1 bytes alike.")
                         .arg(compared)
                   : QStringLiteral("Verify: the %1 bytes compared are alike.").arg(compared);
    } else {
        // The multi-string arg() fills %3 to %6 in order. The chunk clause (%6) is empty when
        // chunks is 0.
        text = QStringLiteral("Verify: %1 of %2 bytes differ%6. The first at %3: the chip holds "
                              "%4, the image %5.")
                   .arg(differences)
                   .arg(compared)
                   .arg(address(firstDifference), util::hex_fixed(chipByte, 2),
                        util::hex_fixed(imageByte, 2),
                        chunks > 0 ? QStringLiteral(", in %1 chunk(s)").arg(chunks) : QString());
        if (!cause.isEmpty()) text += u'\n' + cause;
    }
    // This is appended after every verdict, even when nothing was compared.
    if (uncompared > 0) {
        text += QStringLiteral("\nNot finished: %1 bytes were not compared with the chip, the "
                               "first at %2.")
                    .arg(uncompared)
                    .arg(address(firstUncompared));
    }
    return text;
}
