// The update chain in this process against the tests' nginx: the order and
// the If-Modified-Since of every request, the hand-over decision, patch files
// of another content than listed, the servers' times on the local copies,
// failed downloads, a full disk, and the main window at the end of a run.

#include "updatefixture.h"

#include "filedownloader.h"
#include "mainwindow.h"
#include "realmsettings.h"
#include "testsupport.h"
#include "updatingprocedures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Notes, each time the download label appears, which file it names and
// whether "Start WoW" could be pressed at that moment.
class DownloadLabelWatcher : public QObject
{
public:
    DownloadLabelWatcher(QLabel *label, QPushButton *startWoW)
        : m_label(label), m_startWoW(startWoW)
    {
        label->installEventFilter(this);
    }

    bool startWoWEnabledWhileShowing(const QString &fileName) const
    {
        for (const auto &[text, enabled] : m_seen) {
            if (text.endsWith(fileName))
                return enabled;
        }
        return true; // not shown at all: see shown()
    }

    bool shown(const QString &fileName) const
    {
        return std::any_of(m_seen.cbegin(), m_seen.cend(),
                           [&](const auto &seen) { return seen.first.endsWith(fileName); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Show)
            m_seen.append({m_label->text(), m_startWoW->isEnabled()});
        return false;
    }

private:
    QLabel *m_label;
    QPushButton *m_startWoW;
    QList<QPair<QString, bool>> m_seen;
};

} // namespace

using namespace UpdateFixture;
using TestSupport::FaultServer;
using TestSupport::Nginx;

namespace {

// The served executables are older than any local copy: the server answers
// 304 to every request for them that carries a local copy's time, unless a
// row serves a newer one. Without a local copy they come, and are refused.
const QDateTime ancient(QDate(1999, 6, 1), QTime(12, 0), Qt::UTC);

// What the server holds under the launcher's name in a hand-over row.
enum class ServedLauncher {
    Unchanged,         // older than the running one: 304
    NewProgram,        // a complete program for this system
    RunningOne,        // the same bytes as the running launcher
    HtmlPage,          // an error page answered with 200
    FirstHalfOfProgram // a program cut off in the middle
};

// What lies under the updater's name in the application folder.
enum class LocalUpdater { None, Recorder, Folder, NoProgram };

// The start of each line with which the hand-over decision explains itself.
const QStringList handOverLineStarts{
    QStringLiteral("Removed a launcher left by a hand-over that did not complete,"),
    QStringLiteral("Cannot remove a launcher left from an earlier start:"),
    QStringLiteral("Downloaded updater is no complete program for this system,"),
    QStringLiteral("The self-update needs the launcher started as Kyv-Launcher.exe,"),
    QStringLiteral("No updater to hand the downloaded launcher to:"),
    QStringLiteral("Downloaded launcher is no complete program for this system, not handed over:"),
    QStringLiteral("Downloaded launcher is the one running, not handed over:"),
    QStringLiteral("Could not start the updater,"),
};

const QString hashCheckLineStart = QStringLiteral("Hash check failed for file:");

QStringList linesStartingWith(const TestSupport::LogCapture &log, const QStringList &starts)
{
    QStringList found;
    for (const QString &line : log.lines()) {
        if (std::any_of(starts.cbegin(), starts.cend(),
                        [&line](const QString &start) { return line.startsWith(start); }))
            found << line;
    }
    return found;
}

// The "Hash check failed" lines, with the path in each made clean: the
// downloader names its target as the chain composed it.
QStringList hashCheckLines(const TestSupport::LogCapture &log)
{
    static const QRegularExpression quotedPath(QStringLiteral("^([^\"]*\")([^\"]*)(\".*)$"));
    QStringList found;
    for (const QString &line : linesStartingWith(log, {hashCheckLineStart})) {
        const QRegularExpressionMatch match = quotedPath.match(line);
        found << (match.hasMatch() ? match.captured(1) + QDir::cleanPath(match.captured(2)) + match.captured(3)
                                   : line);
    }
    return found;
}

// Makes the test fail unless a warning reports a failed hash check.
void expectHashCheckWarning()
{
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(hashCheckLineStart)));
}

QString hashCheckLine(const QString &file, const QString &expected, const QByteArray &received)
{
    return QStringLiteral("Hash check failed for file: \"%1\" expected: \"%2\" got: \"%3\"")
        .arg(file, expected, md5Hex(received));
}

void makeExecutable(const QString &path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

struct ExpectedRequest
{
    QString path;
    int status;
    QString ifModifiedSince;
};

QStringList leftoverTemporaryFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("-new")) || it.fileName().startsWith(QLatin1String("qt_temp.")))
            found << path;
    }
    return found;
}

} // namespace

class UpdateChainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestsInOrderWithTheirTimes_data();
    void requestsInOrderWithTheirTimes();
    void handOverDecision_data();
    void handOverDecision();
    void patchFilesOfAnotherContentAreNotStaged();
    void localCopiesCarryTheServersTimes_data();
    void localCopiesCarryTheServersTimes();
    void stagedCopyOfAnotherContentIsFetchedInFull_data();
    void stagedCopyOfAnotherContentIsFetchedInFull();
    void listedNamesAreRequestedAsWritten_data();
    void listedNamesAreRequestedAsWritten();
    void failedPatchDownloadKeepsTheOldFiles_data();
    void failedPatchDownloadKeepsTheOldFiles();
    void unframedAnswersAreNotKept_data();
    void unframedAnswersAreNotKept();
    void fullDiskWhileStaging();
    void startWoWIsEnabledOnceTheClientsArePatched();

private:
    QString serverPath(const QString &relative) const { return serverRoot + QLatin1Char('/') + relative; }
    void serve(const QString &relative, const QByteArray &content, const QDateTime &modified)
    {
        writeFile(serverPath(relative), content, modified);
    }
    // Runs one procedure from its start until the clients are patched.
    void runChain(int timeoutMs, int *launcherCompletions = nullptr);
    void checkRequests(const QList<ExpectedRequest> &expected);
    // A live client registered as the only realm, and a list with one patch
    // file for it.
    void servePatchForOneClient(const QString &client, const QString &fileName,
                                const QByteArray &content, const QDateTime &modified);

    QString serverRoot;
    // A complete program for this system that is not the running launcher:
    // this test's own executable with a few bytes after the end of its image,
    // where they are never loaded.
    QByteArray newLauncher;
    std::unique_ptr<Nginx> nginx;
    QStringList mounts;
    QStringList lockedFiles;
    bool handedOverEarlier = false;
};

