// Streams an Intel HEX file of a few thousand lines through the boot loader window ("App
// Write") into the simulated adapter running with realistic timing, once with the decoding
// display on and once with it off, and prints for each run:
//   wall   - seconds from the click to the end of the download (the question before the erase
//            is answered Yes within a few milliseconds)
//   limit  - the wire-time limit: every byte exchanged at the baud rate plus the simulated
//            flash time of each record, as the simulator counted them
//   ratio  - wall / limit (target: at most 1.10)
//   cpu    - CPU seconds this process used, and their share of wall (target: at most 10 %)
//
// A run counts only when the download ended on "Completion" with no error and the simulated
// flash holds the file's image.
//
// Usage: bench_firmwaredownload [lines] (default 3000 data records)

#include "benchrun.h"
#include "filedialogs.h"
#include "intelhex.h"
#include "modalanswerer.h"
#include "portsource.h"
#include "question.h"
#include "simprocess.h"
#include "vorqblcform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace {

using bench::Run;

// What every data byte of the file is: it depends on its address.
char imageByte(quint32 address) { return char(address * 7 + (address >> 8)); }

// Intel HEX of that many data records of 16 bytes from address 0, with extended linear address
// records where the address crosses 64 KiB, and the end-of-file record; CR LF line ends.
QByteArray makeHex(int records)
{
    QByteArray hex;
    auto record = [&hex](quint16 address, quint8 type, const QByteArray& data) {
        hex += intelhex::recordLine(type, address, data) + "\r\n";
    };
    for (int r = 0; r < records; ++r) {
        const quint32 address = quint32(r) * 16;
        if (address % 0x10000 == 0 && address > 0) {
            record(
                0, 0x04,
                QByteArray::fromHex(QByteArray::number(address >> 16, 16).rightJustified(4, '0')));
        }
        QByteArray data(16, 0);
        for (int i = 0; i < 16; ++i) data[i] = imageByte(address + quint32(i));
        record(quint16(address & 0xFFFF), 0x00, data);
    }
    record(0, 0x01, {});
    return hex;
}

class FileBackend : public dialogs::FileDialogBackend {
public:
    explicit FileBackend(QString path) : path_(std::move(path)) {}
    std::optional<QString> openFile(const QString&, const QString&, const QString&,
                                    const QString&) override
    {
        return path_;
    }
    std::optional<dialogs::DialogAnswer> saveFile(const QString&, const QString&, const QString&,
                                                  const QString&, bool) override
    {
        return std::nullopt;
    }

private:
    QString path_;
};

Run download(int records, bool display)
{
    Run run;
    SimProcess sim;
    if (!sim.start({QStringLiteral("--realistic"), QStringLiteral("--stats"),
                    sim.file(QStringLiteral("stats.txt")), QStringLiteral("--flash-dump"),
                    sim.file(QStringLiteral("flash.bin"))})) {
        return run;
    }
    const QString port = sim.path();

    PortSource ports;
    VorqBLCForm window(ports);
    window.show();
    auto* list = window.findChild<QComboBox*>(QStringLiteral("portselect"));
    list->addItem(QStringLiteral("Select..."));
    list->addItem(port);
    list->setCurrentIndex(1);
    emit list->activated(1);
    window.findChild<QCheckBox*>(QStringLiteral("showprogress"))->setChecked(display);
    QApplication::processEvents();
    // "Continue?" before the adapter's firmware is erased: Yes.
    ModalAnswerer confirm([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->objectName() == QLatin1String(dialogs::kQuestionName))
            box->button(QMessageBox::Yes)->click();
        else window->close();
    });

    bench::measure(run, [&] { window.findChild<QPushButton*>(QStringLiteral("cmmd1"))->click(); });

    const auto field = [&window](const char* name) {
        return window.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
    };
    const QString written = field("blockswritten");
    const QString completion = field("eofrecords");
    const QString errors = field("dataerrors");

    sim.stop();
    run.limit = simWireSeconds(sim.read(QStringLiteral("stats.txt")));
    const QByteArray flash = sim.read(QStringLiteral("flash.bin"));
    bool flashRight = flash.size() == qsizetype(records) * 16;
    for (qsizetype a = 0; flashRight && a < flash.size(); ++a)
        flashRight = flash.at(a) == imageByte(quint32(a));
    run.ok = written.toInt() == records && completion == QStringLiteral("1")
             && errors == QStringLiteral("0") && flashRight;
    if (!run.ok) {
        std::fprintf(stderr,
                     "download incomplete: %s records written, completion %s, %s errors, "
                     "flash %s\n",
                     qPrintable(written), qPrintable(completion), qPrintable(errors),
                     flashRight ? "holds the file" : "differs from the file");
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::drawOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    const int records = argc > 1 ? QByteArray(argv[1]).toInt() : 3000;
    if (records <= 0 || records > 9990) {
        std::fprintf(stderr, "usage: bench_firmwaredownload [records 1..9990]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString hexPath = dir.filePath(QStringLiteral("bench.hex"));
    QFile hex(hexPath);
    if (!dir.isValid() || !hex.open(QIODevice::WriteOnly)) return 1;
    const QByteArray content = makeHex(records);
    hex.write(content);
    hex.close();
    FileBackend files(hexPath);
    dialogs::setFileDialogBackend(&files);

    std::printf(
        "firmware download, %d data records (%lld lines), realistic adapter at 115200 baud\n",
        records, static_cast<long long>(content.count('\n')));
    const bench::Table table(12);
    table.header("display");
    bool ok = true;
    for (bool display : {true, false}) {
        const Run run = download(records, display);
        ok = ok && run.ok && run.limit > 0;
        table.row(display ? "on" : "off", run);
    }
    dialogs::setFileDialogBackend(nullptr);
    return ok ? 0 : 1;
}
