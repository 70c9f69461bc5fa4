// The plain build of a fuzz target: replays every file of the seed folders named on the command
// line through the target once, so the normal test run keeps the targets building and their
// seeds passing. A broken property aborts; a folder without seeds fails.

#include "fuzzinput.h"

#include <QDirIterator>

int main(int argc, char* argv[])
{
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        QDirIterator it(QString::fromLocal8Bit(argv[i]), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
                return 1;
            }
            const QByteArray seed = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.constData()),
                                   size_t(seed.size()));
            ++replayed;
        }
    }
    std::printf("%d seeds replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
