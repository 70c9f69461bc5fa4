#pragma once
// A file written so that it survives a crash or a power cut whole: the old content or the new,
// never a mixture and never an empty file.

#include <QByteArrayView>
#include <QString>

// Writes bytes under a temporary name in the same folder, checks every write, syncs the file,
// renames it over path and syncs the folder. False, with error naming the file and the cause,
// when any step fails; the file at path is then as it was.
bool writeFileDurably(const QString& path, QByteArrayView bytes, QString& error);
