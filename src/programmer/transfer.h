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
    //! What went wrong, in plain words ending with what to do; none when every chunk was
    //! answered, and none for a transfer stopped from outside or whose port was lost.
    std::optional<Report> report;

    //! Every chunk of the device answered.
    bool complete() const;
    bool answered(int address) const;
    //! Verify: the chip against image, judged from the answered chunks alone.
    VerifyResult compare(QByteArrayView image) const;
    //! Verify: the answered bytes where the chip and image differ, the first max of them, and
    //! how many in all.
    QList<Difference> differences(QByteArrayView image, int max, int* total) const;
};

class Transfer : public QObject {
    Q_OBJECT
public:
    //! Chunks in a row without any answer after which the adapter counts as silent, and the
    //! first chunks of a transfer that, all answered in a form this program does not read,
    //! end it.
    static constexpr int kSilentChunks = 3;
    static constexpr int kForeignChunks = 3;

    //! master must outlive the transfer.
    Transfer(I2cMaster& master, const DeviceInfo& device, QObject* parent = nullptr);

    TransferResult read();
    //! Writes the device's bytes of image (at least the device's size).
    TransferResult write(QByteArrayView image);
    TransferResult verify();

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
    TransferResult run(TransferKind kind, QByteArrayView image);
    bool stopRequested() const;
    void finishReport(TransferResult& result) const;

    I2cMaster& master_;
    const DeviceInfo& device_;
    std::atomic<bool> stop_ = false;
    std::function<bool()> stop_check_;
};
