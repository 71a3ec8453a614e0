// The real launcher process against the tests' nginx: it patches two live
// clients and a test-realm client from lists that hold every kind of entry,
// touches nothing outside its folders, asks again only for what changed, and
// ends by itself when it hands a new launcher over to the updater. A fresh
// install gets everything from a server whose files are older than any time
// it could send, and lists as operators write them (one file under two
// spellings, an empty file, names like a copy's temporary one) leave the
// client as listed at every start.

#include "updatefixture.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <algorithm>

using namespace UpdateFixture;
using TestSupport::Nginx;

namespace {

// A launcher process whose merged output is collected while the test waits.
class LauncherRun
{
public:
    explicit LauncherRun(const QString &program)
    {
        // Stdout and stderr share one channel, so the launcher's log lines and error lines arrive
        // in a single stream that output() and hasLine() search.
        process.setProcessChannelMode(QProcess::MergedChannels);
        TestSupport::startTrusted(process, program);
    }
    // Kills a launcher that a failed check left running, so it does not keep writing into folders
    // that the next row's init() wipes.
    ~LauncherRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // readAll() empties the process buffer, so each read is appended to collected; every call
    // returns all text seen since the start, not just what is new.
    QString output()
    {
        collected += QString::fromLocal8Bit(process.readAll());
        return collected;
    }
    // Matches whole lines only. A line with extra text, or with a trailing carriage return, does
    // not match.
    bool hasLine(const QString &line) { return output().split(QLatin1Char('\n')).contains(line); }

    // Public so that tests can read the process's state, exit code and process id, and can end it
    // themselves.
    QProcess process;

private:
    QString collected;
};

} // namespace

// Each test runs the real launcher executable in a sandbox against a single nginx instance, then
// checks the client folders, the launcher's folder, the server's request log and the launcher's
// output.
class UpdateEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void patchesEveryClient_data();
    void patchesEveryClient();
    void handOverEndsTheLauncher_data();
    void handOverEndsTheLauncher();
    void freshInstallGetsFilesOfAnyTime_data();
    void freshInstallGetsFilesOfAnyTime();
    void clientIsAsListedAtEveryStart_data();
    void clientIsAsListedAtEveryStart();

private:
    // Every row's files live below this folder, and init() deletes it before each row.
    QString sandbox() const { return appPath(QStringLiteral("sandbox")); }
    // Blanks in the folder names: every path goes to the programs in one piece.
    QString launcherDir() const { return sandbox() + QLatin1String("/outer/inner/launcher app"); }
    // The three folders that writeLauncherRealms() lists as clientPath for realms 1 to 3; the
    // third belongs to the test realm.
    QString clientDir(const QString &name) const { return sandbox() + QLatin1String("/outer/inner/clients/") + name; }
    // The launcher's staging area below its own folder. Tests place files here to stand for
    // downloads from an earlier start.
    QString stagingOf(const QString &relative) const
    {
        return launcherDir() + QLatin1String("/ClientDataStorage/") + relative;
    }
    // The file's modification time is what nginx compares with If-Modified-Since, so it decides
    // between a 200 and a 304 answer. The default of one day ago makes it older than anything the
    // launcher writes during the test.
    void serve(const QString &relative, const QByteArray &content, const QDateTime &modified = daysAgo(1))
    {
        writeFile(serverRoot + QLatin1Char('/') + relative, content, modified);
    }
    void writeLauncherRealms(bool devMode);
    void checkRequests(const QStringList &expected);
    // Starts the launcher, lets it patch until its copy stage has ended,
    // ends it and checks that the first client holds expected; its output
    // goes to output. Only the first client's folder may exist.
    void runUntilPatched(const Tree &expected, QString *output);

    // Set once in initTestCase() and shared by every row; init() empties it but keeps the path.
    QString serverRoot;
    // Started once for the whole test case. Rows reset only its files and its request log.
    std::unique_ptr<Nginx> nginx;
};

