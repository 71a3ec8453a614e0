// The built Kyv-Launcher.exe as a user starts it, against the tests' nginx:
// the notice is fetched at every start without If-Modified-Since and written
// into the application folder, and the missing TLS library files
// are logged; the launcher keeps running until the test ends it. A notice
// too costly to lay out, fetched or left from an earlier start, holds up
// neither the patching nor leaves the launcher busy, and no notice, shown or
// refused by its layout process, delays the update's first request or
// grows the launcher beyond a bound. A hand-over to the
// updater while the first-start dialog is still open ends the launcher
// instead of leaving it running beside the updater. A lock left by a killed
// launcher (also one that cannot be removed and names a running process, or
// a fifo in its place), or a folder that takes no lock, does not keep the
// launcher from running, and two launchers beside such a lock update once.
// What a hand-over left is cleared at start, unless the updater is at work.

#include "folderlock.h"
#include "noticelayout.h"
#include "testsupport.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// A zone that is not UTC in winter, so that a local time has to be
// converted to be right on the wire.
const QByteArray launcherTimeZone = "Europe/Berlin";

QList<TestSupport::Nginx::Request> alertRequests(const TestSupport::Nginx &nginx)
{
    QList<TestSupport::Nginx::Request> found;
    for (const TestSupport::Nginx::Request &request : nginx.requests()) {
        if (request.path == QLatin1String("/alert"))
            found.append(request);
    }
    return found;
}

// Ends a launcher that is still running, politely first.
void endLauncher(QProcess &launcher)
{
    if (launcher.state() == QProcess::NotRunning)
        return;
    launcher.terminate();
    if (!launcher.waitForFinished(5000)) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }
}

// The processes that a process has started and that still run.
int childProcesses(qint64 pid)
{
    int children = 0;
    const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads)
        children += readFile(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(thread)).split(' ').count() - 1;
    return children;
}

// Processor time that a process has used so far, in clock ticks.
qint64 processorTicks(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the command name: state, then 10 more, then the user
    // and the system time.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

} // namespace

class LauncherProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fetchesNoticeAtEveryStart();
    void costlyNoticeHoldsNothingUp_data();
    void costlyNoticeHoldsNothingUp();
    void noticeNeverHoldsUpTheStart_data();
    void noticeNeverHoldsUpTheStart();
    void handOverDuringFirstStartEndsTheLauncher();
    void lockLeftOrUnavailableDoesNotStopTheLauncher_data();
    void lockLeftOrUnavailableDoesNotStopTheLauncher();
    void twoLaunchersBesideAnUnremovableLockUpdateOnce();
    void handOverLeftoversAtStart_data();
    void handOverLeftoversAtStart();

private:
    // A registered client, so that no first-start dialog opens.
    void registerClient();
    void startLauncher(QProcess &launcher);
    // A lock file left by a launcher that was ended, naming a process that
    // runs (this test), which cannot be removed or changed.
    void leaveUnremovableLockOfLiveProcess();
    bool requested(const QString &path) const;
    // Starts the launcher, waits for its request number `alertCount` of the
    // alert page and for the notice file to hold `notice`, then ends it.
    void runLauncher(int alertCount, const QByteArray &notice, QByteArray *standardError);
    struct StartFigures
    {
        qint64 firstUpdateRequestMs = -1; // from the start to the updater's request
        qint64 settledMs = -1;            // to the launcher idle, the notice's layout over
        bool runningWhenSettled = false;
        qint64 peakResidentKiB = -1;      // the launcher's, then
        QString log;
    };
    // Starts the launcher with the notice served and ends it once it has
    // asked for the updater and settled.
    StartFigures startWithNotice(const QByteArray &notice);

    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<QTemporaryDir> m_serverRoot;
    std::unique_ptr<TestSupport::Nginx> m_nginx;
    QString m_launcher;
    QString m_readOnlyMount;
    QString m_immutableFile;
};

void LauncherProcessTest::init()
{
    m_appDir = std::make_unique<QTemporaryDir>();
    m_serverRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appDir->isValid());
    QVERIFY(m_serverRoot->isValid());
    m_launcher = TestSupport::copyLauncherInto(m_appDir->path());
    QVERIFY(!m_launcher.isEmpty());
    m_nginx = std::make_unique<TestSupport::Nginx>(m_serverRoot->path());
    QVERIFY(m_nginx->start());
}

