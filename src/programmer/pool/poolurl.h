#pragma once
// Where a serial-number pool's database is, as a bench names it:
//
//   sqlite:PATH                                   a file (made by the first pool created in it)
//   postgresql://[user@]host[:port]/dbname        a server over TCP ("postgres://" too)
//   postgresql://[user@]/dbname?host=/socket/dir  a local server over its Unix socket
//
// A password never appears in a URL: libpq takes it from PGPASSWORD or ~/.pgpass, so it is
// neither on a command line nor in a log. A URL carrying one is refused (without repeating it).

#include <QString>

#include <optional>

namespace production {

struct PoolUrl {
    enum class Backend { Sqlite, Postgres };
    Backend backend = Backend::Sqlite;
    QString path;      //!< SQLite: the file, as given (relative to the working folder)
    QString host;      //!< PostgreSQL: a host name, an address, or a socket folder (starts with /)
    int port = -1;     //!< -1: libpq's default
    QString user;      //!< empty: libpq's default (PGUSER, or the login name)
    QString database;  //!< PostgreSQL database name
    QString sslmode;   //!< empty: libpq's default

    //! The URL again, for messages: a SQLite path made absolute; never a password.
    QString display() const;
};

//! Nothing, with the problem in words (naming the allowed forms), when text is not a pool URL.
std::optional<PoolUrl> parsePoolUrl(const QString& text, QString* problem);

}  // namespace production
