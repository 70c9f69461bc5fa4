// The boot loader window against the simulated adapter on a pseudo-terminal: entering the boot
// loader, erasing and streaming Intel HEX files made by objcopy, with the faults the simulator
// can be asked for. What reached the adapter is read back from its traffic log and flash dump.

#include "alert.h"
#include "alertlog.h"
#include "filedialogs.h"
#include "filetexts.h"
#include "hexlines.h"
#include "modalanswerer.h"
#include "portsource.h"
#include "simprocess.h"
#include "timing.h"
#include "vorqblcform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>
#include <QtTest>

using bootloader::BootLoaderController;
using bootloader::Field;

namespace {

// The simulated adapter, run for one test, with its traffic log, flash dump and statistics.
class Sim {
public:
    bool start(const QStringList& faults)
    {
        QStringList args = faults;
        args << QStringLiteral("--traffic-log") << sim_.file(QStringLiteral("traffic.log"))
             << QStringLiteral("--flash-dump") << sim_.file(QStringLiteral("flash.bin"));
        return sim_.start(args);
    }

    // Ends the simulator so that it writes its files.
    void stop() { sim_.stop(); }

    const QString& path() const { return sim_.path(); }
    QByteArray flash() const { return sim_.read(QStringLiteral("flash.bin")); }

    // Every complete frame the adapter received, unescaped, in order.
    QList<QByteArray> framesIn() const
    {
        QList<QByteArray> frames;
        for (const QByteArray& line : sim_.read(QStringLiteral("traffic.log")).split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() < 3 || parts.at(1) != "IN") continue;
            frames << unescape(line.mid(parts.at(0).size() + 4));
        }
        return frames;
    }

private:
    static QByteArray unescape(const QByteArray& text)
    {
        QByteArray out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) != '\\' || i + 1 >= text.size()) {
                out += text.at(i);
                continue;
            }
            const char e = text.at(++i);
            if (e == 'r') out += '\r';
            else if (e == 'n') out += '\n';
            else if (e == 'x') {
                out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else out += e;
        }
        return out;
    }

    SimProcess sim_;
};

// Hands the open dialog a prepared file name.
class FileBackend : public dialogs::FileDialogBackend {
public:
    std::optional<QString> openFile(const QString&, const QString&, const QString&,
                                    const QString&) override
    {
        ++opened;
        if (next.isEmpty()) return std::nullopt;
        return next;
    }
    std::optional<dialogs::DialogAnswer> saveFile(const QString&, const QString&, const QString&,
                                                  const QString&, bool) override
    {
        return std::nullopt;
    }
    QString next;
    int opened = 0;
};

// Runs ten times faster than the wall clock, so the five-second waits end soon.
class FastClock : public serial::Clock {
public:
    FastClock() { timer_.start(); }
    double seconds() const override { return start_ + 10.0 * double(timer_.elapsed()) / 1000.0; }

private:
    QElapsedTimer timer_;
    double start_ = 3600.0;
};

constexpr quint32 kLoadAddress = 0xF000;  // the image crosses 64 KiB: an address record follows

}  // namespace

class TestFirmwareDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void appWrite_data();
    void appWrite();
    void extraFrames_data();
    void extraFrames();
    void answersNotCompleting_data();
    void answersNotCompleting();
    void linesAfterEndOfFileAreNotSent();
    void slowBaudRate();
    void localTimeSteps();
    void rejectedLine_data();
    void rejectedLine();
    void hundredthErrorIsNumberedZeroZero();
    void cancelDuringEntry();
    void cancelDuringDownload();
    void closedDuringDownload();
    void timeOut_data();
    void timeOut();
    void eraseAnsweredOtherwise_data();
    void eraseAnsweredOtherwise();
    void portFailsDuringDownload();
    void refusedFile_data();
    void refusedFile();
    void withoutPort();
    void confirmBeforeErase_data();
    void confirmBeforeErase();
    void toolTipsExplain();
    void applicationAnswers();
    void rescanAndBaudRate();
    void openedByOwner();

private:
    // A window on the simulator's terminal, its port open at the baud rate of that list entry.
    std::unique_ptr<VorqBLCForm> openWindow(const QString& port, int baudIndex = 15);
    // The counters and the flash after a download of hex_ that went through without a fault.
    void checkCleanDownload(VorqBLCForm& w, Sim& sim, int comments = 0);
    QString writeFile(const QString& name, const QByteArray& content);
    QByteArray hexWithEnds(const char* end) const;
    static QString text(VorqBLCForm& w, const char* field);
    static void click(VorqBLCForm& w, int index);
    static bool errorsInRed(VorqBLCForm& w);
    static QList<QByteArray> expectedFrames(const QByteArray& hex, bool entry);

    QTemporaryDir dir_;
    QByteArray firmware_;  //!< the binary built here; every byte depends on its address
    QByteArray hex_;       //!< objcopy's Intel HEX of it, as objcopy wrote it (CR LF)
    QList<QByteArray> hexLines_;
    FileBackend files_;
    //! Answers the question before an erase with Yes, records and closes every alert.
    std::unique_ptr<AlertLog> alerts_;
    PortSource ports_;
};

