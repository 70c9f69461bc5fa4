// The production window on two simulated adapters with a job on a SQLite pool: a run of both
// sites from Start, the counts, IDs and next ID it shows against the chips and the pool, and the
// main window letting go of its port (and refusing its own transfers) while the run lasts.

#include "filetexts.h"
#include "jobfile.h"
#include "mainwindow.h"
#include "pooladmin.h"
#include "portsource.h"
#include "productionwindow.h"
#include "simprocess.h"
#include "transferguard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "adapterlink.h"
#include "adaptersession.h"

namespace {

using filetexts::crc16;

constexpr int kSize = 256;  // a 24AA02
constexpr quint64 kFirst = 5000;

QByteArray image()
{
    QByteArray bytes(kSize, 0);
    for (int a = 0; a < kSize; ++a) bytes[a] = char(writePattern(a));
    return bytes;
}

// The image with the ID at F0 and the CRC16 of 00..EF at FE, as the job lays them out.
QByteArray stamped(quint64 id)
{
    QByteArray bytes = image();
    bytes[0xF0] = char(id & 0xFF);
    bytes[0xF1] = char(id >> 8 & 0xFF);
    const quint16 crc = crc16(bytes.left(0xF0));
    bytes[0xFE] = char(crc & 0xFF);
    bytes[0xFF] = char(crc >> 8);
    return bytes;
}

struct Sim {
    bool start()
    {
        return process.start({"--device", "24AA02", "--chip-dump", process.file("chip.bin")});
    }
    QByteArray chip()
    {
        process.stop();
        return process.read("chip.bin");
    }
    SimProcess process;
};

}  // namespace

class TestProductionWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void twoSitesPass();
    void mainWindowLendsItsPort();

private:
    QString jobPath() const { return dir_->filePath("bench.json"); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestProductionWindow::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QFile file(dir_->filePath("product.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image()) == kSize);
    file.close();
    const QString url = QStringLiteral("sqlite:") + dir_->filePath("serials.db");
    Report failure;
    QVERIFY2(production::createPool(url, {QStringLiteral("default"), kFirst, {}, 1}, &failure),
             qPrintable(failure.message));
    production::Job job;
    job.name = QStringLiteral("bench test");
    job.device = QStringLiteral("24AA02");
    job.imagePath = file.fileName();
    job.imageSha256 = *production::fileSha256(file.fileName(), &failure);
    job.layout = {2, 0xF0, production::CrcRange{0, 0xEF, 0xFE}};
    job.poolUrl = url;
    QVERIFY2(production::writeJob(jobPath(), job, &failure), qPrintable(failure.message));
}

// Start without Auto: both sites program the chip in their socket once; each row shows its
// chip passed with its ID, the yield and the pool's next ID follow, and the chips and the pool
// say the same.
void TestProductionWindow::twoSitesPass()
{
    Sim a;
    Sim b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    PortSource ports;
    ProductionWindow window(ports);
    window.show();
    QVERIFY(window.setJob(jobPath()));
    QCOMPARE(window.nextIdLabel()->text(), QStringLiteral("Next ID: 5000"));
    window.setPorts({a.process.path(), b.process.path()});
    QVERIFY(!window.autoBox()->isChecked());

    QSignalSpy ended(&window, &ProductionWindow::runFinished);
    window.startButton()->click();
    QVERIFY(window.running());
    QVERIFY(!window.startButton()->isEnabled());
    QVERIFY(ended.wait(60000));

    QTableWidget* sites = window.sites();
    QSet<quint64> ids;
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(sites->item(row, ProductionWindow::kState)->text(), QStringLiteral("passed"));
        QCOMPARE(sites->item(row, ProductionWindow::kPassed)->text(), QStringLiteral("1"));
        QCOMPARE(sites->item(row, ProductionWindow::kFailed)->text(), QStringLiteral("0"));
        QCOMPARE(static_cast<QProgressBar*>(sites->cellWidget(row, ProductionWindow::kProgress))
                     ->value(),
                 100);
        ids.insert(sites->item(row, ProductionWindow::kId)->text().toULongLong());
    }
    QCOMPARE(ids, (QSet<quint64>{kFirst, kFirst + 1}));
    QCOMPARE(window.yieldLabel()->text(), QStringLiteral("Yield: 100.0 % (2 passed, 0 failed)"));
    QCOMPARE(window.nextIdLabel()->text(), QStringLiteral("Next ID: 5002"));
    QVERIFY(window.startButton()->isEnabled());

    QCOMPARE(a.chip(), stamped(sites->item(0, ProductionWindow::kId)->text().toULongLong()));
    QCOMPARE(b.chip(), stamped(sites->item(1, ProductionWindow::kId)->text().toULongLong()));
    Report failure;
    const auto pool = production::showPool(QStringLiteral("sqlite:") + dir_->filePath("serials.db"),
                                           QStringLiteral("default"), &failure);
    QVERIFY(pool);
    QCOMPARE(pool->committed, 2);
}

// Opened from the main window's context menu, the window offers the main window's port beside
// the adapters its scan found. While a run lasts the main window has let go of that port and
// refuses its own transfers; afterwards it has its port open again.
void TestProductionWindow::mainWindowLendsItsPort()
{
    Sim a;
    Sim b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    PortSource ports(PortFactory{}, {a.process.path(), b.process.path()});
    MainWindow main(dir_->filePath("eeprom-programmer.ini"), ports);
    main.Form_Load();
    main.show();
    QComboBox* list = main.portselect();
    const int held = list->findText(a.process.path());
    QVERIFY(held > 0);
    list->setCurrentIndex(held);
    emit list->activated(held);
    QVERIFY(main.session().link().isOpen());
    QVERIFY(main.actions().contains(main.productionAction()));

    main.productionAction()->trigger();
    ProductionWindow* window = main.findChild<ProductionWindow*>();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->sites()->rowCount(), 2);
    QCOMPARE(window->sites()->item(0, ProductionWindow::kPort)->text(), a.process.path());
    QVERIFY(window->setJob(jobPath()));

    bool refused = false;
    bool portOpen = true;
    connect(window, &ProductionWindow::runningChanged, this, [&](bool running) {
        if (!running) return;
        refused = main.session().guard().refuses(TransferGuard::Action::Read)
                  && main.session().guard().refuses(TransferGuard::Action::PortList);
        portOpen = main.session().link().isOpen();
    });
    QSignalSpy ended(window, &ProductionWindow::runFinished);
    window->startButton()->click();
    QVERIFY(ended.wait(60000));
    QVERIFY(refused);
    QVERIFY(!portOpen);
    QCOMPARE(window->sites()->item(0, ProductionWindow::kPassed)->text(), QStringLiteral("1"));
    QCOMPARE(window->sites()->item(1, ProductionWindow::kPassed)->text(), QStringLiteral("1"));

    QVERIFY(!main.session().guard().refuses(TransferGuard::Action::Read));
    QVERIFY(main.session().link().isOpen());
    QCOMPARE(list->currentText(), a.process.path());
}

QTEST_MAIN(TestProductionWindow)
#include "tst_productionwindow.moc"
