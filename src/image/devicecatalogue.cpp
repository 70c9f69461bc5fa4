#include "devicecatalogue.h"

#include <QRegularExpression>
#include <QStringList>

const DeviceInfo* findDevice(QStringView lowerCaseName)
{
    for (const DeviceInfo& device : kDeviceCatalogue) {
        if (device.name().toLower() == lowerCaseName) return &device;
    }
    return nullptr;
}

const DeviceInfo* findDeviceByPartName(QStringView name)
{
    // The families and makers whose chips of these sizes share the 24AA's addressing and
    // answer the same I2C scripts; the size digits pick the entry.
    static const QRegularExpression part(
        QStringLiteral("^(?:24(?:AA|LC|FC|C)|(?:AT|M|CAT)24C)([0-9]{2})[A-D]?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = part.match(name.toString());
    if (!m.hasMatch()) return nullptr;
    return findDevice(QString(QStringLiteral("24aa") + m.captured(1)));
}

QString deviceNames()
{
    QStringList names;
    for (const DeviceInfo& device : kDeviceCatalogue) names << device.name();
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}
