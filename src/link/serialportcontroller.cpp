#include "serialportcontroller.h"

#include "apperror.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace {

AppError settingsError(const QString& text)
{
    return AppError(errnum::kPortSettingsInvalid,
                    QStringLiteral("Invalid serial port settings \"%1\"").arg(text));
}

// Where the device lives: a bare name ("ttyUSB0") lives in /dev, as QSerialPort resolves it.
QString deviceLocation(const QString& name)
{
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

// QSerialPort locks a device with a file "LCK..pts_3" ("/dev/pts/3") in the first of these
// folders it may use, holding a flock on it from the moment it is made. A program killed between
// making the file and writing its process number into it leaves it empty, and QSerialPort takes
// an empty lock for a live one until it is 30 s old. Such a file is removed: empty, held by no
// process, and older than the two system calls between making a lock and taking its flock.
bool removeAbandonedLock(const QString& location)
{
    static const char* const kFolders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                           "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                           "/var/lock/lockdev", "/run/lock"};
    QString name = location.startsWith(QLatin1String("/dev/")) ? location.mid(5) : location;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    bool removed = false;
    for (const char* folder : kFolders) {
        const QString path = QLatin1String(folder) + QStringLiteral("/LCK..") + name;
        const QFileInfo lock(path);
        if (!lock.isFile() || lock.size() != 0
            || lock.lastModified().msecsTo(QDateTime::currentDateTime()) < 20)
            continue;
        const QByteArray file = QFile::encodeName(path);
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // Removed under a flock of this process, as QSerialPort removes a lock it finds stale.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && QFileInfo(path).size() == 0)
            removed = ::unlink(file.constData()) == 0 || removed;
        ::close(fd);
    }
    return removed;
}

}  // namespace

PortSettings PortSettings::parse(const QString& text)
{
    const QStringList f = text.split(QLatin1Char(','));
    if (f.size() != 4) throw settingsError(text);
    PortSettings s;
    bool ok = false;
    s.baudRate = f[0].trimmed().toInt(&ok);
    if (!ok || s.baudRate <= 0) throw settingsError(text);

    const QString parity = f[1].trimmed().toLower();
    if (parity == QLatin1String("n")) s.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("e")) s.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("o")) s.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("m")) s.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("s")) s.parity = QSerialPort::SpaceParity;
    else throw settingsError(text);

    const int bits = f[2].trimmed().toInt(&ok);
    if (!ok || bits < 5 || bits > 8) throw settingsError(text);
    s.dataBits = static_cast<QSerialPort::DataBits>(bits);

    const QString stop = f[3].trimmed();
    if (stop == QLatin1String("1")) s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5")) s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2")) s.stopBits = QSerialPort::TwoStop;
    else throw settingsError(text);
    return s;
}

SerialPortController::SerialPortController(QObject* parent) : PortController(parent)
{
    connect(&serial_, &QSerialPort::readyRead, this, &SerialPortController::onReadyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &SerialPortController::onErrorOccurred);
}

SerialPortController::~SerialPortController()
{
    // Closed here, while the members the error handler reads still exist.
    state_ = DeviceState::Closed;
    serial_.close();
}

void SerialPortController::OpenPort(const QString& name, const QString& settings)
{
    if (state_ != DeviceState::Closed) {
        throw AppError(errnum::kPortOpenBusy,
                       QStringLiteral("%1: this port is already open").arg(name_));
    }
    const PortSettings s = PortSettings::parse(settings);
    const QString location = deviceLocation(name);
    if (name.trimmed().isEmpty() || !QFileInfo::exists(location)) {
        throw AppError(errnum::kPortOpenMissing,
                       QStringLiteral("%1: no such serial port").arg(name));
    }
    // QSerialPort reports a device locked by another program and one we may not open with the
    // same error; only the first is a busy port.
    const QByteArray path = QFile::encodeName(location);
    const bool permissionDenied = ::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES;

    serial_.setPortName(location);
    serial_.setBaudRate(s.baudRate);
    serial_.setParity(s.parity);
    serial_.setDataBits(s.dataBits);
    serial_.setStopBits(s.stopBits);
    serial_.setFlowControl(QSerialPort::NoFlowControl);
    bool opened = serial_.open(QIODevice::ReadWrite);
    if (!opened && serial_.error() == QSerialPort::PermissionError && !permissionDenied
        && removeAbandonedLock(location)) {
        serial_.clearError();
        opened = serial_.open(QIODevice::ReadWrite);
    }
    if (!opened) {
        const QSerialPort::SerialPortError e = serial_.error();
        const QString description = QStringLiteral("%1: %2").arg(name, serial_.errorString());
        serial_.clearError();
        if (e == QSerialPort::DeviceNotFoundError)
            throw AppError(errnum::kPortOpenMissing, description);
        if (e == QSerialPort::PermissionError && !permissionDenied)
            throw AppError(errnum::kPortOpenBusy, description);
        throw AppError(errnum::kPortOtherBase + e, description);
    }
    name_ = name;
    state_ = DeviceState::Open;
    failure_unreported_ = false;
}