void UpdateChainTest::initTestCase()
{
    TestSupport::trustTestCa();
    serverRoot = appPath(QStringLiteral("server"));
    QDir().mkpath(serverRoot);
    nginx = std::make_unique<Nginx>(serverRoot);
    QVERIFY(nginx->start());
    newLauncher = readFile(QCoreApplication::applicationFilePath()) + "\nnew launcher\n";
    QVERIFY(newLauncher.startsWith("\x7f" "ELF"));
}

void UpdateChainTest::init()
{
    for (const QString &folder : {settingsDir(), stagingDir(), appPath(QStringLiteral("clients")), serverRoot})
        QDir(folder).removeRecursively();
    QDir().mkpath(serverRoot);
    for (const QString &name : {updaterName, launcherName, downloadedLauncherName, updaterRecord}) {
        if (QFileInfo(appPath(name)).isDir())
            QDir(appPath(name)).removeRecursively();
        else
            QFile::remove(appPath(name));
    }
    serve(updaterName, "served updater", ancient);
    serve(launcherName, "served launcher", ancient);
    nginx->clearRequests();
}

void UpdateChainTest::cleanup()
{
    for (const QString &mount : std::as_const(mounts))
        QProcess::execute(QStringLiteral("umount"), {mount});
    mounts.clear();
    for (const QString &path : std::as_const(lockedFiles))
        TestSupport::chattr(QStringLiteral("-i"), path);
    lockedFiles.clear();
    if (!nginx->start())
        qWarning("nginx did not come back");
    handedOverEarlier = UpdatingProcedures::handedOver();
}

void UpdateChainTest::runChain(int timeoutMs, int *launcherCompletions)
{
    QPointer<UpdatingProcedures> procedure = new UpdatingProcedures(nullptr);
    const auto release = qScopeGuard([&procedure] { delete procedure; });
    QSignalSpy launcherDone(procedure.data(), &UpdatingProcedures::launcherUpdateComplete);
    QSignalSpy clientsDone(procedure.data(), &UpdatingProcedures::clientUpdateComplete);
    procedure->startLauncherUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(clientsDone.count() > 0, timeoutMs);
    QTRY_VERIFY2(procedure.isNull(), "the procedure deletes itself at its end");
    QCOMPARE(clientsDone.count(), 1);
    QCOMPARE(launcherDone.count(), 1);
    if (launcherCompletions)
        *launcherCompletions = int(launcherDone.count());
}

void UpdateChainTest::checkRequests(const QList<ExpectedRequest> &expected)
{
    QVERIFY(nginx->waitForRequests(int(expected.size())));
    const QList<Nginx::Request> requests = nginx->requests();
    QStringList seen;
    for (const Nginx::Request &request : requests)
        seen << QStringLiteral("%1 %2 [%3]").arg(request.path).arg(request.status).arg(request.ifModifiedSince);
    QStringList wanted;
    for (const ExpectedRequest &request : expected)
        wanted << QStringLiteral("%1 %2 [%3]").arg(request.path).arg(request.status).arg(request.ifModifiedSince);
    QCOMPARE(seen, wanted);
    for (const Nginx::Request &request : requests) {
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.userAgent, QStringLiteral("Morvale Launcher"));
        QCOMPARE(request.tlsProtocol, QStringLiteral("TLSv1.2"));
    }
}

void UpdateChainTest::servePatchForOneClient(const QString &client, const QString &fileName,
                                             const QByteArray &content, const QDateTime &modified)
{
    TestSupport::makeClientFixture(client);
    writeRealms({{client}});
    serve(QStringLiteral("wow-client-patch/live/") + fileName, content, modified);
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=2\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=" + fileName.toUtf8() + "\nfile2-hash=" + md5Hex(content).toLatin1() + "\n",
          modified);
}

void UpdateChainTest::requestsInOrderWithTheirTimes_data()
{
    QTest::addColumn<bool>("devMode");
    QTest::addColumn<bool>("localCopies");
    QTest::newRow("no settings folder") << false << false;
    QTest::newRow("developer mode off, local copies") << false << true;
    QTest::newRow("developer mode on, nothing local") << true << false;
    QTest::newRow("developer mode on, local copies") << true << true;
}

