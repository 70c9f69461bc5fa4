#pragma once
// Whole-chip transfers as a caller without a window drives them, and the production cycle
// built on them: the next device ID and its CRC16 stamped into a copy of the image, written,
// then verified. Used by the command-line tool and by the main window's "Program next device".
// Needs no widget.

#include "devicecatalogue.h"
#include "imagebytes.h"
#include "report.h"

#include <QList>
#include <QString>

#include <optional>

class AdapterSession;
class ImageEditor;

namespace production {

enum class Transfer { Read, Write, Verify };

//! What one transfer left: reports of failures (chunks not answered, the port lost, a device
//! without transfers), empty when every chunk was answered.
struct TransferResult {
    QList<Report> reports;
    bool ok() const { return reports.isEmpty(); }
};

//! Runs a Read, Write or Verify of the editor's device on the session's open port and collects
//! what it reports instead of letting it reach a window.
TransferResult runTransfer(AdapterSession& session, Transfer transfer);

//! An address as the tools print it: "0x" and four hexadecimal digits (more when needed).
QString addressText(int address);

//! A byte where the chip and the image differ.
struct Difference {
    int address = 0;
    quint8 chip = 0;
    quint8 image = 0;
};
//! The differences of the selected device after a Verify: the first max, and how many in all.
QList<Difference> differences(const ImageEditor& editor, int max, int* total);

//! The stamp of one chip: ID, its length and the address of its lowest byte; optionally the
//! CRC16 over begin..end stored at dest.
struct StampRequest {
    double id = 0;
    int idLength = 4;
    int idDest = 0;
    struct Crc {
        int begin = 0;
        int end = 0;
        int dest = 0;
    };
    std::optional<Crc> crc;
};

//! What a stamp wrote: the ID as hexadecimal digits (most significant first) and the CRC.
struct Stamped {
    QString idHex;
    std::optional<quint16> crc;
};

//! Stamps into image with the main window's rules (little-endian ID, CRC-16/UMTS low byte
//! first, the same range checks against the device); a refused stamp leaves the image as it
//! was and gives the refusal's words.
std::optional<Stamped> stamp(ImageBytes& image, const DeviceInfo& device,
                             const StampRequest& request, QString* refusal);

struct CycleResult {
    enum class Outcome { Passed, Different, AdapterFailed };
    Outcome outcome = Outcome::AdapterFailed;
    QString reason;  //!< for a failure, in plain words
    int differenceCount = 0;
    QList<Difference> firstDifferences;
    bool passed() const { return outcome == Outcome::Passed; }
};

//! A report as one line of plain words: its own message, or the explanation of its number
//! with the system's description.
QString describe(const Report& report);

//! Writes stamped image into the chip and verifies it: passed only when every chunk of both
//! transfers was answered and no byte differs.
CycleResult writeAndVerify(AdapterSession& session, ImageEditor& editor, const ImageBytes& image);

}  // namespace production
