#pragma once
// A whole-chip Read, Write or Verify of one device over an I2cMaster: 16-byte read scripts and
// 8-byte write scripts laid out from the device catalogue, sent one after the other. A transfer
// takes and returns plain bytes and a TransferResult (what each chunk did, the bytes moved, the
// report of what went wrong); where the bytes go is the caller's business (the window's image,
// a file). Progress goes out as integers while it runs.
//
// An answer saying the chip did not acknowledge a byte ends the transfer: nothing more is sent,
// and the report says what to check. A port lost ends it too (the link has said so).

#include "devicecatalogue.h"
#include "i2cmaster.h"
#include "report.h"
#include "verifyresult.h"

#include <QBitArray>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

enum class TransferKind { Read, Write, Verify };

//! "Read", "Write" or "Verify": how reports name the transfer.
QString transferName(TransferKind kind);

//! A byte where the chip and the image differ.
struct Difference {
    int address = 0;
    quint8 chip = 0;
    quint8 image = 0;
};

struct TransferResult {
    enum class Chunk : quint8 {
        NotSent,     //!< not tried: the transfer ended before it
        Answered,    //!< carried out, its answer checked
        Unanswered,  //!< no answer that checks came in time
        Refused,     //!< the chip did not acknowledge a byte of it
        Skipped,     //!< left out on purpose: a write of the parts a file covers
    };
    //! The chunk the chip refused and the byte it did not acknowledge.
    struct Refusal {
        int address = 0;
        i2c::NotAcknowledged byte;
    };

    TransferKind kind = TransferKind::Read;
    QString device;  //!< the device's name
    int size = 0;    //!< bytes of the device
    int chunkSize = 0;
    std::vector<Chunk> chunks;  //!< in address order
    //! Read and Verify: the chip's bytes, size of them; 0xFF where no answer came.
    QByteArray chip;
    int bytesMoved = 0;  //!< bytes that really moved, answered chunks only
    std::optional<Refusal> refused;
    int setAside = 0;  //!< answers that did not check against the chunk in flight
    QString firstProblem;
    bool portLost = false;  //!< the port failed during the transfer (said by the link)
    bool stopped = false;   //!< ended from outside before its last chunk
    //! Given up: the adapter stopped answering, or answers in a form this program does not
    //! read. The chunks behind are NotSent; the report says which.
    enum class GaveUp { No, Silent, ForeignForm };
    GaveUp gaveUp = GaveUp::No;
    QString firstAnswer;  //!< ForeignForm: the first answer as it came, for quoting
    //! A chip with one address byte answered where a device with two was selected: nothing was
    //! sent to it (it would take a two-address-byte write as a write elsewhere).
    bool wrongDevice = false;
    //! Write with its check: chunks read back kept the chip's old bytes, so the chip is
    //! write-protected; the write stopped there.
    bool writeProtected = false;
    int checkReads = 0;  //!< reads the write's check cost
    //! What went wrong, in plain words ending with what to do; none when every chunk was
    //! answered, and none for a transfer stopped from outside or whose port was lost.
    std::optional<Report> report;

    //! Every chunk of the device answered.
    bool complete() const;
    bool answered(int address) const;
    //! Verify: the chip against image, judged from the answered chunks alone; only the
    //! addresses in only, when given (the part of the device a file covers).
    VerifyResult compare(QByteArrayView image, const QBitArray* only = nullptr) const;
    //! Verify: the answered bytes where the chip and image differ, the first max of them, and
    //! how many in all; only the addresses in only, when given.
    QList<Difference> differences(QByteArrayView image, int max, int* total,
                                  const QBitArray* only = nullptr) const;
};

class Transfer : public QObject {
    Q_OBJECT
public:
    //! Chunks in a row without any answer after which the adapter counts as silent, and the
    //! first chunks of a transfer that, all answered in a form this program does not read,
    //! end it.
    static constexpr int kSilentChunks = 3;
    static constexpr int kForeignChunks = 3;
    //! Chunks whose bytes must change, read back after they were written, before the check
    //! gives its verdict; and the chunks read before it gives up looking for such chunks.
    static constexpr int kCheckedChunks = 2;
    static constexpr int kCheckLooks = 8;

    //! master must outlive the transfer.
    Transfer(I2cMaster& master, const DeviceInfo& device, QObject* parent = nullptr);

    TransferResult read();
    //! Writes the device's bytes of image (at least the device's size). With only, just the
    //! chunks that hold an address of it; a chunk only partly in it keeps the chip's own bytes
    //! elsewhere (they are read first).
    TransferResult write(QByteArrayView image, const QBitArray* only = nullptr);
    TransferResult verify();

    //! Writes check early whether the chip takes them: the first chunks that change the chip
    //! are read before and after they are written, and a chip that keeps its old bytes is
    //! named write-protected before the whole chip is written. Off by default: the window
    //! judges that from its Verify.
    void setWriteCheck(bool on) { write_check_ = on; }

    //! Ends the running transfer after the chunk in flight; safe from any thread.
    void requestStop() { stop_ = true; }
    //! Also asked before every chunk: true ends the transfer there (a window closing).
    void setStopCheck(std::function<bool()> check) { stop_check_ = std::move(check); }

signals:
    //! After every chunk: bytes of the device passed so far, of total.
    void progress(int done, int total);
    //! "Bytes I/O": bytes that really moved so far.
    void bytesMoved(int bytes);
    //! Read and Verify: a chunk's bytes as the chip answered them.
    void chunkRead(int address, const QByteArray& bytes);

private:
    TransferResult run(TransferKind kind, QByteArrayView image, const QBitArray* only = nullptr);
    //! Whether a chip answers, and one of the right kind: false, with result set, when the
    //! transfer must not go on.
    bool probe(TransferResult& result);
    //! count bytes from address, as the chip holds them; nothing when they did not come.
    std::optional<QByteArray> readBytes(int address, int count, TransferResult& result);
    bool stopRequested() const;
    void finishReport(TransferResult& result) const;

    I2cMaster& master_;
    const DeviceInfo& device_;
    std::atomic<bool> stop_ = false;
    std::function<bool()> stop_check_;
    bool write_check_ = false;
};
