// The self-update end to end with the real programs: the launcher downloads a
// newer copy of itself, hands it to the updater and quits; the updater swaps
// it in and starts it; the new launcher finds itself current and patches the
// client. Every downloaded file carries the server's time, so later starts
// are answered "not modified" in either nginx mode, also when the server's
// clock runs ahead. A server that ignores If-Modified-Since, an answer that
// is no new program, a launcher run under another name and an updater that
// cannot be started lead neither to a loop of hand-overs nor to a launcher
// that quits without a successor; an updater that dies after its start costs
// one start, not every one. An answer that is no program, or a program of
// another machine, never replaces the updater, and two launchers started at
// once update once. A served launcher that cannot serve the player here (it
// dies in the loader, ends or crashes after taking the lock, hangs, or never
// reaches the server) is put back by the updater, and the server's next good
// launcher still comes in. An updater waiting at its prompt keeps no start
// from updating, and one from the server that never ends runs only once.

#include "filedownloader.h"
#include "testsupport.h"
#include "updaterfolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocale>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <climits>
#include <sys/types.h>
#include <unistd.h>

using TestSupport::FaultServer;
using TestSupport::httpDate;
using TestSupport::Nginx;
using TestSupport::setModificationTime;
using TestSupport::writeFile;

namespace {

const QString launcherName = QStringLiteral("Kyv-Launcher.exe");
const QString updaterName = QStringLiteral("Kyv-Launcher-Updater.exe");
const QString launcherUrlPath = QLatin1Char('/') + launcherName;
const QString updaterUrlPath = QLatin1Char('/') + updaterName;
const QString patchFileName = QStringLiteral("patch-Z.KPK");
const QString patchFileUrlPath = QStringLiteral("/wow-client-patch/live/kpk/patch-Z.KPK");

// What the updater prints first: one line per hand-over.
const QString updaterBanner = QStringLiteral("Kyv Launcher Updater");
// How long a test watches for a further hand-over after the client is
// patched; one round of a loop takes well under a second.
constexpr int noLoopWindowMs = 3000;

struct RunningProgram
{
    pid_t pid;
    QString executable; // as the kernel names it, " (deleted)" when replaced
};

// Every process whose executable lies below folder, but a launcher's notice
// layout process, which its launcher ends or sees end on its own.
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
        const QByteArray arguments = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (executable.startsWith(folder + QLatin1Char('/'))
            && !arguments.split('\0').contains(QByteArray(NoticeLayout::layoutArgument)))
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

    // Kills again until none is left: a hand-over caught halfway may still
    // start the next program.
    bool endAll() const
    {
        QDeadlineTimer deadline(10000);
        while (true) {
            const QList<RunningProgram> running = programsRunningFrom(folder);
            if (running.isEmpty())
                return true;
            if (deadline.hasExpired())
                return false;
            for (const RunningProgram &program : running)
                kill(program.pid, SIGKILL);
            QThread::msleep(20);
        }
    }

private:
    QString folder;
};

// The files below folder that a download, the swap or its backup leave
// behind while they are not done.
QStringList leftoverTemporaryFiles(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        for (const char *suffix : {"-new", ".tmp", ".bak"}) {
            if (path.endsWith(QLatin1String(suffix)))
                found << path;
        }
    }
    return found;
}

QString describe(const QList<Nginx::Request> &requests)
{
    QStringList lines;
    for (const Nginx::Request &request : requests)
        lines << QStringLiteral("%1 %2 %3 [%4]").arg(request.method, request.path).arg(request.status)
                     .arg(request.ifModifiedSince);
    return lines.join(QLatin1Char('\n'));
}