void TestFirmwareDownload::initTestCase()
{
    QVERIFY(dir_.isValid());
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (objcopy.isEmpty()) QSKIP("objcopy (binutils) is not installed");

    firmware_.resize(8192);
    for (int i = 0; i < firmware_.size(); ++i) firmware_[i] = char((i * 7 + (i >> 8) * 13) & 0xFF);
    const QString bin = writeFile(QStringLiteral("fw.bin"), firmware_);
    const QString hex = dir_.filePath(QStringLiteral("fw.hex"));
    QProcess tool;
    tool.start(objcopy, {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"),
                         QStringLiteral("ihex"), QStringLiteral("--change-addresses"),
                         QString::number(kLoadAddress), bin, hex});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    QFile f(hex);
    QVERIFY(f.open(QIODevice::ReadOnly));
    hex_ = f.readAll();
    QVERIFY(hex_.contains("\r\n"));
    hexLines_ = hex_.split('\n');
    for (QByteArray& l : hexLines_) l.chop(l.endsWith('\r') ? 1 : 0);
    if (hexLines_.last().isEmpty()) hexLines_.removeLast();
    QVERIFY(hexLines_.size() > 512);
    QCOMPARE(hexLines_.last(), QByteArray(":00000001FF"));
}

void TestFirmwareDownload::init()
{
    dialogs::setFileDialogBackend(&files_);
    files_.next.clear();
    files_.opened = 0;
    alerts_ = std::make_unique<AlertLog>(AlertLog::Answer::Yes);
}

void TestFirmwareDownload::cleanup()
{
    alerts_.reset();
    dialogs::setFileDialogBackend(nullptr);
    ports_.setExtraNames({});
}

std::unique_ptr<VorqBLCForm> TestFirmwareDownload::openWindow(const QString& port, int baudIndex)
{
    auto w = std::make_unique<VorqBLCForm>(ports_);
    w->findChild<QComboBox*>(QStringLiteral("baudrateselect"))->setCurrentIndex(baudIndex);
    auto* list = w->findChild<QComboBox*>(QStringLiteral("portselect"));
    list->addItem(QStringLiteral("Select..."));
    list->addItem(port);
    list->setCurrentIndex(1);
    emit list->activated(1);
    return w;
}

QString TestFirmwareDownload::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = dir_.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    f.write(content);
    return path;
}

QByteArray TestFirmwareDownload::hexWithEnds(const char* end) const
{
    return hexLines_.join(end) + end;
}

QString TestFirmwareDownload::text(VorqBLCForm& w, const char* field)
{
    if (auto* e = w.findChild<QLineEdit*>(QString::fromLatin1(field))) return e->text();
    if (auto* e = w.findChild<QPlainTextEdit*>(QString::fromLatin1(field))) return e->toPlainText();
    return QStringLiteral("<no field %1>").arg(QString::fromLatin1(field));
}

void TestFirmwareDownload::click(VorqBLCForm& w, int index)
{
    w.findChild<QPushButton*>(QStringLiteral("cmmd%1").arg(index))->click();
}

bool TestFirmwareDownload::errorsInRed(VorqBLCForm& w)
{
    const auto* box = w.findChild<QLineEdit*>(QStringLiteral("dataerrors"));
    return box->palette().color(QPalette::Base) == QColor(255, 0, 0);
}

void TestFirmwareDownload::checkCleanDownload(VorqBLCForm& w, Sim& sim, int comments)
{
    int dataLines = 0, addressLines = 0;
    for (const QByteArray& l : hexLines_) {
        if (l.mid(7, 2) == "00") ++dataLines;
        else if (l.mid(7, 2) != "01") ++addressLines;
    }
    QVERIFY(addressLines > 0);
    QCOMPARE(text(w, "blockswritten"), QString::number(dataLines));
    QCOMPARE(text(w, "highrompointers"), QString::number(addressLines));
    QCOMPARE(text(w, "commentlines"), QString::number(comments));
    QCOMPARE(text(w, "eofrecords"), QStringLiteral("1"));
    QCOMPARE(text(w, "dataerrors"), QStringLiteral("0"));
    QCOMPARE(text(w, "errorlist"), QString());
    QVERIFY(!errorsInRed(w));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$"))
                .match(text(w, "programtime"))
                .hasMatch());
    QCOMPARE(w.controller().progress(), 100.0);

    sim.stop();
    const QByteArray flash = sim.flash();
    QCOMPARE(flash.size(), qsizetype(kLoadAddress) + firmware_.size());
    QCOMPARE(flash.left(kLoadAddress), QByteArray(kLoadAddress, char(0xFF)));
    QVERIFY(flash.mid(kLoadAddress) == firmware_);
}

QList<QByteArray> TestFirmwareDownload::expectedFrames(const QByteArray& hex, bool entry)
{
    QList<QByteArray> frames;
    if (entry) frames << "$53EB0D2E\r";
    frames << "$E\r";
    for (const QString& line : bootloader::split_hex_lines(hex))
        frames << "$" + line.toLatin1() + "\r";
    return frames;
}

void TestFirmwareDownload::appWrite_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("showProgress");
    QTest::addColumn<int>("comments");

    QTest::newRow("objcopy output, CR LF") << hexWithEnds("\r\n") << true << 0;
    QTest::newRow("CR line ends") << hexWithEnds("\r") << true << 0;
    QTest::newRow("bare LF line ends") << hexWithEnds("\n") << true << 0;
    QTest::newRow("quiet way") << hexWithEnds("\r\n") << false << 0;

    QList<QByteArray> commented;
    int comments = 0;
    for (int i = 0; i < hexLines_.size(); ++i) {
        if (i % 100 == 0) {
            commented << "; block " + QByteArray::number(i);
            ++comments;
        }
        commented << hexLines_.at(i);
    }
    QTest::newRow("comment lines") << commented.join("\r\n") + "\r\n" << true << comments;
}