void UpdateChainTest::requestsInOrderWithTheirTimes()
{
    QFETCH(bool, devMode);
    QFETCH(bool, localCopies);
    const QString none; // no usable local copy: no If-Modified-Since
    const bool withClients = devMode || localCopies;

    const QDateTime localTime = daysAgo(2);
    if (localCopies) {
        writeFile(appPath(updaterName), argumentRecorder(), localTime);
        writeFile(appPath(launcherName), "local launcher", localTime.addSecs(-60));
        writeFile(settingsDir() + QLatin1String("/patch.ini"), "numberOfFiles=0\n", localTime.addSecs(-120));
        writeFile(settingsDir() + QLatin1String("/patchTest.ini"), "numberOfFiles=0\n", localTime.addSecs(-180));
    }
    const QString live = appPath(QStringLiteral("clients/live"));
    const QString test = appPath(QStringLiteral("clients/test"));
    if (withClients) {
        TestSupport::makeClientFixture(live);
        TestSupport::makeClientFixture(test);
        writeRealms({{live}, {test, true}}, devMode);
    }

    const QDateTime served = daysAgo(1);
    const QDateTime stagedTime = served.addSecs(3600);
    writeFile(stagingDir() + QLatin1String("/live/Data/current.KPK"), "current", stagedTime);
    writeFile(stagingDir() + QLatin1String("/live/Data/upper.KPK"), "upper", stagedTime);
    serve(QStringLiteral("wow-client-patch/live/current.KPK"), "current", served);
    serve(QStringLiteral("wow-client-patch/live/upper.KPK"), "upper", served);
    serve(QStringLiteral("wow-client-patch/live/new.KPK"), "new", served);
    serve(QStringLiteral("wow-client-patch/test/files/test.KPK"), "test", served);
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=4\n"
          "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=current.KPK\nfile2-hash=" + md5Hex("current").toLatin1() + "\n"
          "file3=upper.KPK\nfile3-hash=" + md5Hex("upper").toUpper().toLatin1() + "\n"
          "file4=new.KPK\nfile4-hash=" + md5Hex("new").toLatin1() + "\n",
          served);
    serve(QStringLiteral("patchTest.ini"),
          "numberOfFiles=2\n"
          "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=test.KPK\nfile2-urlOffset=files\nfile2-hash=" + md5Hex("test").toLatin1() + "\n",
          served);

    TestSupport::LogCapture log;
    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    QList<ExpectedRequest> expected{
        {"/Kyv-Launcher-Updater.exe", localCopies ? 304 : 200, localCopies ? httpDate(localTime) : none},
        {"/Kyv-Launcher.exe", localCopies ? 304 : 200, localCopies ? httpDate(localTime.addSecs(-60)) : none}};
    if (devMode)
        expected.append({"/patchTest.ini", 200, localCopies ? httpDate(localTime.addSecs(-180)) : none});
    expected.append({"/patch.ini", 200, localCopies ? httpDate(localTime.addSecs(-120)) : none});
    expected.append({"/wow-client-patch/live//new.KPK", 200, none});
    if (devMode)
        expected.append({"/wow-client-patch/test/files/test.KPK", 200, none});
    checkRequests(expected);

    QVERIFY(!QFile::exists(appPath(downloadedLauncherName)));
    QCOMPARE(log.contains(QStringLiteral("call download for patchTestIni")), devMode);
    QCOMPARE(readFile(settingsDir() + QLatin1String("/patch.ini")), readFile(serverPath("patch.ini")));
    QCOMPARE(QFile::exists(settingsDir() + QLatin1String("/patchTest.ini")), devMode || localCopies);
    QCOMPARE(readFile(stagingDir() + QLatin1String("/live/Data/new.KPK")), QByteArray("new"));
    QCOMPARE(QFileInfo(stagingDir() + QLatin1String("/live/Data/upper.KPK")).lastModified(), stagedTime);
    if (withClients) {
        for (const char *name : {"current.KPK", "upper.KPK", "new.KPK"})
            QCOMPARE(readFile(live + QLatin1String("/Data/") + QLatin1String(name)), QByteArray(name).chopped(4));
        // Not in developer mode the test channel is neither fetched nor staged.
        QCOMPARE(readFile(test + QLatin1String("/Data/test.KPK")), devMode ? QByteArray("test") : QByteArray());
        QVERIFY(!QFile::exists(test + QLatin1String("/Data/new.KPK")));
    }
}

void UpdateChainTest::handOverDecision_data()
{
    QTest::addColumn<ServedLauncher>("servedLauncher");
    QTest::addColumn<bool>("newUpdaterServed");
    QTest::addColumn<LocalUpdater>("localUpdater");
    QTest::addColumn<bool>("leftoverLauncher");
    // The folder's "Kyv-Launcher.exe" is this process's executable, or
    // another file beside it.
    QTest::addColumn<bool>("runsAsFolderLauncher");
    QTest::addColumn<bool>("handOver");
    // The one line that explains the decision ("<launcher>" the downloaded
    // launcher's path, "<updater>" the updater's, "<reason>" why it did not
    // start, "<running>" this executable), and its kind.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QtMsgType>("lineType");

    const QString leftoverRemoved = QStringLiteral(
        "Removed a launcher left by a hand-over that did not complete, no launcher update at this start: \"<launcher>\"");
    const QString noProgram =
        QStringLiteral("Downloaded launcher is no complete program for this system, not handed over: \"<launcher>\"");
    const QString notStarted = QStringLiteral("Could not start the updater,  \"<reason>\" for file:  \"<updater>\"");

    QTest::newRow("nothing new") << ServedLauncher::Unchanged << false << LocalUpdater::Recorder << false << true
                                 << false << QString() << QtDebugMsg;
    QTest::newRow("new launcher, no updater anywhere")
        << ServedLauncher::NewProgram << false << LocalUpdater::None << false << true << false
        << QStringLiteral("No updater to hand the downloaded launcher to: \"<launcher>\"") << QtWarningMsg;
    QTest::newRow("new launcher and new updater")
        << ServedLauncher::NewProgram << true << LocalUpdater::None << false << true << true << QString()
        << QtDebugMsg;
    QTest::newRow("new launcher, current updater")
        << ServedLauncher::NewProgram << false << LocalUpdater::Recorder << false << true << true << QString()
        << QtDebugMsg;
    // Left by a hand-over that did not complete: not asked for again at
    // this start.
    QTest::newRow("nothing new, launcher left from an earlier run")
        << ServedLauncher::Unchanged << false << LocalUpdater::Recorder << true << true << false << leftoverRemoved
        << QtWarningMsg;
    QTest::newRow("new launcher, another left from an earlier run")
        << ServedLauncher::NewProgram << false << LocalUpdater::Recorder << true << true << false << leftoverRemoved
        << QtWarningMsg;
    QTest::newRow("served launcher is the running one")
        << ServedLauncher::RunningOne << false << LocalUpdater::Recorder << false << true << false
        << QStringLiteral("Downloaded launcher is the one running, not handed over: \"<launcher>\"") << QtDebugMsg;
    QTest::newRow("error page served as the launcher")
        << ServedLauncher::HtmlPage << false << LocalUpdater::Recorder << false << true << false << noProgram
        << QtWarningMsg;
    QTest::newRow("first half of a new launcher")
        << ServedLauncher::FirstHalfOfProgram << false << LocalUpdater::Recorder << false << true << false
        << noProgram << QtWarningMsg;
    QTest::newRow("running under another name than the folder's launcher")
        << ServedLauncher::NewProgram << false << LocalUpdater::Recorder << false << false << false
        << QStringLiteral("The self-update needs the launcher started as Kyv-Launcher.exe, not handed over: "
                          "\"<running>\"")
        << QtWarningMsg;
    QTest::newRow("updater is a folder") << ServedLauncher::NewProgram << false << LocalUpdater::Folder << false
                                         << true << false << notStarted << QtWarningMsg;
    QTest::newRow("updater is no program") << ServedLauncher::NewProgram << false << LocalUpdater::NoProgram
                                           << false << true << false << notStarted << QtWarningMsg;
}

