// eeprom-cli: the programmer for scripts and production benches, on the same cores as the
// windows, without a display.

#include "clioptions.h"
#include "clioutput.h"
#include "clirun.h"
#include "version.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("eeprom-cli"));
    QCoreApplication::setApplicationVersion(util::version_text());

    const cli::Parsed parsed = cli::parseArguments(app.arguments().mid(1));
    if (!parsed.options) {
        std::fputs(qPrintable(parsed.text + u'\n'),
                   parsed.exitCode == cli::exit_code::kDone ? stdout : stderr);
        return parsed.exitCode;
    }
    cli::Output out(parsed.options->quiet, parsed.options->json);
    int code = cli::exit_code::kDone;
    {
        cli::Run run(*parsed.options, out);
        code = run.exec();
    }
    out.finish(code);
    return code;
}
