#pragma once
// Why a chip failed, told from what it answered without a write: whether a chip is in the
// socket, whether it takes one address byte or two, its size where its content shows it, and
// the likely cause behind the bytes a Verify found different.

#include "devicecatalogue.h"
#include "transfer.h"

#include <QBitArray>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class I2cMaster;

namespace diagnosis {

//! The smallest size of a device of the same kind (the same address bytes) below size whose
//! copies make up content[0..size): a chip of that size answers a larger device's addresses with
//! copies of its own. 0 when no smaller size does; -1 when content is uniform (every byte the
//! same: nothing can be told from it).
int repeatingPeriod(QByteArrayView content, int size, int addressBytes);

//! What the chip in the socket is, as far as it can be told without writing.
struct Detected {
    enum class Socket { Chip, Empty, NoAnswer, Lost };
    Socket socket = Socket::NoAnswer;
    int addressBytes = 0;           //!< 1 (24AA00..24AA16) or 2 (24AA32, 24AA64); 0 when not known
    int period = 0;                 //!< see repeatingPeriod over the family's largest device
    QList<const DeviceInfo*> fits;  //!< the devices that fit, smallest first
    QString words;                  //!< what was found, in plain sentences
    std::optional<Report> report;   //!< a read that failed, as its transfer said it
};

//! Probes the socket and reads the chip as its family's largest device. progress: bytes read
//! of the read's total.
Detected detect(I2cMaster& master, const std::function<void(int, int)>& progress = {});

//! After a Read or a Verify: content of device that repeats with the size of a smaller device
//! of its kind names the likely wrong device; empty otherwise.
QString repeatingContent(QByteArrayView chip, const DeviceInfo& device);

//! The bytes a Verify found different, and their likely cause.
struct Differences {
    enum class Cause {
        None,           //!< nothing differs
        NeverWritten,   //!< the chip holds FF wherever it differs
        OldContent,     //!< the chip holds what it held before the Write: write-protected
        SmallerDevice,  //!< the chip's content repeats with a smaller device's size
        Shifted,        //!< the image's bytes, a few addresses away: addressing
        SingleBits,     //!< one bit differs in each byte: a weak chip or the line
        Unclear,        //!< no single cause shows
    };
    int bytes = 0;
    int chunks = 0;  //!< 16-byte chunks with a difference
    Cause cause = Cause::None;
    int shift = 0;                        //!< Shifted: the chip holds image[a - shift] at a
    const DeviceInfo* smaller = nullptr;  //!< SmallerDevice
    QString sentence;  //!< the likely cause, in one sentence; empty for None and Unclear
    //! The cause as a word for scripts ("never-written", "write-protected", ...).
    QString causeName() const;
};

//! oldContent: what the chip held before the Write, when a Read or Verify had shown it; only:
//! the addresses compared (the part of the device a file covers).
Differences differences(const TransferResult& verify, QByteArrayView image,
                        const QByteArray* oldContent = nullptr, const QBitArray* only = nullptr);

}  // namespace diagnosis
