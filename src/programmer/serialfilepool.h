#pragma once
// The simplest pool: a serial file holding the next device ID as a decimal number on one line.
// Several processes may share it. Each reservation takes an exclusive lock (on a lock file
// beside it, ".NAME.lock", held only while the reservation is made), reads the next ID, writes
// the one after it under a temporary name, syncs it, renames it over the file and syncs the
// folder: once reserve() returns, a crash or a power cut cannot hand the ID out again. A chip that failed gives its
// ID back only when no later ID has been reserved since; otherwise the ID is left as a gap.

#include "serialpool.h"

#include <QString>

namespace production {

class SerialFilePool final : public SerialPool {
public:
    explicit SerialFilePool(QString path);

    QString name() const override;
    bool open(const PoolUse& use, Report* failure) override;
    std::optional<Reservation> reserve(Report* failure) override;
    bool commit(const Reservation& reservation, const Settlement& settlement,
                Report* failure) override;
    bool release(const Reservation& reservation, const Settlement& settlement,
                 Report* failure) override;
    bool voidReservation(const Reservation& reservation, const QString& reason,
                         Report* failure) override;
    std::optional<quint64> peekNext(Report* failure) override;
    QString lastNote() const override { return note_; }

    //! The next ID as the file holds it; nothing, with the problem in words, when the file is
    //! missing, unreadable or holds anything but one decimal number.
    static std::optional<quint64> readNextId(const QString& path, QString* problem);

private:
    QString path_;
    PoolUse use_;
    QString note_;
};

}  // namespace production
