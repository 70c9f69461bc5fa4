#include "clirun.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "adapterprotocol.h"
#include "adaptersession.h"
#include "answerdecoding.h"
#include "apperror.h"
#include "basicutilities.h"
#include "bootloadercontroller.h"
#include "clifiles.h"
#include "commandlink.h"
#include "hexlines.h"
#include "imageeditor.h"
#include "portfactory.h"
#include "portscan.h"
#include "production.h"
#include "productionfiles.h"
#include "simulatedadapter.h"
#include "timing.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>

#include <cstdio>

namespace cli {

namespace {

constexpr int kListedDifferences = 20;
constexpr double kAnswerSeconds = 1.0;

// A report in the terms of a command: the explanation of a port that failed while open speaks
// of the window's port list, which the command line has not.
QString said(const Report& report)
{
    if (report.number == errnum::kPortFailed && report.message.isEmpty()) {
        return QStringLiteral("the port failed while open, as when the adapter's USB cable is "
                              "pulled: reconnect it and run the command again (%1)")
            .arg(report.description);
    }
    return production::describe(report);
}

// Waits with window events running until done() or the time is up.
template <typename Done>
bool waitFor(Done done, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= seconds * 1000) return false;
        serial::PumpEvents(10);
    }
    return true;
}

}  // namespace

Run::Run(const Options& options, Output& out) : o_(options), out_(out) {}

Run::~Run()
{
    // The session's port goes before the simulated adapter behind it.
    session_.reset();
    if (simulated_) simulated_->stop();
}

int Run::exec()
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
    }
    return exit_code::kUsage;
}

// ---- Ports and single commands ----

int Run::ports()
{
    // Names the system does not list (a pseudo-terminal, the simulated adapter) are tried too.
    if (o_.simulate && !startSimulation()) return exit_code::kAdapter;
    if (!portName().isEmpty()) setExtraPortNames({portName()});
    QStringList ports;
    QString settings = adapter::kPortSettings;
    QList<RefusedPort> refused;
    PortScan(ports, o_.all ? QString() : adapter::kExpectedId, settings, 1000, {}, &refused);
    const QStringList found = ports.mid(1, ports.value(0).toInt());

    QJsonArray list;
    for (const QString& name : found) {
        out_.say(name);
        list.append(name);
    }
    QJsonArray refusedList;
    for (const RefusedPort& port : refused) {
        const QString why = port.notPermitted() ? QStringLiteral("permission denied")
                            : port.busy()       ? QStringLiteral("in use by another program")
                                                : port.reason;
        if (o_.all) out_.say(QStringLiteral("%1: does not open: %2").arg(port.name, why));
        refusedList.append(QJsonObject{{"port", port.name}, {"reason", why}});
    }
    out_.result().insert(QStringLiteral("ports"), list);
    out_.result().insert(QStringLiteral("refused"), refusedList);
    if (!found.isEmpty() || o_.all) return exit_code::kDone;

    if (const auto hint = permissionHint(refused)) out_.fail(production::describe(*hint));
    else out_.fail(QStringLiteral("no adapter answers on any serial port"));
    return exit_code::kAdapter;
}

int Run::simpleCommand()
{
    if (!openSession()) return exit_code::kAdapter;
    const QString command = o_.command == Command::Ping         ? adapter::kPing
                            : o_.command == Command::ResetCause ? adapter::kResetCause
                                                                : adapter::kReset;
    QString answer;
    QObject context;
    QObject::connect(&session_->link(), &AdapterLink::frame, &context,
                     [&answer](const QString& body) { answer = body; });
    if (!session_->link().send(command + adapter::kCr, QStringLiteral("ComWrite error"))
        || !waitFor([&] { return !answer.isEmpty() || !session_->link().isOpen(); }, kAnswerSeconds)
        || answer.isEmpty()) {
        if (session_->link().isOpen())
            out_.fail(QStringLiteral("%1: no answer to %2 within %3 s")
                          .arg(portName(), command)
                          .arg(kAnswerSeconds));
        return exit_code::kAdapter;
    }

    QString words;
    if (o_.command == Command::Ping && answer.startsWith(QLatin1String("0000")))
        words = QStringLiteral("adapter firmware ID %1").arg(answer.mid(4));
    else if (o_.command == Command::ResetCause && answer.startsWith(QLatin1String("0006")))
        words = QStringLiteral("last reset: %1")
                    .arg(bootloader::reset_cause_text(qint16(answer.mid(4, 2).toInt())));
    else if (const auto decoded = bootloader::decode_answer(answer)) words = decoded->message;
    else words = QStringLiteral("an answer this program does not know");
    out_.say(QStringLiteral("%1: %2 (answer \"%3\")").arg(portName(), words, answer));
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
        if (const auto kind = chipKindFromName(o_.device->name())) options.device = *kind;
    }
    options.content = SimOptions::Content::Pattern;
    options.realistic = true;
    if (!simulated_->start(options)) {
        out_.fail(QStringLiteral("the simulated adapter did not start: ")
                  + simulated_->errorString());
        return false;
    }
    return true;
}

