// Runs the whole update chain against a local nginx into two clients, cold
// (nothing staged) and warm (everything staged and current), and the same
// work done by the standard tools: curl fetching every file in one process
// and md5sum checking what it fetched (cold), md5sum over the staged tree
// (warm), cp into each client. Prints the wall-time
// ratios and how far the chain's resident memory rose above its idle level.
//   kyv_bench_update SERVED_DIR TOOLS_DIR ROUNDS
// The program's own folder is the launcher's application folder: its
// "Settings", "ClientDataStorage" and the two clients go there.

#include "realmsettings.h"
#include "testsupport.h"
#include "updatingprocedures.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

void printLine(const QString &line)
{
    // Flushed on every line so results show up at once when stdout is piped.
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Every file below folder, relative to it.
QStringList filesBelow(const QString &folder)
{
    // Gives relative paths in sorted order, so the lists of two trees can be compared with ==, as
    // the check after the cold run does.
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The chain's log goes on to Qt's own output; its line right before the copy
// into the clients marks where the downloads end.
QElapsedTimer chainTimer;
// This is set only by timingHandler and never reset. A run that does not log the marker line keeps
// the previous run's value.
qint64 copyStartMilliseconds = 0;
QtMessageHandler qtHandler = nullptr;

void timingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Compared against the whole message text. Every message then goes on to the handler that was
    // installed before, so the chain's log stays visible.
    if (message == QLatin1String("now copy Data into Client"))
        copyStartMilliseconds = chainTimer.elapsed();
    qtHandler(type, context, message);
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    // stdout is thrown away and stderr passes through. A tool that cannot start, crashes or exits
    // nonzero counts as failed and is named on stderr.
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(program, arguments);
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

// idleKiB and peakKiB are read as in bench_download. The peak is VmHWM when it could be reset, and
// the resident size at the end otherwise.
struct ChainRun
{
    qint64 milliseconds = 0;
    qint64 beforeCopyMilliseconds = 0; // lists, digests and downloads
    qint64 idleKiB = 0;
    qint64 peakKiB = 0;
};

ChainRun runChain()
{
    ChainRun run;
    // Built with no window, and started at startLauncherUpdate, so the timed run covers the whole
    // chain from the launcher step to clientUpdateComplete.
    auto *procedure = new UpdatingProcedures(nullptr);
    QEventLoop loop;
    // With a queued connection the quit runs from the event loop after the emitting code has
    // returned, not inside it.
    QObject::connect(procedure, &UpdatingProcedures::clientUpdateComplete, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    ::sync(); // each phase starts without the previous one's writes pending
    run.idleKiB = TestSupport::processStatusKiB("VmRSS");
    const bool peakReset = TestSupport::resetPeakResidentSize();
    chainTimer.start();
    procedure->startLauncherUpdate();
    loop.exec();
    run.milliseconds = chainTimer.elapsed();
    run.beforeCopyMilliseconds = copyStartMilliseconds;
    run.peakKiB = peakReset ? TestSupport::processStatusKiB("VmHWM") : TestSupport::processStatusKiB("VmRSS");
    return run;
}

QString seconds(qint64 milliseconds)
{
    // For example, 2345 ms gives "2.345 s".
    return QString::number(milliseconds / 1000.0, 'f', 3) + QLatin1String(" s");
}

QString ratio(qint64 chain, qint64 anchor)
{
    // The anchor is at least 1 ms, so a zero time cannot divide by zero.
    return QString::number(double(chain) / qMax<qint64>(anchor, 1), 'f', 2);
}

// One round: the chain cold and warm, then the tools doing the same.
struct Round
{
    ChainRun cold;
    ChainRun warm;
    qint64 curlMs = 0;
    qint64 fetchedMd5sumMs = 0;
    qint64 coldToolsMs = 0;
    qint64 md5sumMs = 0;
    qint64 warmToolsMs = 0;
};

qint64 median(QList<qint64> values)
{
    // The list is taken by value, so sorting leaves the caller's alone. With an even count this
    // takes the upper middle value: [10, 20, 30, 40] gives 30.
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Installed first, before anything is logged, so the marker line in every chain run is seen.
    qtHandler = qInstallMessageHandler(timingHandler);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: %s SERVED_DIR TOOLS_DIR ROUNDS\n", argv[0]);
        return 2;
    }
    const QString servedDir = arguments.at(1);
    const QString toolsDir = arguments.at(2);
    // Gives at least one round. Text that is not a number reads as 0 and becomes 1.
    const int rounds = qMax(1, arguments.at(3).toInt());
    const QString patchRoot = servedDir + QLatin1String("/wow-client-patch/live");
    const QString staged = RealmSettings::clientDataStoragePath() + QLatin1String("/live");
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList clients = {appDir + QLatin1String("/clients/one"), appDir + QLatin1String("/clients/two")};
    const QString fetched = toolsDir + QLatin1String("/fetched");
    const QStringList toolClients = {toolsDir + QLatin1String("/client1"), toolsDir + QLatin1String("/client2")};

    const QStringList files = filesBelow(patchRoot);
    qint64 bytes = 0;
    QStringList urls;
    QStringList stagedPaths;
    QStringList fetchedPaths;
    for (const QString &file : files) {
        bytes += QFileInfo(patchRoot + QLatin1Char('/') + file).size();
        urls << QStringLiteral("https://localhost:%1/wow-client-patch/live/%2").arg(KYV_TEST_PORT).arg(file);
        stagedPaths << staged + QLatin1Char('/') + file;
        // curl with --remote-name-all saves each URL under its last segment in --output-dir, so
        // md5sum has to look for the bare file name.
        fetchedPaths << fetched + QLatin1Char('/') + QFileInfo(file).fileName();
    }
    QStringList curlArguments = {"--silent", "--show-error", "--fail", "--tlsv1.2", "--tls-max", "1.2",
                                 "--cacert", QDir(TestSupport::pkiDir()).filePath(QStringLiteral("ca.pem")),
                                 "--output-dir", fetched, "--remote-name-all"};
    curlArguments += urls;
    const auto copyIntoToolClients = [&toolClients](const QString &source) {
        for (const QString &client : toolClients) {
            // "source/." makes cp copy what is inside the folder, not the folder itself. The first
            // cp that fails stops the copying.
            if (!runTool(QStringLiteral("cp"), {QStringLiteral("-r"), source + QLatin1String("/."), client}))
                return false;
        }
        return true;
    };

    TestSupport::trustTestCa();
    TestSupport::Nginx nginx(servedDir);
    nginx.setHttp2Offered(true); // as the README's server configuration does
    if (!nginx.start())
        return 1;
    printLine(QStringLiteral("patch set: %1 files, %2 MiB, into %3 clients; median of %4 rounds")
                  .arg(files.size()).arg(bytes / (1024.0 * 1024.0), 0, 'f', 1).arg(clients.size()).arg(rounds));

    QList<Round> results;
    for (int round = 0; round < rounds; ++round) {
        // Every round starts from empty settings, staging, clients and tools folders, so the first
        // chain run has nothing staged.
        for (const QString &folder : {RealmSettings::settingsFolderPath(), RealmSettings::clientDataStoragePath(),
                                      appDir + QLatin1String("/clients"), toolsDir})
            QDir(folder).removeRecursively();
        QDir().mkpath(RealmSettings::settingsFolderPath());
        for (const QString &client : clients) {
            QDir().mkpath(client);
            RealmSettings::addClient(QStringLiteral("Bench"), QStringLiteral("logon.test"), client, false);
        }
        for (const QString &folder : toolClients)
            QDir().mkpath(folder);
        QDir().mkpath(fetched);

        Round result;
        // The cold run must leave the same files staged and in both clients as are served. The
        // warm run then starts on that staged tree.
        result.cold = runChain();
        if (filesBelow(staged) != files || filesBelow(clients[0]) != files || filesBelow(clients[1]) != files) {
            std::fprintf(stderr, "the cold run did not stage and copy every file\n");
            return 1;
        }
        result.warm = runChain();

        ::sync();
        QElapsedTimer timer;
        // The timer runs through curl, md5sum and cp without a restart. For example, curl ends at
        // 4000 ms, md5sum at 4600 and cp at 5200, giving md5sum 600, cold total 5200 and cp 5200 -
        // 4000 - 600 = 600.
        timer.start();
        if (!runTool(QStringLiteral("curl"), curlArguments))
            return 1;
        result.curlMs = timer.elapsed();
        // The chain checks every fetched file against its listed MD5.
        if (!runTool(QStringLiteral("md5sum"), fetchedPaths))
            return 1;
        result.fetchedMd5sumMs = timer.elapsed() - result.curlMs;
        if (!copyIntoToolClients(fetched))
            return 1;
        result.coldToolsMs = timer.elapsed();

        ::sync();
        timer.restart();
        // md5sum goes over the staged tree at its full relative paths, since staging keeps the
        // served layout.
        if (!runTool(QStringLiteral("md5sum"), stagedPaths))
            return 1;
        result.md5sumMs = timer.elapsed();
        if (!copyIntoToolClients(staged))
            return 1;
        result.warmToolsMs = timer.elapsed();
        results.append(result);
    }

    // Takes a getter from a Round and returns the median of that value over all rounds.
    const auto medianOf = [&results](auto value) {
        QList<qint64> values;
        for (const Round &round : std::as_const(results))
            values << value(round);
        return median(values);
    };
    const qint64 cold = medianOf([](const Round &r) { return r.cold.milliseconds; });
    const qint64 coldBeforeCopy = medianOf([](const Round &r) { return r.cold.beforeCopyMilliseconds; });
    const qint64 coldTools = medianOf([](const Round &r) { return r.coldToolsMs; });
    const qint64 curl = medianOf([](const Round &r) { return r.curlMs; });
    const qint64 fetchedMd5sum = medianOf([](const Round &r) { return r.fetchedMd5sumMs; });
    const qint64 warm = medianOf([](const Round &r) { return r.warm.milliseconds; });
    const qint64 warmBeforeCopy = medianOf([](const Round &r) { return r.warm.beforeCopyMilliseconds; });
    const qint64 warmTools = medianOf([](const Round &r) { return r.warmToolsMs; });
    const qint64 md5sum = medianOf([](const Round &r) { return r.md5sumMs; });
    qint64 aboveIdleKiB = 0;
    // The memory figure is the highest rise over both runs of every round, not a median.
    for (const Round &round : std::as_const(results)) {
        aboveIdleKiB = qMax(aboveIdleKiB, round.cold.peakKiB - round.cold.idleKiB);
        aboveIdleKiB = qMax(aboveIdleKiB, round.warm.peakKiB - round.warm.idleKiB);
    }

    // The chain's copies are its total time minus the time up to the marker line.
    printLine(QStringLiteral("cold run: chain %1 (downloads %2, copies %3), curl + md5sum + cp %4 (curl %5, "
                             "md5sum %6, cp %7), ratio %8 (goal <= 1.3)")
                  .arg(seconds(cold), seconds(coldBeforeCopy), seconds(cold - coldBeforeCopy), seconds(coldTools),
                       seconds(curl), seconds(fetchedMd5sum), seconds(coldTools - curl - fetchedMd5sum),
                       ratio(cold, coldTools)));
    // The chain's downloads check every file's MD5 as it arrives; curl alone
    // checks nothing.
    printLine(QStringLiteral("cold downloads against curl alone: %1 / %2, ratio %3 (goal <= 1.1)")
                  .arg(seconds(coldBeforeCopy), seconds(curl), ratio(coldBeforeCopy, curl)));
    printLine(QStringLiteral("warm run: chain %1 (digests %2, copies %3), md5sum + cp %4 (md5sum %5, cp %6), "
                             "ratio %7 (goal <= 1.0)")
                  .arg(seconds(warm), seconds(warmBeforeCopy), seconds(warm - warmBeforeCopy), seconds(warmTools),
                       seconds(md5sum), seconds(warmTools - md5sum), ratio(warm, warmTools)));
    printLine(QStringLiteral("peak resident memory above idle: %1 MiB (goal <= 32 MiB)")
                  .arg(aboveIdleKiB / 1024.0, 0, 'f', 1));
    return 0;
}
