// eeprom-cli program on several adapters at once, run as a process against adapter-sims whose
// chips the test swaps as an operator would, through each simulator's control FIFO. What each
// chip holds is read from the simulator when the chip is taken out, so every claim the program
// makes (a chip passed with this ID, the log, the summary) is checked against the chips.

#include "filetexts.h"
#include "simprocess.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using filetexts::crc16;
using filetexts::readAll;
using filetexts::writeAll;

constexpr int kTimeoutMs = 60000;
constexpr int kSize = 256;  // a 24AA02
constexpr int kIdDest = 0xF0;
constexpr int kCrcDest = 0xFE;
constexpr int kCrcEnd = 0xEF;
constexpr quint64 kFirstId = 1000;

QByteArray image()
{
    QByteArray bytes(kSize, 0);
    for (int a = 0; a < kSize; ++a) bytes[a] = char(writePattern(a));
    return bytes;
}

// What a chip that passed with id holds: the image with the ID and the CRC stamped in.
QByteArray stamped(quint64 id)
{
    QByteArray bytes = image();
    bytes[kIdDest] = char(id & 0xFF);
    bytes[kIdDest + 1] = char(id >> 8 & 0xFF);
    const quint16 crc = crc16(bytes.left(kCrcEnd + 1));
    bytes[kCrcDest] = char(crc & 0xFF);
    bytes[kCrcDest + 1] = char(crc >> 8);
    return bytes;
}

// One adapter on the bench: a simulator at a fixed name with its operator's FIFO.
struct Bench {
    explicit Bench(const QString& folder, int number)
        : link(QDir(folder).filePath(QStringLiteral("tty%1").arg(number))),
          fifo(QDir(folder).filePath(QStringLiteral("control%1").arg(number)))
    {}
    bool start(const QStringList& more = {})
    {
        return sim.start(
            QStringList{"--device", "24AA02", "--realistic", "--control", fifo, "--link", link}
            + more);
    }
    // One command, its one reply line.
    QByteArray control(const QByteArray& line)
    {
        QFile file(fifo);
        if (!file.open(QIODevice::WriteOnly) || file.write(line + '\n') != line.size() + 1)
            return "(not written)";
        file.close();
        QProcess& process = sim.process();
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(kTimeoutMs)) return "(no reply)";
        }
        return process.readLine().trimmed();
    }
    // The chip taken out, and what it holds.
    QByteArray takeOut()
    {
        const QString path = sim.file(QStringLiteral("chip%1.bin").arg(++taken));
        if (control("remove " + QFile::encodeName(path)) != "OK remove") return {};
        return readAll(path);
    }
    // A fresh chip seated, once the programmer has seen the socket empty: it takes a chip as
    // taken out after two probes that found none. With a third, the programmer has also read
    // the second's answer, which a cable pulled at once would otherwise take with it.
    bool swapIn(int probes = 2)
    {
        return control("addressed " + QByteArray::number(probes)) == "OK addressed"
               && control("insert") == "OK insert";
    }

    QString link;
    QString fifo;
    SimProcess sim{kTimeoutMs};
    int taken = 0;
};

QStringList programArgs(const QString& folder, const QStringList& ports)
{
    QStringList args{"program",
                     QDir(folder).filePath("image.bin"),
                     "-d",
                     "24AA02",
                     "--serial-file",
                     QDir(folder).filePath("serial.txt"),
                     "--id-length",
                     "2",
                     "--id-dest",
                     "F0",
                     "--crc",
                     "0:EF@FE",
                     "--log",
                     QDir(folder).filePath("log.csv")};
    for (const QString& port : ports) args << "--port" << port;
    return args;
}

// eeprom-cli without a display; merged: its notes come among its results.
std::unique_ptr<QProcess> startCli(const QStringList& args, bool merged)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    p->setProcessEnvironment(env);
    if (merged) p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral(CLI_PATH), args);
    return p;
}

// The program's next line; empty when none came in time.
QByteArray nextLine(QProcess& p)
{
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(kTimeoutMs)) return {};
    }
    return p.readLine().trimmed();
}

QList<QStringList> csvRows(const QString& path)
{
    QList<QStringList> rows;
    const QList<QByteArray> lines = readAll(path).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) continue;
        // The reasons hold commas: the fields before them are plain, the result is quoted.
        QStringList fields;
        QString line = QString::fromUtf8(lines[i]);
        for (int k = 0; k < 6; ++k) {
            const qsizetype comma = line.indexOf(u',');
            fields << line.left(comma);
            line.remove(0, comma + 1);
        }
        const qsizetype last = line.lastIndexOf(u',');
        fields << line.left(last) << line.mid(last + 1);
        rows << fields;
    }
    return rows;
}

}  // namespace