QString Run::portName() const { return simulated_ ? simulated_->portPath() : o_.port; }

bool Run::openSession()
{
    if (o_.simulate && !simulated_ && !startSimulation()) return false;
    editor_ = std::make_unique<ImageEditor>();
    session_ = std::make_unique<AdapterSession>(*editor_);
    session_->commands().setRxProcessor(255);
    if (o_.device) editor_->selectDevice(o_.device->name());
    std::optional<Report> failure;
    QObject context;
    QObject::connect(&session_->link(), &AdapterLink::failed, &context,
                     [&failure](const Report& r) { failure = r; });
    if (session_->link().open(portName(), adapter::kPortSettings)) return true;
    out_.fail(QStringLiteral("%1: cannot open the port: %2")
                  .arg(portName(), failure ? said(*failure) : QString()));
    return false;
}

std::optional<ImageBytes> Run::loadImage(const QString& path, int* extent)
{
    QString problem;
    std::optional<ImageBytes> image = readImageFile(path, o_.format, extent, &problem);
    if (!image) out_.fail(problem);
    return image;
}

bool Run::saveImage(const QString& path, const ImageBytes& image)
{
    QString problem;
    if (writeImageFile(path, o_.format, image, editor_->device_size(), &problem)) return true;
    out_.fail(problem);
    return false;
}

bool Run::checkExtent(const QString& path, int extent)
{
    const int size = o_.device->size;
    if (extent <= size || o_.force) return true;
    out_.fail(QStringLiteral("%1: holds %2 bytes, the %3 only %4 (--force writes the first %4)")
                  .arg(path)
                  .arg(extent)
                  .arg(o_.device->name())
                  .arg(size));
    return false;
}

bool Run::transfer(int which)
{
    const auto kind = static_cast<production::Transfer>(which);
    static const char* const kVerb[] = {"Reading", "Writing", "Verifying"};
    out_.startProgress(QStringLiteral("%1 %2").arg(QLatin1String(kVerb[which]), o_.device->name()),
                       o_.device->size);
    QObject context;
    QObject::connect(&session_->protocol(), &AdapterProtocol::bytecounterChanged, &context,
                     [this](const QString& bytes) { out_.progress(bytes.toLongLong()); });
    QElapsedTimer clock;
    clock.start();
    const production::TransferResult result = production::runTransfer(*session_, kind);
    // What the transfers took on the line, without the start and the files: for scripts that
    // keep an eye on speed.
    QJsonObject& json = out_.result();
    json.insert(QStringLiteral("transfer_seconds"),
                json.value(QStringLiteral("transfer_seconds")).toDouble()
                    + double(clock.nsecsElapsed()) / 1e9);
    out_.endProgress();
    if (result.ok()) return true;
    const Report& first = result.reports.first();
    out_.fail(QStringLiteral("%1: %2: %3").arg(portName(), first.caption, said(first)));
    return false;
}

