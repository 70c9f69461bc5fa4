#include "portlistbinder.h"

#include "adaptercommands.h"
#include "adapterlink.h"
#include "portscan.h"
#include "portscanform.h"
#include "portsource.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QWidget>

namespace {

const QString kNoPortEntry = QStringLiteral("Select...");
constexpr int kPortLimit = 1000;

}  // namespace

PortListBinder::PortListBinder(QComboBox& list, AdapterLink& link, PortSource& ports,
                               QWidget& window, Options options)
    : QObject(&list), list_(list), link_(link), ports_(ports), window_(window),
      options_(std::move(options))
{
    connect(&list_, &QComboBox::activated, this, &PortListBinder::pick);
    connect(&link_, &AdapterLink::portLost, this, &PortListBinder::showNoPort);
    list_.installEventFilter(this);
}

void PortListBinder::scan(const QString& expectedIds)
{
    // Refused quietly: the scan already running owns the scan window and its port, and fills
    // its own list when it ends.
    if (ports_.scanning()) return;
    link_.close();
    QStringList ports;
    QString settings = adapter::kPortSettings;
    QList<RefusedPort> refused;
    PortScan(ports_, ports, expectedIds, settings, kPortLimit,
             scanWindowProgress(window_.frameGeometry()), &refused);
    const int found = ports.value(0).toInt();  // empty: none found
    // A listing of every port shows the ones that would not open too, so the user sees them.
    fill(ports.mid(1, found), expectedIds.isEmpty() ? refused : QList<RefusedPort>());
    if (found == 0) {
        if (const std::optional<Report> told = permissionHint(refused)) emit hint(*told);
    }
}

void PortListBinder::fill(const QStringList& names, const QList<RefusedPort>& refused)
{
    const QSignalBlocker blocker(&list_);
    list_.clear();
    list_.addItem(kNoPortEntry);
    int widest = list_.width();
    const QFontMetrics metrics(list_.view()->font());
    const auto add = [&](const QString& text, const QString& name, const QString& tip) {
        list_.addItem(text, name);
        // Long device paths do not fit the narrow list: the full name shows on hovering.
        list_.setItemData(list_.count() - 1, tip, Qt::ToolTipRole);
        widest = qMax(widest, metrics.horizontalAdvance(text) + 40);
    };
    const auto offerNot = [this] {
        if (auto* model = qobject_cast<QStandardItemModel*>(list_.model()))
            model->item(list_.count() - 1)->setEnabled(false);
    };
    const auto held = [this](const QString& name) {
        return options_.heldElsewhere ? options_.heldElsewhere(name) : QString();
    };
    // A port another window holds is never offered, whether or not it opened for the scan.
    for (const QString& name : names) {
        const QString why = held(name);
        if (why.isEmpty()) {
            add(name, name, name);
            continue;
        }
        add(QStringLiteral("%1 (in use)").arg(name), name, why);
        offerNot();
    }
    for (const RefusedPort& port : refused) {
        const QString why = held(port.name);
        const QString mark = !why.isEmpty() || port.busy() ? QStringLiteral("in use")
                             : port.notPermitted()         ? QStringLiteral("not permitted")
                                                           : QStringLiteral("does not open");
        add(QStringLiteral("%1 (%2)").arg(port.name, mark), port.name,
            why.isEmpty() ? QStringLiteral("%1: %2").arg(port.name, port.reason) : why);
        // Shown, not offered: picking it could only fail.
        offerNot();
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
    const int index = list_.currentIndex();
    if (index > 0) {
        // The entry's port name, when its text carries a mark; otherwise its text.
        QString name = list_.itemData(index).toString();
        if (name.isEmpty()) name = list_.itemText(index);
        link_.open(name, options_.openSettings ? options_.openSettings() : adapter::kPortSettings);
    } else {
        link_.close();
    }
}

void PortListBinder::selectNoPort()
{
    showNoPort();
    link_.close();
}

bool PortListBinder::choose(const QString& name)
{
    const auto* model = qobject_cast<QStandardItemModel*>(list_.model());
    for (int i = 1; i < list_.count(); ++i) {
        QString entry = list_.itemData(i).toString();
        if (entry.isEmpty()) entry = list_.itemText(i);
        if (entry != name || (model && !model->item(i)->isEnabled())) continue;
        {
            const QSignalBlocker blocker(&list_);
            list_.setCurrentIndex(i);
        }
        pick();
        return true;
    }
    return false;
}

QString PortListBinder::openPort() const
{
    if (!link_.isOpen() || shown_ <= 0) return QString();
    const QString name = list_.itemData(shown_).toString();
    return name.isEmpty() ? list_.itemText(shown_) : name;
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
