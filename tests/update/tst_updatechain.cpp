// The update chain in this process against the tests' nginx: the order and
// the If-Modified-Since of every request, the hand-over decision, failed
// downloads, a full disk, and the main window at the end of a run.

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
using TestSupport::Nginx;

namespace {

// The served executables are older than the fixed timestamp: the server
// answers 304 to every request for them unless a row serves a newer one.
const QDateTime ancient(QDate(1999, 6, 1), QTime(12, 0), Qt::UTC);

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
    void failedPatchDownloadKeepsTheOldFiles_data();
    void failedPatchDownloadKeepsTheOldFiles();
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

    QString serverRoot;
    std::unique_ptr<Nginx> nginx;
    QStringList mounts;
    bool handedOverEarlier = false;
};

void UpdateChainTest::initTestCase()
{
    TestSupport::trustTestCa();
    serverRoot = appPath(QStringLiteral("server"));
    QDir().mkpath(serverRoot);
    nginx = std::make_unique<Nginx>(serverRoot);
    QVERIFY(nginx->start());
}

void UpdateChainTest::init()
{
    for (const QString &folder : {settingsDir(), stagingDir(), appPath(QStringLiteral("clients")), serverRoot})
        QDir(folder).removeRecursively();
    QDir().mkpath(serverRoot);
    for (const QString &name : {updaterName, launcherName, downloadedLauncherName, updaterRecord})
        QFile::remove(appPath(name));
    serve(updaterName, "served updater", ancient);
    serve(launcherName, "served launcher", ancient);
    nginx->clearRequests();
}

void UpdateChainTest::cleanup()
{
    for (const QString &mount : std::as_const(mounts))
        QProcess::execute(QStringLiteral("umount"), {mount});
    mounts.clear();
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
    const QString fixed = httpDate(fixedTimestamp());
    const bool withClients = devMode || localCopies;

    const QDateTime localTime = daysAgo(2);
    if (localCopies) {
        writeFile(appPath(updaterName), "local updater", localTime);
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
    writeFile(stagingDir() + QLatin1String("/live/Data/current.MPQ"), "current", stagedTime);
    writeFile(stagingDir() + QLatin1String("/live/Data/upper.MPQ"), "upper", stagedTime);
    serve(QStringLiteral("wow-client-patch/live/current.MPQ"), "current", served);
    serve(QStringLiteral("wow-client-patch/live/upper.MPQ"), "upper", served);
    serve(QStringLiteral("wow-client-patch/live/new.MPQ"), "new", served);
    serve(QStringLiteral("wow-client-patch/test/files/test.MPQ"), "test", served);
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=4\n"
          "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=current.MPQ\nfile2-hash=" + md5Hex("current").toLatin1() + "\n"
          "file3=upper.MPQ\nfile3-hash=" + md5Hex("upper").toUpper().toLatin1() + "\n"
          "file4=new.MPQ\nfile4-hash=" + md5Hex("new").toLatin1() + "\n",
          served);
    serve(QStringLiteral("patchTest.ini"),
          "numberOfFiles=2\n"
          "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=test.MPQ\nfile2-urlOffset=files\nfile2-hash=" + md5Hex("test").toLatin1() + "\n",
          served);

    TestSupport::LogCapture log;
    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    QList<ExpectedRequest> expected{
        {"/Kyv-Launcher-Updater.exe", 304, localCopies ? httpDate(localTime) : fixed},
        {"/Kyv-Launcher.exe", 304, localCopies ? httpDate(localTime.addSecs(-60)) : fixed}};
    if (devMode)
        expected.append({"/patchTest.ini", 200, localCopies ? httpDate(localTime.addSecs(-180)) : fixed});
    expected.append({"/patch.ini", 200, localCopies ? httpDate(localTime.addSecs(-120)) : fixed});
    expected.append({"/wow-client-patch/live//upper.MPQ", 304, httpDate(stagedTime)});
    expected.append({"/wow-client-patch/live//new.MPQ", 200, fixed});
    if (devMode)
        expected.append({"/wow-client-patch/test/files/test.MPQ", 200, fixed});
    checkRequests(expected);

    QVERIFY(!QFile::exists(appPath(downloadedLauncherName)));
    QCOMPARE(log.contains(QStringLiteral("call download for patchTestIni")), devMode);
    QCOMPARE(readFile(settingsDir() + QLatin1String("/patch.ini")), readFile(serverPath("patch.ini")));
    QCOMPARE(QFile::exists(settingsDir() + QLatin1String("/patchTest.ini")), devMode || localCopies);
    QCOMPARE(readFile(stagingDir() + QLatin1String("/live/Data/new.MPQ")), QByteArray("new"));
    QCOMPARE(QFileInfo(stagingDir() + QLatin1String("/live/Data/upper.MPQ")).lastModified(), stagedTime);
    if (withClients) {
        for (const char *name : {"current.MPQ", "upper.MPQ", "new.MPQ"})
            QCOMPARE(readFile(live + QLatin1String("/Data/") + QLatin1String(name)), QByteArray(name).chopped(4));
        // Not in developer mode the test channel is neither fetched nor staged.
        QCOMPARE(readFile(test + QLatin1String("/Data/test.MPQ")), devMode ? QByteArray("test") : QByteArray());
        QVERIFY(!QFile::exists(test + QLatin1String("/Data/new.MPQ")));
    }
}