void UpdateEndToEndTest::initTestCase()
{
    serverRoot = appPath(QStringLiteral("server"));
    QDir().mkpath(serverRoot);
    nginx = std::make_unique<Nginx>(serverRoot);
    QVERIFY(nginx->start());
}

// Each row starts from an empty sandbox and an empty server, a fresh launcher copy and a served
// alert.
void UpdateEndToEndTest::init()
{
    QDir(sandbox()).removeRecursively();
    QDir(serverRoot).removeRecursively();
    QDir().mkpath(serverRoot);
    // Sentinels on the levels around the launcher's and the clients' folders.
    for (const char *level : {"", "/outer", "/outer/inner", "/outer/inner/clients"}) {
        // Four levels times three names gives twelve sentinel files. Their names sit where list
        // entries that climb out of a client folder could land. The check against the untouched
        // tree then shows that none of them was changed.
        for (const char *name : {"keep.txt", "escaped/keep.txt", "Data/keep.txt"})
            writeFile(sandbox() + QLatin1String(level) + QLatin1Char('/') + QLatin1String(name), "sentinel");
    }
    // An empty return means the launcher could not be copied, and no row can run without it.
    QVERIFY(!TestSupport::copyLauncherInto(launcherDir()).isEmpty());
    // Every run asks for /alert first, so it is served in every row.
    serve(QStringLiteral("alert"), "<b>Notice</b>");
    // Only requests made by the launcher during this row should be in the log that checkRequests()
    // and the other checks read.
    nginx->clearRequests();
}

void UpdateEndToEndTest::writeLauncherRealms(bool devMode)
{
    // QSettings writes the file when this object is destroyed at the end of the method, so the
    // file exists before the launcher is started.
    QSettings realms(launcherDir() + QLatin1String("/Settings/realms.ini"), QSettings::IniFormat);
    const QStringList folders = {clientDir(QStringLiteral("live one")), clientDir(QStringLiteral("live two")),
                                 clientDir(QStringLiteral("test realm"))};
    // Ids run from 1 to 3, matching the realms/N- prefixes written below.
    realms.setValue(QStringLiteral("realms/size"), int(folders.size()));
    for (int id = 1; id <= folders.size(); ++id) {
        const QString prefix = QStringLiteral("realms/%1-").arg(id);
        realms.setValue(prefix + QLatin1String("realmName"), QStringLiteral("Realm %1").arg(id));
        realms.setValue(prefix + QLatin1String("realmHost"), QStringLiteral("logon.test"));
        realms.setValue(prefix + QLatin1String("clientPath"), folders.at(id - 1));
        // Only realm 3 is a test realm, so only the third client can receive patchTest.ini.
        realms.setValue(prefix + QLatin1String("testRealm"), id == 3);
        realms.setValue(prefix + QLatin1String("language"), QStringLiteral("deDE"));
    }
    realms.setValue(QStringLiteral("selected_realm/realmid"), 1);
    // With dev on, the launcher also fetches patchTest.ini and patches the test realm's client, as
    // the expected request lists show.
    realms.setValue(QStringLiteral("selected_realm/dev"), devMode);
}

void UpdateEndToEndTest::checkRequests(const QStringList &expected)
{
    // Waits until the server has logged as many requests as expected. The whole log is then
    // compared in order as "path status", so an extra, missing or reordered request fails the row.
    QVERIFY(nginx->waitForRequests(int(expected.size())));
    QStringList seen;
    for (const Nginx::Request &request : nginx->requests())
        seen << QStringLiteral("%1 %2").arg(request.path).arg(request.status);
    QCOMPARE(seen, expected);
}

void UpdateEndToEndTest::patchesEveryClient_data()
{
    QTest::addColumn<bool>("devMode");
    QTest::newRow("developer mode off") << false;
    QTest::newRow("developer mode on") << true;
}

