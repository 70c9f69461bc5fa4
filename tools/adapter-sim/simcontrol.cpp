#include "simcontrol.h"

#include "durablefile.h"
#include "simulatedadapter.h"

#include <QFile>

QByteArray runControlLine(SimulatedAdapter& adapter, const QByteArray& line)
{
    const QByteArray text = line.trimmed();
    const qsizetype space = text.indexOf(' ');
    const QByteArray command = space < 0 ? text : text.left(space);
    const QByteArray argument = space < 0 ? QByteArray() : text.mid(space + 1).trimmed();
    const auto error = [&command](const QString& reason) {
        return "ERROR " + command + ": " + reason.toUtf8();
    };

    if (command == "remove") {
        const QByteArray content = adapter.removeChip();
        QString problem;
        if (!argument.isEmpty() && !writeFileDurably(QFile::decodeName(argument), content, problem))
            return error(QStringLiteral("the chip is out, but ") + problem);
        return "OK " + command;
    }
    if (command == "insert") {
        if (argument.isEmpty()) {
            adapter.insertChip();
        } else if (argument == "pattern") {
            adapter.insertChip(SimOptions::Content::Pattern);
        } else {
            bool ok = false;
            const uint fill = argument.toUInt(&ok, 16);
            if (!ok || fill > 0xFF || argument.size() > 2)
                return error(QStringLiteral("FILL is a byte in hexadecimal (FF) or pattern"));
            adapter.insertChip(SimOptions::Content::Fill, quint8(fill));
        }
        return "OK " + command;
    }
    if (command == "unplug" || command == "plug") {
        if (!argument.isEmpty()) return error(QStringLiteral("takes no argument"));
        const bool ok = command == "plug" ? adapter.plug() : adapter.unplug();
        if (!ok) return error(adapter.errorString());
        return command == "plug" ? "OK plug " + QFile::encodeName(adapter.portPath())
                                 : "OK " + command;
    }
    return error(QStringLiteral("not a command (remove [FILE], insert [FILL], unplug, plug)"));
}