void LauncherProcessTest::cleanup()
{
    if (!m_immutableFile.isEmpty())
        TestSupport::chattr(QStringLiteral("-i"), std::exchange(m_immutableFile, QString()));
    if (!m_readOnlyMount.isEmpty())
        QProcess::execute(QStringLiteral("umount"), {std::exchange(m_readOnlyMount, QString())});
    m_nginx.reset();
    m_serverRoot.reset();
    m_appDir.reset();
}

void LauncherProcessTest::registerClient()
{
    const QString client = m_appDir->filePath(QStringLiteral("client"));
    TestSupport::makeClientFixture(client);
    QVERIFY(QDir(m_appDir->path()).mkdir(QStringLiteral("Settings")));
    QVERIFY(TestSupport::writeSingleRealm(m_appDir->path(), client));
}

void LauncherProcessTest::leaveUnremovableLockOfLiveProcess()
{
    const QString lockFile = m_appDir->filePath(QStringLiteral("Kyv-Launcher.lock"));
    QVERIFY(writeFile(lockFile, QByteArray::number(QCoreApplication::applicationPid()) + "\nLauncher\n"
                                    + QSysInfo::machineHostName().toUtf8() + "\n"));
    if (!TestSupport::chattr(QStringLiteral("+i"), lockFile))
        QSKIP("The test folder's file system has no immutable files (chattr +i).");
    m_immutableFile = lockFile;
}

bool LauncherProcessTest::requested(const QString &path) const
{
    const QList<TestSupport::Nginx::Request> requests = m_nginx->requests();
    return std::any_of(requests.cbegin(), requests.cend(),
                       [&path](const TestSupport::Nginx::Request &request) { return request.path == path; });
}

void LauncherProcessTest::startLauncher(QProcess &launcher)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(launcherTimeZone));
    launcher.setProcessEnvironment(environment);
    TestSupport::startTrusted(launcher, m_launcher);
    QVERIFY2(launcher.waitForStarted(10000), qPrintable(launcher.errorString()));
}

void LauncherProcessTest::runLauncher(int alertCount, const QByteArray &notice,
                                      QByteArray *standardError)
{
    QProcess launcher;
    startLauncher(launcher);
    if (QTest::currentTestFailed())
        return;

    const QString noticeFile = m_appDir->filePath(QStringLiteral("launcher.info"));
    QTRY_VERIFY_WITH_TIMEOUT(alertRequests(*m_nginx).size() >= alertCount
                                 || launcher.state() == QProcess::NotRunning, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(noticeFile) == notice
                                 || launcher.state() == QProcess::NotRunning, 10000);
    // Still running: it only ends when its window is closed.
    const bool wasRunning = launcher.state() == QProcess::Running;
    endLauncher(launcher);
    *standardError = launcher.readAllStandardError();
    QVERIFY2(wasRunning, standardError->constData());
    QCOMPARE(alertRequests(*m_nginx).size(), alertCount);
    QCOMPARE(readFile(noticeFile), notice);
}