// Two launcher runs against one set of lists. The first must download and copy exactly what
// changed. The second must get 304 for every list and request no file.
void UpdateEndToEndTest::patchesEveryClient()
{
    QFETCH(bool, devMode);

    // Both executables on the server are older than the local copies.
    QVERIFY(!TestSupport::copyUpdaterInto(launcherDir()).isEmpty());
    // Dated two days back, older than the local copies, so both executables are answered 304 and
    // the launcher keeps running instead of handing over.
    serve(launcherName, "an older launcher", daysAgo(2));
    serve(updaterName, "an older updater", daysAgo(2));
    writeLauncherRealms(devMode);

    const QStringList clients = {clientDir(QStringLiteral("live one")), clientDir(QStringLiteral("live two")),
                                 clientDir(QStringLiteral("test realm"))};
    // Every client starts with a file to delete, a stale patch-A, and a cache tree to delete.
    for (const QString &folder : clients) {
        TestSupport::makeClientFixture(folder);
        writeFile(folder + QLatin1String("/Data/old.txt"), "to be removed");
        writeFile(folder + QLatin1String("/Data/patch-A.KPK"), "the client's old A");
        writeFile(folder + QLatin1String("/Cache/Store/creature.dat"), "cache");
    }

    const QByteArray patchA = "patch A, new";
    const QByteArray addon = "-- addon";
    const QByteArray staged = "already staged";
    const QByteArray upper = "upper-case hash";
    const QByteArray testOnly = "for the test realm";
    serve(QStringLiteral("wow-client-patch/live/patch-A.KPK"), patchA);
    serve(QStringLiteral("wow-client-patch/live/addons/addon.lua"), addon);
    serve(QStringLiteral("wow-client-patch/live/staged.KPK"), staged);
    serve(QStringLiteral("wow-client-patch/live/upper.KPK"), upper);
    serve(QStringLiteral("wow-client-patch/test/t/test-only.KPK"), testOnly);
    // Served so that a request for it would succeed and be logged. It is named only by file11's
    // quoted drive-style name, and it must not reach any client or the output.
    serve(QStringLiteral("wow-client-patch/live/evil.KPK"), "must not arrive");
    // Staged before the first run with their listed digests, one of them
    // listed in upper case: neither is asked for.
    writeFile(stagingOf(QStringLiteral("live/Data/staged.KPK")), staged);
    // Dated a minute before now rather than writeFile's default.
    writeFile(stagingOf(QStringLiteral("live/Data/upper.KPK")), upper, daysAgo(0).addSecs(-60));

    // Entries 1 and 2 create folders, 3 and 4 download files, 5 and 6 are already staged, and 7
    // and 8 delete files. Entries 9 to 12 point outside the client. For example, file3's empty
    // urlOffset gives the request "/wow-client-patch/live//patch-A.KPK", and file4's "addons"
    // gives "/wow-client-patch/live/addons/addon.lua", copied to Interface/Deep/AddOns.
    serve(QStringLiteral("patch.ini"),
          "numberOfFiles=12\n"
          "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=AddOns\nfile2-dirOnly=true\nfile2-pathOffset=Interface/Deep\n"
          "file3=patch-A.KPK\nfile3-urlOffset=\nfile3-hash=" + md5Hex(patchA).toLatin1() + "\n"
          "file4=addon.lua\nfile4-pathOffset=Interface/Deep/AddOns\nfile4-urlOffset=addons\n"
          "file4-hash=" + md5Hex(addon).toLatin1() + "\n"
          "file5=staged.KPK\nfile5-hash=" + md5Hex(staged).toLatin1() + "\n"
          "file6=upper.KPK\nfile6-hash=" + md5Hex(upper).toUpper().toLatin1() + "\n"
          "file7=old.txt\nfile7-save=false\n"
          "file8=Cache\nfile8-save=false\nfile8-dirOnly=true\nfile8-pathOffset=\n"
          "file9=../../keep.txt\nfile9-save=false\nfile9-pathOffset=\n"
          "file10=made-outside\nfile10-dirOnly=true\nfile10-pathOffset=../..\n"
          "file11=\"C:evil.KPK\"\nfile11-hash=00000000000000000000000000000000\n"
          "file12=..\nfile12-save=false\nfile12-dirOnly=true\nfile12-pathOffset=Data/..\n");
    // Fetched only in developer mode. Its file2 is requested under "t/" below the test directory,
    // and its file3 deletes old.txt from the test realm's client.
    serve(QStringLiteral("patchTest.ini"),
          "numberOfFiles=3\n"
          "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
          "file2=test-only.KPK\nfile2-urlOffset=t\nfile2-hash=" + md5Hex(testOnly).toLatin1() + "\n"
          "file3=old.txt\nfile3-save=false\n");

    // Keys ending in "/" stand for folders. The result is the client's current tree with the live
    // list applied; entries 9 to 12 add nothing.
    auto livePatched = [&](const QString &folder) {
        Tree tree = readTree(folder);
        tree.insert(QStringLiteral("Data/patch-A.KPK"), patchA);
        tree.insert(QStringLiteral("Interface/"), {});
        tree.insert(QStringLiteral("Interface/Deep/"), {});
        tree.insert(QStringLiteral("Interface/Deep/AddOns/"), {});
        tree.insert(QStringLiteral("Interface/Deep/AddOns/addon.lua"), addon);
        tree.insert(QStringLiteral("Data/staged.KPK"), staged);
        tree.insert(QStringLiteral("Data/upper.KPK"), upper);
        tree.remove(QStringLiteral("Data/old.txt"));
        // The Cache entry removes its whole tree, including the folders.
        for (const char *cache : {"Cache/", "Cache/Store/", "Cache/Store/creature.dat"})
            tree.remove(QLatin1String(cache));
        return tree;
    };
    // The test realm's client stays as it is unless developer mode lets patchTest.ini reach it.
    QList<Tree> expected = {livePatched(clients[0]), livePatched(clients[1]), readTree(clients[2])};
    if (devMode) {
        expected[2].insert(QStringLiteral("Data/test-only.KPK"), testOnly);
        expected[2].remove(QStringLiteral("Data/old.txt"));
    }
    // Paths the launcher may change. Everything else in the sandbox, including the sentinels, must
    // compare equal to the snapshot after each run.
    const QStringList changing = {launcherDir() + QLatin1String("/ClientDataStorage"),
                                  launcherDir() + QLatin1String("/Settings"),
                                  launcherDir() + QLatin1String("/launcher.info"),
                                  // The launcher's lock, left by a launcher that was ended.
                                  launcherDir() + QLatin1String("/Kyv-Launcher.lock"), clients[0], clients[1],
                                  clients[2]};
    // Taken before the first run, so both runs are compared against the state before any patching.
    const Tree untouched = readTree(sandbox(), changing);

    // staged.KPK and upper.KPK are absent because their staged copies match their listed hashes.
    // Test-realm lists and files come after the executables, interleaved with the live ones as
    // shown.
    const QStringList firstRequests = QStringList{"/alert 200", "/Kyv-Launcher-Updater.exe 304", "/Kyv-Launcher.exe 304"}
        + (devMode ? QStringList{"/patchTest.ini 200"} : QStringList())
        + QStringList{"/patch.ini 200", "/wow-client-patch/live//patch-A.KPK 200",
                      "/wow-client-patch/live/addons/addon.lua 200"}
        + (devMode ? QStringList{"/wow-client-patch/test/t/test-only.KPK 200"} : QStringList());
    // The second run finds every staged file current.
    const QStringList secondRequests = QStringList{"/alert 200", "/Kyv-Launcher-Updater.exe 304", "/Kyv-Launcher.exe 304"}
        + (devMode ? QStringList{"/patchTest.ini 304"} : QStringList())
        + QStringList{"/patch.ini 304"};

    for (const QStringList &requests : {firstRequests, secondRequests}) {
        nginx->clearRequests();
        LauncherRun run(launcherDir() + QLatin1Char('/') + launcherName);
        // This log line ends the download stage. Copying into the clients may still be going on
        // after it.
        QTRY_VERIFY_WITH_TIMEOUT(run.hasLine(QStringLiteral("now emit clientDownloadComplete")), 20000);
        // The wait covers the copy into both live clients. The test realm's client is checked
        // after the launcher has ended.
        QTRY_VERIFY_WITH_TIMEOUT(readTree(clients[0]) == expected[0] && readTree(clients[1]) == expected[1], 5000);
        // With both executables older on the server there is no handover, so the launcher must
        // still be running.
        QVERIFY2(run.process.state() == QProcess::Running, "the launcher keeps running after the update");
        run.process.terminate();
        QVERIFY(run.process.waitForFinished(5000));

        // Checked after the process has ended, so no later request can slip into the log.
        checkRequests(requests);
        for (int i = 0; i < clients.size(); ++i)
            QVERIFY_TREE(readTree(clients[i]), expected[i]);
        // This catches any write outside the allowed paths, such as one made through entries 9 to
        // 12.
        QVERIFY_TREE(readTree(sandbox(), changing), untouched);
        QVERIFY(run.hasLine(QStringLiteral("now copy Data into Client")));
        // The dev-launcher line appears exactly when developer mode is on.
        QCOMPARE(run.output().contains(QLatin1String("this is a dev-launcher")), devMode);
        QVERIFY(!run.output().contains(QLatin1String("evil")));
        QVERIFY(!run.output().contains(QLatin1String("made-outside")));
    }
    // Staged downloads stay in place after being copied. That is why the second run needs nothing
    // but 304 answers.
    QCOMPARE(readFile(stagingOf(QStringLiteral("live/Data/patch-A.KPK"))), patchA);
    QCOMPARE(QFile::exists(stagingOf(QStringLiteral("test/Data/test-only.KPK"))), devMode);
}