void UpdateChainTest::handOverDecision()
{
    QFETCH(ServedLauncher, servedLauncher);
    QFETCH(bool, newUpdaterServed);
    QFETCH(LocalUpdater, localUpdater);
    QFETCH(bool, leftoverLauncher);
    QFETCH(bool, runsAsFolderLauncher);
    QFETCH(bool, handOver);
    QFETCH(QString, line);
    QFETCH(QtMsgType, lineType);

    // The updater records how it was started. A downloaded copy comes
    // without execute permission, and so does the local one here.
    const QByteArray recorder = argumentRecorder();
    const QString updater = appPath(updaterName);
    QFile::remove(serverPath(updaterName));
    // An updater in place that is no program is asked for in full: the
    // server has none for those rows, so it stays as it is.
    if (newUpdaterServed)
        serve(updaterName, recorder, daysAgo(1));
    else if (localUpdater == LocalUpdater::Recorder)
        serve(updaterName, "served updater", ancient);
    switch (localUpdater) {
    case LocalUpdater::None:
        break;
    case LocalUpdater::Recorder:
        writeFile(updater, recorder, daysAgo(2));
        break;
    case LocalUpdater::Folder:
        QVERIFY(QDir().mkpath(updater));
        break;
    case LocalUpdater::NoProgram:
        writeFile(updater, "no program, no interpreter line\n", daysAgo(2));
        makeExecutable(updater);
        break;
    }
    QString startFailure;
    if (localUpdater == LocalUpdater::Folder || localUpdater == LocalUpdater::NoProgram) {
        QProcess probe;
        probe.setProgram(updater);
        QVERIFY2(!probe.startDetached(), "this updater must be one that cannot be started");
        startFailure = probe.errorString();
    }

    // The folder's launcher is a link to this executable, which then runs as
    // that launcher, or another file. Served launchers are newer than this
    // executable, whose copy for the test run is a few seconds old.
    const QString self = QCoreApplication::applicationFilePath();
    const QByteArray running = runsAsFolderLauncher ? readFile(self) : QByteArray("another launcher");
    if (runsAsFolderLauncher)
        QVERIFY(QFile::link(self, appPath(launcherName)));
    else
        writeFile(appPath(launcherName), running, daysAgo(3));
    const QDateTime servedTime = daysAgo(0).addSecs(3600);
    switch (servedLauncher) {
    case ServedLauncher::Unchanged:
        break;
    case ServedLauncher::NewProgram:
        serve(launcherName, newLauncher, servedTime);
        break;
    case ServedLauncher::RunningOne:
        serve(launcherName, running, servedTime);
        break;
    case ServedLauncher::HtmlPage:
        serve(launcherName, FaultServer::softNotFoundBody, servedTime);
        break;
    case ServedLauncher::FirstHalfOfProgram:
        serve(launcherName, newLauncher.left(newLauncher.size() / 2), servedTime);
        break;
    }
    if (leftoverLauncher)
        writeFile(appPath(downloadedLauncherName), "left from an earlier run");
    const QString live = appPath(QStringLiteral("clients/live"));
    servePatchForOneClient(live, QStringLiteral("handover.KPK"), "patched", daysAgo(1));

    const QString expectedLine = QString(line)
                                     .replace(QLatin1String("<launcher>"), appPath(downloadedLauncherName))
                                     .replace(QLatin1String("<updater>"), updater)
                                     .replace(QLatin1String("<reason>"), startFailure)
                                     .replace(QLatin1String("<running>"), self);
    if (!expectedLine.isEmpty())
        QTest::ignoreMessage(lineType, expectedLine.toUtf8().constData());
    TestSupport::LogCapture log;
    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    // A start that finds a leftover does not ask for the launcher; the chain
    // goes on with the patch lists in every case.
    QVERIFY(nginx->waitForRequests(leftoverLauncher ? 2 : 3));
    QStringList paths;
    const QList<Nginx::Request> requests = nginx->requests();
    for (const Nginx::Request &request : requests)
        paths << request.path;
    QCOMPARE(paths.mid(0, paths.indexOf(QStringLiteral("/patch.ini")) + 1),
             leftoverLauncher ? QStringList({"/Kyv-Launcher-Updater.exe", "/patch.ini"})
                              : QStringList({"/Kyv-Launcher-Updater.exe", "/Kyv-Launcher.exe", "/patch.ini"}));
    if (!leftoverLauncher) {
        QCOMPARE(requests.at(1).status, servedLauncher == ServedLauncher::Unchanged ? 304 : 200);
        // The folder's launcher's time, whatever lies beside it.
        QCOMPARE(requests.at(1).ifModifiedSince, httpDate(QFileInfo(appPath(launcherName)).lastModified()));
    }

    QCOMPARE(linesStartingWith(log, handOverLineStarts),
             expectedLine.isEmpty() ? QStringList() : QStringList{expectedLine});
    // The running launcher is the updater's to replace.
    QCOMPARE(readFile(appPath(launcherName)), running);
    if (!handOver) {
        QVERIFY(!QFileInfo::exists(appPath(downloadedLauncherName)));
        QVERIFY(!QFile::exists(appPath(updaterRecord)));
        if (startFailure.isEmpty())
            QCOMPARE(UpdatingProcedures::handedOver(), handedOverEarlier);
        else
            QVERIFY(!UpdatingProcedures::handedOver());
        QCOMPARE(readFile(live + QLatin1String("/Data/handover.KPK")), QByteArray("patched"));
        return;
    }
    QVERIFY(UpdatingProcedures::handedOver());
    QVERIFY(readFile(appPath(downloadedLauncherName)) == newLauncher);
    QTRY_VERIFY2(QFile::exists(appPath(updaterRecord)), "the updater was not started");
    QTRY_COMPARE(readFile(appPath(updaterRecord)),
                 "1 " + QByteArray::number(QCoreApplication::applicationPid()) + "\n");
    const QFile::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeUser;
    QCOMPARE(QFile::permissions(appPath(downloadedLauncherName)) & executable, executable);
}