void TestFirmwareDownload::appWrite()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, showProgress);
    QFETCH(int, comments);

    Sim sim;
    QVERIFY(sim.start({}));
    auto w = openWindow(sim.path());
    QVERIFY(w->controller().portOpen());
    w->findChild<QCheckBox*>(QStringLiteral("showprogress"))->setChecked(showProgress);
    files_.next = writeFile(QStringLiteral("app.hex"), file);

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(files_.opened, 1);
    QCOMPARE(text(*w, "codefilename"), files_.next);
    QVERIFY(w->findChild<QPushButton*>(QStringLiteral("cmmd1"))->isEnabled());
    if (showProgress) {
        QCOMPARE(text(*w, "responsecode"), QStringLiteral("c"));
        QCOMPARE(text(*w, "responsedecode"), QStringLiteral("Programming complete"));
    } else {
        QCOMPARE(text(*w, "responsecode"), QStringLiteral("-"));
        QCOMPARE(text(*w, "responsedecode"), QStringLiteral("---"));
    }

    checkCleanDownload(*w, sim, comments);
    // Every line went out unchanged, in order, one command each: CR, CR LF and LF ends give the
    // same commands.
    QCOMPARE(sim.framesIn(), expectedFrames(comments ? file : hex_, true));
}

void TestFirmwareDownload::extraFrames_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("showProgress");

    // The boot loader announces that it waits for data right behind its entry answer.
    const QStringList waitingBehindEntry{QStringLiteral("--status-after"), QStringLiteral("Bb:Bw")};
    QTest::newRow("Bw behind Bb, display way") << waitingBehindEntry << true;
    QTest::newRow("Bw behind Bb, quiet way") << waitingBehindEntry << false;
    // A status in front of every answer, arriving byte by byte at the line rate, so that it is
    // complete before the answer behind it is.
    QTest::newRow("Bw in front of every answer, paced, quiet way")
        << QStringList{QStringLiteral("--junk"), QStringLiteral("!Bw\\r"),
                       QStringLiteral("--realistic")}
        << false;
    QTest::newRow("an empty frame in front of every answer")
        << QStringList{QStringLiteral("--junk"), QStringLiteral("!\\r")} << true;
}

void TestFirmwareDownload::extraFrames()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, showProgress);

    Sim sim;
    QVERIFY(sim.start(faults));
    auto w = openWindow(sim.path());
    w->findChild<QCheckBox*>(QStringLiteral("showprogress"))->setChecked(showProgress);
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    QSignalSpy beeps(&w->controller(), &BootLoaderController::beep);

    click(*w, VorqBLCForm::kAppWrite);

    // Each line paired with its own answer: the download completes and the flash holds the
    // file.
    QCOMPARE(beeps.count(), 0);
    checkCleanDownload(*w, sim);
    QCOMPARE(sim.framesIn(), expectedFrames(hex_, true));
}

void TestFirmwareDownload::answersNotCompleting_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("showProgress");
    QTest::addColumn<QByteArray>("file");  // empty: objcopy's file
    QTest::addColumn<int>("sent");         // lines that went out; -1: all of them
    QTest::addColumn<int>("errors");
    QTest::addColumn<QStringList>("listed");  // the error list, newest first, each line's start

    const auto echo = [this](int line) {
        return QStringLiteral("$") + QString::fromLatin1(hexLines_.at(line - 1))
               + QStringLiteral("[cr]");
    };
    const auto head = [](const char* text) {
        return QString::fromLatin1(text).leftJustified(56, QLatin1Char(' '));
    };
    // The answers to the file's address records come twice: each second one answers no line,
    // and would be taken for the next line's answer if it came a little later.
    QStringList unasked;  // newest first
    for (int i = 0; i < hexLines_.size(); ++i) {
        const QByteArray type = hexLines_.at(i).mid(7, 2);
        if (type == "00" || type == "01") continue;
        unasked.prepend(
            head(qPrintable(QStringLiteral("%1  x  ':nn' Extended record read without errors")
                                .arg(unasked.size() + 1, 2, 10, QLatin1Char('0'))))
            + QStringLiteral("answer with no line waiting, after line %1\n").arg(i + 1));
    }
    QTest::newRow("duplicated answers, quiet way")
        << QStringList{QStringLiteral("--status-after"), QStringLiteral("Bx:Bx")} << false
        << QByteArray() << -1 << int(unasked.size()) << unasked;
    // The third line's "Ba" arrives as "B?": listed as received, not with the explanation of
    // the answer shown before it.
    QTest::newRow("a garbled answer, display way")
        << QStringList{QStringLiteral("--garble"), QStringLiteral("5")} << true << QByteArray()
        << -1 << 1 << QStringList{head("01  B?  Answer not understood") + echo(3)};
    QTest::newRow("\"Bc\" to the fourth line")
        << QStringList{QStringLiteral("--reject-hex"), QStringLiteral("4:c")} << true
        << QByteArray() << -1 << 1
        << QStringList{head("01  c  Programming complete") + echo(4)
                       + QStringLiteral(" - only the end-of-file record completes")};
    // More data bytes in one record than the boot loader's line buffer holds: "Bl", and the
    // download stops there although "Run w/Errors" is checked.
    const QByteArray longRecord = filetexts::hexRecord(0, 0x0010, QByteArray(255, '\x5A'));
    QTest::newRow("a record the boot loader cannot take")
        << QStringList() << true
        << hexLines_.at(0) + "\r\n; a comment\r\n" + longRecord + "\r\n" + hexLines_.last() + "\r\n"
        << 3 << 1
        << QStringList{QStringLiteral("Stopped at line 3 of the file (a record of 255 data "
                                      "bytes): the boot loader's data line limit is reached"),
                       head("01  l  ':nn' Data line limit reached, frame rejected")
                           + QLatin1Char('$') + QString::fromLatin1(longRecord)};
}

