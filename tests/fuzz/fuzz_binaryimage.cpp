// Binary image: any bytes as a file chosen for Binary. A file that fits the image goes in from
// address 0 and nothing else changes; a longer one is refused and changes nothing.

#include "fuzzinput.h"
#include "imagefiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::inputFile(data, size, QStringLiteral("image.bin"));
    ImageBytes before;
    for (int a = 0; a < kImageEntries; ++a) before[a] = quint8(a * 7 + 3);
    ImageBytes image = before;
    const ImageOutcome loaded = imagefiles::loadBinaryImage(path, image);

    const bool fits = size <= size_t(kImageEntries);
    if (loaded.ok != fits) fuzz::broken("a file refused that fits, or taken that does not");
    for (int a = 0; a < kImageEntries; ++a) {
        const quint8 expected = fits && size_t(a) < size ? data[a] : before[a];
        if (image[a] != expected) fuzz::broken("a byte that is not the file's");
    }
    return 0;
}
