/*
 * Gives each PortSource its own factory and extra names, so port components and candidate names
 * come from the instance rather than from shared state. candidates merges the system's ports with
 * extra_, drops empty and duplicate names, sorts them naturally and keeps at most portLimit - 1.
 */
#include "portsource.h"

#include "serialportcontroller.h"

#include <QSerialPortInfo>
#include <algorithm>

PortSource::PortSource(PortFactory factory, QStringList extraNames)
    : factory_(std::move(factory)), extra_(std::move(extraNames))
{}

std::unique_ptr<PortController> PortSource::make(QObject* parent) const
{
    // Without a factory, or with an empty one, the port is a SerialPortController.
    if (factory_) return factory_(parent);
    return std::make_unique<SerialPortController>(parent);
}

bool portNameLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Compare the values without converting: strip leading zeros, then longer is larger.
            qsizetype si = i;
            qsizetype sj = j;
            while (si + 1 < ei && a[si] == QLatin1Char('0')) ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0')) ++sj;
            // Leading zeros are stripped first, so "009" against "10" compares one digit with two,
            // and ttyS009 sorts before ttyS10.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c =
                QStringView(a).sliced(si, ei - si).compare(QStringView(b).sliced(sj, ej - sj));
            if (c != 0) return c < 0;
            if (ei - i != ej - j) return ei - i < ej - j;  // "01" after "1"
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one name runs out, the shorter remainder sorts first; identical names return false.
    return a.size() - i < b.size() - j;
}

QStringList PortSource::candidates(int portLimit) const
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    names << extra_;
    names.removeAll(QString());
    names.removeDuplicates();
    std::stable_sort(names.begin(), names.end(), portNameLess);
    // A portLimit of 1 or less gives an empty list.
    const qsizetype cap = qMax(0, portLimit - 1);
    if (names.size() > cap) names.resize(cap);
    return names;
}