QList<Nginx::Request> requestsFor(const QList<Nginx::Request> &requests, const QString &path)
{
    QList<Nginx::Request> found;
    for (const Nginx::Request &request : requests) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

QList<int> statusesFor(const QList<Nginx::Request> &requests, const QString &path)
{
    QList<int> statuses;
    for (const Nginx::Request &request : requestsFor(requests, path))
        statuses.append(request.status);
    return statuses;
}

int requestCount(const FaultServer &server, const QString &path)
{
    int count = 0;
    for (const FaultServer::Received &request : server.received())
        count += request.path == path ? 1 : 0;
    return count;
}

// The server answers on the port that the build's addresses name, with the
// files of folder.
bool serveOnTestPort(FaultServer &server, const QString &folder)
{
    server.setRoot(folder);
    server.close();
    return server.listen(QHostAddress::LocalHost, KYV_TEST_PORT);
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
           "file2-urlOffset=kpk\n"
           "file2-hash=" + hash + "\n";
}

// An application folder with the built launcher and updater, installed two
// days ago, and one registered client; beside it the server's folder, which
// offers a newer launcher (a day old), an older updater (three days old),
// the notice and a patch list with one file. The launcher runs with its
// output, and that of the programs it starts, in a console log. Whatever
// runs from the folder is ended with the scene.
class SelfUpdateScene
{
public:
    SelfUpdateScene();
    ~SelfUpdateScene();

    SelfUpdateScene(const SelfUpdateScene &) = delete;
    SelfUpdateScene &operator=(const SelfUpdateScene &) = delete;

    bool isReady() const { return ready; }

    // Replaces a file of the server's folder; urlPath as requested, e.g. "/alert".
    bool serve(const QString &urlPath, const QByteArray &content, const QDateTime &modified) const;

    // Starts the installed launcher, its output, and that of the programs it
    // starts, going to a fresh console log of that name, the current one.
    bool start(const QString &consoleName = QStringLiteral("console.log"));
    // Starts another launcher from the folder, beside the first, with a
    // console log of its own.
    bool startAnother(QProcess &process, const QString &consoleName) const;
    // Starts the installed launcher and waits until a launcher of the chain
    // has copied the patch file into the client. It waits by spinning the
    // event loop, which also drives an in-process server.
    bool runUntilPatched(const QString &consoleName = QStringLiteral("console.log"));
    bool isPatched(const QString &consoleName) const;

    // Lines of the current console log, or of the named one, that begin with text.
    int consoleLines(const QString &text) const;
    int consoleLines(const QString &text, const QString &consoleName) const;
    // The end of the current console log, for failure messages.
    QString consoleTail() const;

    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QByteArray patchFile = QByteArrayLiteral("KPK\x1a patch content");
    QTemporaryDir root;
    const QString rootPath = QFileInfo(root.path()).canonicalFilePath();
    const QString appDir = rootPath + QStringLiteral("/Morvale Launcher");
    const QString clientDir = rootPath + QStringLiteral("/Game Client");
    const QString serverDir = rootPath + QStringLiteral("/server");
    const QString downloadedLauncherPath = appDir + QStringLiteral("/Kyv-Launcher.tmp");
    const QString patchedFilePath = clientDir + QStringLiteral("/Data/Patches/") + patchFileName;
    QString launcherPath;
    QString updaterPath;
    QString consoleLog;
    QByteArray installedLauncher;
    // Bytes after the end of an ELF file are ignored by the loader, so this
    // runs like the built launcher but can be told apart.
    QByteArray newerLauncher;

    QProcess launcher; // the launcher that the test started
    ProcessSweeper sweeper{rootPath};

private:
    bool startLauncher(QProcess &process, const QString &consoleName) const;

    bool ready = false;
};

SelfUpdateScene::SelfUpdateScene()
{
    if (!root.isValid())
        return;
    launcherPath = TestSupport::copyLauncherInto(appDir);
    updaterPath = TestSupport::copyUpdaterInto(appDir);
    if (launcherPath.isEmpty() || updaterPath.isEmpty())
        return;
    installedLauncher = readFile(launcherPath);
    newerLauncher = installedLauncher + QByteArray("\nserved launcher copy\n");
    TestSupport::makeClientFixture(clientDir);

    ready = !installedLauncher.isEmpty() && setModificationTime(launcherPath, now.addDays(-2))
        && setModificationTime(updaterPath, now.addDays(-2))
        && TestSupport::writeSingleRealm(appDir, clientDir)
        && serve(launcherUrlPath, newerLauncher, now.addDays(-1))
        && serve(updaterUrlPath, readFile(updaterPath), now.addDays(-3))
        && serve(patchFileUrlPath, patchFile, now.addDays(-1))
        && serve(QStringLiteral("/patch.ini"), patchList(patchFile), now.addDays(-1))
        && serve(QStringLiteral("/alert"), "<p>Willkommen</p>\n", now.addDays(-1));
}

SelfUpdateScene::~SelfUpdateScene()
{
    sweeper.endAll();
    launcher.waitForFinished(5000); // reaped, so QProcess does not complain
}

bool SelfUpdateScene::serve(const QString &urlPath, const QByteArray &content, const QDateTime &modified) const
{
    const QString path = serverDir + urlPath;
    return writeFile(path, content) && setModificationTime(path, modified);
}

bool SelfUpdateScene::startLauncher(QProcess &process, const QString &consoleName) const
{
    // The updater and the new launcher inherit the launcher's standard
    // streams: a file keeps them writable after the first launcher is gone.
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(5000); // ended by the sweeper, not yet reaped
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(rootPath + QLatin1Char('/') + consoleName);
    TestSupport::startTrusted(process, launcherPath);
    return process.waitForStarted(10000);
}

bool SelfUpdateScene::start(const QString &consoleName)
{
    consoleLog = rootPath + QLatin1Char('/') + consoleName;
    return startLauncher(launcher, consoleName);
}

bool SelfUpdateScene::startAnother(QProcess &process, const QString &consoleName) const
{
    return startLauncher(process, consoleName);
}

bool SelfUpdateScene::isPatched(const QString &consoleName) const
{
    return consoleLines(QStringLiteral("now copy Data into Client"), consoleName) > 0
        && readFile(patchedFilePath) == patchFile;
}

bool SelfUpdateScene::runUntilPatched(const QString &consoleName)
{
    return start(consoleName) && QTest::qWaitFor([this, consoleName] { return isPatched(consoleName); }, 30000);
}

int SelfUpdateScene::consoleLines(const QString &text) const
{
    return consoleLines(text, QFileInfo(consoleLog).fileName());
}

int SelfUpdateScene::consoleLines(const QString &text, const QString &consoleName) const
{
    int count = 0;
    const QStringList lines =
        QString::fromLocal8Bit(readFile(rootPath + QLatin1Char('/') + consoleName)).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        count += line.startsWith(text) ? 1 : 0;
    return count;
}

QString SelfUpdateScene::consoleTail() const
{
    return QStringLiteral("console log:\n") + QString::fromLocal8Bit(readFile(consoleLog).right(6000));
}

} // namespace

class TestSelfUpdate : public QObject
{
    Q_OBJECT

private slots:
    void handsOverOnceAndPatchesClient();
    void laterStartsAreAnsweredNotModified_data();
    void laterStartsAreAnsweredNotModified();
    void futureLauncherTimeHandsOverOnce();
    void serverIgnoringIfModifiedSinceHandsOverOnce();
    void unusableLauncherAnswerIsNotHandedOver_data();
    void unusableLauncherAnswerIsNotHandedOver();
    void updaterThatCannotStartLeavesLauncherRunning_data();
    void updaterThatCannotStartLeavesLauncherRunning();
    void handOverThatDidNotCompleteIsNotRepeated();
    void launcherThatCannotStartIsPutBack_data();
    void launcherThatCannotStartIsPutBack();
    void unusableUpdaterAnswerKeepsThePresentOne_data();
    void unusableUpdaterAnswerKeepsThePresentOne();
    void twoLaunchersAtOnceUpdateOnce_data();
    void twoLaunchersAtOnceUpdateOnce();
    void updaterPromptLeftOpenHoldsUpNoStart();
    void updaterThatNeverEndsRunsOnce();
};