void SerialPortController::ClosePort()
{
    state_ = DeviceState::Closed;
    failure_unreported_ = false;
    pending_.clear();
    if (serial_.isOpen()) serial_.close();
    serial_.clearError();
}

void SerialPortController::WriteText(const QString& text, int, int)
{
    if (state_ == DeviceState::Failed) {
        failure_unreported_ = false;
        throw AppError(errnum::kPortFailed, QStringLiteral("%1: the port has failed").arg(name_));
    }
    if (state_ != DeviceState::Open) {
        throw AppError(errnum::kPortWriteMissing, QStringLiteral("No serial port is open"));
    }
    const QByteArray bytes = text.toLatin1();
    // Written out now rather than on the next event-loop pass: the fast polling loop processes
    // no events.
    const bool written = serial_.write(bytes) == bytes.size() && serial_.flush()
                         && (serial_.bytesToWrite() == 0 || serial_.waitForBytesWritten(1000));
    if (state_ == DeviceState::Failed || !written) {
        if (state_ != DeviceState::Failed) fail();
        failure_unreported_ = false;
        throw AppError(errnum::kPortFailed,
                       QStringLiteral("%1: writing failed (%2)").arg(name_, serial_.errorString()));
    }
}

QString SerialPortController::ReadText()
{
    if (state_ == DeviceState::Closed) return QString();
    QByteArray bytes = std::exchange(pending_, QByteArray());
    if (serial_.isOpen()) bytes += serial_.readAll();
    if (!bytes.isEmpty()) return QString::fromLatin1(bytes);
    if (state_ == DeviceState::Failed) {
        failure_unreported_ = false;
        throw AppError(errnum::kPortFailed, QStringLiteral("%1: the port has failed").arg(name_));
    }
    return QString();
}

bool SerialPortController::WaitForData(int msecs)
{
    if (state_ != DeviceState::Open) return state_ == DeviceState::Failed;
    if (serial_.bytesAvailable() > 0) return true;
    serial_.waitForReadyRead(msecs);  // its readyRead only queues a notification
    // A failure during the wait counts as something to read: ReadText reports it.
    return serial_.bytesAvailable() > 0 || state_ == DeviceState::Failed;
}

void SerialPortController::onReadyRead()
{
    // Raised from the event loop rather than inside readyRead: QSerialPort does not emit
    // readyRead again while a handler of it runs, and handlers here run nested event loops.
    // This also holds the notification back during blocking waits (they emit readyRead too):
    // whatever the waiting caller leaves unread is announced once events flow again.
    scheduleNotify();
}

void SerialPortController::onErrorOccurred(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:  // a blocking wait that ended without data
        return;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        if (state_ == DeviceState::Open) fail();
        return;
    default: return;
    }
}

void SerialPortController::fail()
{
    state_ = DeviceState::Failed;
    failure_unreported_ = true;
    scheduleNotify();
    // A hung-up device keeps signalling read errors while it stays open; it is closed once
    // control is back in the event loop, outside QSerialPort's own notification.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (state_ == DeviceState::Failed && serial_.isOpen()) {
                pending_ += serial_.readAll();
                serial_.close();
            }
        },
        Qt::QueuedConnection);
}

void SerialPortController::scheduleNotify()
{
    if (notify_scheduled_) return;
    notify_scheduled_ = true;
    QMetaObject::invokeMethod(this, &SerialPortController::notify, Qt::QueuedConnection);
}

void SerialPortController::notify()
{
    notify_scheduled_ = false;
    const bool data = serial_.isOpen() && serial_.bytesAvailable() > 0;
    if (data || !pending_.isEmpty() || failure_unreported_) emit DataReceived();
}