void UpdateChainTest::handOverDecision_data()
{
    QTest::addColumn<bool>("newLauncherServed");
    QTest::addColumn<bool>("newUpdaterServed");
    QTest::addColumn<bool>("localUpdater");
    QTest::addColumn<bool>("leftoverLauncher");
    QTest::addColumn<bool>("handOver");

    QTest::newRow("nothing new") << false << false << true << false << false;
    QTest::newRow("new launcher, no updater anywhere") << true << false << false << false << false;
    QTest::newRow("new launcher and new updater") << true << true << false << false << true;
    QTest::newRow("new launcher, current updater") << true << false << true << false << true;
    QTest::newRow("nothing new, launcher left from an earlier run") << false << false << true << true << true;
}

void UpdateChainTest::handOverDecision()
{
    QFETCH(bool, newLauncherServed);
    QFETCH(bool, newUpdaterServed);
    QFETCH(bool, localUpdater);
    QFETCH(bool, leftoverLauncher);
    QFETCH(bool, handOver);

    // The updater records how it was started. A downloaded copy comes
    // without execute permission, and so does the local one here.
    const QByteArray recorder = recorderScript(updaterRecord);
    QFile::remove(serverPath(updaterName));
    if (newUpdaterServed)
        serve(updaterName, recorder, daysAgo(1));
    else if (localUpdater)
        serve(updaterName, "served updater", ancient);
    if (localUpdater)
        writeFile(appPath(updaterName), recorder, daysAgo(2));
    if (newLauncherServed)
        serve(launcherName, "new launcher", daysAgo(1));
    if (leftoverLauncher)
        writeFile(appPath(downloadedLauncherName), "left from an earlier run");
    writeFile(appPath(launcherName), "running launcher", daysAgo(3));

    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    const QList<Nginx::Request> requests = nginx->requests();
    QVERIFY(requests.size() >= 3);
    QCOMPARE(requests.at(0).path, QStringLiteral("/Kyv-Launcher-Updater.exe"));
    QCOMPARE(requests.at(1).path, QStringLiteral("/Kyv-Launcher.exe"));
    // The running launcher's own time, whatever lies beside it.
    QCOMPARE(requests.at(1).ifModifiedSince, httpDate(QFileInfo(appPath(launcherName)).lastModified()));
    QCOMPARE(requests.at(2).path, QStringLiteral("/patch.ini"));

    if (newLauncherServed)
        QCOMPARE(readFile(appPath(downloadedLauncherName)), QByteArray("new launcher"));
    if (!handOver) {
        QVERIFY(!QFile::exists(appPath(updaterRecord)));
        QCOMPARE(UpdatingProcedures::handedOver(), handedOverEarlier);
        return;
    }
    QVERIFY(UpdatingProcedures::handedOver());
    QTRY_VERIFY2(QFile::exists(appPath(updaterRecord)), "the updater was not started");
    QTRY_COMPARE(readFile(appPath(updaterRecord)),
                 "1 " + QByteArray::number(QCoreApplication::applicationPid()) + "\n");
    const QFile::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeUser;
    QCOMPARE(QFile::permissions(appPath(downloadedLauncherName)) & executable, executable);
    // The running launcher is the updater's to replace.
    QCOMPARE(readFile(appPath(launcherName)), QByteArray("running launcher"));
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
// they had.
void UpdateChainTest::failedPatchDownloadKeepsTheOldFiles()
{
    QFETCH(TestSupport::FaultServer::Fault, fault);

    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeFile(live + QLatin1String("/Data/patch.MPQ"), "old content");
    writeRealms({{live}});
    writeFile(stagingDir() + QLatin1String("/live/Data/patch.MPQ"), "old content");
    writeFile(settingsDir() + QLatin1String("/patch.ini"),
              "numberOfFiles=1\nfile1=patch.MPQ\nfile1-hash=" + md5Hex("new content").toLatin1() + "\n");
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
    QCOMPARE(readFile(stagingDir() + QLatin1String("/live/Data/patch.MPQ")), QByteArray("old content"));
    QCOMPARE(readFile(live + QLatin1String("/Data/patch.MPQ")), QByteArray("old content"));
    QCOMPARE(leftoverTemporaryFiles(appDir()), QStringList());
    QVERIFY(!QFile::exists(appPath(updaterName)));
    QVERIFY(!QFile::exists(appPath(downloadedLauncherName)));
}

void UpdateChainTest::fullDiskWhileStaging()
{
    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeFile(live + QLatin1String("/Data/big.MPQ"), "old content");
    writeRealms({{live}});

    const QString channelFolder = stagingDir() + QLatin1String("/live");
    QDir().mkpath(channelFolder);
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k", "tmpfs", channelFolder}), 0);
    mounts << channelFolder;
    writeFile(channelFolder + QLatin1String("/Data/big.MPQ"), "old content");

    const QByteArray big(1024 * 1024, 'x');
    serve(QStringLiteral("wow-client-patch/live/big.MPQ"), big, daysAgo(1));
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=2\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=big.MPQ\nfile2-hash=" + md5Hex(big).toLatin1() + "\n",
          daysAgo(1));

    runChain(10000);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(nginx->requests().last().path, QStringLiteral("/wow-client-patch/live//big.MPQ"));
    QCOMPARE(readFile(channelFolder + QLatin1String("/Data/big.MPQ")), QByteArray("old content"));
    QCOMPARE(readFile(live + QLatin1String("/Data/big.MPQ")), QByteArray("old content"));
    QCOMPARE(leftoverTemporaryFiles(appDir()), QStringList());
}