void TestSelfUpdate::handsOverOnceAndPatchesClient()
{
    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());

    QVERIFY2(scene.runUntilPatched(), qPrintable(describe(nginx.requests()) + QLatin1Char('\n') + scene.consoleTail()));

    // The first launcher quit after the hand-over; the new one patched the
    // client: the folder entry and the file entry.
    QTRY_COMPARE_WITH_TIMEOUT(scene.launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(scene.launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(scene.launcher.exitCode(), 0);
    QVERIFY(QFileInfo(scene.clientDir + QStringLiteral("/Data/Patches")).isDir());

    // The executable is the served launcher; nothing of the swap is left.
    QCOMPARE(readFile(scene.launcherPath), scene.newerLauncher);
    QVERIFY(!QFile::exists(scene.downloadedLauncherPath));
    QCOMPARE(scene.consoleLines(updaterBanner), 1);

    // Exactly one launcher runs, the new one; no old launcher, and the
    // updater ends once it has seen the new one answered.
    QTRY_COMPARE_WITH_TIMEOUT(programsRunningFrom(scene.rootPath).size(), 1, 5000);
    const QList<RunningProgram> running = programsRunningFrom(scene.rootPath);
    QCOMPARE(running.first().executable, scene.launcherPath);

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
    const QString installedTime = httpDate(scene.now.addDays(-2));
    const QString swappedTime = httpDate(QFileInfo(scene.launcherPath).lastModified());
    const struct
    {
        QString path;
        QList<int> statuses;
        QString ifModifiedSince; // empty: not compared
    } expected[] = {
        {QStringLiteral("/alert"), {200}, {}},
        {updaterUrlPath, {304}, installedTime},
        {launcherUrlPath, {200}, installedTime},
        {QStringLiteral("/alert"), {200}, {}},
        {updaterUrlPath, {304}, installedTime},
        {launcherUrlPath, {304}, swappedTime},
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

    QVERIFY(scene.sweeper.endAll());
}

void TestSelfUpdate::laterStartsAreAnsweredNotModified_data()
{
    QTest::addColumn<QString>("mode");
    // The installed updater is newer than the server's: only "before" takes
    // its time for "not modified"; "exact" sends the server's copy once.
    QTest::addColumn<int>("firstUpdaterStatus");
    QTest::newRow("exact") << QStringLiteral("exact") << 200;
    QTest::newRow("before") << QStringLiteral("before") << 304;
}

void TestSelfUpdate::laterStartsAreAnsweredNotModified()
{
    QFETCH(QString, mode);
    QFETCH(int, firstUpdaterStatus);

    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    // The notice is always asked for without a time, so it comes at every
    // start, even when it carries the fixed time.
    QVERIFY(scene.serve(QStringLiteral("/alert"), "<p>Willkommen</p>\n", fixedTimestamp()));
    Nginx nginx(scene.serverDir);
    nginx.setIfModifiedSince(mode);
    QVERIFY(nginx.start());

    QVERIFY2(scene.runUntilPatched(), qPrintable(describe(nginx.requests()) + QLatin1Char('\n') + scene.consoleTail()));
    QCOMPARE(scene.consoleLines(updaterBanner), 1);
    QCOMPARE(readFile(scene.launcherPath), scene.newerLauncher);
    QVERIFY2(QTest::qWaitFor([&nginx] { return !requestsFor(nginx.requests(), patchFileUrlPath).isEmpty(); }, 10000),
             qPrintable(describe(nginx.requests())));

    // The swapped-in launcher asks with the times the server sent.
    const QList<Nginx::Request> firstStart = nginx.requests();
    const QString log = describe(firstStart);
    QVERIFY2(statusesFor(firstStart, QStringLiteral("/alert")) == (QList<int>{200, 200}), qPrintable(log));
    QVERIFY2(statusesFor(firstStart, updaterUrlPath) == (QList<int>{firstUpdaterStatus, 304}), qPrintable(log));
    QVERIFY2(statusesFor(firstStart, launcherUrlPath) == (QList<int>{200, 304}), qPrintable(log));
    QCOMPARE(requestsFor(firstStart, launcherUrlPath).last().ifModifiedSince, httpDate(scene.now.addDays(-1)));

    // The player starts the launcher again: nothing has changed on the
    // server, and the staged patch file matches its list.
    QVERIFY(scene.sweeper.endAll());
    nginx.clearRequests();
    QVERIFY2(scene.runUntilPatched(QStringLiteral("third-start.log")),
             qPrintable(describe(nginx.requests()) + QLatin1Char('\n') + scene.consoleTail()));
    QVERIFY(nginx.waitForRequests(4));
    QTest::qWait(300); // a request after the fourth would be logged by now
    QStringList answers;
    for (const Nginx::Request &request : nginx.requests())
        answers << QStringLiteral("%1 %2").arg(request.path).arg(request.status);
    QCOMPARE(answers, (QStringList{QStringLiteral("/alert 200"), updaterUrlPath + QStringLiteral(" 304"),
                                   launcherUrlPath + QStringLiteral(" 304"), QStringLiteral("/patch.ini 304")}));
    QCOMPARE(scene.consoleLines(updaterBanner), 0);
    QCOMPARE(scene.launcher.state(), QProcess::Running);
}

void TestSelfUpdate::futureLauncherTimeHandsOverOnce()
{
    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    const QDateTime ahead = scene.now.addSecs(3600);
    QVERIFY(scene.serve(launcherUrlPath, scene.newerLauncher, ahead));
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());

    QVERIFY2(scene.runUntilPatched(), qPrintable(describe(nginx.requests()) + QLatin1Char('\n') + scene.consoleTail()));
    QTest::qWait(noLoopWindowMs);

    // The launcher is dated an hour after the answer's Date: the new one
    // carries that Date, not a time to come, so it is asked for again and
    // found to be the one running.
    const QList<Nginx::Request> requests = nginx.requests();
    QVERIFY2(statusesFor(requests, launcherUrlPath) == (QList<int>{200, 200}), qPrintable(describe(requests)));
    const QString sent = requestsFor(requests, launcherUrlPath).last().ifModifiedSince;
    QDateTime sentTime = QLocale::c().toDateTime(sent, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    sentTime.setTimeSpec(Qt::UTC);
    QVERIFY2(sentTime.isValid() && sentTime <= QDateTime::currentDateTimeUtc(), qPrintable(sent));
    QCOMPARE(scene.consoleLines(updaterBanner), 1);
    QCOMPARE(readFile(scene.launcherPath), scene.newerLauncher);
}

void TestSelfUpdate::serverIgnoringIfModifiedSinceHandsOverOnce()
{
    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    // Every file with 200 and without Last-Modified, whatever the request says.
    FaultServer server(FaultServer::ServeFiles);
    QVERIFY2(serveOnTestPort(server, scene.serverDir), qPrintable(server.errorString()));

    QVERIFY2(scene.runUntilPatched(), qPrintable(scene.consoleTail()));
    QTest::qWait(noLoopWindowMs);

    // The new launcher gets its own bytes again and keeps them out.
    QCOMPARE(requestCount(server, launcherUrlPath), 2);
    QCOMPARE(scene.consoleLines(updaterBanner), 1);
    QCOMPARE(scene.consoleLines(QStringLiteral("Downloaded launcher is the one running, not handed over:")), 1);
    QCOMPARE(readFile(scene.launcherPath), scene.newerLauncher);
    QVERIFY(!QFile::exists(scene.downloadedLauncherPath));
    const QList<RunningProgram> running = programsRunningFrom(scene.rootPath);
    QCOMPARE(running.size(), 1);
    QCOMPARE(running.first().executable, scene.launcherPath);
}

void TestSelfUpdate::unusableLauncherAnswerIsNotHandedOver_data()
{
    QTest::addColumn<FaultServer::Fault>("answer");
    QTest::addColumn<bool>("servesRunningLauncher");
    QTest::addColumn<bool>("earlierDownloadLeft");
    // The name under which the launcher runs from the folder.
    QTest::addColumn<QString>("runAs");
    QTest::addColumn<QString>("reason"); // the start of the one line that says why

    const QString noProgram = QStringLiteral("Downloaded launcher is no complete program for this system, not handed over:");
    const QString runningOne = QStringLiteral("Downloaded launcher is the one running, not handed over:");
    QTest::newRow("error page with 200") << FaultServer::SoftNotFound << false << false << launcherName << noProgram;
    // Without Content-Length the half looks complete; it is not kept.
    QTest::newRow("first half of a newer launcher, no length")
        << FaultServer::CutOffNoLength << false << false << launcherName
        << QStringLiteral("Answer without Content-Length or chunked framing, not kept for url: ");
    // What an earlier start left is a complete newer launcher: handed over, it
    // would be swapped in. Its hand-over did not complete, so the launcher is
    // not even asked for at this start.
    QTest::newRow("500 with a download left from an earlier start")
        << FaultServer::ServerError << false << true << launcherName
        << QStringLiteral("Removed a launcher left by a hand-over that did not complete, no launcher update at this start:");
    QTest::newRow("the running launcher again")
        << FaultServer::ServeFiles << true << false << launcherName << runningOne;
    // Saved by a browser beside nothing of the name "Kyv-Launcher.exe": the
    // request carries the fixed time, and the swap would not touch the
    // running file.
    QTest::newRow("run under another name, a newer launcher served")
        << FaultServer::ServeFiles << false << false << QStringLiteral("Kyv-Launcher (1).exe")
        << QStringLiteral("The self-update needs the launcher started as Kyv-Launcher.exe, not handed over:");
    QTest::newRow("run under another name, the same launcher served")
        << FaultServer::ServeFiles << true << false << QStringLiteral("Kyv-Launcher (1).exe") << runningOne;
}

void TestSelfUpdate::unusableLauncherAnswerIsNotHandedOver()
{
    QFETCH(FaultServer::Fault, answer);
    QFETCH(bool, servesRunningLauncher);
    QFETCH(bool, earlierDownloadLeft);
    QFETCH(QString, runAs);
    QFETCH(QString, reason);

    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    if (servesRunningLauncher)
        QVERIFY(scene.serve(launcherUrlPath, scene.installedLauncher, scene.now.addDays(-1)));
    if (earlierDownloadLeft)
        QVERIFY(writeFile(scene.downloadedLauncherPath, scene.newerLauncher));
    const QString folderLauncherPath = scene.launcherPath;
    if (runAs != launcherName) {
        scene.launcherPath = scene.appDir + QLatin1Char('/') + runAs;
        QVERIFY(QFile::rename(folderLauncherPath, scene.launcherPath));
    }
    FaultServer server(FaultServer::ServeFiles);
    server.setFault(launcherUrlPath, answer);
    QVERIFY2(serveOnTestPort(server, scene.serverDir), qPrintable(server.errorString()));

    QVERIFY2(scene.runUntilPatched(), qPrintable(scene.consoleTail()));

    QCOMPARE(requestCount(server, launcherUrlPath), earlierDownloadLeft ? 0 : 1);
    QVERIFY2(scene.consoleLines(reason) == 1, qPrintable(scene.consoleTail()));
    QCOMPARE(scene.consoleLines(updaterBanner), 0);
    QCOMPARE(readFile(scene.launcherPath), scene.installedLauncher);
    QCOMPARE(QFile::exists(folderLauncherPath), runAs == launcherName);
    QVERIFY(!QFile::exists(scene.downloadedLauncherPath));
    QCOMPARE(scene.launcher.state(), QProcess::Running);
    QVERIFY(scene.sweeper.endAll());
}

void TestSelfUpdate::updaterThatCannotStartLeavesLauncherRunning_data()
{
    QTest::addColumn<QString>("served"); // how the served updater differs from the built one
    QTest::addColumn<bool>("keptOut");  // refused by the launcher, the present one kept

    // A complete program in this system's format built for another machine:
    // exec would refuse it, so it never takes the working one's place.
    QTest::newRow("built for another machine") << QStringLiteral("aarch64") << true;
    // One of this machine whose loader is missing: put in place, but exec
    // refuses it. The launcher makes it executable itself.
    QTest::newRow("its loader missing") << QStringLiteral("loader") << false;
}

void TestSelfUpdate::updaterThatCannotStartLeavesLauncherRunning()
{
    QFETCH(QString, served);
    QFETCH(bool, keptOut);

    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    const QByteArray workingUpdater = readFile(scene.updaterPath);
    QByteArray badUpdater = workingUpdater;
    if (served == QLatin1String("aarch64")) {
        const char aarch64[] = {char(183), 0}; // e_machine, little-endian
        badUpdater.replace(18, 2, aarch64, 2);
    } else {
        const QByteArray loader = "/lib64/ld-linux-x86-64.so.2";
        QCOMPARE(badUpdater.count(loader), 1);
        badUpdater.replace(loader, "/lib64/ld-linux-x86-64.so.9");
    }
    QVERIFY(scene.serve(updaterUrlPath, badUpdater, scene.now.addDays(-1)));
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());

    QVERIFY2(scene.runUntilPatched(), qPrintable(describe(nginx.requests()) + QLatin1Char('\n') + scene.consoleTail()));

    if (keptOut) {
        // The present updater, byte for byte, hands the new launcher over.
        QCOMPARE(readFile(scene.updaterPath), workingUpdater);
        QVERIFY2(scene.consoleLines(QStringLiteral("Downloaded updater is no complete program for this system,")) == 2,
                 qPrintable(scene.consoleTail()));
        QCOMPARE(scene.consoleLines(updaterBanner), 1);
        QCOMPARE(readFile(scene.launcherPath), scene.newerLauncher);
        QVERIFY(scene.sweeper.endAll());
        return;
    }
    // The launcher that could not hand over is the one that patched.
    QCOMPARE(scene.launcher.state(), QProcess::Running);
    QCOMPARE(readFile(scene.updaterPath), badUpdater);
    QVERIFY2(scene.consoleLines(QStringLiteral("Could not start the updater,")) == 1, qPrintable(scene.consoleTail()));
    QCOMPARE(scene.consoleLines(updaterBanner), 0);
    QCOMPARE(readFile(scene.launcherPath), scene.installedLauncher);
    QVERIFY(!QFile::exists(scene.downloadedLauncherPath));
    QVERIFY(scene.sweeper.endAll());
}

void TestSelfUpdate::handOverThatDidNotCompleteIsNotRepeated()
{
    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    const QByteArray deadUpdater = readFile(QStringLiteral(KYV_UPDATER_WITHOUT_LIBRARY));
    QVERIFY(deadUpdater.startsWith("\x7f" "ELF"));
    QVERIFY(scene.serve(updaterUrlPath, deadUpdater, scene.now.addDays(-1)));
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());

    // The updater is a complete program, so it is put in place and started;
    // it dies in the loader, after the launcher has quit.
    QVERIFY(scene.start(QStringLiteral("first-start.log")));
    QVERIFY2(scene.launcher.waitForFinished(20000), qPrintable(scene.consoleTail()));
    QCOMPARE(scene.launcher.exitCode(), 0);
    QCOMPARE(readFile(scene.updaterPath), deadUpdater);
    QTRY_VERIFY2(programsRunningFrom(scene.rootPath).isEmpty(), qPrintable(scene.consoleTail()));
    QVERIFY(QFile::exists(scene.downloadedLauncherPath));
    QCOMPARE(scene.consoleLines(updaterBanner), 0);

    // The next start patches the client without asking for the launcher.
    QVERIFY(nginx.waitForRequests(3));
    nginx.clearRequests();
    QVERIFY2(scene.runUntilPatched(QStringLiteral("second-start.log")),
             qPrintable(describe(nginx.requests()) + QLatin1Char('\n') + scene.consoleTail()));
    QVERIFY2(scene.consoleLines(QStringLiteral("Removed a launcher left by a hand-over that did not complete,")) == 1,
             qPrintable(scene.consoleTail()));
    QVERIFY(QTest::qWaitFor([&nginx] { return !requestsFor(nginx.requests(), patchFileUrlPath).isEmpty(); }, 10000));
    QVERIFY2(requestsFor(nginx.requests(), launcherUrlPath).isEmpty(), qPrintable(describe(nginx.requests())));
    QCOMPARE(scene.launcher.state(), QProcess::Running);
    QVERIFY(!QFile::exists(scene.downloadedLauncherPath));
    QCOMPARE(readFile(scene.launcherPath), scene.installedLauncher);

    // The start after that tries again.
    QVERIFY(scene.sweeper.endAll());
    nginx.clearRequests();
    QVERIFY(scene.start(QStringLiteral("third-start.log")));
    QVERIFY2(scene.launcher.waitForFinished(20000), qPrintable(scene.consoleTail()));
    QVERIFY(nginx.waitForRequests(3));
    QCOMPARE(statusesFor(nginx.requests(), launcherUrlPath), QList<int>{200});
    QCOMPARE(readFile(scene.downloadedLauncherPath), scene.newerLauncher);
}