void LauncherProcessTest::fetchesNoticeAtEveryStart()
{
    registerClient();
    const QString alertPage = m_serverRoot->filePath(QStringLiteral("alert"));
    const QByteArray firstNotice = "<h1>Willkommen</h1>\n<p>Die Server sind online.</p>\n";
    QVERIFY(writeFile(alertPage, firstNotice));

    QByteArray standardError;
    runLauncher(1, firstNotice, &standardError);
    if (QTest::currentTestFailed())
        return;

    // Whatever the time of the server's notice, it comes.
    const QString expectedTime;
    TestSupport::Nginx::Request first = alertRequests(*m_nginx).constFirst();
    QCOMPARE(first.method, QStringLiteral("GET"));
    QCOMPARE(first.status, 200);
    QCOMPARE(first.ifModifiedSince, expectedTime);
    QCOMPARE(first.userAgent, QStringLiteral("Morvale Launcher"));
    QCOMPARE(first.tlsProtocol, QStringLiteral("TLSv1.2"));
    QVERIFY(!QFile::exists(m_appDir->filePath(QStringLiteral("launcher.info-new"))));

    // The start-up check logs the three missing library files in order.
    const QString log = QString::fromLocal8Bit(standardError);
    const qsizetype initer = log.indexOf(QLatin1String("initer called"));
    const qsizetype ssleay = log.indexOf(QLatin1String("\" lib: ssleay32.dllis missing\""));
    const qsizetype libssl = log.indexOf(QLatin1String("\" lib: libssl32.dllis missing\""));
    const qsizetype libeay = log.indexOf(QLatin1String("\" lib: libeay32.dllis missing\""));
    const qsizetype needLibs = log.indexOf(QLatin1String("we need some libs"));
    QVERIFY2(initer >= 0 && initer < ssleay && ssleay < libssl && libssl < libeay && libeay < needLibs,
             qPrintable(log));
    QVERIFY(!QFile::exists(m_appDir->filePath(QStringLiteral("ssleay32.dll"))));

    // A second start again sends no time, so a changed notice is fetched
    // and written again.
    const QByteArray secondNotice = "<p>Wartung heute ab 18 Uhr.</p>\n";
    QVERIFY(writeFile(alertPage, secondNotice));
    runLauncher(2, secondNotice, &standardError);
    if (QTest::currentTestFailed())
        return;
    TestSupport::Nginx::Request second = alertRequests(*m_nginx).constLast();
    QCOMPARE(second.status, 200);
    QCOMPARE(second.ifModifiedSince, expectedTime);
    QCOMPARE(second.userAgent, QStringLiteral("Morvale Launcher"));
    QCOMPARE(second.tlsProtocol, QStringLiteral("TLSv1.2"));
}

void LauncherProcessTest::costlyNoticeHoldsNothingUp_data()
{
    QTest::addColumn<bool>("served");
    QTest::newRow("fetched") << true;
    QTest::newRow("left from an earlier start, the server has none") << false;
}

void LauncherProcessTest::costlyNoticeHoldsNothingUp()
{
    QFETCH(bool, served);

    registerClient();
    // Tables nested far too deep for the view's layout.
    const QByteArray notice = QByteArray("<table><tr><td>").repeated(3000) + "Wartung";
    QVERIFY(writeFile(served ? m_serverRoot->filePath(QStringLiteral("alert"))
                             : m_appDir->filePath(QStringLiteral("launcher.info")),
                      notice));
    const QByteArray patch = "patch for the client\n";
    QVERIFY(writeFile(m_serverRoot->filePath(QStringLiteral("wow-client-patch/live/patch-A.KPK")), patch));
    QVERIFY(writeFile(m_serverRoot->filePath(QStringLiteral("patch.ini")),
                      "numberOfFiles=2\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
                      "file2=patch-A.KPK\nfile2-pathOffset=Data\nfile2-urlOffset=\nfile2-hash="
                          + QCryptographicHash::hash(patch, QCryptographicHash::Md5).toHex() + "\n"));

    QProcess launcher;
    startLauncher(launcher);
    if (QTest::currentTestFailed())
        return;
    QString log;
    const auto refused = [&] {
        log += QString::fromLocal8Bit(launcher.readAllStandardError());
        return log.contains(QLatin1String("Notice too complex, not shown:"));
    };
    const QString patched = m_appDir->filePath(QStringLiteral("client/Data/patch-A.KPK"));
    const bool patchedInTime = QTest::qWaitFor([&] { return readFile(patched) == patch; }, 10000);
    const bool refusedInTime = QTest::qWaitFor(refused, NoticeLayout::wallClockLimitMs + 5000);
    // Then idle: hardly any processor time while nothing happens.
    const qint64 before = processorTicks(launcher.processId());
    QTest::qWait(1000);
    const qint64 spent = processorTicks(launcher.processId()) - before;
    const bool wasRunning = launcher.state() == QProcess::Running;
    endLauncher(launcher);
    log += QString::fromLocal8Bit(launcher.readAllStandardError());
    QVERIFY2(patchedInTime && refusedInTime && wasRunning, qPrintable(log.right(800)));
    QVERIFY2(before >= 0 && spent < 20, qPrintable(QString::number(spent)));
    QCOMPARE(log.count(QLatin1String("Notice too complex, not shown:")), 1);
    QCOMPARE(alertRequests(*m_nginx).size(), 1);
}

