#pragma once
// The adapter's commands and answers, named once. A command is "$", the adapter address "00",
// a two-digit command code and its payload, ended by a CR; an answer is "!", a body and a CR.
// The body's first four characters repeat the address and the code of the command answered.

#include <QString>

namespace adapter {

inline const QString kCr = QStringLiteral("\r");
//! Every port that talks to the adapter's application: 115200 baud, 8N1.
inline const QString kPortSettings = QStringLiteral("115200,n,8,1");
//! What a command shows in a receive box when no port is open to send it.
inline const QString kNoPort = QStringLiteral("[No port is selected]");

// The application's commands, without their CR.
inline const QString kPing = QStringLiteral("$0000");        //!< firmware identification
inline const QString kResetCause = QStringLiteral("$0006");  //!< "Rst?": cause of the last reset
inline const QString kReset = QStringLiteral("$0007");       //!< "Rst!": forces a CPU reset
inline const QString kPrepare = QStringLiteral("$0017");     //!< first transfer preparation
//! Second transfer preparation: a script of length 4 with the adapter's own bytes 72 06 64.
inline const QString kPrepareScript = QStringLiteral("$001004720664");
//! Jump from the application into the boot loader; the body as the firmware window sends it.
inline const QString kBootLoaderEntry = QStringLiteral("53EB0D2E");

//! The single commands, each answered by one frame of its own.
enum class Query {
    Ping,        //!< "$0000": answered "0000" and the firmware ID
    ResetCause,  //!< "Rst?", "$0006": answered "0006" and the cause's code
    Reset,       //!< "Rst!", "$0007": the restarted firmware announces itself ("Br")
};

//! The query's command, without its CR.
inline QString queryCommand(Query query)
{
    switch (query) {
    case Query::Ping: return kPing;
    case Query::ResetCause: return kResetCause;
    case Query::Reset: return kReset;
    }
    return kPing;
}

//! Whether body answers query: an answer to anything else (a late one, a status) does not.
inline bool answersQuery(Query query, const QString& body)
{
    switch (query) {
    case Query::Ping: return body.startsWith(QLatin1String("0000"));
    case Query::ResetCause: return body.startsWith(QLatin1String("0006"));
    case Query::Reset: return body.startsWith(QLatin1String("0007")) || body == QLatin1String("Br");
    }
    return false;
}

// Answer codes: the first four characters of an answer body.
inline const QString kPrepareAnswer = QStringLiteral("0017");
inline const QString kScriptAnswer = QStringLiteral("0010");

//! The start of the adapter's answer to a ping, as the port scan looks for it.
inline const QString kExpectedId = QStringLiteral("!0000022600");

// The boot loader's commands (bodies, framed with "$" and CR when sent) and the answers the
// download waits for.
inline const QString kErase = QStringLiteral("E");
inline const QString kEntered = QStringLiteral("Bb");  //!< boot loader entered
inline const QString kErased = QStringLiteral("Be");   //!< application memory erased
//! A status the boot loader may send unasked (after "Bb", say); it answers no command.
inline const QString kWaiting = QStringLiteral("Bw");

}  // namespace adapter