// Errors that end with the end-of-file record answered "Bc" all the same: the download is not
// called complete, the Errors count is red, and the end beeps.
void TestFirmwareDownload::answersNotCompleting()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, showProgress);
    QFETCH(QByteArray, file);
    QFETCH(int, sent);
    QFETCH(QStringList, listed);

    Sim sim;
    QVERIFY(sim.start(faults));
    auto w = openWindow(sim.path());
    w->findChild<QCheckBox*>(QStringLiteral("showprogress"))->setChecked(showProgress);
    if (file.isEmpty()) file = hex_;
    files_.next = writeFile(QStringLiteral("app.hex"), file);
    QSignalSpy beeps(&w->controller(), &BootLoaderController::beep);

    click(*w, VorqBLCForm::kAppWrite);

    QTEST(text(*w, "dataerrors").toInt(), "errors");
    QVERIFY(errorsInRed(*w));
    QCOMPARE(beeps.count(), 1);
    // A listed line ending in a line feed is the whole line.
    const QStringList lines = text(*w, "errorlist").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), listed.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2((lines.at(i) + QLatin1Char('\n')).startsWith(listed.at(i)),
                 qPrintable(lines.at(i)));
    const bootloader::DownloadResult result = w->controller().result();
    QVERIFY(!result.complete);
    QVERIFY(!result.firstError.isEmpty());
    sim.stop();
    const QList<QByteArray> all = expectedFrames(file, true);
    QCOMPARE(sim.framesIn(), sent < 0 ? all : all.mid(0, 2 + sent));
}

void TestFirmwareDownload::linesAfterEndOfFileAreNotSent()
{
    Sim sim;
    QVERIFY(sim.start({}));
    auto w = openWindow(sim.path());
    // Not looked at, and never sent, even when the end-of-file record is not answered "Bc".
    const QByteArray tail = ":0400000001020304F2\r\nE\r\n; after the end\r\n";
    files_.next = writeFile(QStringLiteral("tail.hex"), hex_ + tail);

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(text(*w, "eofrecords"), QStringLiteral("1"));
    QCOMPARE(text(*w, "commentlines"), QStringLiteral("0"));
    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("0"));
    // The end-of-file record is the file's last line sent: the bar is full.
    QCOMPARE(w->controller().progress(), 100.0);
    sim.stop();
    QCOMPARE(sim.framesIn(), expectedFrames(hex_, true));
}

void TestFirmwareDownload::slowBaudRate()
{
    // At 1200 baud a record of 32 data bytes and its answer take about 0.68 s on the line, more
    // than the half second a line is given beyond that.
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--realistic")}));
    auto w = openWindow(sim.path(), 2);
    QCOMPARE(w->findChild<QComboBox*>(QStringLiteral("baudrateselect"))->currentText(),
             QStringLiteral("1200"));
    QVERIFY(w->controller().portOpen());
    const QByteArray firmware = firmware_.left(4 * 32);
    QByteArray file;
    for (int r = 0; r < 4; ++r) {
        QByteArray bytes;
        bytes += char(32);
        bytes += char(0);
        bytes += char(r * 32);
        bytes += char(0);
        bytes += firmware.mid(r * 32, 32);
        quint8 sum = 0;
        for (char b : bytes) sum = quint8(sum + quint8(b));
        bytes += char(quint8(0x100 - sum));
        file += ':' + bytes.toHex().toUpper() + "\r\n";
    }
    file += ":00000001FF\r\n";
    files_.next = writeFile(QStringLiteral("slow.hex"), file);

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(text(*w, "errorlist"), QString());
    QCOMPARE(text(*w, "blockswritten"), QStringLiteral("4"));
    QCOMPARE(text(*w, "eofrecords"), QStringLiteral("1"));
    sim.stop();
    QVERIFY(sim.flash() == firmware);
}

void TestFirmwareDownload::localTimeSteps()
{
    // Daylight saving starts while the adapter erases (here the time zone changes under the
    // running program, as the local time does then) and ends again during a line: neither
    // step may end a wait or count in the time.
    const QByteArray zone = qgetenv("TZ");
    const auto setZone = [](const QByteArray& tz) {
        if (tz.isNull()) qunsetenv("TZ");
        else qputenv("TZ", tz);
        tzset();
    };
    setZone("UTC0");
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--erase-ms"), QStringLiteral("300")}));
    auto w = openWindow(sim.path());
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    const QString third =
        QStringLiteral("$") + QString::fromLatin1(hexLines_.at(2)) + QStringLiteral("[cr]");
    connect(&w->controller(), &BootLoaderController::fieldChanged, w.get(), [&](Field f) {
        if (f != Field::TxBuffer) return;
        if (w->controller().txbufferbox() == QStringLiteral("$E[cr]"))
            QTimer::singleShot(0, w.get(), [&] { setZone("UTC-1"); });
        if (w->controller().txbufferbox() == third)
            QTimer::singleShot(0, w.get(), [&] { setZone("UTC0"); });
    });

    click(*w, VorqBLCForm::kAppWrite);

    setZone(zone);
    QVERIFY(qgetenv("TZ") == zone);
    QCOMPARE(text(*w, "errorlist"), QString());
    QVERIFY2(text(*w, "programtime").toDouble() < 600, qPrintable(text(*w, "programtime")));
    checkCleanDownload(*w, sim);
}

