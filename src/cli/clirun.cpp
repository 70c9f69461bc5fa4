/*
 * Carries out one parsed eeprom-cli command against an adapter or a simulated one, files and
 * serial-number pools, reports through Output, and returns the exit code. exec dispatches on the
 * command and afterwards stops the simulator when its chip is kept in a state file, turning a
 * success into a file failure if it was not kept. Commands that touch a chip open one Session,
 * starting the simulator first under --simulate, and transfer wraps each read, write or verify
 * with a bar and failure reporting. program checks the job, log file and layout before any chip,
 * hands multi-site runs to GangRun, and otherwise loops programOne over a Cycle bound to one pool.
 */
#include "clirun.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "answerdecoding.h"
#include "apperror.h"
#include "basicutilities.h"
#include "bootloadercontroller.h"
#include "clifiles.h"
#include "cligang.h"
#include "cycle.h"
#include "diagnosis.h"
#include "durablefile.h"
#include "errortext.h"
#include "hexlines.h"
#include "jobfile.h"
#include "pooladmin.h"
#include "poolurl.h"
#include "portscan.h"
#include "productionlog.h"
#include "serialfilepool.h"
#include "session.h"
#include "simulatedadapter.h"
#include "sqlserialpool.h"
#include "stamp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QSysInfo>

#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>