int Run::verifyResult()
{
    int total = 0;
    const QList<production::Difference> found =
        production::differences(*editor_, kListedDifferences, &total);
    QJsonArray list;
    for (const production::Difference& d : found) {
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
    out_.fail(QStringLiteral("%1: %2 byte(s) differ from the file%3")
                  .arg(portName())
                  .arg(total)
                  .arg(total > kListedDifferences
                           ? QStringLiteral(" (the first %1 listed)").arg(kListedDifferences)
                           : QString()));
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
    if (!openSession()) return exit_code::kAdapter;
    if (!transfer(int(production::Transfer::Read))) return exit_code::kAdapter;
    if (!saveImage(o_.files.first(), editor_->image())) return exit_code::kFile;
    out_.say(QStringLiteral("read %1 bytes from the %2 into %3")
                 .arg(o_.device->size)
                 .arg(o_.device->name(), o_.files.first()));
    out_.result().insert(QStringLiteral("bytes"), o_.device->size);
    out_.result().insert(QStringLiteral("file"), o_.files.first());
    return exit_code::kDone;
}

std::optional<ImageBytes> Run::loadAndOpen(int* code)
{
    int extent = 0;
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
    editor_->image() = *image;
    if (!transfer(int(production::Transfer::Write))) return exit_code::kAdapter;
    out_.result().insert(QStringLiteral("bytes"), o_.device->size);
    out_.say(QStringLiteral("wrote %1 bytes of %2 to the %3")
                 .arg(o_.device->size)
                 .arg(o_.files.first(), o_.device->name()));
    if (o_.noVerify) return exit_code::kDone;
    if (!transfer(int(production::Transfer::Verify))) return exit_code::kAdapter;
    return verifyResult();
}

int Run::verify()
{
    int code = exit_code::kDone;
    const std::optional<ImageBytes> image = loadAndOpen(&code);
    if (!image) return code;
    editor_->image() = *image;
    if (!transfer(int(production::Transfer::Verify))) return exit_code::kAdapter;
    return verifyResult();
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
    if (o_.device && !checkExtent(in, extent)) return exit_code::kFile;

    production::StampRequest request{*o_.id, o_.idLength, *o_.idDest, std::nullopt};
    if (o_.crc)
        request.crc = production::StampRequest::Crc{o_.crc->begin, o_.crc->end, o_.crc->dest};
    QString refusal;
    const std::optional<production::Stamped> stamped =
        production::stamp(*image, device, request, &refusal);
    if (!stamped) {
        out_.fail(QStringLiteral("%1: %2").arg(in, refusal));
        return exit_code::kUsage;
    }
    // Without a device the output keeps the input's length, grown to what the stamp reached.
    int written = size;
    if (!o_.device) {
        int reached = request.idDest + request.idLength;
        if (request.crc) reached = qMax(reached, request.crc->dest + 2);
        written = qMin(kImageEntries - 1, (qMax(extent, reached) + 15) / 16 * 16);
    }
    QString problem;
    if (!writeImageFile(out, o_.format, *image, written, &problem)) {
        out_.fail(problem);
        return exit_code::kFile;
    }
    out_.say(QStringLiteral("stamped ID %1 (0x%2)%3 into %4")
                 .arg(QString::number(*o_.id, 'f', 0), stamped->idHex,
                      stamped->crc ? QStringLiteral(" and CRC 0x%1")
                                         .arg(*stamped->crc, 4, 16, QLatin1Char('0'))
                                         .toUpper()
                                         .replace(QStringLiteral("0X"), QStringLiteral("0x"))
                                   : QString(),
                      out));
    out_.result().insert(QStringLiteral("id"), *o_.id);
    out_.result().insert(QStringLiteral("id_hex"), stamped->idHex);
    if (stamped->crc) out_.result().insert(QStringLiteral("crc"), int(*stamped->crc));
    out_.result().insert(QStringLiteral("file"), out);
    return exit_code::kDone;
}

int Run::program()
{
    int code = exit_code::kDone;
    const std::optional<ImageBytes> image = loadAndOpen(&code);
    if (!image) return code;

    int result = exit_code::kDone;
    for (;;) {
        const int chip = programOne(*image);
        if (chip != exit_code::kDone) result = chip;
        if (!o_.repeat || chip == exit_code::kFile || chip == exit_code::kUsage
            || !session_->link().isOpen())
            break;
        std::fputs("Insert the next chip and press Enter (q and Enter to stop): ", stderr);
        std::fflush(stderr);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin) || line[0] == 'q' || line[0] == 'Q') break;
    }
    return result;
}