void TestFirmwareDownload::rejectedLine_data()
{
    QTest::addColumn<bool>("runWithErrors");
    QTest::addColumn<bool>("showProgress");
    QTest::addColumn<QString>("shown");  // code and message as the error line shows them
    const QString checksum = QStringLiteral("s  ':nn' Checksum mismatch, frame rejected");
    QTest::newRow("Run w/Errors checked") << true << true << checksum;
    QTest::newRow("Run w/Errors unchecked") << false << true << checksum;
    QTest::newRow("quiet way: the answer decoded all the same") << true << false << checksum;
}

void TestFirmwareDownload::rejectedLine()
{
    QFETCH(bool, runWithErrors);
    QFETCH(bool, showProgress);
    QFETCH(QString, shown);

    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--reject-hex"), QStringLiteral("3:s")}));
    auto w = openWindow(sim.path());
    w->findChild<QCheckBox*>(QStringLiteral("runwitherrors"))->setChecked(runWithErrors);
    w->findChild<QCheckBox*>(QStringLiteral("showprogress"))->setChecked(showProgress);
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    QSignalSpy beeps(&w->controller(), &BootLoaderController::beep);

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("1"));
    const QString head = (QStringLiteral("01  ") + shown).leftJustified(56, QLatin1Char(' '));
    const QString echo =
        QStringLiteral("$") + QString::fromLatin1(hexLines_.at(2)) + QStringLiteral("[cr]");
    const QString errors = text(*w, "errorlist");
    QCOMPARE(errors, head + echo + QLatin1Char('\n'));
    QCOMPARE(errors.indexOf(echo), 56);  // the echo starts in column 57
    // Whether the download stopped there or ended "Programming complete": a beep, and the
    // errors in red.
    QCOMPARE(beeps.count(), 1);
    QVERIFY(errorsInRed(*w));

    sim.stop();
    const QList<QByteArray> frames = sim.framesIn();
    QByteArray flash = sim.flash();
    if (runWithErrors) {
        QCOMPARE(text(*w, "eofrecords"), QStringLiteral("1"));
        QVERIFY(text(*w, "programtime") != QStringLiteral("---"));
        QCOMPARE(frames, expectedFrames(hex_, true));
        // Everything but the rejected record was programmed.
        QCOMPARE(flash.mid(kLoadAddress + 32, 16), QByteArray(16, char(0xFF)));
        flash.replace(kLoadAddress + 32, 16, firmware_.mid(32, 16));
        QVERIFY(flash.mid(kLoadAddress) == firmware_);
    } else {
        QCOMPARE(text(*w, "eofrecords"), QStringLiteral("0"));
        QCOMPARE(text(*w, "programtime"), QStringLiteral("---"));
        QCOMPARE(frames, expectedFrames(hex_, true).mid(0, 5));  // entry, erase, three lines
    }
}

void TestFirmwareDownload::hundredthErrorIsNumberedZeroZero()
{
    QStringList rejects;
    for (int i = 1; i <= 100; ++i)
        rejects << QStringLiteral("--reject-hex") << QStringLiteral("%1:s").arg(i);
    Sim sim;
    QVERIFY(sim.start(rejects));
    auto w = openWindow(sim.path());
    QByteArray file;
    for (int i = 0; i < 100; ++i) file += ":0100000000FF\r\n";
    file += ":00000001FF\r\n";
    files_.next = writeFile(QStringLiteral("bad.hex"), file);

    // "Boot Write" is for a boot loader that already runs.
    click(*w, VorqBLCForm::kAppToBoot);
    QCOMPARE(text(*w, "responsedecode"), QStringLiteral("Bootloader entry from reset"));
    click(*w, VorqBLCForm::kBootWrite);

    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("100"));
    QCOMPARE(text(*w, "eofrecords"), QStringLiteral("1"));
    const QStringList lines = text(*w, "errorlist").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 100);
    QVERIFY2(lines.first().startsWith(QStringLiteral("00  s  ")), qPrintable(lines.first()));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("99  s  ")));
    QVERIFY(lines.last().startsWith(QStringLiteral("01  s  ")));
}

void TestFirmwareDownload::cancelDuringEntry()
{
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--drop"), QStringLiteral("1")}));
    auto w = openWindow(sim.path());
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    auto* cancel = w->findChild<QPushButton*>(QStringLiteral("cmmd255"));
    QSignalSpy beeps(&w->controller(), &BootLoaderController::beep);
    // Cancel once the entry command is on its way, as a user would while the wait runs.
    connect(&w->controller(), &BootLoaderController::fieldChanged, cancel, [&](Field f) {
        if (f == Field::TxBuffer
            && w->controller().txbufferbox() == QStringLiteral("$53EB0D2E[cr]"))
            QTimer::singleShot(0, cancel, &QPushButton::click);
    });
    QVERIFY(cancel->isEnabled());

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(text(*w, "errorlist"), QStringLiteral("User abort"));
    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("1"));
    QCOMPARE(beeps.count(), 1);
    QCOMPARE(text(*w, "programtime"), QStringLiteral("---"));
    // The cancel can end the wait before the simulator has taken the command off the line.
    QTRY_COMPARE(sim.framesIn(), QList<QByteArray>{"$53EB0D2E\r"});
    sim.stop();
    QCOMPARE(sim.framesIn(), QList<QByteArray>{"$53EB0D2E\r"});
}