void UpdateEndToEndTest::handOverEndsTheLauncher_data()
{
    QTest::addColumn<bool>("firstStart");
    // No "realms.ini": the first-start dialog runs its own loop inside the
    // window's constructor while the update chain goes on.
    QTest::newRow("first-start dialog open") << true;
    QTest::newRow("main loop running") << false;
}

// Both executables on the server are dated an hour ahead, so the launcher downloads them, starts
// the served updater and must exit with code 0 on its own within 20 seconds, whether or not a
// dialog is open.
void UpdateEndToEndTest::handOverEndsTheLauncher()
{
    QFETCH(bool, firstStart);

    // Without realms.ini the launcher opens its first-start dialog, and the handover must still
    // end it.
    if (!firstStart)
        writeLauncherRealms(false);
    // The built launcher with a trailer, which the loader ignores: a complete
    // program of its own.
    const QByteArray newerLauncher =
        readFile(launcherDir() + QLatin1Char('/') + launcherName) + QByteArray("\na newer launcher\n");
    // Dated an hour ahead so it counts as newer than the local copy.
    serve(launcherName, newerLauncher, daysAgo(0).addSecs(3600));
    // The argument recorder is served as the updater, so the handover runs it instead of a real
    // updater.
    serve(updaterName, argumentRecorder(), daysAgo(0).addSecs(3600));

    LauncherRun run(launcherDir() + QLatin1Char('/') + launcherName);
    // The process id is needed to check what the recorder was given.
    QVERIFY(run.process.waitForStarted(5000));
    const qint64 pid = run.process.processId();
    // On timeout the collected output is printed with the failure.
    QVERIFY2(run.process.waitForFinished(20000), qPrintable("the launcher did not end:\n" + run.output()));
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 0);

    // Retried because the recorder may still be writing after the launcher has ended. The record
    // must read "1 " followed by the ended launcher's process id.
    QTRY_COMPARE(readFile(launcherDir() + QLatin1Char('/') + updaterRecord), "1 " + QByteArray::number(pid) + "\n");
    QCOMPARE(readFile(launcherDir() + QLatin1Char('/') + downloadedLauncherName), newerLauncher);
    // Request 0 is /alert; 1 and 2 must be the updater and then the launcher. Their statuses are
    // not checked here.
    QVERIFY(nginx->waitForRequests(3));
    QCOMPARE(nginx->requests().at(1).path, QStringLiteral("/Kyv-Launcher-Updater.exe"));
    QCOMPARE(nginx->requests().at(2).path, QStringLiteral("/Kyv-Launcher.exe"));
    // An unfinished first-start dialog leaves no realms.ini. The main-loop row keeps the one the
    // test wrote.
    QCOMPARE(QFile::exists(launcherDir() + QLatin1String("/Settings/realms.ini")), !firstStart);
}

