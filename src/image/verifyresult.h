#pragma once
// What a Verify found, in numbers and in plain words: the window colours its "Errors" box and
// sets its tooltip from it, the command line prints it.

#include <QString>

//! What the last Verify found. It describes the image and the chip copy only as the Verify left
//! them: the editor forgets it when either changes.
struct VerifyResult {
    bool judged = false;       //!< false: no Verify result stands
    int compared = 0;          //!< bytes the chip answered for
    int uncompared = 0;        //!< bytes of the device the adapter did not answer for
    int firstUncompared = -1;  //!< address of the first of them; -1 when none
    int differences = 0;       //!< compared bytes where the chip and the image differ
    int firstDifference = -1;  //!< address of the first of them; -1 when none
    quint8 chipByte = 0;       //!< the chip's byte at firstDifference
    quint8 imageByte = 0;      //!< the image's byte at firstDifference
    int chunks = 0;            //!< 16-byte chunks with a difference
    QString cause;             //!< the likely cause of the differences, in one sentence

    //! Every byte of the device compared, and all alike.
    bool passed() const { return judged && uncompared == 0 && differences == 0; }
    //! One or two plain sentences for the user; empty when nothing was judged.
    QString text() const;
};