// Of a list with three patch files, the one that the server holds with
// another content than listed is neither staged nor copied into the client,
// and its staged copy, wrong as well, is gone, so that the next run asks for
// it in full. The others of the same list arrive; one listed with an
// upper-case hash too.
void UpdateChainTest::patchFilesOfAnotherContentAreNotStaged()
{
    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeRealms({{live}});
    for (const char *name : {"wrong.KPK", "right.KPK", "upper.KPK"})
        writeFile(live + QLatin1String("/Data/") + QLatin1String(name), "old " + QByteArray(name));
    const QString staged = stagingDir() + QLatin1String("/live/Data/");
    const QDateTime stagedTime = daysAgo(3);
    writeFile(staged + QLatin1String("wrong.KPK"), "old wrong.KPK", stagedTime);

    const QByteArray listed = QByteArray("the listed content of wrong.KPK\n").repeated(64);
    const QByteArray received("another file under the same name\n");
    const QDateTime served = daysAgo(1);
    serve(QStringLiteral("wow-client-patch/live/wrong.KPK"), received, served);
    serve(QStringLiteral("wow-client-patch/live/right.KPK"), "right", served);
    serve(QStringLiteral("wow-client-patch/live/upper.KPK"), "upper", served);
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=4\n"
          "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=wrong.KPK\nfile2-hash=" + md5Hex(listed).toLatin1() + "\n"
          "file3=right.KPK\nfile3-hash=" + md5Hex("right").toLatin1() + "\n"
          "file4=upper.KPK\nfile4-hash=" + md5Hex("upper").toUpper().toLatin1() + "\n",
          served);

    // "<path> [<If-Modified-Since>] <status>" of each patch file request.
    const auto patchFileRequests = [&] {
        QStringList seen;
        for (const Nginx::Request &request : nginx->requests()) {
            if (request.path.startsWith(QLatin1String("/wow-client-patch/")))
                seen << QStringLiteral("%1 [%2] %3").arg(request.path, request.ifModifiedSince).arg(request.status);
        }
        return seen;
    };
    const auto expectedRequest = [&](const QString &name, int status) {
        return QStringLiteral("/wow-client-patch/live//%1 [] %2").arg(name).arg(status);
    };

    // Each run refuses the wrong file with one line.
    const QString hashLine = hashCheckLine(staged + QLatin1String("wrong.KPK"), md5Hex(listed), received);
    const auto runRefusingWrongFile = [&] {
        expectHashCheckWarning();
        TestSupport::LogCapture log;
        runChain(10000);
        return !QTest::currentTestFailed() && hashCheckLines(log) == QStringList{hashLine};
    };
    QVERIFY(runRefusingWrongFile());
    QVERIFY(nginx->waitForRequests(6)); // the executables, the list, three files
    // A staged copy of another content is asked for in full, without its time.
    QCOMPARE(patchFileRequests(), (QStringList{expectedRequest(QStringLiteral("wrong.KPK"), 200),
                                               expectedRequest(QStringLiteral("right.KPK"), 200),
                                               expectedRequest(QStringLiteral("upper.KPK"), 200)}));
    QVERIFY(!QFileInfo::exists(staged + QLatin1String("wrong.KPK")));
    QCOMPARE(readFile(live + QLatin1String("/Data/wrong.KPK")), QByteArray("old wrong.KPK"));
    QCOMPARE(readFile(staged + QLatin1String("right.KPK")), QByteArray("right"));
    QCOMPARE(readFile(live + QLatin1String("/Data/right.KPK")), QByteArray("right"));
    // The list's hash names the same content in upper case.
    QCOMPARE(readFile(staged + QLatin1String("upper.KPK")), QByteArray("upper"));
    QCOMPARE(readFile(live + QLatin1String("/Data/upper.KPK")), QByteArray("upper"));
    QCOMPARE(QFileInfo(staged + QLatin1String("upper.KPK")).lastModified(), served);
    QCOMPARE(leftoverTemporaryFiles(appDir()), QStringList());

    // The next start asks for the wrong file in full; the right one and the
    // upper-case one are up to date.
    nginx->clearRequests();
    QVERIFY(runRefusingWrongFile());
    QVERIFY(nginx->waitForRequests(4));
    QCOMPARE(patchFileRequests(),
             QStringList{expectedRequest(QStringLiteral("wrong.KPK"), 200)});
    QVERIFY(!QFileInfo::exists(staged + QLatin1String("wrong.KPK")));
    QCOMPARE(readFile(live + QLatin1String("/Data/wrong.KPK")), QByteArray("old wrong.KPK"));
    QCOMPARE(readFile(live + QLatin1String("/Data/upper.KPK")), QByteArray("upper"));
}

void UpdateChainTest::localCopiesCarryTheServersTimes_data()
{
    QTest::addColumn<QDateTime>("served");
    QTest::newRow("a day old") << daysAgo(1);
}