int Run::programOne(const ImageBytes& image)
{
    QElapsedTimer clock;
    clock.start();
    QString problem;
    const std::optional<double> id = production::readNextId(o_.serialFile, &problem);
    if (!id) {
        out_.fail(problem);
        return exit_code::kFile;
    }
    production::StampRequest request{*id, o_.idLength, *o_.idDest, std::nullopt};
    if (o_.crc)
        request.crc = production::StampRequest::Crc{o_.crc->begin, o_.crc->end, o_.crc->dest};
    ImageBytes stampedImage = image;
    const std::optional<production::Stamped> stamped =
        production::stamp(stampedImage, *o_.device, request, &problem);
    if (!stamped) {
        out_.fail(QStringLiteral("%1: %2").arg(o_.files.first(), problem));
        return exit_code::kUsage;
    }

    QObject context;
    QObject::connect(&session_->protocol(), &AdapterProtocol::bytecounterChanged, &context,
                     [this](const QString& bytes) { out_.progress(bytes.toLongLong()); });
    out_.startProgress(
        QStringLiteral("ID %1 on the %2").arg(QString::number(*id, 'f', 0), o_.device->name()),
        2 * qint64(o_.device->size));
    const production::CycleResult cycle =
        production::writeAndVerify(*session_, *editor_, stampedImage);
    out_.endProgress();

    const QString idText = QString::number(*id, 'f', 0);
    int code = cycle.passed() ? exit_code::kDone
               : cycle.outcome == production::CycleResult::Outcome::Different
                   ? exit_code::kDifferent
                   : exit_code::kAdapter;
    QString result = cycle.passed() ? QStringLiteral("passed") : cycle.reason;
    if (cycle.passed() && !production::storeNextId(o_.serialFile, *id + 1, &problem)) {
        // The chip is right, but its ID could be handed out again: that is said loudly.
        out_.fail(QStringLiteral("the chip passed with ID %1, but the serial file was not "
                                 "updated: %2. Set it to %3 by hand before the next chip.")
                      .arg(idText, problem, QString::number(*id + 1, 'f', 0)));
        result = QStringLiteral("passed; serial file not updated");
        code = exit_code::kFile;
    }

    production::LogRow row;
    row.time = QDateTime::currentDateTimeUtc();
    row.port = portName();
    row.device = o_.device->name();
    row.id = *id;
    row.idHex = stamped->idHex;
    row.crc = stamped->crc;
    row.result = result;
    row.seconds = clock.elapsed() / 1000.0;
    if (!o_.logFile.isEmpty() && !production::appendLogRow(o_.logFile, row, &problem)) {
        out_.fail(problem);
        if (code == exit_code::kDone) code = exit_code::kFile;
    }

    if (cycle.passed()) {
        out_.say(QStringLiteral("passed: ID %1 (0x%2)%3, %4 s")
                     .arg(idText, stamped->idHex,
                          stamped->crc ? QStringLiteral(", CRC %1")
                                             .arg(*stamped->crc, 4, 16, QLatin1Char('0'))
                                             .toUpper()
                                       : QString())
                     .arg(row.seconds, 0, 'f', 1));
    } else {
        out_.fail(QStringLiteral("%1: the chip failed, ID %2 stays unused: %3")
                      .arg(portName(), idText, cycle.reason));
    }
    QJsonArray chips = out_.result().value(QStringLiteral("chips")).toArray();
    chips.append(QJsonObject{{"id", *id},
                             {"id_hex", stamped->idHex},
                             {"crc", stamped->crc ? QJsonValue(int(*stamped->crc)) : QJsonValue()},
                             {"result", result},
                             {"passed", cycle.passed()},
                             {"differences", cycle.differenceCount},
                             {"seconds", row.seconds}});
    out_.result().insert(QStringLiteral("chips"), chips);
    return code;
}

// ---- Firmware ----

int Run::firmware()
{
    const QString& path = o_.files.first();
    const bootloader::HexLines file = bootloader::read_hex_lines(path);
    if (!file.ok()) {
        out_.fail(QStringLiteral("%1: %2").arg(path, file.error));
        return exit_code::kFile;
    }
    if (o_.simulate && !startSimulation()) return exit_code::kAdapter;

    bootloader::BootLoaderController controller(makePort());
    std::optional<Report> failure;
    QObject context;
    QObject::connect(&controller, &bootloader::BootLoaderController::report, &context,
                     [&failure](const Report& r) { failure = r; });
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
    controller.setShowProgress(false);
    // Nobody watches a run of the command line: the first rejected line ends it, as in the
    // window with "Run w/Errors" off, rather than sending the rest of a firmware already known
    // to be incomplete.
    controller.setRunWithErrors(false);
    out_.startProgress(QStringLiteral("Firmware"), 100);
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

}  // namespace cli