void TestSelfUpdate::launcherThatCannotStartIsPutBack_data()
{
    QTest::addColumn<QString>("served"); // the program served as the launcher
    QTest::addColumn<QByteArray>("trailer"); // appended to it; the fake program's mode

    const QString fake = QStringLiteral(KYV_FAKE_PROGRAM);
    // A complete program of this machine that dies in the loader, as a
    // launcher built against a newer Qt than the libraries beside it.
    QTest::newRow("needs a library that is not installed") << QStringLiteral(KYV_UPDATER_WITHOUT_LIBRARY)
                                                          << QByteArray();
    // The operator's mistake: it ends at once, as the folder's updater is at work.
    QTest::newRow("the updater under the launcher's name") << QStringLiteral("updater") << QByteArray();
    // The real launcher with an operator's typo in its download address: it
    // shows its window, takes the lock and never reaches the server, until
    // the updater's bound has passed.
    QTest::newRow("built with a download address where nothing listens")
        << QStringLiteral(KYV_LAUNCHER_UNREACHABLE_DOWNLOAD) << QByteArray();
    QTest::newRow("takes the lock and ends") << fake << QByteArray("\nmode: exits\n");
    QTest::newRow("takes the lock and crashes a second later") << fake << QByteArray("\nmode: crashes\n");
    QTest::newRow("hangs before its lock") << fake << QByteArray("\nmode: hangs\n");
}