// Against nginx's own default, which answers 304 only for exactly a file's
// time, a second start fetches nothing again: the local copies carry the
// server's times. With the time of writing on them, every request of the
// second run would have been answered with 200.
void UpdateChainTest::localCopiesCarryTheServersTimes()
{
    QFETCH(QDateTime, served);
    nginx->stop();
    nginx->setIfModifiedSince(QStringLiteral("exact"));
    // cleanup() starts it again.
    const auto restoreDefault = qScopeGuard([this] {
        nginx->stop();
        nginx->setIfModifiedSince(QStringLiteral("before"));
    });
    QVERIFY(nginx->start());

    // This executable runs as the folder's launcher.
    QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), appPath(launcherName)));
    const QDateTime runningTime = QFileInfo(appPath(launcherName)).lastModified();
    serve(updaterName, argumentRecorder(), served);
    serve(launcherName, newLauncher, served);
    const QString live = appPath(QStringLiteral("clients/live"));
    servePatchForOneClient(live, QStringLiteral("stamped.KPK"), "stamped", served);

    runChain(10000);
    if (QTest::currentTestFailed())
        return;
    checkRequests({{"/Kyv-Launcher-Updater.exe", 200, QString()},
                   {"/Kyv-Launcher.exe", 200, httpDate(runningTime)},
                   {"/patch.ini", 200, QString()},
                   {"/wow-client-patch/live//stamped.KPK", 200, QString()}});
    QCOMPARE(readFile(live + QLatin1String("/Data/stamped.KPK")), QByteArray("stamped"));
    QStringList times;
    QStringList expectedTimes;
    for (const QString &path : {appPath(updaterName), appPath(downloadedLauncherName),
                                settingsDir() + QLatin1String("/patch.ini"),
                                stagingDir() + QLatin1String("/live/Data/stamped.KPK")}) {
        times << path + QLatin1Char(' ') + QFileInfo(path).lastModified().toUTC().toString(Qt::ISODateWithMs);
        expectedTimes << path + QLatin1Char(' ') + served.toUTC().toString(Qt::ISODateWithMs);
    }
    QCOMPARE(times, expectedTimes);

    // The updater's part of the hand-over: a rename, which keeps the time.
    QTRY_VERIFY2(QFile::exists(appPath(updaterRecord)), "the updater was not started");
    QVERIFY(QFile::remove(appPath(launcherName)));
    QVERIFY(QFile::rename(appPath(downloadedLauncherName), appPath(launcherName)));

    nginx->clearRequests();
    runChain(10000);
    if (QTest::currentTestFailed())
        return;
    const QString servedDate = httpDate(served);
    checkRequests({{"/Kyv-Launcher-Updater.exe", 304, servedDate},
                   {"/Kyv-Launcher.exe", 304, servedDate},
                   {"/patch.ini", 304, servedDate}});
    QVERIFY(!QFileInfo::exists(appPath(downloadedLauncherName)));
}

namespace {

const QByteArray listedPatch = QByteArray("the listed patch\n").repeated(256);

QByteArray damaged(QByteArray content)
{
    content[content.size() / 2] = content.at(content.size() / 2) ^ 0x20;
    return content;
}

} // namespace

void UpdateChainTest::stagedCopyOfAnotherContentIsFetchedInFull_data()
{
    QTest::addColumn<QByteArray>("staged");
    QTest::addColumn<int>("stagedNewerBySeconds"); // than the served file
    QTest::addColumn<bool>("undeletable");
    QTest::addColumn<QByteArray>("clientBefore");

    // What a power loss or a disk error leaves: the time as it was.
    QTest::newRow("damaged in place") << damaged(listedPatch) << 0 << false << listedPatch;
    QTest::newRow("damaged, cannot be removed") << damaged(listedPatch) << 0 << true << listedPatch;
    // Put back from a backup: the new listed version is older than the staged one.
    QTest::newRow("new version with an older time")
        << QByteArray("the version before\n") << 86400 << false << QByteArray("the version before\n");
}

// Under "if_modified_since before" a request with the staged copy's time
// would be answered 304 and the staged copy would stay. It is asked for
// without a time instead, so the listed file comes in full; only a staged
// file that has its listed hash goes into the client.
void UpdateChainTest::stagedCopyOfAnotherContentIsFetchedInFull()
{
    QFETCH(QByteArray, staged);
    QFETCH(int, stagedNewerBySeconds);
    QFETCH(bool, undeletable);
    QFETCH(QByteArray, clientBefore);

    const QString live = appPath(QStringLiteral("clients/live"));
    const QDateTime served = daysAgo(2);
    servePatchForOneClient(live, QStringLiteral("patch.KPK"), listedPatch, served);
    const QString clientFile = live + QLatin1String("/Data/patch.KPK");
    writeFile(clientFile, clientBefore);
    const QString stagedFile = stagingDir() + QLatin1String("/live/Data/patch.KPK");
    writeFile(stagedFile, staged, served.addSecs(stagedNewerBySeconds));
    if (undeletable) {
        QVERIFY2(TestSupport::chattr(QStringLiteral("+i"), stagedFile), "chattr +i failed");
        lockedFiles << stagedFile;
    }

    TestSupport::LogCapture log;
    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(nginx->waitForRequests(4));
    const Nginx::Request request = nginx->requests().last();
    QCOMPARE(QStringLiteral("%1 [%2] %3").arg(request.path, request.ifModifiedSince).arg(request.status),
             QStringLiteral("/wow-client-patch/live//patch.KPK [] 200"));
    QCOMPARE(request.bodyBytes, qint64(listedPatch.size()));
    QVERIFY(readFile(stagedFile) == (undeletable ? staged : listedPatch));
    QVERIFY2(readFile(clientFile) == listedPatch, "the client has not the listed file");
    const QString skipped = QStringLiteral("No staged file with its listed hash, not copied: \"%1\" into \"%2\"")
                                .arg(stagingDir() + QLatin1String("/live/Data/") + QDir::separator()
                                         + QLatin1String("patch.KPK"),
                                     live + QLatin1String("/Data/"));
    QCOMPARE(linesStartingWith(log, {QStringLiteral("No staged file")}),
             undeletable ? QStringList{skipped} : QStringList());
}

void UpdateChainTest::listedNamesAreRequestedAsWritten_data()
{
    QTest::addColumn<QByteArray>("folderEntry"); // the lines of entry 1
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pathOffset");
    QTest::addColumn<QString>("urlOffset");
    QTest::addColumn<QString>("served");    // below wow-client-patch/live/
    QTest::addColumn<QString>("requested"); // the path as sent
    QTest::addColumn<QString>("installed"); // below the client

    const QByteArray dataFolder = "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n";
    QTest::newRow("hash sign") << dataFolder << "a#b.KPK" << "Data" << "" << "a#b.KPK"
                               << "/wow-client-patch/live//a%23b.KPK" << "Data/a#b.KPK";
    QTest::newRow("question mark") << dataFolder << "what?.KPK" << "Data" << "" << "what?.KPK"
                                   << "/wow-client-patch/live//what%3F.KPK" << "Data/what?.KPK";
    QTest::newRow("blanks") << dataFolder << "a b  c.KPK" << "Data" << "" << "a b  c.KPK"
                            << "/wow-client-patch/live//a%20b%20%20c.KPK" << "Data/a b  c.KPK";
    QTest::newRow("both in the URL offset") << dataFolder << "c.KPK" << "Data" << "v#1?x" << "v#1?x/c.KPK"
                                            << "/wow-client-patch/live/v%231%3Fx/c.KPK" << "Data/c.KPK";
    // A percent escape written in the list is sent as it stands.
    QTest::newRow("percent escape") << dataFolder << "e%23f.KPK" << "Data" << "" << "e#f.KPK"
                                    << "/wow-client-patch/live//e%23f.KPK" << "Data/e%23f.KPK";
    QTest::newRow("folder entry without a name")
        << QByteArray("file1=\nfile1-dirOnly=true\nfile1-pathOffset=New/Deep\n") << "deep.KPK" << "New/Deep" << ""
        << "deep.KPK" << "/wow-client-patch/live//deep.KPK" << "New/Deep/deep.KPK";
}