LauncherProcessTest::StartFigures LauncherProcessTest::startWithNotice(const QByteArray &notice)
{
    StartFigures figures;
    if (!writeFile(m_serverRoot->filePath(QStringLiteral("alert")), notice))
        return figures;
    m_nginx->clearRequests();
    QFile::remove(m_appDir->filePath(QStringLiteral("launcher.info")));
    QProcess launcher;
    QElapsedTimer clock;
    clock.start();
    startLauncher(launcher);
    const auto updaterAsked = [this] { return requested(QStringLiteral("/Kyv-Launcher-Updater.exe")); };
    const auto running = [&launcher] { return launcher.state() == QProcess::Running; };
    if (QTest::qWaitFor([&] { return updaterAsked() || !running(); }, 60000) && running()) {
        figures.firstUpdateRequestMs = clock.elapsed();
        // The notice's layout process has ended and the launcher has shown
        // the notice or not: it is idle.
        const qint64 pid = launcher.processId();
        qint64 ticks = processorTicks(pid);
        const bool settled = QTest::qWaitFor([&] {
            QTest::qWait(200);
            const qint64 now = processorTicks(pid);
            return std::exchange(ticks, now) + 2 >= now && childProcesses(pid) == 0;
        }, NoticeLayout::wallClockLimitMs + 10000);
        figures.settledMs = settled ? clock.elapsed() : -1;
        figures.runningWhenSettled = running();
        figures.peakResidentKiB = TestSupport::processStatusKiB("VmHWM", pid);
    }
    endLauncher(launcher);
    figures.log = QString::fromLocal8Bit(launcher.readAllStandardError());
    return figures;
}

void LauncherProcessTest::noticeNeverHoldsUpTheStart_data()
{
    QTest::addColumn<QByteArray>("notice");
    // The start of the one warning; empty when the notice is shown.
    QTest::addColumn<QString>("warning");

    const QString tooComplex = QStringLiteral("Notice too complex, not shown: ");
    QByteArray news = "<h2>Neuigkeiten &ndash; Termine</h2><table border=1>";
    for (int item = 1; item <= 100; ++item)
        news += "<tr><td rowspan=2>" + QByteArray::number(item) + ".12.</td><td style=\"color:#c00000\">Wartung"
                "</td></tr><tr><td><a href=\"https://morvale.test/news\">mehr &rarr;</a></td></tr>\n";
    QTest::newRow("a table of news") << news + "</table>" << QString();
    const QByteArray paragraph = "<p>Heute ab 18 Uhr Wartung, danach wieder online.</p>\n";
    // Half of what the download lets in, so that its layout is well within
    // the budget on a slower machine too.
    QTest::newRow("half a MiB of paragraphs") << paragraph.repeated(512 * 1024 / paragraph.size()) << QString();
    QTest::newRow("2 MiB") << QByteArray("<p>Wartung 18 Uhr</p>\n").repeated(2 * 1024 * 1024 / 21)
                           << "Answer larger than 1048576 bytes, not kept for url: ";

    // What froze, crashed or bloated a start before.
    QTest::newRow("two tall margins")
        << QByteArray("<p style=\"margin-top:12000000px\">a</p><p style=\"margin-top:12000000px\">b</p>")
        << tooComplex;
    QTest::newRow("stray end tags in a style sheet")
        << "<style>" + QByteArray("p{color:red}</p></td>").repeated(8000) + "</style><p>Wartung</p>" << tooComplex;
    QTest::newRow("cells spanning a grid of billions")
        << "<table>" + QByteArray("<tr><td colspan=100000 rowspan=100000>x</td></tr>").repeated(2000) << tooComplex;
    QTest::newRow("a link left open around many changes of look")
        << "<a href=\"https://morvale.test/" + QByteArray("\xe2\x82\xac").repeated(2000) + "\">"
               + QByteArray("<b>a</b><i>b</i><font color=red>c</font>").repeated(20000)
        << tooComplex;
    QTest::newRow("paragraph separators in a list item")
        << "<ul><li>" + QByteArray("a\xe2\x80\xa9" "b\xef\xb7\x90" "c\xef\xb7\x91" "d&#x2029;").repeated(5000)
        << tooComplex;
    QTest::newRow("Hebrew alternating with digits")
        << QByteArray("\xd7\x90 1 \xd8\xa7 2 ").repeated(1024 * 1024 / 12) << tooComplex;
    QTest::newRow("999 combining accents on every letter")
        << ("a" + QByteArray("\xcc\x81").repeated(999) + " ").repeated(500) << tooComplex;
}