// The served launcher cannot serve the player here: the updater puts the old
// one back and starts it, which patches the client without asking for the
// launcher again; a good launcher served later comes in.
void TestSelfUpdate::launcherThatCannotStartIsPutBack()
{
    QFETCH(QString, served);
    QFETCH(QByteArray, trailer);

    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    const QByteArray deadLauncher =
        readFile(served == QLatin1String("updater") ? scene.updaterPath : served) + trailer;
    QVERIFY(deadLauncher.startsWith("\x7f" "ELF"));
    QVERIFY(scene.serve(launcherUrlPath, deadLauncher, scene.now.addDays(-1)));
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());

    QVERIFY2(scene.runUntilPatched(), qPrintable(describe(nginx.requests()) + QLatin1Char('\n') + scene.consoleTail()));
    QCOMPARE(readFile(scene.launcherPath), scene.installedLauncher);
    QCOMPARE(QFileInfo(scene.launcherPath).lastModified(), scene.now.addDays(-2));
    QVERIFY2(scene.consoleLines(QStringLiteral("Der neue Launcher startet hier nicht, der alte wurde wiederhergestellt."))
                 == 1,
             qPrintable(scene.consoleTail()));
    QCOMPARE(scene.consoleLines(QStringLiteral("Removed a launcher left by a hand-over that did not complete,")), 1);
    QCOMPARE(statusesFor(nginx.requests(), launcherUrlPath), QList<int>{200});
    QVERIFY(!QFile::exists(scene.downloadedLauncherPath));
    QVERIFY(!QFile::exists(scene.appDir + QStringLiteral("/Kyv-Launcher.bak")));
    QTRY_COMPARE(programsRunningFrom(scene.rootPath).size(), 1);
    const QList<RunningProgram> running = programsRunningFrom(scene.rootPath);
    QCOMPARE(running.first().executable, scene.launcherPath);

    // The server's next launcher comes in at the next start.
    QVERIFY(scene.sweeper.endAll());
    QVERIFY(scene.serve(launcherUrlPath, scene.newerLauncher, scene.now.addSecs(-3600)));
    QVERIFY2(scene.runUntilPatched(QStringLiteral("second-start.log")), qPrintable(scene.consoleTail()));
    QCOMPARE(readFile(scene.launcherPath), scene.newerLauncher);
    QCOMPARE(scene.consoleLines(updaterBanner), 1);
    QVERIFY(!QFile::exists(scene.downloadedLauncherPath));
    QVERIFY(scene.sweeper.endAll());
}