class TestCliGang : public QObject {
    Q_OBJECT
private slots:
    void init();
    void usage_data();
    void usage();
    void fortyChipsOnFourSites();
    void allSitesOnEachEnter();
    void poolUsedUp();

private:
    QTemporaryDir dir_;
};

void TestCliGang::init()
{
    QVERIFY(writeAll(dir_.filePath("image.bin"), image()));
    QVERIFY(writeAll(dir_.filePath("serial.txt"), QByteArray::number(kFirstId) + '\n'));
    QFile::remove(dir_.filePath("log.csv"));
}

void TestCliGang::usage_data()
{
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("says");
    QTest::newRow("--ports takes all") << QStringList{"--ports", "some"} << "--ports takes all";
    QTest::newRow("a port twice") << QStringList{"-p", "/dev/a", "-p", "/dev/a"}
                                  << "--port /dev/a is given twice";
    QTest::newRow("--auto with --repeat")
        << QStringList{"-p", "/dev/a", "--auto", "--repeat", "-y"} << "goes without --repeat";
    QTest::newRow("--auto with --simulate")
        << QStringList{"--simulate", "--auto"} << "give the ports of adapters";
    QTest::newRow("--ports all with --simulate")
        << QStringList{"--simulate", "--ports", "all"} << "either --port";
    QTest::newRow("two ports for another subcommand") << QStringList{} << "--port is given twice";
}

// Wrong requests of a gang are refused before anything is opened.
void TestCliGang::usage()
{
    QFETCH(QStringList, more);
    QFETCH(QString, says);
    const QStringList args = more.isEmpty() ? QStringList{"ping", "-p", "/dev/a", "-p", "/dev/b"}
                                            : programArgs(dir_.path(), {}) + more;
    std::unique_ptr<QProcess> p = startCli(args, true);
    QVERIFY(p->waitForFinished(kTimeoutMs));
    const QString said = QString::fromLocal8Bit(p->readAll());
    QCOMPARE(p->exitCode(), 2);
    QVERIFY2(said.contains(says), qPrintable(said));
}

