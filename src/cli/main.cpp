// eeprom-cli: the programmer for scripts and production benches, on the same cores as the
// windows, without a display.

#include "clioptions.h"
#include "clioutput.h"
#include "clirun.h"
#include "version.h"

#include <QCoreApplication>

#include <cstdio>

// Parses the arguments after the program name. When no options result, it prints the parser's text
// to stdout for a finished run (such as help) or to stderr for a failure, and in JSON mode a
// failure is also reported through Output. Otherwise an Output is built for the run and records
// the device, noting when the typed name differs from the device's name other than in case. Run
// lives in its own scope, so it is destroyed before out.finish reports the exit code.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("eeprom-cli"));
    QCoreApplication::setApplicationVersion(util::version_text());

    const cli::Parsed parsed = cli::parseArguments(app.arguments().mid(1));
    if (!parsed.options) {
        const bool failed = parsed.exitCode != cli::exit_code::kDone;
        std::fputs(qPrintable(parsed.text + u'\n'), failed ? stderr : stdout);
        if (failed && parsed.json) {
            cli::Output out(true, true);
            out.failed(parsed.error);
            out.finish(parsed.exitCode);
        }
        return parsed.exitCode;
    }
    const cli::Options& options = *parsed.options;
    cli::Output out(options.quiet, options.json);
    out.setImageOnStdout(options.imageToStdout);
    if (options.device) {
        out.result().insert(QStringLiteral("device"), options.device->name());
        if (options.deviceTyped.compare(options.device->name(), Qt::CaseInsensitive) != 0) {
            out.note(QStringLiteral("%1 is taken as the %2 (%3 bytes)")
                         .arg(options.deviceTyped, options.device->name())
                         .arg(options.device->size));
        }
    }
    int code = cli::exit_code::kDone;
    {
        cli::Run run(options, out);
        code = run.exec();
    }
    out.finish(code);
    return code;
}