// From the start to the update chain's first request, against a plain
// notice measured in the same run; then, once the notice's layout has
// ended, the launcher running, idle, and its peak memory.
void LauncherProcessTest::noticeNeverHoldsUpTheStart()
{
    QFETCH(QByteArray, notice);
    QFETCH(QString, warning);

#if defined(__SANITIZE_ADDRESS__)
    constexpr int slowdown = 3;
    constexpr qint64 memoryRoomKiB = 512 * 1024;
#else
    constexpr int slowdown = 1;
    constexpr qint64 memoryRoomKiB = 96 * 1024;
#endif
    registerClient();
    const StartFigures plain = startWithNotice("<h1>Willkommen</h1><p>Die Server sind online.</p>");
    QVERIFY2(plain.settledMs >= 0, qPrintable(plain.log.right(800)));
    const StartFigures figures = startWithNotice(notice);
    QVERIFY2(figures.settledMs >= 0 && figures.runningWhenSettled, qPrintable(figures.log.right(800)));

    qInfo("first update request after %lld ms (a plain notice %lld ms), settled after %lld ms, peak %lld KiB "
          "(%lld KiB)",
          figures.firstUpdateRequestMs, plain.firstUpdateRequestMs, figures.settledMs, figures.peakResidentKiB,
          plain.peakResidentKiB);
    // Within about a second of a plain notice, with room for a busy machine.
    QVERIFY2(figures.firstUpdateRequestMs < plain.firstUpdateRequestMs + 1000 * slowdown,
             qPrintable(QStringLiteral("%1 ms, a plain notice %2 ms")
                            .arg(figures.firstUpdateRequestMs).arg(plain.firstUpdateRequestMs)));
    QVERIFY2(figures.peakResidentKiB < plain.peakResidentKiB + memoryRoomKiB,
             qPrintable(QStringLiteral("%1 KiB, a plain notice %2 KiB")
                            .arg(figures.peakResidentKiB).arg(plain.peakResidentKiB)));
    const qsizetype warnings = figures.log.count(QLatin1String("Notice too complex, not shown: "))
        + figures.log.count(QLatin1String("Answer larger than"));
    QCOMPARE(warnings, warning.isEmpty() ? 0 : 1);
    QVERIFY2(warning.isEmpty() || figures.log.contains(warning), qPrintable(figures.log.right(800)));
}

void LauncherProcessTest::handOverDuringFirstStartEndsTheLauncher()
{
    // No "realms.ini": the first-start dialog opens inside the window's
    // constructor and stays open, while the server offers a new updater (a
    // program that records its start) and a new launcher: the built one with
    // a trailer, which the loader ignores, so a complete program of its own.
    const QString updaterLog = m_appDir->filePath(TestSupport::argumentRecordName);
    const QByteArray updater = TestSupport::argumentRecorder();
    const QByteArray nextLauncher = readFile(m_launcher) + QByteArray("\nthe next launcher\n");
    const QString offeredUpdater = m_serverRoot->filePath(QStringLiteral("Kyv-Launcher-Updater.exe"));
    const QString offeredLauncher = m_serverRoot->filePath(QStringLiteral("Kyv-Launcher.exe"));
    QVERIFY(writeFile(offeredUpdater, updater));
    QVERIFY(writeFile(offeredLauncher, nextLauncher));
    // Newer than the local copy that the launcher's request compares with.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
    for (const QString &path : {offeredUpdater, offeredLauncher})
        QVERIFY(TestSupport::setModificationTime(path, later));

    QProcess launcher;
    startLauncher(launcher);
    if (QTest::currentTestFailed())
        return;
    const qint64 pid = launcher.processId();

    // The launcher ends by itself, with 0, once it has started the updater.
    const bool ended = launcher.waitForFinished(20000);
    if (!ended)
        endLauncher(launcher);
    const QByteArray standardError = launcher.readAllStandardError();
    QVERIFY2(ended, standardError.constData());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    QTRY_COMPARE(readFile(updaterLog), "1 " + QByteArray::number(pid) + '\n');
    QCOMPARE(readFile(m_appDir->filePath(QStringLiteral("Kyv-Launcher.tmp"))), nextLauncher);
    // The dialog was closed, not confirmed.
    QVERIFY(!QFile::exists(m_appDir->filePath(QStringLiteral("Settings/realms.ini"))));
}