namespace cli {

namespace {

// At most 20 differing bytes are listed, on output and in the JSON, while the count still includes
// every one.
constexpr int kListedDifferences = 20;
// Ping, reset cause and reset each wait one second for their answer.
constexpr double kAnswerSeconds = 1.0;

// A report in the terms of a command: the explanation of a port that failed while open speaks
// of the window's port list, which the command line has not.
QString said(const Report& report)
{
    // Only a port failure without a message of its own is reworded; every other report goes
    // through the general description.
    if (report.number == errnum::kPortFailed && report.message.isEmpty()) {
        return QStringLiteral("the port failed while open, as when the adapter's USB cable is "
                              "pulled: reconnect it and run the command again (%1)")
            .arg(report.description);
    }
    return util::describe(report);
}

QByteArrayView deviceBytes(const ImageBytes& image, int size)
{
    // A view of the image's first size bytes. It does not copy, so the image must outlive the
    // view.
    return QByteArrayView(reinterpret_cast<const char*>(image.data()), size);
}

// An ID as JSON: a number, exact as long as it fits a signed 64-bit integer, else its text.
QJsonValue idJson(quint64 id)
{
    // Example: 9223372036854775807 stays a JSON number, while 9223372036854775808 and above become
    // text.
    if (id <= quint64(std::numeric_limits<qint64>::max())) return QJsonValue(qint64(id));
    return QJsonValue(QString::number(id));
}

// Four upper-case hex digits, zero-padded: 0x3a7 becomes "03A7".
QString crcText(quint16 crc) { return QString::number(crc, 16).toUpper().rightJustified(4, u'0'); }

}  // namespace

Run::Run(const Options& options, Output& out) : o_(options), out_(out) {}

Run::~Run()
{
    // The session's port goes before the simulated adapter behind it.
    session_.reset();
    // stop is called even when keepSimulatedChip already stopped the simulator.
    if (simulated_) simulated_->stop();
    // Closing the descriptor releases the slot lock that poolPort took with flock.
    if (slot_lock_ >= 0) ::close(slot_lock_);
}

// keepSimulatedChip runs after every command, failed or not. It can only turn a success into a
// file failure.
int Run::exec() { return keepSimulatedChip(carryOut()); }

int Run::carryOut()
{
    switch (o_.command) {
    case Command::Ports: return ports();
    case Command::Ping:
    case Command::ResetCause:
    case Command::Reset: return simpleCommand();
    case Command::Read: return read();
    case Command::Write: return write();
    case Command::Verify: return verify();
    case Command::Stamp: return stamp();
    case Command::Program: return program();
    case Command::Firmware: return firmware();
    case Command::Detect: return detect();
    case Command::PoolCreate: return poolCreate();
    case Command::PoolShow: return poolShow();
    case Command::Log: return log();
    }
    // Reached only with a Command value the switch does not name.
    return exit_code::kUsage;
}

// The simulated chip is kept when the simulator stops: a run whose chip was not kept did not
// do all it said.
int Run::keepSimulatedChip(int code)
{
    // Nothing is to be kept without a simulator or without a state file.
    if (!simulated_ || o_.simulateState.isEmpty()) return code;
    // The session goes first, as in the destructor, so the simulated port is closed before the
    // simulator stops.
    session_.reset();
    if (simulated_->stop()) return code;
    out_.fail(QStringLiteral("the simulated chip was not kept in %1: %2")
                  .arg(o_.simulateState, simulated_->errorString()));
    // A run that otherwise succeeded becomes a file failure; a failure code it already had is
    // kept.
    return code == exit_code::kDone ? exit_code::kFile : code;
}

// ---- Ports and single commands ----

int Run::ports()
{
    // Names the system does not list (a pseudo-terminal, the simulated adapter) are tried too.
    if (o_.simulate && !startSimulation()) return exit_code::kAdapter;
    if (!portName().isEmpty()) ports_.setExtraNames({portName()});
    QStringList ports;
    QString settings = adapter::kPortSettings;
    QList<RefusedPort> refused;
    // With --all, an empty ID goes in place of adapter::kExpectedId. Refused ports come back in
    // refused, whether or not the scan finds any.
    PortScan(ports_, ports, o_.all ? QString() : adapter::kExpectedId, settings, 1000, {},
             &refused);
    // The scan's first entry is the count of ports found, and the names follow: {"2", "a", "b"}
    // gives {"a", "b"}.
    const QStringList found = ports.mid(1, ports.value(0).toInt());

    QJsonArray list;
    for (const QString& name : found) {
        out_.say(name);
        list.append(name);
    }
    QJsonArray refusedList;
    for (const RefusedPort& port : refused) {
        // Permission and busy get fixed words; any other refusal keeps the scan's reason.
        const QString why = port.notPermitted() ? QStringLiteral("permission denied")
                            : port.busy()       ? QStringLiteral("in use by another program")
                                                : port.reason;
        // Refused ports are printed only with --all, but they always go into the JSON "refused".
        if (o_.all) out_.say(QStringLiteral("%1: does not open: %2").arg(port.name, why));
        refusedList.append(QJsonObject{{"port", port.name}, {"reason", why}});
    }
    out_.result().insert(QStringLiteral("ports"), list);
    out_.result().insert(QStringLiteral("refused"), refusedList);
    // --all succeeds even when nothing answers. Otherwise, no adapter is an adapter failure,
    // explained by a permission hint when the refusals give one.
    if (!found.isEmpty() || o_.all) return exit_code::kDone;

    if (const auto hint = permissionHint(refused)) out_.fail(util::describe(*hint));
    else out_.fail(QStringLiteral("no adapter answers on any serial port"));
    return exit_code::kAdapter;
}

int Run::simpleCommand()
{
    if (!openSession()) return exit_code::kAdapter;
    // The three subcommands differ only in the query sent and in how its answer is put into words.
    const adapter::Query query = o_.command == Command::Ping         ? adapter::Query::Ping
                                 : o_.command == Command::ResetCause ? adapter::Query::ResetCause
                                                                     : adapter::Query::Reset;
    const QString command = adapter::queryCommand(query);
    AdapterLink::Await await;
    // Only an answer to this command: one that another command left waiting is not it.
    await.answers = [query](const QString& body) { return adapter::answersQuery(query, body); };
    await.seconds = kAnswerSeconds;
    await.failureCaption = QStringLiteral("ComWrite error");
    std::optional<Report> failure;
    QObject context;
    // Link failures are caught while the exchange runs. The context object breaks the connection
    // when this function returns, so the lambda never writes to failure after it is gone.
    QObject::connect(&session_->link(), &AdapterLink::failed, &context,
                     [&failure](const Report& r) { failure = r; });
    const AdapterLink::Exchange done = session_->link().exchange(command + adapter::kCr, await);
    if (!done.answered()) {
        // A link failure such as a lost port explains a missing answer better than the time-out
        // does.
        if (failure) out_.fail(QStringLiteral("%1: %2").arg(portName(), said(*failure)));
        else
            out_.fail(QStringLiteral("%1: no answer to %2 within %3 s")
                          .arg(portName(), command)
                          .arg(kAnswerSeconds));
        return exit_code::kAdapter;
    }

    const QString& answer = done.answer;
    QString words;
    // Ping shows the answer from its fifth character on. Reset cause passes the two characters
    // after the first four to reset_cause_text. A reset answer is decoded whole, and an answer
    // that does not decode gets fixed words.
    if (query == adapter::Query::Ping)
        words = QStringLiteral("adapter firmware ID %1").arg(answer.mid(4));
    else if (query == adapter::Query::ResetCause)
        words = QStringLiteral("last reset: %1")
                    .arg(bootloader::reset_cause_text(qint16(answer.mid(4, 2).toInt())));
    else if (const auto decoded = bootloader::decode_answer(answer)) words = decoded->message;
    else words = QStringLiteral("an answer this program does not know");
    out_.say(QStringLiteral("%1: %2 (answer \"%3\")").arg(portName(), words, answer));
    // The JSON holds the raw answer beside its meaning, so scripts can check either one.
    out_.result().insert(QStringLiteral("port"), portName());
    out_.result().insert(QStringLiteral("answer"), answer);
    out_.result().insert(QStringLiteral("meaning"), words);
    return exit_code::kDone;
}

// ---- Session and files ----

bool Run::startSimulation()
{
    simulated_ = std::make_unique<SimulatedAdapter>();
    SimOptions options;
    if (o_.device) {
        // The simulator takes the chip kind named by --device when chipKindFromName knows it, and
        // otherwise keeps SimOptions' own device.
        if (const auto kind = chipKindFromName(o_.device->name())) options.device = *kind;
    }
    options.content = SimOptions::Content::Pattern;
    options.realistic = true;
    options.statePath = o_.simulateState;
    // The pattern content and the state path are set before start; a failed start leaves
    // simulated_ set but not running.
    if (!simulated_->start(options)) {
        out_.fail(QStringLiteral("the simulated adapter did not start: ")
                  + simulated_->errorString());
        return false;
    }
    return true;
}

// With the simulator, its own port path replaces any --port given.
QString Run::portName() const { return simulated_ ? simulated_->portPath() : o_.port; }

bool Run::openSession()
{
    // The simulator starts here unless an earlier step of this run already started it.
    if (o_.simulate && !simulated_ && !startSimulation()) return false;
    // Each call makes a new Session, which replaces and ends the previous one.
    session_ = std::make_unique<Session>(ports_);
    Report failure;
    if (session_->open(portName(), &failure)) return true;
    out_.fail(QStringLiteral("%1: cannot open the port: %2").arg(portName(), said(failure)));
    return false;
}

std::optional<ImageBytes> Run::loadImage(const QString& path, int* extent)
{
    QString problem;
    const std::optional<ReadImage> read = readImageFile(path, o_.format, o_.device, &problem);
    if (!read) {
        out_.fail(problem);
        return std::nullopt;
    }
    // What the window's Load would say about the file is said here too.
    QJsonArray notes = out_.result().value(QStringLiteral("notes")).toArray();
    for (const QString& note : read->notes) {
        out_.note(note);
        notes.append(note);
    }
    if (!notes.isEmpty()) out_.result().insert(QStringLiteral("notes"), notes);
    *extent = read->extent;
    // The file's covered addresses are kept here for --only-file-data; each load replaces what the
    // last one left.
    covered_ = read->covered;
    return read->image;
}

bool Run::saveImage(const QString& path, const ImageBytes& image, int size)
{
    QString problem;
    if (writeImageFile(path, o_.format, image, size, &problem)) return true;
    out_.fail(problem);
    return false;
}

bool Run::checkExtent(const QString& path, int extent)
{
    const int size = o_.device->size;
    // Example: a file reaching 2048 bytes for a device of 1024 fails unless --force is given,
    // which writes its first 1024.
    if (extent <= size || o_.force) return true;
    out_.fail(QStringLiteral("%1: holds %2 bytes, the %3 only %4 (--force writes the first %4)")
                  .arg(path)
                  .arg(extent)
                  .arg(o_.device->name())
                  .arg(size));
    return false;
}

std::optional<TransferResult> Run::transfer(TransferKind kind, const ImageBytes* image)
{
    // Indexed by TransferKind, so these words must stay in that enum's order.
    static const char* const kVerb[] = {"Reading", "Writing", "Verifying"};
    const DeviceInfo& device = *o_.device;
    out_.startProgress(QStringLiteral("%1 %2").arg(QLatin1String(kVerb[int(kind)]), device.name()),
                       device.size);
    Transfer transfer(session_->master(), device);
    // A write-protected chip is told within its first chunks, not after the whole chip.
    transfer.setWriteCheck(true);
    // Both connections have transfer as their context and die with it, so no lambda outlives lost
    // or this call.
    QObject::connect(&transfer, &Transfer::progress, &transfer,
                     [this](int done, int) { out_.progress(done); });
    std::optional<Report> lost;
    QObject::connect(&session_->link(), &AdapterLink::failed, &transfer,
                     [&lost](const Report& r) { lost = r; });
    QElapsedTimer clock;
    clock.start();
    // With --only-file-data, a write touches only the addresses the last loaded file covered.
    const QBitArray* only = o_.onlyFileData ? &covered_ : nullptr;
    const TransferResult result = kind == TransferKind::Write
                                      ? transfer.write(deviceBytes(*image, device.size), only)
                                  : kind == TransferKind::Read ? transfer.read()
                                                               : transfer.verify();
    // What the transfers took on the line, without the start and the files: for scripts that
    // keep an eye on speed.
    QJsonObject& json = out_.result();
    // Seconds add up across the transfers of one run: a write and its verify report their sum.
    json.insert(QStringLiteral("transfer_seconds"),
                json.value(QStringLiteral("transfer_seconds")).toDouble()
                    + double(clock.nsecsElapsed()) / 1e9);
    out_.endProgress();
    // Kept for write(), which turns a write-protected chip into exit code 1 rather than 3.
    write_protected_ = result.writeProtected;
    if (result.complete()) return result;
    // A port lost is said in the link's words; the transfer's own report says the rest.
    const std::optional<Report>& said_ = lost ? lost : result.report;
    if (said_) {
        out_.fail(QStringLiteral("%1: %2: %3").arg(portName(), said_->caption, said(*said_)));
    } else {
        out_.fail(QStringLiteral("%1: %2 error: the transfer was stopped")
                      .arg(portName(), transferName(kind)));
    }
    return std::nullopt;
}

int Run::verifyResult(const TransferResult& verify, const ImageBytes& image)
{
    int total = 0;
    // With --only-file-data the rest of the chip is as it was: only the file's bytes count.
    const QBitArray* only = o_.onlyFileData ? &covered_ : nullptr;
    const QByteArrayView bytes = deviceBytes(image, verify.size);
    // differences returns at most 20 entries and puts the full count into total.
    const QList<Difference> found = verify.differences(bytes, kListedDifferences, &total, only);
    QJsonArray list;
    for (const Difference& d : found) {
        out_.say(QStringLiteral("%1  chip %2  file %3")
                     .arg(production::addressText(d.address), util::hex_fixed(d.chip, 2),
                          util::hex_fixed(d.image, 2)));
        list.append(QJsonObject{{"address", d.address}, {"chip", d.chip}, {"file", d.image}});
    }
    out_.result().insert(QStringLiteral("differences"), total);
    out_.result().insert(QStringLiteral("first_differences"), list);
    if (total == 0) {
        out_.say(QStringLiteral("verified: the %1 holds the file").arg(o_.device->name()));
        return exit_code::kDone;
    }
    // The failure reads, for example, "PORT: 300 byte(s) in 2 chunk(s) differ from the file (the
    // first 20 listed)", followed by the diagnosis's sentence when it has one.
    const diagnosis::Differences why = diagnosis::differences(verify, bytes, nullptr, only);
    out_.fail(QStringLiteral("%1: %2 byte(s) in %3 chunk(s) differ from the file%4%5")
                  .arg(portName())
                  .arg(total)
                  .arg(why.chunks)
                  .arg(total > kListedDifferences
                           ? QStringLiteral(" (the first %1 listed)").arg(kListedDifferences)
                           : QString(),
                       why.sentence.isEmpty() ? QString() : QStringLiteral(". ") + why.sentence));
    out_.result().insert(QStringLiteral("differing_chunks"), why.chunks);
    // The cause goes into the JSON as a kind and its words, so scripts need not parse the message.
    out_.result().insert(QStringLiteral("cause"),
                         QJsonObject{{"kind", why.causeName()}, {"words", why.sentence}});
    return exit_code::kDifferent;
}

// ---- Transfers ----

int Run::read()
{
    // The file's format is settled before the chip is read, not after.
    QString problem;
    if (!formatOf(o_.files.first(), o_.format, &problem)) {
        out_.fail(problem);
        return exit_code::kFile;
    }
    // So is whether it can be written at all (a folder, a pipe, no right to write).
    if (const auto failed =
            durablefile::checkWritable(o_.files.first(), durablefile::Way::Replace)) {
        out_.fail(failed->message);
        return exit_code::kFile;
    }
    // The adapter is opened only once the output file is known to be writable in the chosen
    // format, so no chip is read for nothing.
    if (!openSession()) return exit_code::kAdapter;
    const std::optional<TransferResult> result = transfer(TransferKind::Read);
    if (!result) return exit_code::kAdapter;
    ImageBytes image;
    image.fill(0xFF);
    // Bytes past what the chip returned stay 0xFF, and the file gets the device's full size.
    std::copy(result->chip.cbegin(), result->chip.cend(), image.begin());
    if (!saveImage(o_.files.first(), image, o_.device->size)) return exit_code::kFile;
    // When repeatingContent has words to say, they become a note and a JSON cause of
    // "wrong-device", and the read still succeeds.
    const QString wrong = diagnosis::repeatingContent(result->chip, *o_.device);
    if (!wrong.isEmpty()) {
        out_.note(wrong);
        out_.result().insert(QStringLiteral("cause"),
                             QJsonObject{{"kind", "wrong-device"}, {"words", wrong}});
    }
    out_.say(QStringLiteral("read %1 bytes from the %2 into %3")
                 .arg(o_.device->size)
                 .arg(o_.device->name(), fileShown(o_.files.first(), true)));
    out_.result().insert(QStringLiteral("bytes"), o_.device->size);
    out_.result().insert(QStringLiteral("file"), o_.files.first());
    return exit_code::kDone;
}

std::optional<ImageBytes> Run::loadAndOpen(int* code)
{
    int extent = 0;
    // On failure, the exit code is left in *code, 4 for the file or 3 for the port, and the caller
    // returns it as it is.
    std::optional<ImageBytes> image = loadImage(o_.files.first(), &extent);
    if (!image || !checkExtent(o_.files.first(), extent)) {
        *code = exit_code::kFile;
        return std::nullopt;
    }
    if (!openSession()) {
        *code = exit_code::kAdapter;
        return std::nullopt;
    }
    return image;
}

int Run::write()
{
    int code = exit_code::kDone;
    const std::optional<ImageBytes> image = loadAndOpen(&code);
    if (!image) return code;
    // A failed write is exit code 1 when the chip turned out write-protected, and an adapter
    // failure otherwise.
    if (!transfer(TransferKind::Write, &*image))
        return write_protected_ ? exit_code::kDifferent : exit_code::kAdapter;
    out_.result().insert(QStringLiteral("bytes"), o_.device->size);
    out_.say(QStringLiteral("wrote %1 bytes of %2 to the %3")
                 .arg(o_.device->size)
                 .arg(fileShown(o_.files.first()), o_.device->name()));
    // Without --no-verify, the chip is read back and compared with the image as it was loaded.
    if (o_.noVerify) return exit_code::kDone;
    const std::optional<TransferResult> verify = transfer(TransferKind::Verify);
    if (!verify) return exit_code::kAdapter;
    return verifyResult(*verify, *image);
}

int Run::verify()
{
    int code = exit_code::kDone;
    const std::optional<ImageBytes> image = loadAndOpen(&code);
    if (!image) return code;
    const std::optional<TransferResult> verify = transfer(TransferKind::Verify);
    if (!verify) return exit_code::kAdapter;
    return verifyResult(*verify, *image);
}

// ---- Stamping and production ----

int Run::stamp()
{
    const QString& in = o_.files.at(0);
    const QString& out = o_.files.at(1);
    int extent = 0;
    std::optional<ImageBytes> image = loadImage(in, &extent);
    if (!image) return exit_code::kFile;
    // Without a device the stamp may reach the whole image, as for the largest device.
    const DeviceInfo& device = o_.device ? *o_.device : kDeviceCatalogue.back();
    const int size = device.size;
    // Only a named device limits the input's extent.
    if (o_.device && !checkExtent(in, extent)) return exit_code::kFile;

    const production::IdLayout layout = layoutOf(o_);
    QString refusal;
    const std::optional<production::Stamped> stamped =
        production::stamp(*image, device, layout, *o_.id, &refusal);
    if (!stamped) {
        out_.fail(QStringLiteral("%1: %2").arg(in, refusal));
        // A layout the stamp refuses counts as wrong usage, not as a file failure.
        return exit_code::kUsage;
    }
    // Without a device the output keeps the input's length, grown to what the stamp reached.
    int written = size;
    // Example: an input of 100 bytes and a 4-byte ID at 0x70 reach 116, which rounds up to 128.
    // The result is capped at kImageEntries - 1.
    if (!o_.device) {
        int reached = layout.idDest + layout.idLength;
        if (layout.crc) reached = qMax(reached, layout.crc->dest + 2);
        written = qMin(kImageEntries - 1, (qMax(extent, reached) + 15) / 16 * 16);
    }
    if (!saveImage(out, *image, written)) return exit_code::kFile;
    out_.say(QStringLiteral("stamped ID %1 (0x%2)%3 into %4")
                 .arg(QString::number(*o_.id), stamped->idHex,
                      stamped->crc ? QStringLiteral(" and CRC 0x%1").arg(crcText(*stamped->crc))
                                   : QString(),
                      out));
    out_.result().insert(QStringLiteral("id"), idJson(*o_.id));
    out_.result().insert(QStringLiteral("id_hex"), stamped->idHex);
    if (stamped->crc) out_.result().insert(QStringLiteral("crc"), int(*stamped->crc));
    out_.result().insert(QStringLiteral("file"), out);
    return exit_code::kDone;
}

int Run::program()
{
    int code = exit_code::kDone;
    // Without a terminal nobody swaps chips between the prompts: every Enter a pipe gives would
    // program the same chip again with a new ID.
    if (o_.repeat && !o_.yes && !::isatty(STDIN_FILENO)) {
        // Checked before the job and the pool, so a refused --repeat takes no ID.
        out_.fail(QStringLiteral("--repeat waits for Enter between chips, but standard input is "
                                 "not a terminal; add --yes when a script swaps the chips on "
                                 "purpose"));
        return exit_code::kUsage;
    }
    QString imageHash;
    // A job overrides the device, file, layout and pool settings before anything below reads them.
    if (!o_.job.isEmpty() && !takeJob(&imageHash)) return exit_code::kFile;
    // The log must take rows before the chip is touched.
    QString problem;
    if (!o_.logFile.isEmpty() && !production::checkLogFile(o_.logFile, &problem)) {
        out_.fail(problem);
        return exit_code::kFile;
    }
    // A layout that does not fit is wrong usage and is refused before any pool is opened.
    if (const QString wrong = production::checkLayout(layoutOf(o_)); !wrong.isEmpty()) {
        out_.fail(wrong);
        return exit_code::kUsage;
    }
    // Several adapters at once, or sites that start on a chip being seated: a gang.
    if (wantsGang(o_)) return GangRun(o_, out_, imageHash).exec();
    const std::optional<QString> hash = poolImageHash(o_, imageHash, out_);
    if (!hash) return exit_code::kFile;
    production::PoolUse use = poolUse(o_, *hash);
    std::unique_ptr<production::SerialPool> pool = poolFactory(o_)();
    // Without a serial file, the pool is taken to need a port name that stays the same from run to
    // run, which poolPort gives, and a settle step before the first chip.
    if (o_.serialFile.isEmpty()) {
        use.port = poolPort();
        if (use.port.isEmpty()) return exit_code::kPool;
        pool_settles_ = true;
    } else {
        // A serial-file pool is given the real port, or "simulated".
        use.port = o_.simulate ? QStringLiteral("simulated") : o_.port;
    }
    Report failure;
    if (!pool->open(use, &failure)) {
        out_.fail(util::describe(failure));
        return exit_code::kPool;
    }
    out_.result().insert(QStringLiteral("pool"), pool->name());
    const std::optional<ImageBytes> image = loadAndOpen(&code);
    if (!image) return code;

    // The cycle writes and checks each chip through the session's master and takes its IDs from
    // pool; its progress feeds the bar that programOne starts.
    production::Cycle cycle(session_->master(), *pool,
                            {o_.device, *image, use.layout, o_.reprogram});
    QObject::connect(&cycle, &production::Cycle::progress, &cycle,
                     [this](int done, int) { out_.progress(done); });
    if (pool_settles_) {
        out_.result().insert(QStringLiteral("station"), use.station);
        // Reservations left open on this station's port are settled before any new ID is taken.
        if (!settle(cycle)) return exit_code::kPool;
    }
    int result = exit_code::kDone;
    for (;;) {
        const int chip = programOne(cycle, *pool);
        if (chip != exit_code::kDone) result = chip;
        // The run's code is the last failing chip's code. A file or usage failure, or a closed
        // port, ends --repeat at once.
        if (!o_.repeat || chip == exit_code::kFile || chip == exit_code::kUsage
            || !session_->link().isOpen())
            break;
        std::fputs("Insert the next chip and press Enter (q and Enter to stop): ", stderr);
        std::fflush(stderr);
        char line[64];
        // End of input, or a line starting with q or Q, stops the loop; any other line, even an
        // empty one, programs the next chip.
        if (!std::fgets(line, sizeof line, stdin) || line[0] == 'q' || line[0] == 'Q') break;
    }
    return result;
}

bool Run::takeJob(QString* imageHash)
{
    Report failure;
    const std::optional<production::Job> job = production::readJob(o_.job, &failure);
    if (!job) {
        out_.fail(failure.message);
        return false;
    }
    // The job's device name is lowercased before the lookup.
    o_.device = findDevice(job->device.toLower());
    if (!o_.device) {
        out_.fail(QStringLiteral("%1: the job names the device \"%2\", which is none of "
                                 "24AA00 .. 24AA64")
                      .arg(o_.job, job->device));
        return false;
    }
    // Each of these replaces what the command line gave.
    o_.files = {job->imagePath};
    o_.idLength = job->layout.idLength;
    o_.idDest = job->layout.idDest;
    // A job without a CRC leaves any --crc from the command line in place.
    if (const auto& crc = job->layout.crc) o_.crc = CrcSpec{crc->begin, crc->end, crc->dest};
    o_.pool = job->poolUrl;
    o_.poolName = job->poolName;
    o_.failurePolicy = job->policy == production::FailurePolicy::Void ? QStringLiteral("void")
                                                                      : QStringLiteral("reuse");
    *imageHash = job->imageSha256;
    out_.result().insert(QStringLiteral("job"), job->name);
    return true;
}

QString Run::poolPort()
{
    // Only simulated runs need a slot; with a real adapter, the port's name is what the pool
    // keeps.
    if (!o_.simulate) return o_.port;
    // The simulated adapter's terminal is new with every run, yet the next run must find what
    // a crash left: the runs of one station take the lowest slot no running process holds. The
    // system drops a process's lock when it ends, however it ends.
    const QString station = QString::fromLatin1(
        QCryptographicHash::hash(
            (o_.station.isEmpty() ? QSysInfo::machineHostName() : o_.station).toUtf8(),
            QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    // The station text, or the host name, is hashed with SHA-256 and its first 16 hex digits name
    // the lock files, so a station of any characters gives a plain file name. Slots 1 to 64 are
    // tried in order, and the first one taking an exclusive, non-blocking flock belongs to this
    // run. Its descriptor stays open in slot_lock_ until the destructor.
    for (int slot = 1; slot <= 64; ++slot) {
        const QString path =
            QDir(QDir::tempPath())
                .filePath(QStringLiteral("eeprom-cli-%1-simulated-%2.lock").arg(station).arg(slot));
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        // A lock file that cannot be opened is skipped, not fatal.
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            slot_lock_ = fd;
            // The port name is the slot itself, for example "simulated-3", the same in every run
            // that takes slot 3.
            return QStringLiteral("simulated-%1").arg(slot);
        }
        ::close(fd);
    }
    out_.fail(QStringLiteral("no slot for another simulated adapter of this station is free "
                             "(64 run at once); give this run a --station of its own"));
    return QString();
}

bool Run::settle(production::Cycle& cycle)
{
    Report failure;
    const auto settled = cycle.settle(&failure);
    if (!settled) {
        out_.fail(util::describe(failure));
        return false;
    }
    const QString prefix = QStringLiteral("settled after a crash: ");
    QJsonArray list;
    for (const production::SettledReservation& s : *settled) {
        QString reason = s.reason;
        // The reason loses its crash prefix, since the printed line already says so.
        if (reason.startsWith(prefix)) reason.remove(0, prefix.size());
        const QString id = QString::number(s.reservation.id);
        out_.say(s.committed ? QStringLiteral("settled ID %1, left reserved by a run that ended "
                                              "early: committed, the chip in the socket holds "
                                              "it and verifies")
                                   .arg(id)
                             : QStringLiteral("settled ID %1, left reserved by a run that ended "
                                              "early: void, %2")
                                   .arg(id, reason));
        // A committed reservation has a null reason in the JSON; a voided one keeps it.
        list.append(QJsonObject{{"id", idJson(s.reservation.id)},
                                {"state", s.committed ? "committed" : "void"},
                                {"reason", s.committed ? QJsonValue() : QJsonValue(reason)}});
    }
    out_.result().insert(QStringLiteral("settled"), list);
    return true;
}

int Run::programOne(production::Cycle& cycle, production::SerialPool& pool)
{
    Report failure;
    // The next ID is only peeked for the bar's label. A failure here shows "?" and is left to the
    // cycle to report.
    const std::optional<quint64> next = pool.peekNext(&failure);
    // The bar's total is twice the device size.
    out_.startProgress(
        QStringLiteral("ID %1 on the %2")
            .arg(next ? QString::number(*next) : QStringLiteral("?"), o_.device->name()),
        2 * qint64(o_.device->size));
    const production::ChipResult chip = cycle.programOne();
    out_.endProgress();

    using Outcome = production::ChipResult::Outcome;
    if (chip.outcome == Outcome::PoolFailed) {
        out_.fail(util::describe(*chip.poolReport));
        return exit_code::kPool;
    }
    if (chip.outcome == Outcome::Refused) {
        out_.fail(QStringLiteral("%1: %2").arg(o_.files.first(), chip.reason));
        return exit_code::kUsage;
    }
    if (!chip.reservation) {
        // Nothing was written and no ID was taken: no chip, no adapter, a chip that already
        // carries this image with an ID.
        if (chip.outcome == Outcome::AlreadySerialised) {
            out_.fail(QStringLiteral("%1: the chip is %2 and this image; --reprogram gives it a "
                                     "new ID")
                          .arg(portName(), chip.reason));
        } else {
            out_.fail(QStringLiteral("%1: %2").arg(portName(), chip.reason));
        }
        QJsonArray chips = out_.result().value(QStringLiteral("chips")).toArray();
        chips.append(QJsonObject{{"result", chip.reason}, {"passed", false}});
        out_.result().insert(QStringLiteral("chips"), chips);
        // A chip already serialised is exit code 1, like a difference. Every other outcome without
        // a reservation is an adapter failure.
        return chip.outcome == Outcome::AlreadySerialised ? exit_code::kDifferent
                                                          : exit_code::kAdapter;
    }
    const QString idText = QString::number(chip.reservation->id);
    // Differences and a write-protected chip are 1, other failures with an ID are 3, and a pass is
    // 0.
    int code = chip.passed() ? exit_code::kDone
               : chip.outcome == Outcome::Different || chip.outcome == Outcome::WriteProtected
                   ? exit_code::kDifferent
                   : exit_code::kAdapter;
    QString result = chip.passed() ? QStringLiteral("passed") : chip.reason;
    const QString note = pool.lastNote();
    if (!note.isEmpty()) result += QStringLiteral("; ") + note;
    if (chip.poolReport) {
        // The chip is as its outcome says, but the pool does not know it: said loudly.
        out_.fail(QStringLiteral("ID %1: %2%3")
                      .arg(idText, util::describe(*chip.poolReport),
                           pool_settles_ ? QStringLiteral(" Leave the chip in the socket and run "
                                                          "program again: its first step "
                                                          "settles ID %1 by reading the chip.")
                                               .arg(idText)
                                         : QString()));
        result += QStringLiteral("; the pool was not updated");
        // A pool that was not told replaces the chip's own code with the pool's.
        code = exit_code::kPool;
    }

    production::LogRow row;
    row.time = QDateTime::currentDateTimeUtc();
    row.port = portName();
    row.device = o_.device->name();
    row.id = chip.reservation->id;
    row.idHex = chip.stamped.idHex;
    row.crc = chip.stamped.crc;
    row.result = result;
    row.seconds = chip.seconds;
    QString problem;
    // The row is on disk before the chip is said to have passed.
    if (!o_.logFile.isEmpty() && !production::appendLogRow(o_.logFile, row, &problem)) {
        out_.fail(QStringLiteral("the chip %1 with ID %2, but its row is not in the log: %3")
                      .arg(chip.passed() ? QStringLiteral("passed") : QStringLiteral("failed"),
                           idText, problem));
        // A missing log row outranks every other code of this chip.
        code = exit_code::kFile;
    } else if (chip.passed()) {
        out_.say(QStringLiteral("passed: ID %1 (0x%2)%3, %4 s")
                     .arg(idText, chip.stamped.idHex,
                          chip.stamped.crc
                              ? QStringLiteral(", CRC %1").arg(crcText(*chip.stamped.crc))
                              : QString())
                     .arg(row.seconds, 0, 'f', 1));
    }
    // A failing chip is said even when its log row was written.
    if (!chip.passed()) {
        out_.fail(QStringLiteral("%1: the chip failed, ID %2 stays unused: %3")
                      .arg(portName(), idText, chip.reason));
    }
    // Each chip appends to the JSON "chips" array, so one --repeat run reports every chip.
    QJsonArray chips = out_.result().value(QStringLiteral("chips")).toArray();
    chips.append(
        QJsonObject{{"id", idJson(chip.reservation->id)},
                    {"id_hex", chip.stamped.idHex},
                    {"crc", chip.stamped.crc ? QJsonValue(int(*chip.stamped.crc)) : QJsonValue()},
                    {"result", result},
                    {"passed", chip.passed()},
                    {"differences", chip.differenceCount},
                    {"seconds", row.seconds}});
    out_.result().insert(QStringLiteral("chips"), chips);
    return code;
}

// ---- Detect ----

int Run::detect()
{
    if (!openSession()) return exit_code::kAdapter;
    // The total starts at 0, so the bar shows 0 % until detect reports its total through
    // setProgressTotal.
    out_.startProgress(QStringLiteral("Reading the chip"), 0);
    const diagnosis::Detected found =
        diagnosis::detect(session_->master(), [this](int done, int total) {
            out_.setProgressTotal(total);
            out_.progress(done);
        });
    out_.endProgress();
    QJsonArray fits;
    for (const DeviceInfo* d : found.fits) fits.append(d->name());
    QJsonObject& json = out_.result();
    json.insert(QStringLiteral("port"), portName());
    json.insert(QStringLiteral("chip"), found.socket == diagnosis::Detected::Socket::Chip);
    if (found.addressBytes > 0) json.insert(QStringLiteral("address_bytes"), found.addressBytes);
    json.insert(QStringLiteral("fits"), fits);
    json.insert(QStringLiteral("words"), found.words);
    // Anything but a seated chip is an adapter failure, even though the JSON is already filled.
    if (found.socket != diagnosis::Detected::Socket::Chip) {
        out_.fail(QStringLiteral("%1: %2").arg(portName(), found.words));
        return exit_code::kAdapter;
    }
    out_.say(found.words);
    QStringList names;
    for (const DeviceInfo* d : found.fits) names << d->name();
    out_.say(QStringLiteral("fits: %1").arg(names.join(QStringLiteral(" "))));
    // A report that came with the detection is said as a note and does not change the exit code.
    if (found.report) out_.note(said(*found.report));
    return exit_code::kDone;
}

// ---- Firmware ----

int Run::firmware()
{
    const QString& path = o_.files.first();
    const bootloader::HexLines file = readFirmwareFile(path);
    if (!file.ok()) {
        out_.fail(QStringLiteral("%1: %2").arg(fileShown(path), file.error));
        return exit_code::kFile;
    }
    // The firmware file is read and checked before any simulator or port is started.
    if (o_.simulate && !startSimulation()) return exit_code::kAdapter;

    bootloader::BootLoaderController controller(ports_.make());
    std::optional<Report> failure;
    QObject context;
    QObject::connect(&controller, &bootloader::BootLoaderController::report, &context,
                     [&failure](const Report& r) { failure = r; });
    // The settings are the baud rate, no parity, 8 data bits and 1 stop bit, for example
    // "115200,n,8,1".
    if (!controller.openPort(portName(), QStringLiteral("%1,n,8,1").arg(o_.baud))) {
        out_.fail(QStringLiteral("%1: cannot open the port: %2")
                      .arg(portName(), failure ? said(*failure) : QString()));
        return exit_code::kAdapter;
    }
    QObject::connect(&controller, &bootloader::BootLoaderController::fieldChanged, &context,
                     [&](bootloader::Field field) {
                         if (field == bootloader::Field::Progress)
                             out_.progress(qint64(controller.progress()));
                     });
    // The controller's own progress display is off; its Progress field feeds this bar, which
    // counts from 0 to 100 per cent.
    controller.setShowProgress(false);
    // Nobody watches a run of the command line: the first rejected line ends it, as in the
    // window with "Run w/Errors" off, rather than sending the rest of a firmware already known
    // to be incomplete.
    controller.setRunWithErrors(false);
    out_.startProgress(QStringLiteral("Firmware"), 100, Output::Unit::Percent);
    const bootloader::DownloadResult result = controller.firmwareUpdate(path, file, true);
    out_.endProgress();

    out_.result().insert(QStringLiteral("complete"), result.complete);
    out_.result().insert(QStringLiteral("blocks"), result.blocks);
    out_.result().insert(QStringLiteral("errors"), result.errors);
    if (result.complete) {
        out_.say(QStringLiteral("%1: programming complete, %2 blocks in %3 s")
                     .arg(portName())
                     .arg(result.blocks)
                     .arg(result.seconds, 0, 'f', 3));
        return exit_code::kDone;
    }
    // A port that failed is the cause of what followed (the time-out of the line in flight).
    const QString why = failure ? said(*failure) : result.firstError;
    out_.result().insert(QStringLiteral("error"), why);
    out_.fail(QStringLiteral("%1: the firmware download failed: %2").arg(portName(), why));
    return exit_code::kAdapter;
}

// ---- Pools and their record ----

namespace {

QString hexAddress(int address)
{
    // Example: 112 becomes "0x70".
    return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

QString layoutText(const production::IdLayout& layout)
{
    QString text = QStringLiteral("ID of %1 byte(s) at %2")
                       .arg(layout.idLength)
                       .arg(hexAddress(layout.idDest));
    if (layout.crc) {
        text += QStringLiteral(", CRC16 over %1..%2 at %3")
                    .arg(hexAddress(layout.crc->begin), hexAddress(layout.crc->end),
                         hexAddress(layout.crc->dest));
    } else {
        text += QStringLiteral(", no CRC16");
    }
    return text;
}

// The URL as messages show it: a SQLite path made absolute.
QString shownUrl(const QString& url)
{
    // A URL that does not parse is shown as it was given.
    const auto parsed = production::parsePoolUrl(url, nullptr);
    return parsed ? parsed->display() : url;
}

}  // namespace

int Run::poolCreate()
{
    // Without --name, the pool is "default".
    const QString name = o_.poolName.isEmpty() ? QStringLiteral("default") : o_.poolName;
    Report failure;
    if (!production::createPool(o_.pool, {name, *o_.first, o_.last, o_.step}, &failure,
                                {o_.lockTimeoutMs})) {
        out_.fail(util::describe(failure));
        return exit_code::kPool;
    }
    // An open-ended pool prints "on", as in "IDs from 1000 on"; the step is shown only when it is
    // above 1.
    out_.say(QStringLiteral("created pool \"%1\" in %2: IDs from %3%4%5")
                 .arg(name, shownUrl(o_.pool), QString::number(*o_.first),
                      o_.last ? QStringLiteral(" to %1").arg(*o_.last) : QStringLiteral(" on"),
                      o_.step > 1 ? QStringLiteral(", step %1").arg(o_.step) : QString()));
    out_.result().insert(QStringLiteral("pool"), name);
    out_.result().insert(QStringLiteral("first"), idJson(*o_.first));
    out_.result().insert(QStringLiteral("last"), o_.last ? idJson(*o_.last) : QJsonValue());
    out_.result().insert(QStringLiteral("step"), idJson(o_.step));
    return exit_code::kDone;
}

int Run::poolShow()
{
    const QString name = o_.poolName.isEmpty() ? QStringLiteral("default") : o_.poolName;
    Report failure;
    const std::optional<production::PoolSummary> pool =
        production::showPool(o_.pool, name, &failure, {o_.lockTimeoutMs});
    if (!pool) {
        out_.fail(util::describe(failure));
        return exit_code::kPool;
    }
    // The summary replaces the whole JSON result rather than being added to it.
    out_.result() = production::summaryJson(*pool);
    out_.say(QStringLiteral("pool \"%1\" in %2").arg(name, shownUrl(o_.pool)));
    out_.say(QStringLiteral("  IDs:       %1%2%3")
                 .arg(QString::number(pool->first),
                      pool->last ? QStringLiteral(" to %1").arg(pool->last.value())
                                 : QStringLiteral(" on"),
                      pool->step > 1 ? QStringLiteral(", step %1").arg(pool->step) : QString()));
    QString next = pool->next ? QString::number(*pool->next) : QStringLiteral("none left");
    // When a released ID is reused first, it is named beside the next fresh one.
    if (pool->firstReleased) {
        next = QStringLiteral("%1 (reused first: %2)")
                   .arg(next, QString::number(*pool->firstReleased));
    }
    out_.say(QStringLiteral("  next ID:   ") + next);
    out_.say(QStringLiteral("  job:       %1")
                 .arg(pool->layout ? layoutText(*pool->layout) + QStringLiteral(", image SHA-256 ")
                                         + pool->imageHash
                                   : QStringLiteral("none yet (the first program run sets it)")));
    out_.say(QStringLiteral("  IDs now:   %1 committed, %2 released, %3 void, %4 reserved")
                 .arg(pool->committed)
                 .arg(pool->released)
                 .arg(pool->voided)
                 .arg(pool->reserved));
    // The yield is empty before any attempt; otherwise it shows one decimal, so 0.975 shows as
    // "97.5 %".
    const std::optional<double> yield = pool->yield();
    out_.say(QStringLiteral("  yield:     %1")
                 .arg(yield ? QStringLiteral("%1 % (%2 passed, %3 failed attempts)")
                                  .arg(*yield * 100, 0, 'f', 1)
                                  .arg(pool->committed)
                                  .arg(pool->failures)
                            : QStringLiteral("none yet")));
    return exit_code::kDone;
}

int Run::log()
{
    production::RecordFilter filter;
    filter.pool = o_.poolName;
    filter.since = o_.since;
    filter.id = o_.id;
    // Checked before the database is read, so that a long record is not read for nothing.
    if (!o_.csvFile.isEmpty()) {
        if (const auto failed = durablefile::checkWritable(o_.csvFile, durablefile::Way::Replace)) {
            out_.fail(failed->message);
            return exit_code::kFile;
        }
    }
    Report failure;
    const std::optional<QList<production::RecordRow>> rows =
        production::listRecord(o_.pool, filter, &failure, {o_.lockTimeoutMs});
    if (!rows) {
        out_.fail(util::describe(failure));
        return exit_code::kPool;
    }
    // The rows go into the JSON whether or not a CSV is written.
    out_.result().insert(QStringLiteral("rows"), production::recordJson(*rows));
    if (!o_.csvFile.isEmpty()) {
        if (!production::saveRecordCsv(o_.csvFile, *rows, &failure)) {
            out_.fail(failure.message);
            return exit_code::kFile;
        }
        out_.say(QStringLiteral("wrote %1 row(s) of the record to %2")
                     .arg(rows->size())
                     .arg(o_.csvFile));
        out_.result().insert(QStringLiteral("file"), o_.csvFile);
        return exit_code::kDone;
    }
    for (const production::RecordRow& row : *rows) {
        // A state and why, as the record has it: "committed: passed", "void: Verify: ...".
        QString why = row.state + QStringLiteral(": ") + row.result();
        // Only committed rows append their reason in brackets, and only when it is not empty.
        if (row.state == QLatin1String("committed") && !row.reason.isEmpty())
            why += QStringLiteral(" (%1)").arg(row.reason);
        out_.say(QStringLiteral("%1  %2  ID %3 (0x%4)  %5  %6  %7  ")
                     .arg(row.time.toString(Qt::ISODateWithMs), row.pool, QString::number(row.id),
                          row.idHex(), row.station, row.port, row.device)
                 + why);
    }
    return exit_code::kDone;
}

}  // namespace cli
