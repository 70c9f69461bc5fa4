#pragma once
// What a command over the image reports back to the window: success, or why it was refused.
// A refused command has left the image as it was, so the window redraws and syncs only on ok.

#include "basicutilities.h"

#include <QString>

struct ImageOutcome {
    bool ok = true;
    //! The file system's failure number (errnum::kFileLocked, kPathNotFound, ...) when a file
    //! could not be created, opened, read or written; 0 when the input itself was refused.
    qint32 number = 0;
    QString message;  //!< plain words naming the problem; empty when ok

    static ImageOutcome success() { return {}; }
    static ImageOutcome refused(QString message, qint32 number = 0)
    {
        return {false, number, std::move(message)};
    }
};

// An address in messages: "0x" and at least five hexadecimal digits, as the grid shows them.
inline QString outcome_address(double address)
{
    const QString digits = util::hex_text(address);
    return QStringLiteral("0x") + (digits.size() < 5 ? util::zero_pad(digits, 5) : digits);
}
