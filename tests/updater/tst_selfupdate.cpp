// The self-update end to end with the real programs: the launcher downloads a
// newer copy of itself, hands it to the updater and quits; the updater swaps
// it in and starts it; the new launcher finds itself current and patches the
// client.

#include "testsupport.h"
#include "updaterfolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <climits>
#include <sys/types.h>
#include <unistd.h>

using TestSupport::httpDate;
using TestSupport::Nginx;
using TestSupport::setModificationTime;
using TestSupport::writeFile;

namespace {

const QString launcherName = QStringLiteral("Kyv-Launcher.exe");
const QString updaterName = QStringLiteral("Kyv-Launcher-Updater.exe");
const QString patchFileName = QStringLiteral("patch-Z.MPQ");
const QString patchFileUrlPath = QStringLiteral("/wow-client-patch/live/mpq/patch-Z.MPQ");

struct RunningProgram
{
    pid_t pid;
    QString executable; // as the kernel names it, " (deleted)" when replaced
};

// Every process whose executable lies below folder.
QList<RunningProgram> programsRunningFrom(const QString &folder)
{
    QList<RunningProgram> programs;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        char target[PATH_MAX];
        const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
        const ssize_t length = readlink(link.constData(), target, sizeof target);
        if (length <= 0)
            continue; // gone, a zombie, or a kernel thread
        const QString executable = QString::fromLocal8Bit(target, length);
        if (executable.startsWith(folder + QLatin1Char('/')))
            programs.append({pid, executable});
    }
    return programs;
}

// Ends every process started from the test's folder when the test ends, also
// on failure: the updater and the new launcher are no children of the test.
class ProcessSweeper
{
public:
    explicit ProcessSweeper(const QString &folder) : folder(folder) {}
    ~ProcessSweeper() { endAll(); }

    ProcessSweeper(const ProcessSweeper &) = delete;
    ProcessSweeper &operator=(const ProcessSweeper &) = delete;