void TestSelfUpdate::unusableUpdaterAnswerKeepsThePresentOne_data()
{
    QTest::addColumn<FaultServer::Fault>("answer");
    // What an older launcher put in place of the updater: an error page,
    // stamped newer than the server's real updater.
    QTest::addColumn<bool>("presentIsErrorPage");
    // The start of the line that each launcher logs when it refuses the answer.
    QTest::addColumn<QString>("refusal");

    const QString noProgram = QStringLiteral("Downloaded updater is no complete program for this system,");
    QTest::newRow("error page with 200") << FaultServer::SoftNotFound << false << noProgram;
    QTest::newRow("first half without length")
        << FaultServer::CutOffNoLength << false
        << QStringLiteral("Answer without Content-Length or chunked framing, not kept for url: ");
    QTest::newRow("present updater an error page") << FaultServer::ServeFiles << true << noProgram;
}

// The updater that ends up in place is the working one, byte for byte, and
// hands the newer launcher over; the client is patched.
void TestSelfUpdate::unusableUpdaterAnswerKeepsThePresentOne()
{
    QFETCH(FaultServer::Fault, answer);
    QFETCH(bool, presentIsErrorPage);
    QFETCH(QString, refusal);

    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    const QByteArray workingUpdater = readFile(scene.updaterPath);
    if (presentIsErrorPage) {
        QVERIFY(writeFile(scene.updaterPath, FaultServer::softNotFoundBody));
        QVERIFY(setModificationTime(scene.updaterPath, scene.now.addDays(-1)));
    }
    FaultServer server(FaultServer::ServeFiles);
    server.setFault(updaterUrlPath, answer);
    QVERIFY2(serveOnTestPort(server, scene.serverDir), qPrintable(server.errorString()));

    QVERIFY2(scene.runUntilPatched(), qPrintable(scene.consoleTail()));

    QCOMPARE(readFile(scene.updaterPath), workingUpdater);
    QCOMPARE(readFile(scene.launcherPath), scene.newerLauncher);
    QCOMPARE(scene.consoleLines(updaterBanner), 1);
    // One line at each start of the two launchers.
    QVERIFY2(scene.consoleLines(refusal) == (presentIsErrorPage ? 0 : 2),
             qPrintable(scene.consoleTail()));
    QVERIFY(!QFile::exists(scene.updaterPath + QStringLiteral("-new")));
    if (presentIsErrorPage) {
        // Asked for in full, without the page's time or any other.
        const QList<FaultServer::Received> received = server.received();
        const auto first = std::find_if(received.cbegin(), received.cend(), [](const FaultServer::Received &request) {
            return request.path == updaterUrlPath;
        });
        QVERIFY(first != received.cend());
        QVERIFY(!first->headers.contains("if-modified-since"));
    }
    QVERIFY(scene.sweeper.endAll());
}