void UpdateChainTest::listedNamesAreRequestedAsWritten()
{
    QFETCH(QByteArray, folderEntry);
    QFETCH(QString, name);
    QFETCH(QString, pathOffset);
    QFETCH(QString, urlOffset);
    QFETCH(QString, served);
    QFETCH(QString, requested);
    QFETCH(QString, installed);

    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeRealms({{live}});
    const QByteArray content = "patch named " + name.toUtf8();
    serve(QStringLiteral("wow-client-patch/live/") + served, content, daysAgo(1));
    // This process keeps each INI file it has read and reads it again only
    // when its size or time has changed: each row's list has a time of its
    // own, counted from one base so that the clock moving on cannot make two
    // rows' times equal.
    static const QDateTime firstRowListTime = daysAgo(1);
    static int rows = 0;
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=2\n" + folderEntry + "file2=" + name.toUtf8() + "\nfile2-pathOffset=" + pathOffset.toUtf8()
              + "\nfile2-urlOffset=" + urlOffset.toUtf8() + "\nfile2-hash=" + md5Hex(content).toLatin1() + "\n",
          firstRowListTime.addSecs(-++rows));

    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(nginx->waitForRequests(4));
    const Nginx::Request request = nginx->requests().last();
    QCOMPARE(QStringLiteral("%1 %2").arg(request.path).arg(request.status), requested + QLatin1String(" 200"));
    QCOMPARE(readFile(live + QLatin1Char('/') + installed), content);
}

void UpdateChainTest::failedPatchDownloadKeepsTheOldFiles_data()
{
    QTest::addColumn<TestSupport::FaultServer::Fault>("fault");
    QTest::newRow("not found") << TestSupport::FaultServer::NotFound;
    QTest::newRow("server error") << TestSupport::FaultServer::ServerError;
    QTest::newRow("empty body") << TestSupport::FaultServer::EmptyBody;
    QTest::newRow("cut off") << TestSupport::FaultServer::CutOffBody;
    QTest::newRow("no answer") << TestSupport::FaultServer::Hang;
}

// Every request meets the fault, so the local list stays and is read again;
// its file cannot be fetched. The queue still ends and the clients keep what
// they had; the staged copy, known to be of another content, is gone.
void UpdateChainTest::failedPatchDownloadKeepsTheOldFiles()
{
    QFETCH(TestSupport::FaultServer::Fault, fault);

    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeFile(live + QLatin1String("/Data/patch.KPK"), "old content");
    writeRealms({{live}});
    writeFile(stagingDir() + QLatin1String("/live/Data/patch.KPK"), "old content");
    writeFile(settingsDir() + QLatin1String("/patch.ini"),
              "numberOfFiles=1\nfile1=patch.KPK\nfile1-hash=" + md5Hex("new content").toLatin1() + "\n");
    const QByteArray list = readFile(settingsDir() + QLatin1String("/patch.ini"));

    nginx->stop();
    TestSupport::FaultServer server(fault);
    server.close();
    QVERIFY(server.listen(QHostAddress::LocalHost, KYV_TEST_PORT));

    TestSupport::LogCapture log;
    runChain(30000);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(server.requestCount(), 4); // updater, launcher, list, patch file
    QVERIFY(log.contains(QStringLiteral("now emit clientDownloadComplete")));
    QCOMPARE(readFile(settingsDir() + QLatin1String("/patch.ini")), list);
    QVERIFY(!QFileInfo::exists(stagingDir() + QLatin1String("/live/Data/patch.KPK")));
    QCOMPARE(readFile(live + QLatin1String("/Data/patch.KPK")), QByteArray("old content"));
    QCOMPARE(leftoverTemporaryFiles(appDir()), QStringList());
    QVERIFY(!QFile::exists(appPath(updaterName)));
    QVERIFY(!QFile::exists(appPath(downloadedLauncherName)));
}

void UpdateChainTest::unframedAnswersAreNotKept_data()
{
    QTest::addColumn<QString>("path"); // the request that meets the answer
    QTest::addColumn<FaultServer::Fault>("answer");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("refusal"); // the start of the warning when not kept

    const QString list = QStringLiteral("/patch.ini");
    const QString file = QStringLiteral("/wow-client-patch/live//patch.KPK");
    const QString unframed = QStringLiteral("Answer without Content-Length or chunked framing, not kept for url: ");
    const QString twoLengths = QStringLiteral("Answer with conflicting Content-Length values, not kept for url: ");
    // The first half, which ends right after "file2=Interface", without
    // Content-Length and with a clean close: it looks complete.
    QTest::newRow("list without length") << list << FaultServer::CutOffNoLength << false << unframed;
    QTest::newRow("list chunked") << list << FaultServer::ServeChunked << true << unframed;
    QTest::newRow("patch file without length") << file << FaultServer::CutOffNoLength << false << unframed;
    QTest::newRow("patch file chunked") << file << FaultServer::ServeChunked << true << unframed;
    // The whole list, under the first half's length and then the whole's.
    QTest::newRow("list with two lengths") << list << FaultServer::DoubledLength << false << twoLengths;
}

