#include "devicecatalogue.h"

const DeviceInfo* findDevice(QStringView lowerCaseName)
{
    for (const DeviceInfo& device : kDeviceCatalogue) {
        if (device.name().toLower() == lowerCaseName) return &device;
    }
    return nullptr;
}
