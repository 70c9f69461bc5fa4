/*
 * Keeps one port factory and one list of extra port names for the whole process in function-local
 * statics, and builds port components and scan candidates from them. candidatePortNames merges the
 * system's ports with the extra names, drops empty and duplicate names, sorts them with
 * portNameLess and keeps at most portLimit - 1.
 */
#include "portfactory.h"

#include "serialportcontroller.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace {

PortFactory& factory()
{
    static PortFactory f;
    return f;
}

QStringList& extras()
{
    static QStringList names;
    return names;
}

}  // namespace

std::unique_ptr<PortController> makePort(QObject* parent)
{
    // An empty std::function tests false, so installing {} brings back the SerialPortController
    // default.
    if (const PortFactory& f = factory()) return f(parent);
    return std::make_unique<SerialPortController>(parent);
}

void setPortFactory(PortFactory f) { factory() = std::move(f); }

void setExtraPortNames(const QStringList& names) { extras() = names; }

QStringList extraPortNames() { return extras(); }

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
            // Different lengths after stripping decide at once: "10" has two digits and "2" has
            // one, so ttyS2 sorts before ttyS10.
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
    // The names are equal so far: the one with fewer characters left sorts first, and identical
    // names give false, as a strict order needs.
    return a.size() - i < b.size() - j;
}

QStringList candidatePortNames(int portLimit)
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    names << extras();
    names.removeAll(QString());
    names.removeDuplicates();
    std::stable_sort(names.begin(), names.end(), portNameLess);
    // A portLimit of 1 or less leaves no room and gives an empty list.
    const qsizetype cap = qMax(0, portLimit - 1);
    if (names.size() > cap) names.resize(cap);
    return names;
}
