#pragma once
// Writing the files the program keeps (images, the settings file, the serial file, the
// production log) so that a success is only said once the bytes are on the disk, and a failure
// (a full disk, a file-size limit, an I/O error, a read-only folder) leaves what was there
// before. Every write, the sync and the rename are checked; nothing is buffered out of sight.
//
// Two ways of writing:
//  - replace(): the whole file anew. Written under a temporary name in the same folder, synced,
//    renamed over the old file, the folder synced. A reader sees the old file or the new one,
//    never half of either, also after a crash or a power cut.
//  - appendSynced(): one record added at the end of a log. Synced before it returns, so a
//    record said to be written survives a crash; a record that failed half way is cut off
//    again, so the file never ends in part of a record.
// Both refuse a path that holds anything but a regular file (a folder, a pipe, a device) before
// opening it, so neither can block on a FIFO. A link is written through to the file it names.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace durablefile {

//! Why a file could not be written.
struct Failure {
    //! The number the alert window explains (fileerror::FileErrorNumber of systemError): 70
    //! locked or denied, 75 not a regular file, 76 missing folder; otherwise the errno itself.
    qint32 number = 0;
    int systemError = 0;  //!< errno of the call that failed; 0 when the program refused
    QString reason;       //!< the system's words for it ("No space left on device")
    //! One message for the user: the file named, the reason, what to do, and what became of
    //! the file ("Cannot write /x/chip.txt: No space left on device. ...").
    QString message;
};

enum class Way { Replace, Append };

//! Whether path can be written the given way, without writing anything: it holds a regular
//! file that may be written or nothing, and its folder exists and takes new files (Replace
//! always needs that; Append only when the file is missing). A run that must not fail half way
//! (a chip programmed, then its log row refused) asks this before it starts. Nothing when it
//! can; the failure otherwise. A full disk shows only when the write is made.
std::optional<Failure> checkWritable(const QString& path, Way way);

//! Replaces the file at path with bytes, or creates it: every byte on the disk before the new
//! file takes the name. A file that exists keeps its permission bits; one that may not be
//! written (read-only for this user) is refused, as is anything at path that is not a regular
//! file. Nothing on success. On failure the file at path is exactly as it was (or still
//! missing) and no temporary file is left behind.
std::optional<Failure> replace(const QString& path, QByteArrayView bytes);

//! Appends bytes at the end of the file at path, creating it when missing, and syncs it (and,
//! for a new file, its folder) before returning: on success the bytes are on the disk. Write a
//! whole record (a CSV row with its line end) in one call. On failure whatever part of bytes
//! reached the file is cut off again, so the file ends as it ended before the call.
std::optional<Failure> appendSynced(const QString& path, QByteArrayView bytes);

}  // namespace durablefile
