// Makes the README's pictures of the main window against the simulated adapter (a 24AA16 with a
// pattern in which every byte depends on its address, realistic timing), driving the window as
// a user would: the adapter's port picked from the list, Read, Verify, and Verify again once
// some bytes of the image were changed, each picture with the tooltip of "Errors" drawn where
// it shows; then a few bytes typed into the grid and a Write, taken while it runs.
//
// Usage: screenshots FOLDER   (writes FOLDER/screenshot.png, FOLDER/verify-differs.png and
// FOLDER/write-progress.png)

#include "adapterprotocol.h"
#include "adaptersession.h"
#include "datagrid.h"
#include "imageeditor.h"
#include "mainwindow.h"
#include "portsource.h"
#include "simulatedadapter.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>

#include <cstdio>

namespace {

constexpr int kRead = 0;
constexpr int kWrite = 1;
constexpr int kVerify = 9;

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The window as it shows, with the tooltip of box over it; the picture grows where the tooltip
// reaches past the window.
QPixmap shoot(MainWindow& window, QLineEdit* box)
{
    QToolTip::showText(box->mapToGlobal(QPoint(box->width() / 2, box->height())), box->toolTip(),
                       box);
    settle(300);
    const QPixmap shown = window.grab();
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    }
    if (!tip) return shown;
    const QPixmap tipShown = tip->grab();
    const QPoint at = tip->pos() - window.mapToGlobal(QPoint(0, 0));
    const QRect whole = QRect(QPoint(0, 0), shown.size()).united(QRect(at, tipShown.size()));
    QPixmap picture(whole.size());
    picture.fill(window.palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.drawPixmap(-whole.topLeft(), shown);
    painter.drawPixmap(at - whole.topLeft(), tipShown);
    painter.end();
    QToolTip::hideText();
    return picture;
}

bool save(const QPixmap& picture, const QString& path)
{
    if (picture.save(path, "PNG")) {
        std::printf("%s: %dx%d\n", qPrintable(path), picture.width(), picture.height());
        return true;
    }
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    SimulatedAdapter simulated;
    SimOptions options;
    options.device = ChipKind::AA16;
    options.content = SimOptions::Content::Pattern;
    options.realistic = true;
    if (!simulated.start(options)) {
        std::fprintf(stderr, "screenshots: %s\n", qPrintable(simulated.errorString()));
        return 1;
    }
    PortSource source(PortFactory{}, {simulated.portPath()});

    // A settings file of its own, so the user's is neither read nor written.
    QTemporaryDir settings;
    MainWindow window(settings.filePath(QStringLiteral("eeprom-programmer.ini")), source);
    window.Form_Load();
    window.show();
    window.deviceselect()->setCurrentIndex(
        window.deviceselect()->findText(QStringLiteral("24AA16")));
    QComboBox* ports = window.portselect();
    const int port = ports->findText(simulated.portPath());
    if (port <= 0) {
        std::fprintf(stderr, "screenshots: the scan did not find the simulated adapter\n");
        return 1;
    }
    ports->setCurrentIndex(port);
    emit ports->activated(port);
    settle(300);

    window.cmmd(kRead)->click();
    window.cmmd(kVerify)->click();
    settle(300);
    bool ok = save(shoot(window, window.verifyerrors()), folder.filePath("screenshot.png"));

    // Bytes of the image changed as an edit or a loaded file would: three on the page shown,
    // one further on.
    for (int a : {0x23, 0x24, 0xA7, 0x5F1}) window.editor().image()[a] ^= 0x5A;
    window.cmmd(kVerify)->click();
    settle(300);
    ok = save(shoot(window, window.verifyerrors()), folder.filePath("verify-differs.png")) && ok;

    // A word typed into the grid, left of the page's middle, then a Write taken at about 40 %.
    const QByteArray word("EEPROM");
    for (int k = 0; k < word.size(); ++k) {
        const int cell = 0x45 + k;
        const QString text = QString::number(quint8(word[k]), 16).toUpper();
        window.grid()->eedata(cell)->setText(text);
        window.editor().storeCell(cell, text);
    }
    settle(300);
    QPixmap during;
    bool asked = false;
    QObject::connect(&window.session().protocol(), &AdapterProtocol::progress, &window,
                     [&](int done, int total) {
                         if (asked || done * 100 < total * 40) return;
                         asked = true;
                         // Taken at an event point a little later, once the bar has been drawn
                         // anew.
                         QTimer::singleShot(150, &window, [&] { during = window.grab(); });
                     });
    window.cmmd(kWrite)->click();
    ok = !during.isNull() && save(during, folder.filePath("write-progress.png")) && ok;

    window.close();
    simulated.stop();
    return ok ? 0 : 1;
}
