#pragma once
// A window's port list bound to its adapter link: the list is filled by a scan, with
// "Select..." as entry 0; picking a port opens it through the link, picking "Select..." closes
// it; a port the link lost shows as "Select..." again. Nothing can be typed into the list and
// the mouse wheel does not change it: Enter (and, where wanted, Space) rescans, Tab moves on.
// A listing of every port also shows, greyed out, the ports that exist but refused to open,
// and a scan that found nothing while some port refused for lack of permission hands up a
// hint for the user. The main window and the firmware window each bind their list this way.

#include "portscan.h"
#include "report.h"

#include <QObject>
#include <QString>

#include <functional>

class AdapterLink;
class PortSource;
class QComboBox;
class QWidget;

class PortListBinder : public QObject {
    Q_OBJECT
public:
    struct Options {
        //! What Enter scans for: IDs the adapter answers a ping with ("|" between them); empty
        //! lists every port that opens.
        QString enterIds;
        //! Space rescans listing every port that opens.
        bool spaceListsAll = false;
        //! The settings a picked port is opened with ("115200,n,8,1").
        std::function<QString()> openSettings;
        //! Asked before a pick or a rescan acts; while it says no, the list does not open, keys
        //! do not rescan and refused() is raised. Unset: the list always acts.
        std::function<bool()> mayAct = {};
        //! For a port another window of the program holds: why it cannot be used here and what
        //! to do. Such a port is listed as "(in use)" and not offered. Unset: none is held.
        std::function<QString(const QString& name)> heldElsewhere = {};
    };

    //! list, link, ports (which the scans try) and window (where the scan window is centred)
    //! must outlive the binder.
    PortListBinder(QComboBox& list, AdapterLink& link, PortSource& ports, QWidget& window,
                   Options options);

    //! Closes the port and scans: with expectedIds only the ports where the adapter answers are
    //! listed, without them every port that opens. Leaves "Select..." chosen and the port
    //! closed. Does nothing while a scan runs (window events run inside one).
    void scan(const QString& expectedIds);
    //! The list's pick: opens the chosen port (the open one is closed and opened again);
    //! "Select..." closes it. A port that does not open is reported by the link.
    void pick();
    //! "Select..." chosen and the port closed.
    void selectNoPort();
    //! Picks the port name as the user would; false, changing nothing, when it is not offered.
    bool choose(const QString& name);
    //! The port open through this list; empty when none is.
    QString openPort() const;

signals:
    //! The scan found no port to use and some ports refused for lack of permission.
    void hint(const Report& report);
    //! A pick or rescan was refused: the window sounds the beep.
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool mayAct() const { return !options_.mayAct || options_.mayAct(); }
    //! names: the ports found; refused: shown (not selectable) after them, when given.
    void fill(const QStringList& names, const QList<RefusedPort>& refused);
    //! The list shows "Select..." for a port already closed, without running the pick.
    void showNoPort();

    QComboBox& list_;
    AdapterLink& link_;
    PortSource& ports_;
    QWidget& window_;
    Options options_;
    int shown_ = 0;  //!< the entry the list shows for the link's state: its port, or 0
};
