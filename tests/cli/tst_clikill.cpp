// eeprom-cli killed (SIGKILL) at random points of its production cycle, again and again, on a
// pool in a real database (EEPROG_POOL_BACKEND sqlite or postgresql; both when unset), against
// adapter-sim with realistic timing. The operator's hands are the simulator's control FIFO: a
// fresh chip is seated, one or two runs on it are killed, a last run finishes it, and the chip
// is taken out with its content. Afterwards every chip that left the socket passed with an ID
// of its own, the pool committed exactly those IDs, and every reservation a kill left was
// settled by the next start.

#include "clipool.h"
#include "simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <csignal>

using namespace clipool;

namespace {

// ID and CRC first: a write cut short can leave them whole over a chip that is not.
const Layout kLayout{2, 0x00, 0x04, 0x7F, 0x02};
constexpr int kKills = 50;

}  // namespace

class CliKillTest : public QObject {
    Q_OBJECT
public:
    explicit CliKillTest(bool postgres) : db_(postgres) {}

private:
    // A line to the simulator's control FIFO, and its answer.
    QByteArray control(SimProcess& sim, const QByteArray& line)
    {
        QFile fifo(fifo_);
        if (!fifo.open(QIODevice::WriteOnly) || fifo.write(line + '\n') != line.size() + 1)
            return "ERROR writing to the FIFO";
        fifo.close();
        QProcess& p = sim.process();
        while (!p.canReadLine()) {
            if (!p.waitForReadyRead(10000)) return "ERROR no answer";
        }
        return p.readLine().trimmed();
    }

    Database db_;
    QTemporaryDir dir_;
    QString fifo_;

private slots:
    void initTestCase()
    {
        QString problem;
        if (!db_.start(&problem)) QFAIL(qPrintable(problem));
    }
    void cleanup() { db_.closeRaw(); }

