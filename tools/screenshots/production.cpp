// Makes the README's picture of the production window: a job on four simulated adapters
// (24AA16, realistic timing) with Auto ticked, driven as a bench is: sites 1 and 2 pass their
// first chips and site 1 gets its next one, site 3's chips are write-protected, site 4's socket
// is empty. The picture is taken while site 1 programs its second chip.
//
// Usage: production-screenshot FOLDER   (writes FOLDER/production.png)

#include "jobfile.h"
#include "pooladmin.h"
#include "portsource.h"
#include "productionwindow.h"
#include "simulatedadapter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <functional>

namespace {

// Runs the window's events until done says so, for at most a minute.
bool until(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The exit code of a picture that could not be made.
int fail(const QString& text)
{
    std::fprintf(stderr, "production-screenshot: %s\n", qPrintable(text));
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: production-screenshot FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;

    // The job: a 24AA16 image with a 4-byte ID at 7F0 and the CRC16 of 000..7EF at 7FE, IDs
    // from 1000 in a SQLite pool.
    QByteArray image(2048, 0);
    for (int a = 0; a < image.size(); ++a) image[a] = char(a * 7 + (a >> 8) * 0x29 + 3);
    QFile imageFile(work.filePath(QStringLiteral("sensor-board.bin")));
    if (!imageFile.open(QIODevice::WriteOnly) || imageFile.write(image) != image.size())
        return fail(QStringLiteral("cannot write the image"));
    imageFile.close();
    Report failure;
    production::Job job;
    job.name = QStringLiteral("sensor board rev C");
    job.device = QStringLiteral("24AA16");
    job.imagePath = imageFile.fileName();
    job.imageSha256 = production::fileSha256(job.imagePath, &failure).value_or(QString());
    job.layout = {4, 0x7F0, production::CrcRange{0, 0x7EF, 0x7FE}};
    job.poolUrl = QStringLiteral("sqlite:") + work.filePath(QStringLiteral("serials.db"));
    const QString jobPath = work.filePath(QStringLiteral("sensor-board.json"));
    if (!production::createPool(job.poolUrl, {QStringLiteral("default"), 1000, {}, 1}, &failure)
        || !production::writeJob(jobPath, job, &failure))
        return fail(failure.message);

    std::array<SimulatedAdapter, 4> sims;
    QStringList ports;
    for (int i = 0; i < int(sims.size()); ++i) {
        SimOptions options;
        options.device = ChipKind::AA16;
        options.realistic = true;
        options.faults.writeProtect = i == 2;
        options.faults.noChip = i == 3;
        if (!sims[i].start(options)) return fail(sims[i].errorString());
        ports << sims[i].portPath();
    }

    PortSource source;
    ProductionWindow window(source);
    window.resize(820, 300);
    window.show();
    if (!window.setJob(jobPath)) return fail(window.messageLabel()->text());
    window.setPorts(ports);
    window.autoBox()->setChecked(true);
    window.startButton()->click();

    QTableWidget* sites = window.sites();
    const auto text = [sites](int row, int column) { return sites->item(row, column)->text(); };
    const auto passed = [&](int row) { return text(row, ProductionWindow::kPassed) == "1"; };
    bool ok =
        until([&] { return passed(0) && passed(1) && text(2, ProductionWindow::kFailed) == "1"; });
    // The operator swaps site 1's chip.
    sims[0].removeChip();
    ok = ok && until([&] { return text(0, ProductionWindow::kState).startsWith("waiting"); });
    sims[0].insertChip();
    const auto progress = [sites] {
        return static_cast<QProgressBar*>(sites->cellWidget(0, ProductionWindow::kProgress))
            ->value();
    };
    ok = ok && until([&] { return progress() >= 40; });
    if (!ok) return fail(QStringLiteral("the sites did not get where the picture shows them"));

    const QPixmap shot = window.grab();
    const QString path = folder.filePath(QStringLiteral("production.png"));
    if (!shot.save(path, "PNG")) return fail(QStringLiteral("cannot write ") + path);
    std::printf("%s: %dx%d\n", qPrintable(path), shot.width(), shot.height());

    window.close();
    for (SimulatedAdapter& sim : sims) sim.stop();
    return 0;
}
