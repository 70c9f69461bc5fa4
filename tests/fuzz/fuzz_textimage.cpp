// Text image lines: any bytes as a file chosen for Load. A refused file leaves the image as it
// was and says why; a file without a single line that counts (55 characters, not starting with
// ';') changes nothing; loading the same file again gives the same image.

#include "fuzzinput.h"
#include "imagefiles.h"

#include <QByteArrayView>

namespace {

ImageBytes startImage()
{
    ImageBytes image;
    for (int a = 0; a < kImageEntries; ++a) image[a] = quint8(a * 7 + 3);
    return image;
}

// Lines end at CR LF, LF or CR.
bool hasCountingLine(QByteArrayView data)
{
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n') ++end;
        if (end - pos == 55 && data[pos] != ';') return true;
        pos = end + 1;
        if (end + 1 < data.size() && data[end] == '\r' && data[end + 1] == '\n') ++pos;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::inputFile(data, size, QStringLiteral("image.txt"));
    const ImageBytes before = startImage();
    ImageBytes image = before;
    const ImageOutcome loaded = imagefiles::loadTextImage(path, image);

    if (!loaded.ok && loaded.message.isEmpty()) fuzz::broken("a refusal without a reason");
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if ((!loaded.ok || !hasCountingLine(input)) && !(image == before))
        fuzz::broken("the image changed without a line that counts");
    if (loaded.ok) {
        ImageBytes again = before;
        if (!imagefiles::loadTextImage(path, again).ok || !(again == image))
            fuzz::broken("the same file loaded differently");
    }
    return 0;
}