void LauncherProcessTest::lockLeftOrUnavailableDoesNotStopTheLauncher_data()
{
    QTest::addColumn<bool>("killedLauncherLeftLock");
    QTest::addColumn<bool>("readOnlyFolder");
    // "live": an unremovable lock naming a running process; "link": a
    // dangling link under the lock's name; "fifo": a fifo of that name.
    QTest::addColumn<QString>("leftLock");
    QTest::addColumn<bool>("warned"); // that the update runs without the lock

    QTest::newRow("lock of a killed launcher") << true << false << QString() << false;
    QTest::newRow("folder takes no new file") << false << true << QString() << true;
    // The system locks a file that is only read as well.
    QTest::newRow("killed launcher's lock in a folder that takes no change") << true << true << QString() << false;
    // Its process id now another process's, its time and owner whatever:
    // the system holds no lock for an ended launcher.
    QTest::newRow("unremovable lock naming a running process") << false << false << QStringLiteral("live") << false;
    QTest::newRow("a dangling link as the lock") << false << false << QStringLiteral("link") << false;
    // Replaced by a file: an updater reading it never waits on a fifo.
    QTest::newRow("a fifo as the lock") << false << false << QStringLiteral("fifo") << false;
}

// The lock keeps a second launcher out while one runs; a lock that its
// launcher left when it was killed, or a folder in which no lock can be
// made, never keeps the launcher from running and updating.
void LauncherProcessTest::lockLeftOrUnavailableDoesNotStopTheLauncher()
{
    QFETCH(bool, killedLauncherLeftLock);
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, leftLock);
    const bool unremovableLiveProcessLock = leftLock == QLatin1String("live");
    QFETCH(bool, warned);

    registerClient();
    const QString lockFile = m_appDir->filePath(QStringLiteral("Kyv-Launcher.lock"));
    if (unremovableLiveProcessLock)
        leaveUnremovableLockOfLiveProcess();
    if (leftLock == QLatin1String("link"))
        QVERIFY(QFile::link(m_appDir->filePath(QStringLiteral("gone/Kyv-Launcher.lock")), lockFile));
    if (leftLock == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(lockFile).constData(), 0666), 0);
    if (QTest::currentTestFailed())
        return;
    if (killedLauncherLeftLock) {
        QProcess killed;
        startLauncher(killed);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile), 10000);
        killed.kill();
        QVERIFY(killed.waitForFinished(5000));
        QVERIFY(QFile::exists(lockFile));
    }
    if (readOnlyFolder) {
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), QStringLiteral("-o"),
                                                             QStringLiteral("ro"), m_appDir->path(), m_appDir->path()}),
                 0);
        m_readOnlyMount = m_appDir->path();
    }
    const QByteArray lockBefore = QFileInfo(lockFile).isFile() ? readFile(lockFile) : QByteArray();
    m_nginx->clearRequests();

    QProcess launcher;
    startLauncher(launcher);
    if (QTest::currentTestFailed())
        return;
    // The update runs up to the patch lists.
    const auto updateRan = [this] { return requested(QStringLiteral("/patch.ini")); };
    QTRY_VERIFY_WITH_TIMEOUT(updateRan() || launcher.state() == QProcess::NotRunning, 20000);
    const bool wasRunning = launcher.state() == QProcess::Running;
    const QByteArray pid = QByteArray::number(launcher.processId());
    const QByteArray lockWhileRunning = QFileInfo(lockFile).isFile() ? readFile(lockFile) : QByteArray();
    endLauncher(launcher);
    const QString log = QString::fromLocal8Bit(launcher.readAllStandardError());
    QVERIFY2(wasRunning && updateRan(), qPrintable(log));

    QCOMPARE(log.count(QLatin1String("Cannot lock the application folder, the update runs without the lock:")),
             warned ? 1 : 0);
    QVERIFY(!log.contains(QLatin1String("Another launcher is running from this folder")));
    // Taken over by this launcher where the folder lets it.
    if (readOnlyFolder || unremovableLiveProcessLock)
        QCOMPARE(lockWhileRunning, lockBefore);
    else
        QCOMPARE(lockWhileRunning.split('\n').value(0), pid);
}

