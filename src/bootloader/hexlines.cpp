/*
 * Reads a HEX file no larger than kMaxHexFileBytes and turns it into the lines the boot loader is
 * sent, each with its line number in the file. check_hex_lines checks every non-empty line as an
 * Intel HEX record or a comment and stops at the end-of-file record. Any problem leaves an error
 * and no lines at all. split_hex_lines only splits, with no checks.
 */
#include "hexlines.h"

#include "boundedfile.h"
#include "intelhex.h"

namespace bootloader {

namespace {

QString commentProblem(QByteArrayView line)
{
    // The first offending byte decides which message is returned, so a line holding both a "$" and
    // a control character names whichever comes first.
    for (char c : line) {
        // The boot loader would take what follows a "$" as a command of its own.
        if (c == '$') return QStringLiteral("a comment line must not hold \"$\"");
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return QStringLiteral("a comment line must not hold control characters");
    }
    return QString();
}

// The line without the blanks (spaces, tabs) editors leave at its end.
QByteArrayView withoutTrailingBlanks(QByteArrayView line)
{
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return line.first(end);
}

QString lineProblem(QByteArrayView line)
{
    // The caller skips empty lines before calling, so front() always has a character to read.
    if (line.front() != ';' && line.front() != ':')
        return QStringLiteral("neither an Intel HEX record (\":\") nor a comment line (\";\")");
    if (line.size() > kMaxHexLineChars)
        return QStringLiteral("longer than %1 characters").arg(kMaxHexLineChars);
    if (line.front() == ';') return commentProblem(line);
    QString problem;
    // Only the problem text is used here; the parsed record is thrown away.
    intelhex::parseRecord(line, &problem);
    return problem;
}

HexLines refused(const QString& why)
{
    HexLines result;
    result.error = why;
    return result;
}

}  // namespace

QStringList split_hex_lines(const QByteArray& data)
{
    QStringList lines;
    // Every line is kept as it is, including empty, blank-padded and invalid ones.
    intelhex::forEachLine(data, [&lines](QByteArrayView line, qsizetype) {
        lines.append(QString::fromLatin1(line));
        return true;
    });
    return lines;
}

HexLines check_hex_lines(const QByteArray& data)
{
    HexLines result;
    bool ended = false;
    intelhex::forEachLine(data, [&](QByteArrayView line, qsizetype number) {
        // The limit is checked before empty lines are skipped, so they count towards it too.
        if (number > kMaxHexLines) {
            result.error =
                QStringLiteral("The file has more than %1 lines: not sent").arg(kMaxHexLines);
            return false;
        }
        // An empty line is layout, as a comment is, and the boot loader has no answer for it:
        // it is not sent.
        line = withoutTrailingBlanks(line);
        if (line.isEmpty()) return true;
        if (const QString why = lineProblem(line); !why.isEmpty()) {
            result.error =
                QStringLiteral("Line %1: %2. Nothing was sent.").arg(QString::number(number), why);
            return false;
        }
        result.lines.append(QString::fromLatin1(line));
        result.numbers.append(int(number));
        // The line already passed lineProblem, so parseRecord returns a record and the dereference
        // holds. Returning false stops the scan, so lines after the end-of-file record are neither
        // checked nor sent.
        ended = line.front() == ':'
                && intelhex::parseRecord(line, nullptr)->type == intelhex::kEndOfFile;
        return !ended;
    });
    if (result.ok() && result.lines.isEmpty()) {
        result.error = QStringLiteral("The file is empty: nothing to send");
    } else if (result.ok() && !ended) {
        result.error =
            QStringLiteral("No end-of-file record (:00000001FF) in the file. Nothing was sent.");
    }
    // Clearing both lists means a caller can never send part of a file that failed its check.
    if (!result.ok()) {
        result.lines.clear();
        result.numbers.clear();
    }
    return result;
}

HexLines read_hex_lines(const QString& path)
{
    // A FIFO or a device would block the open or the read, or never end.
    const boundedfile::Contents file = boundedfile::readRegularFile(path, kMaxHexFileBytes);
    switch (file.status) {
    case boundedfile::Status::Read: return check_hex_lines(file.bytes);
    case boundedfile::Status::NotRegular:
        return refused(QStringLiteral("Not a regular file: not sent"));
    case boundedfile::Status::TooLarge:
        return refused(
            QStringLiteral("The file is larger than %1 MB: not sent").arg(kMaxHexFileBytes >> 20));
    case boundedfile::Status::Missing:
        return refused(QStringLiteral("Cannot open the file: no such file"));
    case boundedfile::Status::Failed: break;
    }
    // The Failed status breaks out of the switch and reports the reader's own error description.
    return refused(QStringLiteral("Cannot open the file: %1").arg(file.error.description));
}

}  // namespace bootloader