void TestFirmwareDownload::cancelDuringDownload()
{
    // The fifth command (the third line) goes unanswered, so the Cancel lands in its wait.
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--drop"), QStringLiteral("5")}));
    auto w = openWindow(sim.path());
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    auto* cancel = w->findChild<QPushButton*>(QStringLiteral("cmmd255"));
    QSignalSpy beeps(&w->controller(), &BootLoaderController::beep);
    const QString third =
        QStringLiteral("$") + QString::fromLatin1(hexLines_.at(2)) + QStringLiteral("[cr]");
    QList<bool> enabledWhileRunning;  // every command button but Cancel, then Cancel
    connect(&w->controller(), &BootLoaderController::fieldChanged, cancel,
            [&](Field f) {
                if (f != Field::TxBuffer || w->controller().txbufferbox() != third) return;
                for (int i = 0; i <= 6; ++i) {
                    enabledWhileRunning
                        << w->findChild<QPushButton*>(QStringLiteral("cmmd%1").arg(i))->isEnabled();
                }
                enabledWhileRunning << cancel->isEnabled();
                QTimer::singleShot(0, cancel, &QPushButton::click);
            });

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(enabledWhileRunning,
             (QList<bool>{false, false, false, false, false, false, false, true}));
    QCOMPARE(text(*w, "errorlist"), QStringLiteral("01  -  User interrupt\n"));
    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("1"));
    QCOMPARE(text(*w, "blockswritten"), QStringLiteral("2"));
    QCOMPARE(beeps.count(), 1);
    // The download ends normally: its time is written; the click cleared the bar and nothing
    // drew it again.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$"))
                .match(text(*w, "programtime"))
                .hasMatch());
    QCOMPARE(w->controller().progress(), 0.0);
    for (int i = 0; i <= 6; ++i)
        QVERIFY(w->findChild<QPushButton*>(QStringLiteral("cmmd%1").arg(i))->isEnabled());
    // No line after the cancelled one went out.
    QTRY_COMPARE(sim.framesIn().size(), 5);
    sim.stop();
    QCOMPARE(sim.framesIn(), expectedFrames(hex_, true).mid(0, 5));
}

void TestFirmwareDownload::closedDuringDownload()
{
    // Closing the window closes its port: the line in flight runs into its time-out and no
    // further line goes out from the hidden window.
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--drop"), QStringLiteral("5")}));
    auto w = openWindow(sim.path());
    w->show();
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    const QString third =
        QStringLiteral("$") + QString::fromLatin1(hexLines_.at(2)) + QStringLiteral("[cr]");
    connect(&w->controller(), &BootLoaderController::fieldChanged, w.get(), [&](Field f) {
        if (f == Field::TxBuffer && w->controller().txbufferbox() == third)
            QTimer::singleShot(0, w.get(), &QWidget::close);
    });
    FastClock fast;
    w->controller().setClock(&fast);

    click(*w, VorqBLCForm::kAppWrite);

    QVERIFY(!w->isVisible());
    QVERIFY(!w->controller().portOpen());
    QCOMPARE(text(*w, "errorlist"), QStringLiteral("01  -  Timeout waiting for serial response\n"));
    QCOMPARE(text(*w, "blockswritten"), QStringLiteral("2"));
    QVERIFY(text(*w, "programtime") != QStringLiteral("---"));
    QVERIFY(w->findChild<QPushButton*>(QStringLiteral("cmmd1"))->isEnabled());
    QTRY_COMPARE(sim.framesIn().size(), 5);
    sim.stop();
    QCOMPARE(sim.framesIn(), expectedFrames(hex_, true).mid(0, 5));
}

void TestFirmwareDownload::timeOut_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("frames");
    QTest::newRow("entry") << "1"
                           << "Bootload fail: Timeout waiting for BL entry response" << 1;
    QTest::newRow("erase") << "2"
                           << "Bootload fail: Timeout waiting for erase response" << 2;
}

void TestFirmwareDownload::timeOut()
{
    QFETCH(QString, dropped);
    QFETCH(QString, message);
    QFETCH(int, frames);

    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--drop"), dropped}));
    auto w = openWindow(sim.path());
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    QSignalSpy beeps(&w->controller(), &BootLoaderController::beep);
    FastClock fast;
    w->controller().setClock(&fast);

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(text(*w, "errorlist"), message);
    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("1"));
    QCOMPARE(beeps.count(), 1);
    // The quick clock ends the wait before the simulator may have taken the command in.
    QTRY_COMPARE(sim.framesIn().size(), frames);
    sim.stop();
    QCOMPARE(sim.framesIn().size(), frames);
}

void TestFirmwareDownload::eraseAnsweredOtherwise_data()
{
    QTest::addColumn<bool>("showProgress");
    QTest::addColumn<QString>("rxd");
    QTest::newRow("display way") << true << QStringLiteral("!B?[cr]");
    // Nothing else shows the answer in the quiet way.
    QTest::newRow("quiet way") << false << QString();
}

void TestFirmwareDownload::eraseAnsweredOtherwise()
{
    QFETCH(bool, showProgress);
    QFETCH(QString, rxd);

    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--garble"), QStringLiteral("2")}));  // "Be" becomes "B?"
    auto w = openWindow(sim.path());
    w->findChild<QCheckBox*>(QStringLiteral("showprogress"))->setChecked(showProgress);
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    QSignalSpy beeps(&w->controller(), &BootLoaderController::beep);

    click(*w, VorqBLCForm::kAppWrite);

    QCOMPARE(text(*w, "errorlist"),
             QStringLiteral("Bootload fail: the erase was answered \"B?\", not \"Be\". The boot "
                            "loader still runs: try Boot Write."));
    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("1"));
    QVERIFY(errorsInRed(*w));
    QCOMPARE(beeps.count(), 1);
    QCOMPARE(text(*w, "rxbufferbox"), rxd);
    QCOMPARE(text(*w, "programtime"), QStringLiteral("---"));
    sim.stop();
    QCOMPARE(sim.framesIn().size(), 2);  // no line of the file was sent
}