// A body that only the connection's close ends may be cut short, and what is
// left of a list may then name another folder: "file2=Interface" of the
// entry "file2=Interface_Backup_2019", whose removal lines come first, would
// remove the client's whole interface. Such an answer is not kept, whether
// list or patch file, and neither is one whose first of two lengths ends
// there; the same answer in chunks is.
void UpdateChainTest::unframedAnswersAreNotKept()
{
    QFETCH(QString, path);
    QFETCH(FaultServer::Fault, answer);
    QFETCH(bool, kept);
    QFETCH(QString, refusal);

    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeRealms({{live}});
    writeFile(live + QLatin1String("/Interface/AddOns/addon.lua"), "addon");
    writeFile(live + QLatin1String("/Interface_Backup_2019/addon.lua"), "old addon");
    writeFile(live + QLatin1String("/Data/patch.KPK"), "old patch");
    writeFile(stagingDir() + QLatin1String("/live/Data/patch.KPK"), "old patch", daysAgo(3));
    const QString localList = settingsDir() + QLatin1String("/patch.ini");
    writeFile(localList, "numberOfFiles=1\nfile1=patch.KPK\nfile1-hash=" + md5Hex("old patch").toLatin1() + "\n",
              daysAgo(3));
    const QByteArray previousList = readFile(localList);

    const QByteArray patch = QByteArray("the new patch\n").repeated(200);
    serve(QStringLiteral("wow-client-patch/live/patch.KPK"), patch, daysAgo(1));
    const QByteArray head = "numberOfFiles=2\n"
                            "file1=patch.KPK\nfile1-hash=" + md5Hex(patch).toLatin1() + "\n"
                            "file2-save=false\nfile2-dirOnly=true\nfile2-pathOffset=\nfile2=Interface";
    const QByteArray servedList = listWithFirstHalf(head, "_Backup_2019\n");
    QCOMPARE(servedList.left(servedList.size() / 2), head);
    serve(QStringLiteral("patch.ini"), servedList, daysAgo(1));

    // It ignores If-Modified-Since: without the executables only the list
    // and its file are fetched.
    QFile::remove(serverPath(updaterName));
    QFile::remove(serverPath(launcherName));
    nginx->stop();
    FaultServer server(FaultServer::ServeFiles);
    server.setRoot(serverRoot);
    server.setFault(path, answer);
    server.close();
    QVERIFY(server.listen(QHostAddress::LocalHost, KYV_TEST_PORT));

    const QString warning = refusal + QStringLiteral(" \"https://localhost:%1%2\"").arg(KYV_TEST_PORT).arg(path);
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    const Tree before = readTree(live);
    TestSupport::LogCapture log;
    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    // The client has what the previous list, which changes nothing, or the
    // whole new one makes of it.
    const bool listKept = kept || path != QLatin1String("/patch.ini");
    Tree expected = before;
    if (listKept) {
        expected.remove(QStringLiteral("Interface_Backup_2019/"));
        expected.remove(QStringLiteral("Interface_Backup_2019/addon.lua"));
        if (kept)
            expected.insert(QStringLiteral("Data/patch.KPK"), patch);
    }
    QVERIFY_TREE(readTree(live), expected);
    QCOMPARE(readFile(localList), listKept ? servedList : previousList);
    // Under the new list the staged copy is known to be wrong: it is gone
    // unless the new file came in whole.
    const QString staged = stagingDir() + QLatin1String("/live/Data/patch.KPK");
    if (listKept && !kept)
        QVERIFY(!QFileInfo::exists(staged));
    else
        QCOMPARE(readFile(staged), kept ? patch : QByteArray("old patch"));
    QCOMPARE(leftoverTemporaryFiles(appDir()), QStringList());
    QCOMPARE(linesStartingWith(log, {refusal}), kept ? QStringList() : QStringList{warning});
}

void UpdateChainTest::fullDiskWhileStaging()
{
    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeFile(live + QLatin1String("/Data/big.KPK"), "old content");
    writeRealms({{live}});

    const QString channelFolder = stagingDir() + QLatin1String("/live");
    QDir().mkpath(channelFolder);
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k", "tmpfs", channelFolder}), 0);
    mounts << channelFolder;
    writeFile(channelFolder + QLatin1String("/Data/big.KPK"), "old content");

    const QByteArray big(1024 * 1024, 'x');
    serve(QStringLiteral("wow-client-patch/live/big.KPK"), big, daysAgo(1));
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=2\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=big.KPK\nfile2-hash=" + md5Hex(big).toLatin1() + "\n",
          daysAgo(1));

    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(nginx->requests().last().path, QStringLiteral("/wow-client-patch/live//big.KPK"));
    // The staged copy was of another content than listed: gone, not copied.
    QVERIFY(!QFileInfo::exists(channelFolder + QLatin1String("/Data/big.KPK")));
    QCOMPARE(readFile(live + QLatin1String("/Data/big.KPK")), QByteArray("old content"));
    QCOMPARE(leftoverTemporaryFiles(appDir()), QStringList());
}

void UpdateChainTest::startWoWIsEnabledOnceTheClientsArePatched()
{
    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeRealms({{live}});
    serve(QStringLiteral("alert"), "<p>Willkommen</p>", daysAgo(1));
    serve(QStringLiteral("wow-client-patch/live/window.KPK"), "patched", daysAgo(1));
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=2\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=window.KPK\nfile2-hash=" + md5Hex("patched").toLatin1() + "\n",
          daysAgo(1));

    MainWindow window;
    window.show();
    auto *startWoW = window.findChild<QPushButton *>(QStringLiteral("pushButton_StartWoW"));
    auto *downloadLabel = window.findChild<QLabel *>(QStringLiteral("label_Download"));
    QVERIFY(startWoW);
    QVERIFY(downloadLabel);
    const DownloadLabelWatcher watcher(downloadLabel, startWoW);

    QTRY_COMPARE_WITH_TIMEOUT(readFile(live + QLatin1String("/Data/window.KPK")), QByteArray("patched"), 10000);
    QTRY_VERIFY(startWoW->isEnabled());
    // While the patch file came in, the game could not be started.
    QVERIFY(watcher.shown(QStringLiteral("window.KPK")));
    QVERIFY(!watcher.startWoWEnabledWhileShowing(QStringLiteral("window.KPK")));
    QVERIFY(!QFile::exists(appPath(downloadedLauncherName)));
}

KYV_TEST_MAIN_WITH_NOTICE_LAYOUT(UpdateChainTest)
#include "tst_updatechain.moc"