    void killedAtRandomPoints()
    {
        const QString name = db_.freshName();
        const Result made =
            cli({"pool", "create", "--pool", db_.url(), "--name", name, "--first", "1"});
        QVERIFY2(made.code == 0, qPrintable(made.err));
        QByteArray image(128, 0);
        for (int a = 0; a < image.size(); ++a) image[a] = char(writePattern(a));
        const QString imagePath = dir_.filePath("kill.bin");
        QVERIFY(writeAll(imagePath, image));
        const QString log = dir_.filePath("kill.csv");
        fifo_ = dir_.filePath("control");
        SimProcess sim;
        QVERIFY(sim.start({"--device", "24AA01", "--realistic", "--control", fifo_}));
        const QStringList args =
            QStringList{"program", imagePath, "--pool",   db_.url(),  "--pool-name",
                        name,      "--port",  sim.path(), "--device", "24AA01",
                        "--log",   log,       "--quiet"}
            + kLayout.args();

        // How long a whole run takes, start to end: the kills fall anywhere in it.
        QStringList chips;
        const auto takeOut = [&] {
            chips << dir_.filePath(QStringLiteral("chip%1.bin").arg(chips.size()));
            return control(sim, "remove " + chips.last().toLocal8Bit()).startsWith("OK");
        };
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(cli(args).code, 0);
        const int runMs = int(clock.elapsed());
        QVERIFY(takeOut());

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("a whole run takes %d ms; kill points drawn with seed %u", runMs, seed);
        QRandomGenerator random(seed);
        int kills = 0;
        int settled = 0;
        while (kills < kKills) {
            QVERIFY(control(sim, "insert FF").startsWith("OK"));
            for (int attempt = 1 + random.bounded(2); attempt > 0; --attempt) {
                QProcess run;
                run.setStandardOutputFile(QProcess::nullDevice());
                run.setStandardErrorFile(QProcess::nullDevice());
                run.start(QStringLiteral(CLI_PATH), args);
                QVERIFY(run.waitForStarted());
                QTimer::singleShot(random.bounded(runMs * 11 / 10 + 1), &run, [&run] {
                    if (run.state() == QProcess::Running && run.processId() > 0)
                        ::kill(pid_t(run.processId()), SIGKILL);
                });
                QEventLoop ended;
                connect(&run, &QProcess::finished, &ended, &QEventLoop::quit);
                ended.exec();
                if (run.exitStatus() == QProcess::CrashExit) ++kills;
            }
            // The next start settles what the kills left, then finishes the chip, or finds it
            // finished already.
            const Result last = cli(args);
            QVERIFY2(last.code == 0 || last.code == 1, qPrintable(last.err));
            QVERIFY2(last.code == 0 || last.err.contains("already serialised"),
                     qPrintable(last.err));
            settled += int(last.out.count(QStringLiteral("settled ID")));
            QVERIFY(takeOut());
        }
        sim.stop();
        qInfo("%d kills over %lld chips; %d reservations settled at the next start", kills,
              qlonglong(chips.size()), settled);

        // Every chip passed: it holds the image stamped with its ID, and no ID is on two chips.
        QSet<quint64> onChips;
        for (const QString& path : chips) {
            const QByteArray chip = readAll(path);
            QCOMPARE(chip.size(), image.size());
            const quint64 id = kLayout.idOf(chip);
            QVERIFY2(chip == kLayout.stamped(image, id), qPrintable(path));
            QVERIFY2(!onChips.contains(id), qPrintable(QString::number(id)));
            onChips.insert(id);
        }
        // The pool committed exactly the IDs on the chips, left nothing reserved, and settled
        // what the kills left as the rules say, each with its reason.
        const QList<quint64> committed = db_.ids(name, "committed");
        QCOMPARE(QSet<quint64>(committed.cbegin(), committed.cend()), onChips);
        QVERIFY(db_.ids(name, "reserved").isEmpty());
        QSqlQuery q = db_.query("SELECT state, reason FROM history WHERE pool = ? AND reason "
                                "LIKE 'settled after a crash:%'",
                                {name});
        int crashSettled = 0;
        QStringList reasons;
        while (q.next()) {
            ++crashSettled;
            const QString reason = q.value(1).toString();
            // What the next start found, without the ID.
            reasons << q.value(0).toString() + QStringLiteral(": ")
                           + reason.section(u':', 1)
                                 .section(u'(', 0, 0)
                                 .remove(QRegularExpression(QStringLiteral(" ID \\d+")))
                                 .trimmed();
            if (q.value(0).toString() == QLatin1String("committed")) {
                QCOMPARE(reason, QStringLiteral("settled after a crash: the chip holds it and "
                                                "verifies"));
            } else {
                QCOMPARE(q.value(0).toString(), QStringLiteral("void"));
                QVERIFY2(reason.contains("does not hold ID") || reason.contains("no chip")
                             || reason.contains("could not be read"),
                         qPrintable(reason));
            }
        }
        // Killed runs settle too, before they are killed; only the last runs' are counted.
        QVERIFY(crashSettled >= settled);
        reasons.sort();
        for (qsizetype i = 0; i < reasons.size();) {
            const qsizetype n = reasons.count(reasons[i]);
            qInfo("settled after a kill, %lld time(s): %s", qlonglong(n), qPrintable(reasons[i]));
            i += n;
        }
        // The log's chips that passed are chips that left the socket, each once.
        QSet<quint64> logged;
        const QStringList rows = QString::fromUtf8(readAll(log)).trimmed().split(u'\n');
        for (const QString& row : rows.mid(1)) {
            if (row.section(u',', 6, 6) != QLatin1String("passed")) continue;
            const quint64 id = row.section(u',', 3, 3).toULongLong();
            QVERIFY2(onChips.contains(id) && !logged.contains(id), qPrintable(row));
            logged.insert(id);
        }
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray backend = qgetenv("EEPROG_POOL_BACKEND");
    int failed = 0;
    if (backend.isEmpty() || backend == "sqlite") {
        CliKillTest sqlite(false);
        failed += QTest::qExec(&sqlite, argc, argv);
    }
    if (backend.isEmpty() || backend == "postgresql") {
        CliKillTest postgres(true);
        failed += QTest::qExec(&postgres, argc, argv);
    }
    return failed;
}

#include "tst_clikill.moc"