// Four sites, ten chips each, --auto: the test takes every chip out as soon as the program says
// it ended and seats the next. Site 3's chips are write-protected; site 2's adapter is pulled
// out and put back in the middle. Every chip that passed holds the image with its own ID and
// CRC, no ID twice; every failed chip's ID was given back or left as a gap, as the serial file's
// rule says; the log has a row per chip and the summary the counts the chips show.
void TestCliGang::fortyChipsOnFourSites()
{
    constexpr int kSites = 4;
    constexpr int kChipsPerSite = 10;
    constexpr int kProtected = 2;  // site 3
    constexpr int kPulled = 1;     // site 2
    std::vector<std::unique_ptr<Bench>> benches;
    QStringList ports;
    for (int i = 0; i < kSites; ++i) {
        benches.push_back(std::make_unique<Bench>(dir_.path(), i + 1));
        QVERIFY(benches.back()->start(i == kProtected ? QStringList{"--write-protect"}
                                                      : QStringList{}));
        ports << benches.back()->link;
    }
    std::unique_ptr<QProcess> cli(startCli(programArgs(dir_.path(), ports) << "--auto"
                                                                           << "--json",
                                           true));

    struct Chip {
        QJsonObject said;
        QByteArray held;
    };
    QList<Chip> chips;
    QList<int> seated(kSites, 1);  // every socket starts with a chip
    QList<bool> emptied(kSites, false);
    bool unplugged = false;
    bool pulled = false;
    int afterPlug = 0;  // site 2's chips that ended after its adapter came back
    const QByteArray gone =
        "site 2 (" + QFile::encodeName(benches.at(kPulled)->link) + "): the adapter is gone";
    while (chips.size() < kSites * kChipsPerSite) {
        const QByteArray line = nextLine(*cli);
        QVERIFY2(!line.isEmpty(), "the program fell silent");
        if (line.startsWith('{')) {
            const QJsonObject said = QJsonDocument::fromJson(line).object();
            const int site = said.value("site").toInt() - 1;
            QVERIFY2(site >= 0 && site < kSites, line.constData());
            chips.append({said, benches.at(site)->takeOut()});
            QCOMPARE(chips.last().held.size(), kSize);
            emptied[site] = true;
            if (site == kPulled && pulled) ++afterPlug;
        } else if (unplugged && line.contains(gone)) {
            // Put back once the program has said the adapter is gone.
            QVERIFY(benches.at(kPulled)->control("plug").startsWith("OK plug "));
            unplugged = false;
            pulled = true;
        }
        for (int site = 0; site < kSites; ++site) {
            if (!emptied[site] || seated[site] == kChipsPerSite) continue;
            if (site == kPulled && unplugged) continue;  // nobody looks at its socket now
            const bool pullNow = site == kPulled && seated[site] == 3;
            QVERIFY(benches.at(site)->swapIn(pullNow ? 3 : 2));
            emptied[site] = false;
            if (++seated[site] == 4 && site == kPulled) {
                // The cable pulled while the new chip is looked at or programmed.
                QCOMPARE(benches.at(site)->control("unplug"), QByteArray("OK unplug"));
                unplugged = true;
            }
        }
    }
    ::kill(cli->processId(), SIGINT);
    QVERIFY(cli->waitForFinished(kTimeoutMs));
    QByteArray summary;
    for (const QByteArray& line : cli->readAll().split('\n')) {
        if (line.contains("\"summary\"")) summary = line;
    }
    QVERIFY2(afterPlug > 0, "site 2 was not picked up again");

    // The chips against what was said of them.
    QSet<quint64> passedIds;
    QMap<quint64, QString> gaps;
    QList<quint64> givenBack;
    QHash<int, QPair<int, int>> counts;  // site: passed, failed
    for (const Chip& chip : std::as_const(chips)) {
        const QJsonObject& s = chip.said;
        const quint64 id = quint64(s.value("id").toInteger());
        const int site = s.value("site").toInt();
        if (s.value("result").toString() == "passed") {
            ++counts[site].first;
            QVERIFY2(!passedIds.contains(id), qPrintable(QString::number(id)));
            passedIds.insert(id);
            QCOMPARE(chip.held.toHex(), stamped(id).toHex());
            QCOMPARE(s.value("crc").toInt(), int(crc16(stamped(id).left(kCrcEnd + 1))));
            QVERIFY(site - 1 != kProtected);
        } else {
            ++counts[site].second;
            QVERIFY(!s.value("reason").toString().isEmpty());
            const QString note = s.value("note").toString();
            if (note.contains("gap")) gaps.insert(id, note);
            else givenBack << id;
            if (site - 1 == kProtected) {
                // Named write-protected within the first chunks; nothing of the image stayed.
                QVERIFY2(s.value("reason").toString().contains("write-protected"),
                         qPrintable(s.value("reason").toString()));
                QCOMPARE(chip.held, QByteArray(kSize, char(0xFF)));
            }
        }
    }
    QCOMPARE(counts.value(kProtected + 1).second, kChipsPerSite);
    // Every ID the serial file has handed out is on exactly one chip that passed, or is a gap;
    // an ID given back was handed out again.
    const quint64 next = readAll(dir_.filePath("serial.txt")).trimmed().toULongLong();
    for (quint64 id = kFirstId; id < next; ++id)
        QVERIFY2(passedIds.contains(id) != gaps.contains(id), qPrintable(QString::number(id)));
    for (quint64 id : std::as_const(givenBack))
        QVERIFY2(passedIds.contains(id) || gaps.contains(id) || id == next,
                 qPrintable(QString::number(id)));

    // The log: a row per chip, as the chip ended.
    const QList<QStringList> rows = csvRows(dir_.filePath("log.csv"));
    QCOMPARE(rows.size(), chips.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject& s = chips.at(i).said;
        QCOMPARE(rows[i].at(1), s.value("port").toString());
        QCOMPARE(rows[i].at(3).toULongLong(), quint64(s.value("id").toInteger()));
        QCOMPARE(rows[i].at(6).startsWith("passed"), s.value("result").toString() == "passed");
    }

    // The summary: the chips' counts, per site and in all.
    const QJsonObject result = QJsonDocument::fromJson(summary).object();
    QCOMPARE(result.value("exit_code").toInt(), 1);  // chips failed
    const QJsonObject sum = result.value("summary").toObject();
    const QJsonArray sites = sum.value("sites").toArray();
    QCOMPARE(sites.size(), kSites);
    int passed = 0;
    for (const QJsonValue& v : sites) {
        const QJsonObject site = v.toObject();
        const int n = site.value("site").toInt();
        QCOMPARE(site.value("port").toString(), ports.at(n - 1));
        QCOMPARE(site.value("passed").toInt(), counts.value(n).first);
        QCOMPARE(site.value("failed").toInt(), counts.value(n).second);
        passed += counts.value(n).first;
    }
    const QJsonObject all = sum.value("all").toObject();
    QCOMPARE(all.value("passed").toInt(), passed);
    QCOMPARE(all.value("failed").toInt(), int(chips.size()) - passed);
    QCOMPARE(all.value("yield").toDouble(), double(passed) / chips.size());
    QVERIFY(all.value("chips_per_hour").toDouble() > 0);
}