void TestFirmwareDownload::portFailsDuringDownload()
{
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("--hangup-after"), QStringLiteral("10")}));
    auto w = openWindow(sim.path());
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);

    click(*w, VorqBLCForm::kAppWrite);

    const QStringList captions = alerts_->captions();
    QCOMPARE(captions.size(), 1);
    QVERIFY2(captions.first() == QStringLiteral("PortController error")
                 || captions.first() == QStringLiteral("ComWrite error"),
             qPrintable(captions.first()));
    QVERIFY(!w->controller().portOpen());
    QCOMPARE(w->findChild<QComboBox*>(QStringLiteral("portselect"))->currentIndex(), 0);
    // The line in flight is never answered: one time-out, and the download stops there.
    QCOMPARE(text(*w, "dataerrors"), QStringLiteral("1"));
    QVERIFY(text(*w, "errorlist").contains(QStringLiteral("Timeout waiting for serial response")));
    QVERIFY(text(*w, "programtime") != QStringLiteral("---"));
    // Commands 3 to 10 carried lines; the answer to the last may die with the terminal.
    const int written = text(*w, "blockswritten").toInt();
    QVERIFY2(written == 7 || written == 8, qPrintable(text(*w, "blockswritten")));
    sim.stop();
    QCOMPARE(sim.framesIn().size(), 10);
}

void TestFirmwareDownload::refusedFile_data()
{
    QTest::addColumn<QByteArray>("content");  // null: no file at all
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("Cannot open the file");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("The file is empty");
    QByteArray many;
    for (int i = 0; i <= bootloader::kMaxHexLines; ++i) many += ";\r\n";
    QTest::newRow("more than 10000 lines") << many << QStringLiteral("The file has more than");
    // The boot loader would erase the application again in mid-download.
    QByteArray stray = hex_;
    const qsizetype at = stray.indexOf('\n', stray.size() / 2) + 1;
    stray.insert(at, "E\r\n");
    const int strayLine = int(stray.left(at).count('\n')) + 1;
    QTest::newRow("a stray E line")
        << stray << QStringLiteral("Line %1: neither an Intel HEX record").arg(strayLine);
    QTest::newRow("a binary file")
        << firmware_ << QStringLiteral("Line 1: neither an Intel HEX record");
}

void TestFirmwareDownload::refusedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    Sim sim;
    QVERIFY(sim.start({}));
    auto w = openWindow(sim.path());
    files_.next = content.isNull() ? dir_.filePath(QStringLiteral("absent.hex"))
                                   : writeFile(QStringLiteral("refused.hex"), content);

    click(*w, VorqBLCForm::kAppWrite);

    QVERIFY2(text(*w, "errorlist").startsWith(message), qPrintable(text(*w, "errorlist")));
    QCOMPARE(text(*w, "codefilename"), files_.next);
    QCOMPARE(alerts_->questions().size(), 0);  // a file that cannot be sent erases nothing
    QVERIFY(w->findChild<QPushButton*>(QStringLiteral("cmmd1"))->isEnabled());
    sim.stop();
    QVERIFY(sim.framesIn().isEmpty());
}

void TestFirmwareDownload::withoutPort()
{
    VorqBLCForm w(ports_);
    QCOMPARE(w.findChild<QComboBox*>(QStringLiteral("baudrateselect"))->currentText(),
             QStringLiteral("115200"));
    QCOMPARE(w.findChild<QComboBox*>(QStringLiteral("portselect"))->count(), 0);

    click(w, VorqBLCForm::kAppWrite);
    QCOMPARE(text(w, "errorlist"), QStringLiteral("Select a COM port to proceed..."));
    QCOMPARE(files_.opened, 0);

    click(w, VorqBLCForm::kPing);
    QCOMPARE(text(w, "rxbufferbox"), QStringLiteral("[No port is selected]"));
    QCOMPARE(text(w, "txbufferbox"), QStringLiteral("$0000[cr]"));

    // A cancelled file dialog changes nothing and leaves the buttons usable; a cancel made
    // while idle does not stop the next sequence.
    Sim sim;
    QVERIFY(sim.start({}));
    auto open = openWindow(sim.path());
    click(*open, VorqBLCForm::kCancel);
    files_.next.clear();
    click(*open, VorqBLCForm::kAppWrite);
    QCOMPARE(files_.opened, 1);
    QVERIFY(open->findChild<QPushButton*>(QStringLiteral("cmmd1"))->isEnabled());
    QCOMPARE(text(*open, "programtime"), QStringLiteral("---"));
    click(*open, VorqBLCForm::kAppToBoot);
    QCOMPARE(text(*open, "errorlist"), QString());
    QCOMPARE(text(*open, "responsedecode"), QStringLiteral("Bootloader entry from reset"));
}

void TestFirmwareDownload::confirmBeforeErase_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("yes");
    QTest::newRow("App Write, No") << int(VorqBLCForm::kAppWrite) << false;
    QTest::newRow("Boot Write, No") << int(VorqBLCForm::kBootWrite) << false;
    QTest::newRow("App Write, Yes") << int(VorqBLCForm::kAppWrite) << true;
}