void TestSelfUpdate::twoLaunchersAtOnceUpdateOnce_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::newRow("together") << 0;
    QTest::newRow("50 ms apart") << 50;
    QTest::newRow("200 ms apart") << 200;
}

// A double-click: the second launcher finds the folder's lock held and ends
// before it has touched anything; whichever of the two wins, the swap
// happens once and the launcher that the updater starts finds the lock free.
// When the one that lost takes the lock freed for the hand-over, it runs and
// patches; the new launcher then finds the lock held and is not answered, so
// the old launcher is put back and the next start tries again.
void TestSelfUpdate::twoLaunchersAtOnceUpdateOnce()
{
    QFETCH(int, gapMs);

    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());

    QProcess second;
    const auto reapSecond = qScopeGuard([&] {
        scene.sweeper.endAll();
        second.waitForFinished(5000);
    });
    QVERIFY(scene.start(QStringLiteral("first.log")));
    QThread::msleep(gapMs);
    QVERIFY(scene.startAnother(second, QStringLiteral("second.log")));

    // The line with which a launcher ends that finds the lock held; or, on
    // Linux, one started just before the swap that finds its file gone
    // before it could tell its folder.
    const QStringList endedLines{QStringLiteral("Another launcher is running from this folder, this one ends:"),
                                 QStringLiteral("Cannot find the launcher's own folder, this one ends:")};
    // Or a double-click in the instant between the updater's delete and its
    // rename: there is no program to start (the shell says "not found").
    const auto foundNoProgram = [&] {
        return second.state() == QProcess::NotRunning && second.exitCode() == 127
            && readFile(scene.rootPath + QStringLiteral("/second.log")).contains("not found");
    };
    const auto endedLaunchers = [&] {
        int count = foundNoProgram() ? 1 : 0;
        for (const QString &line : endedLines) {
            for (const char *console : {"first.log", "second.log"})
                count += scene.consoleLines(line, QLatin1String(console));
        }
        return count;
    };
    const auto putBack = [&] {
        const QString line = QStringLiteral("Der neue Launcher startet hier nicht, der alte wurde wiederhergestellt.");
        return scene.consoleLines(line, QStringLiteral("first.log"))
            + scene.consoleLines(line, QStringLiteral("second.log")) == 1;
    };
    const auto settled = [&] {
        if (!(scene.isPatched(QStringLiteral("first.log")) || scene.isPatched(QStringLiteral("second.log")))
            || programsRunningFrom(scene.rootPath).size() != 1)
            return false;
        // The new launcher and the old one put back both found the lock held.
        if (putBack())
            return readFile(scene.launcherPath) == scene.installedLauncher && endedLaunchers() == 2
                && !QFile::exists(scene.appDir + QStringLiteral("/Kyv-Launcher.bak"));
        return readFile(scene.launcherPath) == scene.newerLauncher && endedLaunchers() == 1
            && leftoverTemporaryFiles(scene.rootPath).isEmpty();
    };
    const auto state = [&] {
        return QStringLiteral("%1 ended, %2 running, left: %3\n").arg(endedLaunchers())
                   .arg(programsRunningFrom(scene.rootPath).size())
                   .arg(leftoverTemporaryFiles(scene.rootPath).join(QLatin1Char(' ')))
            + describe(nginx.requests()) + QStringLiteral("\nsecond launcher (exit %1):\n").arg(second.exitCode())
            + QString::fromLocal8Bit(readFile(scene.rootPath + QStringLiteral("/second.log")).right(3000));
    };
    QVERIFY2(QTest::qWaitFor(settled, 30000), qPrintable(state()));

    // The launcher that runs is the one that the updater started, or one
    // that the player started while the updater worked: the first launcher
    // frees the lock before it starts the updater. The others have ended,
    // with 0; the one that ended at once sent no request, so the server saw
    // two launchers: the one that handed over and the one that runs.
    const RunningProgram running = programsRunningFrom(scene.rootPath).constFirst();
    QVERIFY(running.executable.startsWith(scene.launcherPath));
    for (QProcess *started : {&scene.launcher, &second}) {
        if (started->processId() == running.pid || (started == &second && foundNoProgram()))
            continue;
        QVERIFY(started->state() == QProcess::NotRunning || started->waitForFinished(5000));
        QCOMPARE(started->exitStatus(), QProcess::NormalExit);
        QCOMPARE(started->exitCode(), 0);
    }
    QCOMPARE(scene.consoleLines(updaterBanner, QStringLiteral("first.log"))
                 + scene.consoleLines(updaterBanner, QStringLiteral("second.log")),
             1);
    QVERIFY(nginx.waitForRequests(8));
    QVERIFY2(statusesFor(nginx.requests(), QStringLiteral("/alert")).size() == 2, qPrintable(state()));
    // The launcher that ran beside the updater asked for the launcher only
    // when the downloaded one had been moved in by then.
    const QList<int> launcherStatuses = statusesFor(nginx.requests(), launcherUrlPath);
    QVERIFY2(launcherStatuses == (QList<int>{200, 304}) || (putBack() && launcherStatuses.value(0) == 200),
             qPrintable(state()));
}