// Ending the launcher and comparing the tree come before the patched check, so a timeout still
// reports the tree mismatch and the last 2000 characters of output. The QVERIFYs return only from
// this helper, so callers must check currentTestFailed().
void UpdateEndToEndTest::runUntilPatched(const Tree &expected, QString *output)
{
    const QString client = clientDir(QStringLiteral("live one"));
    // The copy stage ends with the last client, which it does not find.
    const QString lastLine =
        QStringLiteral("Client folder not found, skipped: \"%1\"").arg(clientDir(QStringLiteral("test realm")));
    LauncherRun run(launcherDir() + QLatin1Char('/') + launcherName);
    const bool patched = QTest::qWaitFor([&] { return run.hasLine(lastLine); }, 20000);
    // Read before terminate(), so it shows whether the launcher had ended by itself.
    const bool running = run.process.state() == QProcess::Running;
    run.process.terminate();
    run.process.waitForFinished(5000);
    *output = run.output();
    QVERIFY2(running, qPrintable(output->right(2000)));
    QVERIFY_TREE(readTree(client), expected);
    QVERIFY2(patched, qPrintable(output->right(2000)));
}

void UpdateEndToEndTest::freshInstallGetsFilesOfAnyTime_data()
{
    QTest::addColumn<QDateTime>("served");
    // Unpacked from an archive without times, or built into an image.
    QTest::newRow("1980-01-01") << QDateTime(QDate(1980, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("2000-01-01 00:00") << QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
}

// Under "if_modified_since before" any time sent for a file that is not
// there would be answered "not modified": nothing but the running launcher
// is asked for with a time.
void UpdateEndToEndTest::freshInstallGetsFilesOfAnyTime()
{
    // Every served file, the lists included, carries this old time.
    QFETCH(QDateTime, served);

    // The real updater is served from the server root. The launcher folder has no updater, so it
    // must be fetched with a 200.
    const QString updater = TestSupport::copyUpdaterInto(serverRoot);
    QVERIFY(!updater.isEmpty());
    setModified(updater, served);
    serve(launcherName, "an older launcher", served);
    const QByteArray notice = "<p>Willkommen</p>";
    serve(QStringLiteral("alert"), notice, served);
    const QByteArray patch = "a patch of the image";
    serve(QStringLiteral("wow-client-patch/live/patch-A.KPK"), patch, served);
    const QByteArray list = "numberOfFiles=2\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
                            "file2=patch-A.KPK\nfile2-hash=" + md5Hex(patch).toLatin1() + "\n";
    serve(QStringLiteral("patch.ini"), list, served);
    writeLauncherRealms(false);
    const QString client = clientDir(QStringLiteral("live one"));
    TestSupport::makeClientFixture(client);
    Tree expected = readTree(client);
    expected.insert(QStringLiteral("Data/patch-A.KPK"), patch);

    QString output;
    runUntilPatched(expected, &output);
    // runUntilPatched() has already recorded the failure, and the later reads would only add
    // noise.
    if (QTest::currentTestFailed())
        return;

    // The alert body is saved as launcher.info, byte for byte.
    QCOMPARE(readFile(launcherDir() + QLatin1String("/launcher.info")), notice);
    QCOMPARE(readFile(launcherDir() + QLatin1String("/Settings/patch.ini")), list);
    QVERIFY(readFile(launcherDir() + QLatin1Char('/') + updaterName) == readFile(updater));
    // Expected order: alert, updater, launcher, patch.ini, the patch file.
    QVERIFY(nginx->waitForRequests(5));
    QStringList seen;
    for (const Nginx::Request &request : nginx->requests())
        seen << QStringLiteral("%1 %2 [%3]").arg(request.path).arg(request.status).arg(request.ifModifiedSince);
    // Only the launcher, which exists locally, is asked for with its own modification time as an
    // HTTP date. Every other request has an empty If-Modified-Since and gets a 200.
    const QString launcherTime = httpDate(QFileInfo(launcherDir() + QLatin1Char('/') + launcherName).lastModified());
    QCOMPARE(seen, (QStringList{"/alert 200 []", "/Kyv-Launcher-Updater.exe 200 []",
                                "/Kyv-Launcher.exe 304 [" + launcherTime + "]", "/patch.ini 200 []",
                                "/wow-client-patch/live//patch-A.KPK 200 []"}));
}

void UpdateEndToEndTest::clientIsAsListedAtEveryStart_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<Tree>("served");       // below wow-client-patch/live/
    QTest::addColumn<Tree>("staged");       // below ClientDataStorage/live/, before the first start
    QTest::addColumn<Tree>("clientBefore"); // beside the game's files
    QTest::addColumn<Tree>("installed");    // what the client holds then, after every start
    QTest::addColumn<int>("starts");
    // Empty means no duplicate warning may appear at any start.
    QTest::addColumn<QString>("warning"); // logged once at every start; "<list>" the list's path

    // Creates the Data folder at the client root. Every list below starts with it.
    const QByteArray data = "file1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n";
    const QByteArray a = "version A of p.KPK";
    const QByteArray b = "version B of p.KPK";
    // Data/p.KPK and Data/./p.KPK are one file, so the first entry's hash and URL win. The client
    // ends with version a, and the warning appears once at each of three starts.
    QTest::newRow("one file under two spellings of two hashes")
        << "numberOfFiles=3\n" + data
               + "file2=p.KPK\nfile2-pathOffset=Data\nfile2-urlOffset=a\nfile2-hash=" + md5Hex(a).toLatin1()
               + "\nfile3=p.KPK\nfile3-pathOffset=Data/.\nfile3-urlOffset=b\nfile3-hash=" + md5Hex(b).toLatin1()
               + "\n"
        << Tree{{"a/p.KPK", a}, {"b/p.KPK", b}} << Tree() << Tree() << Tree{{"Data/p.KPK", a}} << 3
        << QStringLiteral("Patch list names one file more than once, the first entry's hash holds for all: \"<list>\"");
    // The served file has no bytes. Over two starts the client must hold an empty Data/empty.txt.
    QTest::newRow("an empty file")
        << "numberOfFiles=2\n" + data + "file2=empty.txt\nfile2-hash=d41d8cd98f00b204e9800998ecf8427e\n"
        << Tree{{"empty.txt", ""}} << Tree() << Tree() << Tree{{"Data/empty.txt", ""}} << 2 << QString();
    // Staged at an earlier start: only the copies run.
    const QByteArray cfg = "cfg";
    const QByteArray cfgNew = "another file, cfg-new";
    const QByteArray f = "f.KPK, new";
    // cfg-new is a listed file next to cfg. f.KPK-new is a folder of the player's next to f.KPK.
    // All three files are staged, so only copies run. The old f.KPK is replaced, and the player's
    // folder and keep.txt must survive, because expected starts from the client's own tree.
    QTest::newRow("names like a copy's temporary one")
        << "numberOfFiles=4\n" + data + "file2=cfg-new\nfile2-hash=" + md5Hex(cfgNew).toLatin1()
               + "\nfile3=cfg\nfile3-hash=" + md5Hex(cfg).toLatin1() + "\nfile4=f.KPK\nfile4-hash="
               + md5Hex(f).toLatin1() + "\n"
        << Tree{{"cfg-new", cfgNew}, {"cfg", cfg}, {"f.KPK", f}}
        << Tree{{"Data/cfg-new", cfgNew}, {"Data/cfg", cfg}, {"Data/f.KPK", f}}
        << Tree{{"Data/f.KPK", "f.KPK, old"}, {"Data/f.KPK-new/", ""}, {"Data/f.KPK-new/keep.txt", "the player's"}}
        << Tree{{"Data/cfg-new", cfgNew}, {"Data/cfg", cfg}, {"Data/f.KPK", f}} << 2 << QString();
}

// What the client holds does not change from one start to the next, and
// after the first start no patch file is asked for again.
void UpdateEndToEndTest::clientIsAsListedAtEveryStart()
{
    // Starts the launcher the given number of times with the same server and client, checking the
    // client tree and the warning count at every start.
    QFETCH(QByteArray, list);
    QFETCH(Tree, served);
    QFETCH(Tree, staged);
    QFETCH(Tree, clientBefore);
    QFETCH(Tree, installed);
    QFETCH(int, starts);
    QFETCH(QString, warning);

    QVERIFY(!TestSupport::copyUpdaterInto(launcherDir()).isEmpty());
    // Older than the local copies, so no start ends in a handover.
    serve(launcherName, "an older launcher", daysAgo(2));
    serve(updaterName, "an older updater", daysAgo(2));
    serve(QStringLiteral("patch.ini"), list);
    // Keys ending in "/" become folders. Other keys become files dated a day ago, older than
    // anything the launcher stages.
    const auto writeTree = [](const QString &root, const Tree &tree) {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().endsWith(QLatin1Char('/')))
                QDir().mkpath(root + QLatin1Char('/') + it.key());
            else
                writeFile(root + QLatin1Char('/') + it.key(), it.value(), daysAgo(1));
        }
    };
    writeTree(serverRoot + QLatin1String("/wow-client-patch/live"), served);
    writeTree(stagingOf(QStringLiteral("live")), staged);
    writeLauncherRealms(false);
    const QString client = clientDir(QStringLiteral("live one"));
    TestSupport::makeClientFixture(client);
    writeTree(client, clientBefore);
    // The client's own tree with the listed files laid over it, so game files and player files
    // outside the list must stay unchanged.
    Tree expected = readTree(client);
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        expected.insert(it.key(), it.value());
    // "<list>" stands for the list as saved in the launcher's Settings folder.
    const QString expectedWarning =
        QString(warning).replace(QLatin1String("<list>"), launcherDir() + QLatin1String("/Settings/patch.ini"));

    for (int start = 1; start <= starts; ++start) {
        nginx->clearRequests();
        QString output;
        runUntilPatched(expected, &output);
        if (QTest::currentTestFailed())
            return;
        const QStringList lines = output.split(QLatin1Char('\n'));
        // Lines starting with the warning's fixed prefix must number exactly one when a warning is
        // expected and zero otherwise.
        const auto warned = std::count_if(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.startsWith(QLatin1String("Patch list names one file more than once"));
        });
        QCOMPARE(int(warned), expectedWarning.isEmpty() ? 0 : 1);
        if (!expectedWarning.isEmpty()) {
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                                 [&](const QString &line) { return line.startsWith(expectedWarning); }),
                     qPrintable(output));
        }
        // The first start may download patch files; later starts must not.
        if (start == 1)
            continue;
        // Four requests: alert, updater, launcher and patch.ini. None may be under
        // /wow-client-patch/.
        QVERIFY(nginx->waitForRequests(4));
        for (const Nginx::Request &request : nginx->requests())
            QVERIFY2(!request.path.startsWith(QLatin1String("/wow-client-patch/")), qPrintable(request.path));
    }
}

// Runs the tests without a GUI application object; the launcher runs as its own process.
QTEST_GUILESS_MAIN(UpdateEndToEndTest)
#include "tst_updateendtoend.moc"