// A double-click in a folder whose lock file an ended launcher left and
// nobody can remove: one launcher updates, the other ends at once, with 0,
// before it has sent a request.
void LauncherProcessTest::twoLaunchersBesideAnUnremovableLockUpdateOnce()
{
    registerClient();
    leaveUnremovableLockOfLiveProcess();
    if (QTest::currentTestFailed())
        return;
    QProcess launchers[2];
    for (QProcess &launcher : launchers) {
        startLauncher(launcher);
        if (QTest::currentTestFailed())
            return;
    }
    const auto oneEnded = [&launchers] {
        return (launchers[0].state() == QProcess::NotRunning) != (launchers[1].state() == QProcess::NotRunning);
    };
    const bool settled = QTest::qWaitFor([&] { return oneEnded() && requested(QStringLiteral("/patch.ini")); }, 20000);
    const int running = launchers[0].state() == QProcess::Running ? 0 : 1;
    QProcess &ended = launchers[1 - running];
    const bool endedCleanly = ended.exitStatus() == QProcess::NormalExit && ended.exitCode() == 0;
    const bool stillOneRunning = launchers[running].state() == QProcess::Running;
    endLauncher(launchers[0]);
    endLauncher(launchers[1]);
    const QString endedLog = QString::fromLocal8Bit(ended.readAllStandardError());
    QVERIFY2(settled && endedCleanly && stillOneRunning, qPrintable(endedLog));
    QCOMPARE(endedLog.count(QLatin1String("Another launcher is running from this folder, this one ends:")), 1);
    // The notice is the first request of every launcher that runs.
    QCOMPARE(alertRequests(*m_nginx).size(), 1);
}

void LauncherProcessTest::handOverLeftoversAtStart_data()
{
    QTest::addColumn<QString>("backup");     // "Kyv-Launcher.bak": "file" or none
    QTest::addColumn<QString>("downloaded"); // "Kyv-Launcher.tmp": "file", "folder" or none
    QTest::addColumn<bool>("updaterAtWork");
    QTest::addColumn<bool>("leftoversStay");
    QTest::addColumn<bool>("launcherRequested");

    const QString file = QStringLiteral("file");
    // Left by an updater that was ended: beside the running launcher of
    // the folder it is no longer needed.
    QTest::newRow("copy of an old launcher") << file << QString() << false << false << true;
    // It cannot be handed over; removed, it costs this start's launcher request.
    QTest::newRow("a folder as the downloaded launcher") << QString() << QStringLiteral("folder") << false << false
                                                         << false;
    // Started in the instant of a hand-over: the files are the updater's.
    QTest::newRow("the updater at work") << file << file << true << true << false;
}

void LauncherProcessTest::handOverLeftoversAtStart()
{
    QFETCH(QString, backup);
    QFETCH(QString, downloaded);
    QFETCH(bool, updaterAtWork);
    QFETCH(bool, leftoversStay);
    QFETCH(bool, launcherRequested);

    registerClient();
    const QString backupPath = m_appDir->filePath(QStringLiteral("Kyv-Launcher.bak"));
    const QString downloadedPath = m_appDir->filePath(QStringLiteral("Kyv-Launcher.tmp"));
    if (!backup.isEmpty())
        QVERIFY(writeFile(backupPath, readFile(m_launcher)));
    if (downloaded == QLatin1String("file"))
        QVERIFY(writeFile(downloadedPath, readFile(m_launcher) + "\nnext launcher\n"));
    if (downloaded == QLatin1String("folder"))
        QVERIFY(writeFile(downloadedPath + QStringLiteral("/inside"), "in the way"));
    FolderLock updaterLock(m_appDir->path(), FolderLock::UpdaterLock);
    if (updaterAtWork)
        QCOMPARE(updaterLock.take(), FolderLock::Taken);

    QProcess launcher;
    startLauncher(launcher);
    if (QTest::currentTestFailed())
        return;
    const bool listRequested = QTest::qWaitFor([this] { return requested(QStringLiteral("/patch.ini")); }, 20000);
    endLauncher(launcher);
    QVERIFY2(listRequested, launcher.readAllStandardError().constData());

    QCOMPARE(requested(QStringLiteral("/Kyv-Launcher.exe")), launcherRequested);
    QCOMPARE(QFileInfo::exists(backupPath), leftoversStay && !backup.isEmpty());
    QCOMPARE(QFileInfo::exists(downloadedPath), leftoversStay && !downloaded.isEmpty());
}

QTEST_GUILESS_MAIN(LauncherProcessTest)
#include "tst_launcherprocess.moc"