// App Write and Boot Write ask before the adapter's firmware is erased, with No as the default;
// answered No, nothing at all is sent and the fields keep the last outcome.
void TestFirmwareDownload::confirmBeforeErase()
{
    QFETCH(int, button);
    QFETCH(bool, yes);

    Sim sim;
    QVERIFY(sim.start({}));
    auto w = openWindow(sim.path());
    files_.next = writeFile(QStringLiteral("app.hex"), hex_);
    alerts_ = std::make_unique<AlertLog>(yes ? AlertLog::Answer::Yes : AlertLog::Answer::No);
    w->controller().setErrorList(QStringLiteral("the last outcome"));

    click(*w, button);

    QCOMPARE(alerts_->questions().size(), 1);
    const ShownAlert& question = alerts_->questions().first();
    QCOMPARE(question.caption,
             button == VorqBLCForm::kAppWrite ? QStringLiteral("App Write") : "Boot Write");
    QCOMPARE(question.text, QStringLiteral("This erases the adapter's firmware and programs %1. "
                                           "Continue?")
                                .arg(files_.next));
    QCOMPARE(alerts_->yesByDefault(), QList<bool>{false});
    QVERIFY(w->findChild<QPushButton*>(QStringLiteral("cmmd%1").arg(button))->isEnabled());
    if (yes) {
        checkCleanDownload(*w, sim);
        return;
    }
    QCOMPARE(text(*w, "errorlist"), QStringLiteral("the last outcome"));
    QCOMPARE(text(*w, "codefilename"), QString());
    sim.stop();
    QCOMPARE(sim.framesIn(), QList<QByteArray>());
}

// The controls whose names do not explain themselves say what they are.
void TestFirmwareDownload::toolTipsExplain()
{
    VorqBLCForm w(ports_);
    for (const char* name :
         {"cmmd1", "cmmd2", "cmmd0", "Label2_5", "highrompointers", "Label2_6", "highromblocks",
          "Label2_7", "eofrecords", "showprogress", "runwitherrors"}) {
        const QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY2(control, name);
        QVERIFY2(control->toolTip().size() > 20, name);
    }
}

void TestFirmwareDownload::applicationAnswers()
{
    Sim sim;
    QVERIFY(sim.start({}));
    auto w = openWindow(sim.path());
    auto* code = w->findChild<QLineEdit*>(QStringLiteral("responsecode"));

    click(*w, VorqBLCForm::kPing);
    QTRY_COMPARE(text(*w, "responsedecode"), QStringLiteral("App: Firmware ID querry"));
    QCOMPARE(code->text(), QStringLiteral("00"));
    QCOMPARE(code->palette().color(QPalette::Base), QColor(255, 255, 0));
    QVERIFY(text(*w, "rxbufferbox").startsWith(QStringLiteral("!0000")));

    click(*w, VorqBLCForm::kResetQuery);
    QTRY_VERIFY(text(*w, "responsedecode").startsWith(QStringLiteral("App: Reset cause=")));
    QCOMPARE(code->text(), QStringLiteral("06"));

    click(*w, VorqBLCForm::kResetNow);
    QTRY_COMPARE(text(*w, "responsedecode"), QStringLiteral("Forced CPU reset"));
    QCOMPARE(code->text(), QStringLiteral("r"));
    QCOMPARE(code->palette().color(QPalette::Base), QColor(0, 0, 255));
}

void TestFirmwareDownload::rescanAndBaudRate()
{
    Sim sim;
    QVERIFY(sim.start({}));
    ports_.setExtraNames({sim.path()});
    VorqBLCForm w(ports_);
    auto* list = w.findChild<QComboBox*>(QStringLiteral("portselect"));

    click(w, VorqBLCForm::kRescan);
    QVERIFY(list->count() >= 2);
    QCOMPARE(list->itemText(0), QStringLiteral("Select..."));
    const int simEntry = list->findText(sim.path());
    QVERIFY(simEntry > 0);
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(!w.controller().portOpen());

    list->setCurrentIndex(simEntry);
    emit list->activated(simEntry);
    QVERIFY(w.controller().portOpen());

    // Another baud rate needs the port chosen again.
    auto* baud = w.findChild<QComboBox*>(QStringLiteral("baudrateselect"));
    baud->setCurrentIndex(13);
    emit baud->activated(13);
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(!w.controller().portOpen());
    list->setCurrentIndex(simEntry);
    emit list->activated(simEntry);
    QVERIFY(w.controller().portOpen());

    // Enter in the port list rescans and leaves the port closed; letters do nothing.
    QTest::keyClick(list, Qt::Key_A);
    QCOMPARE(list->currentIndex(), simEntry);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(!w.controller().portOpen());
}

void TestFirmwareDownload::openedByOwner()
{
    QWidget owner;
    QVERIFY(!ShowBootLoaderWindow(nullptr, ports_));
    VorqBLCForm* first = ShowBootLoaderWindow(&owner, ports_);
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(first->isWindow());
    QCOMPARE(first->windowTitle(), QStringLiteral("Vorq Boot Loader Controller"));

    Sim sim;
    QVERIFY(sim.start({}));
    auto* list = first->findChild<QComboBox*>(QStringLiteral("portselect"));
    list->addItems({QStringLiteral("Select..."), sim.path()});
    list->setCurrentIndex(1);
    emit list->activated(1);
    QVERIFY(first->controller().portOpen());

    // Closing closes the port; the next call shows the same window again.
    QVERIFY(first->close());
    QVERIFY(!first->controller().portOpen());
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(ShowBootLoaderWindow(&owner, ports_), first);
    QVERIFY(first->isVisible());
}

QTEST_MAIN(TestFirmwareDownload)
#include "tst_firmwaredownload.moc"
