/*
 * Carries out one operator line on a SimulatedAdapter and builds its single reply line. The line
 * is split at its first blank into a command and a trimmed argument, and each branch calls the
 * adapter and answers "OK <command>" or, through the error lambda, "ERROR <command>: <reason>".
 * Only addressed blocks, for up to kAddressedMs, while the adapter counts scripts the host has
 * run.
 */
#include "simcontrol.h"

#include "durablefile.h"
#include "simulatedadapter.h"

#include <QFile>

namespace {

// How long addressed waits for the host's scripts: the control channel takes nothing else
// meanwhile.
constexpr int kAddressedMs = 10000;

}  // namespace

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
        // The chip is taken out before the file is written, so a failed write still leaves the
        // socket empty, and the reply says so.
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
            // The length limit refuses leading zeros such as "0FF", which parses to 255 and would
            // pass the range check alone.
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
        // The plug reply carries the new terminal path, which the host needs to reopen the port.
        return command == "plug" ? "OK plug " + QFile::encodeName(adapter.portPath())
                                 : "OK " + command;
    }
    if (command == "addressed") {
        // No argument means one script; "0", "-2" or "x" fail through ok or the range check.
        bool ok = argument.isEmpty();
        const int count = ok ? 1 : argument.toInt(&ok);
        if (!ok || count < 1 || count > 1000)
            return error(QStringLiteral("N is a number of scripts from 1 to 1000"));
        // False both on timeout and when the service thread ends first.
        if (!adapter.waitForScripts(count, kAddressedMs)) {
            // For example, count 3 gives "the host sent fewer than 3 scripts within 10 s".
            const QString sent = count > 1 ? QStringLiteral("fewer than %1 scripts").arg(count)
                                           : QStringLiteral("no script");
            return error(
                QStringLiteral("the host sent %1 within %2 s").arg(sent).arg(kAddressedMs / 1000));
        }
        return "OK " + command;
    }
    return error(QStringLiteral("not a command (remove [FILE], insert [FILL], unplug, plug, "
                                "addressed [N])"));
}