// An updater waits at its prompt, for hours maybe: the launchers started
// meanwhile update the client and ask for the launcher again, and hand
// nothing over beside it. Leaving the prompt changes nothing.
void TestSelfUpdate::updaterPromptLeftOpenHoldsUpNoStart()
{
    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    // A folder cannot be moved in as the launcher: the updater says so at once.
    QVERIFY(writeFile(scene.downloadedLauncherPath + QStringLiteral("/inside"), "in the way"));
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());

    QProcess updater;
    updater.setWorkingDirectory(scene.rootPath);
    updater.start(scene.updaterPath, {QStringLiteral("4242")});
    QByteArray prompt;
    QVERIFY(QTest::qWaitFor([&] {
        prompt += updater.readAllStandardError();
        return prompt.endsWith("Druecke Enter zum Beenden ...\n");
    }, 10000));

    const QStringList consoles{QStringLiteral("first-start.log"), QStringLiteral("second-start.log")};
    for (const QString &console : consoles) {
        QVERIFY2(scene.runUntilPatched(console), qPrintable(describe(nginx.requests()) + scene.consoleTail()));
        scene.launcher.kill();
        QVERIFY(scene.launcher.waitForFinished(5000));
    }
    // The first start removed the folder left in the downloaded launcher's
    // place; the second asked for the launcher and kept the answer out.
    QCOMPARE(scene.consoleLines(QStringLiteral("Removed a launcher left by a hand-over that did not complete,"),
                                consoles.first()),
             1);
    QVERIFY(nginx.waitForRequests(8));
    QCOMPARE(statusesFor(nginx.requests(), launcherUrlPath), QList<int>{200});
    QVERIFY2(scene.consoleLines(QStringLiteral("An updater of this folder is still running, the downloaded launcher "
                                               "is not handed over:"),
                                consoles.last())
                 == 1,
             qPrintable(scene.consoleTail()));
    for (const QString &console : consoles)
        QCOMPARE(scene.consoleLines(updaterBanner, console), 0);
    QCOMPARE(readFile(scene.launcherPath), scene.installedLauncher);
    QVERIFY(!QFileInfo::exists(scene.downloadedLauncherPath));

    QCOMPARE(updater.state(), QProcess::Running);
    const auto before = QFileInfo(scene.launcherPath).lastModified();
    updater.write("\n");
    QVERIFY(updater.waitForFinished(5000));
    QCOMPARE(updater.exitCode(), 255);
    QCOMPARE(QString::fromUtf8(prompt + updater.readAllStandardError()),
             failureMessage(QStringLiteral("Nicht alle Dateien fuer Update gefunden.")));
    QCOMPARE(readFile(scene.launcherPath), scene.installedLauncher);
    QCOMPARE(QFileInfo(scene.launcherPath).lastModified(), before);
}

// The server hands out an updater that never ends: one start hands over to
// it, and no later one starts another beside it.
void TestSelfUpdate::updaterThatNeverEndsRunsOnce()
{
    SelfUpdateScene scene;
    QVERIFY(scene.isReady());
    const QByteArray hangingUpdater = readFile(QStringLiteral(KYV_FAKE_PROGRAM)) + "\nmode: hangs\n";
    QVERIFY(scene.serve(updaterUrlPath, hangingUpdater, scene.now.addDays(-1)));
    Nginx nginx(scene.serverDir);
    QVERIFY(nginx.start());
    const auto updatersRunning = [&scene] {
        const QList<RunningProgram> running = programsRunningFrom(scene.rootPath);
        return std::count_if(running.cbegin(), running.cend(), [&scene](const RunningProgram &program) {
            return program.executable.startsWith(scene.updaterPath);
        });
    };

    qsizetype mostUpdaters = 0;
    for (int start = 1; start <= 6; ++start) {
        const QString console = QStringLiteral("start-%1.log").arg(start);
        QVERIFY(scene.start(console));
        // The first start hands over and quits; every later one patches.
        const bool settled = QTest::qWaitFor([&] {
            mostUpdaters = std::max(mostUpdaters, updatersRunning());
            return scene.launcher.state() == QProcess::NotRunning || scene.isPatched(console);
        }, 30000);
        QVERIFY2(settled, qPrintable(scene.consoleTail()));
        QCOMPARE(scene.launcher.state() == QProcess::NotRunning, start == 1);
        scene.launcher.kill();
        QVERIFY(scene.launcher.state() == QProcess::NotRunning || scene.launcher.waitForFinished(5000));
    }
    QCOMPARE(readFile(scene.updaterPath), hangingUpdater);
    QCOMPARE(mostUpdaters, 1);
    QCOMPARE(updatersRunning(), 1);
    QCOMPARE(readFile(scene.launcherPath), scene.installedLauncher);
    // The second start removed what the first had handed over; each one
    // after that asked for the launcher and kept it out.
    int keptOut = 0;
    for (int start = 3; start <= 6; ++start)
        keptOut += scene.consoleLines(QStringLiteral("An updater of this folder is still running,"),
                                      QStringLiteral("start-%1.log").arg(start));
    QCOMPARE(keptOut, 4);
}

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
