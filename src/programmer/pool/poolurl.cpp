#include "poolurl.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace production {

namespace {

// Quoted at the end of every refusal of a malformed URL, so the message itself shows what would be
// accepted.
const QString kForms = QStringLiteral("sqlite:PATH, postgresql://[USER@]HOST[:PORT]/DATABASE or "
                                      "postgresql://[USER@]/DATABASE?host=/SOCKET/FOLDER");

const QString kPasswordAdvice = QStringLiteral(
    "give the password in the PGPASSWORD environment variable or in ~/.pgpass instead");

// Fills problem only when the caller passed one, so parsing can be tried with nullptr; returning
// nothing lets each refusal be a single return.
std::optional<PoolUrl> refuse(QString* problem, const QString& text)
{
    if (problem) *problem = text;
    return std::nullopt;
}

// Undoes percent-encoding, e.g. "serial%20ids" becomes "serial ids", so names with separators can
// still be written in a URL.
QString decoded(const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); }

// A port only when the whole text is a number from 1 to 65535: "0", "70000" and "54x" all give
// nothing.
std::optional<int> portNumber(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::optional<PoolUrl> parsePostgres(const QString& text, const QString& rest, QString* problem)
{
    PoolUrl url;
    url.backend = PoolUrl::Backend::Postgres;
    const auto bad = [&](const QString& why) {
        return refuse(problem,
                      QStringLiteral("pool URL \"%1\": %2 (the forms: %3)").arg(text, why, kForms));
    };

    QString body = rest;
    QString query;
    // The query is cut off first, so that the slashes of host=/socket/folder are not taken for the
    // one before the database.
    if (const qsizetype q = body.indexOf(u'?'); q >= 0) {
        query = body.mid(q + 1);
        body = body.left(q);
    }
    // Everything after the first slash is the database name, further slashes included.
    const qsizetype slash = body.indexOf(u'/');
    if (slash < 0) return bad(QStringLiteral("no database name"));
    QString authority = body.left(slash);
    url.database = decoded(body.mid(slash + 1));
    if (url.database.isEmpty()) return bad(QStringLiteral("no database name"));

    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QString userInfo = authority.left(at);
        // The text after the colon is not quoted back: it is the password.
        if (userInfo.contains(u':')) {
            return refuse(problem, QStringLiteral("The pool URL carries a password; %1. A "
                                                  "password on a command line or in a job file "
                                                  "can be read by others.")
                                       .arg(kPasswordAdvice));
        }
        url.user = decoded(userInfo);
        authority = authority.mid(at + 1);
    }
    QString portText;
    // A bracketed host is an IPv6 address: "[::1]:5432" gives host "::1" and port "5432"; the
    // address is not percent-decoded.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) return bad(QStringLiteral("an IPv6 address without its closing ]"));
        url.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return bad(QStringLiteral("text after the IPv6 address"));
        portText = after.mid(1);
    } else {
        const qsizetype colon = authority.indexOf(u':');
        url.host = decoded(colon < 0 ? authority : authority.left(colon));
        if (colon >= 0) portText = authority.mid(colon + 1);
    }
    if (!portText.isEmpty()) {
        const auto port = portNumber(portText);
        if (!port) return bad(QStringLiteral("port \"%1\" is not a number 1..65535").arg(portText));
        url.port = *port;
    }

    // Parameters apply in order after the authority, so host= or port= here replaces what the
    // authority gave, and a later repeat replaces an earlier one.
    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        const QString key = decoded(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : decoded(pair.mid(eq + 1));
        // Refused whatever its value, and without bad(), so the URL holding it is not echoed.
        if (key == QLatin1String("password")) {
            return refuse(
                problem,
                QStringLiteral("The pool URL carries a password; %1.").arg(kPasswordAdvice));
        }
        if (key == QLatin1String("host")) {
            url.host = value;
        } else if (key == QLatin1String("port")) {
            const auto port = portNumber(value);
            if (!port)
                return bad(QStringLiteral("port \"%1\" is not a number 1..65535").arg(value));
            url.port = *port;
        } else if (key == QLatin1String("sslmode")) {
            static const QStringList modes = {"disable", "allow",     "prefer",
                                              "require", "verify-ca", "verify-full"};
            if (!modes.contains(value))
                return bad(QStringLiteral("sslmode takes one of %1").arg(modes.join(u", ")));
            url.sslmode = value;
        } else {
            return bad(
                QStringLiteral("unknown parameter \"%1\" (known: host, port, sslmode)").arg(key));
        }
    }
    return url;
}

}  // namespace

// Only the form is checked here; whether a SQLite file exists or a server answers is found out
// when connecting.
std::optional<PoolUrl> parsePoolUrl(const QString& text, QString* problem)
{
    if (text.startsWith(QLatin1String("sqlite:"))) {
        PoolUrl url;
        url.path = text.mid(7);
        // A database in memory belongs to one connection: no other station would see its IDs.
        if (url.path.isEmpty() || url.path == QLatin1String(":memory:")
            || url.path.contains(QChar(0))) {
            return refuse(
                problem,
                QStringLiteral("pool URL \"%1\": sqlite: needs the path of a file").arg(text));
        }
        return url;
    }
    for (const QLatin1String scheme :
         {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (text.startsWith(scheme)) return parsePostgres(text, text.mid(scheme.size()), problem);
    }
    return refuse(problem,
                  QStringLiteral("\"%1\" is not a pool URL (the forms: %2)").arg(text, kForms));
}

QString PoolUrl::display() const
{
    // QFileInfo resolves a relative path against the current working folder, so the message shows
    // which file was meant.
    if (backend == Backend::Sqlite)
        return QStringLiteral("sqlite:") + QFileInfo(path).absoluteFilePath();
    // Encoded again, so that a URL copied from a message works.
    const auto encoded = [](const QString& part, const QByteArray& keep = {}) {
        return QString::fromLatin1(QUrl::toPercentEncoding(part, keep));
    };
    // A host name or an IPv6 address goes before the path; a socket folder, or a host with
    // other characters, goes into the query, where nothing in it can be taken for a separator.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    // Requires a colon, which no host name has, so "::1" or "fe80::1" match while an empty host or
    // a socket folder does not.
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f.]*:[0-9A-Fa-f:.]*$"));
    const bool inAuthority = name.match(host).hasMatch() || ipv6.match(host).hasMatch();
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty()) text += encoded(user) + u'@';
    if (inAuthority) {
        text += host.contains(u':') ? u'[' + host + u']' : host;
        if (port > 0) text += u':' + QString::number(port);
    }
    text += u'/' + encoded(database);
    QStringList query;
    // '/' is kept unencoded, so a socket folder reads "host=/run/postgresql".
    if (!inAuthority && !host.isEmpty()) query << QStringLiteral("host=") + encoded(host, "/");
    if (!inAuthority && port > 0) query << QStringLiteral("port=%1").arg(port);
    if (!sslmode.isEmpty()) query << QStringLiteral("sslmode=") + sslmode;
    if (!query.isEmpty()) text += u'?' + query.join(u'&');
    return text;
}

}  // namespace production
