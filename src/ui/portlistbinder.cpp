#include "portlistbinder.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "portscan.h"
#include "portscanform.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QWidget>

namespace {

const QString kNoPortEntry = QStringLiteral("Select...");
constexpr int kPortLimit = 1000;

}  // namespace

PortListBinder::PortListBinder(QComboBox& list, AdapterLink& link, QWidget& window, Options options)
    : QObject(&list), list_(list), link_(link), window_(window), options_(std::move(options))
{
    connect(&list_, &QComboBox::activated, this, &PortListBinder::pick);
    connect(&link_, &AdapterLink::portLost, this, &PortListBinder::showNoPort);
    list_.installEventFilter(this);
}

void PortListBinder::scan(const QString& expectedIds)
{
    // Refused quietly: the scan already running owns the scan window and its port, and fills
    // its own list when it ends.
    if (scanRunning()) return;
    link_.close();
    QStringList ports;
    QString settings = adapter::kPortSettings;
    PortScan(ports, expectedIds, settings, kPortLimit, scanWindowProgress(window_.frameGeometry()));
    const int found = ports.value(0).toInt();  // empty: none found
    fill(ports.mid(1, found));
}

void PortListBinder::fill(const QStringList& names)
{
    const QSignalBlocker blocker(&list_);
    list_.clear();
    list_.addItem(kNoPortEntry);
    int widest = list_.width();
    const QFontMetrics metrics(list_.view()->font());
    for (const QString& name : names) {
        list_.addItem(name);
        // Long device paths do not fit the narrow list: the full name shows on hovering.
        list_.setItemData(list_.count() - 1, name, Qt::ToolTipRole);
        widest = qMax(widest, metrics.horizontalAdvance(name) + 40);
    }
    list_.view()->setMinimumWidth(widest);
    selectNoPort();
}

void PortListBinder::pick()
{
    if (!mayAct()) {
        // A pick that got through anyway shows what the link still has.
        const QSignalBlocker blocker(&list_);
        list_.setCurrentIndex(shown_);
        emit refused();
        return;
    }
    shown_ = list_.currentIndex();  // a port that fails to open is reported as lost
    if (list_.currentIndex() > 0) {
        link_.open(list_.currentText(),
                   options_.openSettings ? options_.openSettings() : adapter::kPortSettings);
    } else {
        link_.close();
    }
}

void PortListBinder::selectNoPort()
{
    showNoPort();
    link_.close();
}

void PortListBinder::showNoPort()
{
    shown_ = 0;
    const QSignalBlocker blocker(&list_);
    if (list_.count() > 0) list_.setCurrentIndex(0);
}

bool PortListBinder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &list_) return false;
    if (event->type() == QEvent::Wheel) return true;
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (mayAct()) return false;
        emit refused();  // the list stays closed
        return true;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool space = key->key() == Qt::Key_Space && options_.spaceListsAll;
    if ((enter || space) && !mayAct()) {
        emit refused();
    } else if (enter) {
        scan(options_.enterIds);
    } else if (space) {
        scan(QString());
    }
    return true;  // every other key is dropped
}