// --repeat: each Enter programs the chip in every site's socket together; q ends the run with
// the summary. A site whose socket is empty says so and counts nothing.
void TestCliGang::allSitesOnEachEnter()
{
    Bench a(dir_.path(), 11);
    Bench b(dir_.path(), 12);
    QVERIFY(a.start());
    QVERIFY(b.start({"--no-chip"}));
    std::unique_ptr<QProcess> cli =
        startCli(programArgs(dir_.path(), {a.link, b.link}) << "--repeat"
                                                            << "--yes",
                 false);
    QVERIFY(cli->waitForStarted(kTimeoutMs));
    // "site N PORT: passed: ID X (...": the site and the ID.
    const auto passed = [&cli]() -> QPair<int, quint64> {
        static const QRegularExpression form(
            QStringLiteral("^site (\\d) \\S+: passed: ID (\\d+) "));
        const QRegularExpressionMatch m = form.match(QString::fromLocal8Bit(nextLine(*cli)));
        return m.hasMatch() ? qMakePair(m.captured(1).toInt(), m.captured(2).toULongLong())
                            : qMakePair(0, quint64(0));
    };

    // An Enter counts once every site has done what the one before asked: the prompt says so.
    QByteArray prompts;
    const auto prompted = [&](int times) {
        bool came = true;
        for (;;) {
            prompts += cli->readAllStandardError();
            if (prompts.count("press Enter") >= times || !came) break;
            cli->setReadChannel(QProcess::StandardError);
            came = cli->waitForReadyRead(kTimeoutMs);
        }
        cli->setReadChannel(QProcess::StandardOutput);
        return prompts.count("press Enter") >= times;
    };

    QVERIFY(prompted(1));
    cli->write("\n");
    QCOMPARE(passed(), qMakePair(1, quint64(1000)));
    QVERIFY(prompted(2));
    QCOMPARE(a.takeOut(), stamped(1000));
    QCOMPARE(a.control("insert"), QByteArray("OK insert"));
    QCOMPARE(b.control("insert"), QByteArray("OK insert"));
    cli->write("\n");
    QHash<int, quint64> second;
    for (int i = 0; i < 2; ++i) {
        const QPair<int, quint64> chip = passed();
        second.insert(chip.first, chip.second);
    }
    QCOMPARE(QSet<quint64>(second.cbegin(), second.cend()), (QSet<quint64>{1001, 1002}));
    QVERIFY(prompted(3));
    cli->write("q\n");
    QVERIFY(cli->waitForFinished(kTimeoutMs));
    const QString rest = QString::fromLocal8Bit(cli->readAllStandardOutput());
    QCOMPARE(cli->exitCode(), 0);
    QVERIFY2(rest.contains(QRegularExpression(QStringLiteral(
                 "\\n +1  \\S+ +2 +0  100\\.0 % .*\\n +2  \\S+ +1 +0  100\\.0 % .*\\n all +3 +0 "
                 " 100\\.0 %"))),
             qPrintable(rest));
    QCOMPARE(a.takeOut(), stamped(second.value(1)));
    QCOMPARE(b.takeOut(), stamped(second.value(2)));
    QCOMPARE(csvRows(dir_.filePath("log.csv")).size(), 3);
}

// A pool with no ID left: every site says so and ends, nothing reaches a chip, exit code 4.
void TestCliGang::poolUsedUp()
{
    QVERIFY(writeAll(dir_.filePath("serial.txt"), "18446744073709551615\n"));
    Bench a(dir_.path(), 21);
    Bench b(dir_.path(), 22);
    QVERIFY(a.start());
    QVERIFY(b.start());
    std::unique_ptr<QProcess> cli = startCli(programArgs(dir_.path(), {a.link, b.link}), false);
    QVERIFY(cli->waitForFinished(kTimeoutMs));
    const QString said = QString::fromLocal8Bit(cli->readAllStandardError());
    QCOMPARE(cli->exitCode(), 4);
    QCOMPARE(said.count(QStringLiteral("the device IDs are used up")), 2);
    QCOMPARE(a.takeOut(), QByteArray(kSize, char(0xFF)));
    QCOMPARE(b.takeOut(), QByteArray(kSize, char(0xFF)));
    QVERIFY(!QFile::exists(dir_.filePath("log.csv")));
}

QTEST_GUILESS_MAIN(TestCliGang)
#include "tst_cligang.moc"