void UpdateChainTest::startWoWIsEnabledOnceTheClientsArePatched()
{
    const QString live = appPath(QStringLiteral("clients/live"));
    TestSupport::makeClientFixture(live);
    writeRealms({{live}});
    serve(QStringLiteral("alert"), "<p>Willkommen</p>", daysAgo(1));
    serve(QStringLiteral("wow-client-patch/live/window.MPQ"), "patched", daysAgo(1));
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=2\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=window.MPQ\nfile2-hash=" + md5Hex("patched").toLatin1() + "\n",
          daysAgo(1));

    MainWindow window;
    window.show();
    auto *startWoW = window.findChild<QPushButton *>(QStringLiteral("pushButton_StartWoW"));
    auto *downloadLabel = window.findChild<QLabel *>(QStringLiteral("label_Download"));
    QVERIFY(startWoW);
    QVERIFY(downloadLabel);
    const DownloadLabelWatcher watcher(downloadLabel, startWoW);

    QTRY_COMPARE_WITH_TIMEOUT(readFile(live + QLatin1String("/Data/window.MPQ")), QByteArray("patched"), 10000);
    QTRY_VERIFY(startWoW->isEnabled());
    // While the patch file came in, the game could not be started.
    QVERIFY(watcher.shown(QStringLiteral("window.MPQ")));
    QVERIFY(!watcher.startWoWEnabledWhileShowing(QStringLiteral("window.MPQ")));
    QVERIFY(!QFile::exists(appPath(downloadedLauncherName)));
}

QTEST_MAIN(UpdateChainTest)
#include "tst_updatechain.moc"