    bool endAll() const
    {
        for (const RunningProgram &program : programsRunningFrom(folder))
            kill(program.pid, SIGKILL);
        QDeadlineTimer deadline(10000);
        while (!programsRunningFrom(folder).isEmpty()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

private:
    QString folder;
};

QString describe(const QList<Nginx::Request> &requests)
{
    QStringList lines;
    for (const Nginx::Request &request : requests)
        lines << QStringLiteral("%1 %2 %3 [%4]").arg(request.method, request.path).arg(request.status)
                     .arg(request.ifModifiedSince);
    return lines.join(QLatin1Char('\n'));
}

// One folder entry and one file entry in it, for the "live" channel.
QByteArray patchList(const QByteArray &patchFile)
{
    const QByteArray hash = QCryptographicHash::hash(patchFile, QCryptographicHash::Md5).toHex();
    return "numberOfFiles=2\n"
           "file1=Patches\n"
           "file1-save=true\n"
           "file1-dirOnly=true\n"
           "file1-pathOffset=Data\n"
           "file2=" + patchFileName.toUtf8() + "\n"
           "file2-save=true\n"
           "file2-dirOnly=false\n"
           "file2-pathOffset=Data/Patches\n"
           "file2-urlOffset=mpq\n"
           "file2-hash=" + hash + "\n";
}

} // namespace

class TestSelfUpdate : public QObject
{
    Q_OBJECT

private slots:
    void handsOverOnceAndPatchesClient();
};

void TestSelfUpdate::handsOverOnceAndPatchesClient()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString rootPath = QFileInfo(root.path()).canonicalFilePath();
    ProcessSweeper sweeper(rootPath);
    const QString appDir = rootPath + QStringLiteral("/Morvale Launcher");
    const QString clientDir = rootPath + QStringLiteral("/World of Warcraft");
    const QString serverDir = rootPath + QStringLiteral("/server");
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());

    // The installed programs, older than what the server offers.
    const QString launcherPath = TestSupport::copyLauncherInto(appDir);
    const QString updaterPath = TestSupport::copyUpdaterInto(appDir);
    QVERIFY(!launcherPath.isEmpty() && !updaterPath.isEmpty());
    QVERIFY(setModificationTime(launcherPath, now.addDays(-2)));
    QVERIFY(setModificationTime(updaterPath, now.addDays(-2)));
    TestSupport::makeClientFixture(clientDir);
    QVERIFY(TestSupport::writeSingleRealm(appDir, clientDir));

    // The server: a newer launcher, an older updater, the patch list and its
    // file. Bytes after the end of an ELF file are ignored by the loader, so
    // the served launcher runs like the built one but can be told apart.
    const QByteArray servedLauncher = readFile(launcherPath) + QByteArray("\nserved launcher copy\n");
    QVERIFY(writeFile(serverDir + QLatin1Char('/') + launcherName, servedLauncher));
    QVERIFY(setModificationTime(serverDir + QLatin1Char('/') + launcherName, now.addDays(-1)));
    QVERIFY(writeFile(serverDir + QLatin1Char('/') + updaterName, readFile(updaterPath)));
    QVERIFY(setModificationTime(serverDir + QLatin1Char('/') + updaterName, now.addDays(-3)));
    const QByteArray patchFile("MPQ\x1a patch content");
    QVERIFY(writeFile(serverDir + patchFileUrlPath, patchFile));
    QVERIFY(writeFile(serverDir + QStringLiteral("/patch.ini"), patchList(patchFile)));
    QVERIFY(writeFile(serverDir + QStringLiteral("/alert"), "<p>Willkommen</p>\n"));
    for (const QString &name : {patchFileUrlPath, QStringLiteral("/patch.ini"), QStringLiteral("/alert")})
        QVERIFY(setModificationTime(serverDir + name, now.addDays(-1)));

    Nginx nginx(serverDir);
    QVERIFY(nginx.start());

    // The updater and the new launcher inherit the launcher's standard
    // streams: a file keeps them writable after the first launcher is gone.
    const QString consoleLog = rootPath + QStringLiteral("/console.log");
    QProcess launcher;
    launcher.setStandardInputFile(QProcess::nullDevice());
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.setStandardOutputFile(consoleLog);
    TestSupport::startTrusted(launcher, launcherPath);
    QVERIFY2(launcher.waitForStarted(10000), qPrintable(launcher.errorString()));

    // The first launcher quits after the hand-over.
    QVERIFY2(launcher.waitForFinished(30000), qPrintable(describe(nginx.requests())));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    // The new launcher patches the client: the folder entry and the file entry.
    const QString patchedFile = clientDir + QStringLiteral("/Data/Patches/") + patchFileName;
    QVERIFY2(QTest::qWaitFor([&] { return readFile(patchedFile) == patchFile; }, 30000),
             qPrintable(describe(nginx.requests())));
    QVERIFY(QFileInfo(clientDir + QStringLiteral("/Data/Patches")).isDir());

    // The executable is the served launcher; nothing of the swap is left.
    QCOMPARE(readFile(launcherPath), servedLauncher);
    QVERIFY(!QFile::exists(appDir + QStringLiteral("/Kyv-Launcher.tmp")));
    QCOMPARE(QString::fromUtf8(readFile(consoleLog)).count(QStringLiteral("Kyv Launcher Updater\n")), 1);

    // Exactly one launcher runs, the new one; no updater, no old launcher.
    const QList<RunningProgram> running = programsRunningFrom(rootPath);
    QCOMPARE(running.size(), 1);
    QCOMPARE(running.first().executable, launcherPath);

    // The server saw one hand-over: the first launcher's two executables
    // (maybe the first patch list request, begun before it quit), then the
    // new launcher's executables answered 304 by its own files' times, the
    // patch list and the patch file.
    // nginx logs a request just after answering it: wait for the last one.
    QVERIFY2(QTest::qWaitFor([&nginx] {
                 const QList<Nginx::Request> logged = nginx.requests();
                 return !logged.isEmpty() && logged.last().path == patchFileUrlPath;
             }, 10000),
             qPrintable(describe(nginx.requests())));
    QList<Nginx::Request> requests = nginx.requests();
    const QString log = describe(requests);
    if (requests.size() > 3 && requests.at(3).path == QLatin1String("/patch.ini"))
        requests.removeAt(3);
    QCOMPARE(requests.size(), 8);
    const QString installedTime = httpDate(now.addDays(-2));
    const QString swappedTime = httpDate(QFileInfo(launcherPath).lastModified());
    const struct
    {
        QString path;
        QList<int> statuses;
        QString ifModifiedSince; // empty: not compared
    } expected[] = {
        {QStringLiteral("/alert"), {200}, {}},
        {QLatin1Char('/') + updaterName, {304}, installedTime},
        {QLatin1Char('/') + launcherName, {200}, installedTime},
        {QStringLiteral("/alert"), {200}, {}},
        {QLatin1Char('/') + updaterName, {304}, installedTime},
        {QLatin1Char('/') + launcherName, {304}, swappedTime},
        // 304 when the first launcher's request completed before it quit.
        {QStringLiteral("/patch.ini"), {200, 304}, {}},
        {patchFileUrlPath, {200}, {}},
    };
    for (int i = 0; i < requests.size(); ++i) {
        const Nginx::Request &request = requests.at(i);
        QVERIFY2(request.method == QLatin1String("GET") && request.path == expected[i].path
                     && expected[i].statuses.contains(request.status)
                     && (expected[i].ifModifiedSince.isEmpty()
                         || request.ifModifiedSince == expected[i].ifModifiedSince),
                 qPrintable(QStringLiteral("request %1 of\n%2").arg(i).arg(log)));
        QCOMPARE(request.userAgent, QStringLiteral("Morvale Launcher"));
    }

    QVERIFY(sweeper.endAll());
}

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
