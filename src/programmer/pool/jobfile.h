#pragma once
// A production job: everything a bench needs to serialise chips of one product, in one JSON
// file, so that every station runs the same image with the same layout into the same pool.
//
//   {
//     "name": "sensor board rev C",       optional; default: the file's name without .json
//     "device": "24AA16",
//     "image": "sensor-c.bin",            relative to the job file's folder, or absolute
//     "image_sha256": "9f86d081...",      the image file's SHA-256, 64 hexadecimal digits
//     "id_length": 4,                     bytes, 1 to 8
//     "id_dest": "0x7F0",                 hexadecimal, with or without 0x
//     "crc": "0:7FD@7FE",                 optional: CRC16 over BEGIN..END stored at DEST
//     "pool": "sqlite:serials.db",        optional; default sqlite:serials.db beside the job
//                                         (a relative SQLite path is from the job's folder)
//     "pool_name": "default",             optional
//     "failure_policy": "reuse"           optional: reuse (default) or void
//   }
//
// A job whose image no longer has the SHA-256 it names is refused, naming the file and both
// hashes: a job stands for one image. Unknown keys are refused too, so that a misspelt
// "failure_policy" cannot quietly fall back to the default.

#include "report.h"
#include "serialpool.h"

#include <QString>

#include <optional>

namespace production {

struct Job {
    QString name;
    QString device;
    QString imagePath;    //!< absolute
    QString imageSha256;  //!< lower-case hexadecimal
    IdLayout layout;
    QString poolUrl;  //!< a pool URL; a SQLite path absolute
    QString poolName = QStringLiteral("default");
    FailurePolicy policy = FailurePolicy::Reuse;

    //! The job as a station uses its pool.
    PoolUse use(const QString& station, const QString& port) const;
};

//! Reads and checks a job file, the image's hash included; nothing, with failure, when the
//! file cannot be read, is not a job, or its image changed.
std::optional<Job> readJob(const QString& path, Report* failure);

//! Writes job to path (image and SQLite paths relative to its folder), replacing the file
//! whole or not at all.
bool writeJob(const QString& path, const Job& job, Report* failure);

//! The SHA-256 of a file, lower-case hexadecimal; nothing, with failure, when it cannot be read.
std::optional<QString> fileSha256(const QString& path, Report* failure);

}  // namespace production
