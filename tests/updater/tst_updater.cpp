// The updater as a real process: the swap, the restart of the new launcher,
// the retried delete, the missing-file check and the old launcher put back
// when the updater is ended during its work, and when the new launcher is not
// answered by the server (only the updater's own child counts).

#include "folderlock.h"
#include "updaterfolder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <signal.h>
#include <sys/stat.h>

namespace {

const QString previousLauncherName = QStringLiteral("Kyv-Launcher.bak");
const QDateTime oldLauncherTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);

// A completed swap: exit code 0 and only the start message; the new
// launcher's bytes under the executable's name, still executable, neither the
// downloaded copy nor the copy of the old launcher left; the new launcher ran
// from its full path, in the updater's working folder, without arguments.
void verifyCompletedSwap(QProcess &updater, const UpdaterFolder &folder, const QByteArray &newLauncher)
{
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(updater.readAllStandardError()), QStringLiteral("Kyv Launcher Updater\n"));
    QCOMPARE(readFile(folder.launcherPath()), newLauncher);
    QVERIFY(QFileInfo(folder.launcherPath()).isExecutable());
    QVERIFY(!QFile::exists(folder.downloadedLauncherPath()));
    QVERIFY(!QFileInfo::exists(folder.filePath(previousLauncherName)));

    QVERIFY(QTest::qWaitFor([&folder] { return folder.launcherStarted(); }, 10000));
    const QStringList expected{folder.launcherPath(), folder.workDir(), QStringLiteral("0")};
    QCOMPARE(folder.startLog(), expected);
}

// Writes "Kyv-Launcher.exe" as a script that records its start into log,
// modified at oldLauncherTime; returns its bytes, empty on failure.
QByteArray writeOldLauncher(const UpdaterFolder &folder, const QString &log)
{
    const QByteArray script = folder.launcherScript(log, false);
    const bool written = folder.writeScript(QStringLiteral("Kyv-Launcher.exe"), script)
        && TestSupport::setModificationTime(folder.launcherPath(), oldLauncherTime);
    return written ? script : QByteArray();
}

// A new launcher's shell code: takes the folder's lock and writes its record,
// without the server's answer.
const QByteArray takesLockUnanswered = QByteArrayLiteral(
    "exec 9<> \"$(dirname \"$0\")/Kyv-Launcher.lock\"\n"
    "flock -n 9 && printf '%s\\n' \"$$\" Launcher host >&9\n");

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void swapsAndStartsNewLauncher_data();
    void swapsAndStartsNewLauncher();
    void retriesUntilLauncherReleasesExecutable();
    void swapsWithoutCopy();
    void putsLauncherBackWhenEnded_data();
    void putsLauncherBackWhenEnded();
    void putsLauncherBackWhenNewOneDoesNotComeUp_data();
    void putsLauncherBackWhenNewOneDoesNotComeUp();
    void putsLauncherBackWhenEndedDuringWatch_data();
    void putsLauncherBackWhenEndedDuringWatch();
    void secondUpdaterTouchesNothing_data();
    void secondUpdaterTouchesNothing();
    void missingFile_data();
    void missingFile();
};

void TestUpdater::swapsAndStartsNewLauncher_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no arguments") << QStringLiteral("app") << QStringList();
    QTest::newRow("the launcher's process id") << QStringLiteral("app") << QStringList{"4242"};
    QTest::newRow("several arguments")
        << QStringLiteral("app") << QStringList{"4242", "--help", "-platform", "offscreen", "two words"};
    QTest::newRow("folder with blanks") << QStringLiteral("Morvale Launcher folder") << QStringList{"4242"};
}

void TestUpdater::swapsAndStartsNewLauncher()
{
    QFETCH(QString, folderName);
    QFETCH(QStringList, arguments);

    UpdaterFolder folder(folderName);
    QVERIFY(folder.isValid());
    QVERIFY(folder.writeFile(QStringLiteral("Kyv-Launcher.exe"), "old launcher"));
    const QByteArray newLauncher = folder.writeNewLauncher();
    QVERIFY(!newLauncher.isEmpty());
    const QByteArray updaterBytes = readFile(folder.updaterPath());

    QProcess updater;
    folder.startUpdater(updater, arguments);
    updater.closeWriteChannel();
    QVERIFY2(updater.waitForFinished(10000), qPrintable(updater.errorString()));

    QCOMPARE(readFile(folder.updaterPath()), updaterBytes);
    verifyCompletedSwap(updater, folder, newLauncher);
}

// The quitting launcher holds its executable for a while: the updater keeps
// trying to delete it and swaps as soon as that works.
void TestUpdater::retriesUntilLauncherReleasesExecutable()
{
    UpdaterFolder folder;
    QVERIFY(folder.isValid());
    const QByteArray newLauncher = folder.writeOldAndNewLauncher(oldLauncherTime);
    QVERIFY(!newLauncher.isEmpty());
    if (!folder.setImmutable(QStringLiteral("Kyv-Launcher.exe")))
        QSKIP("The test folder's file system has no immutable files (chattr +i), "
              "so the executable cannot be held.");

    QProcess updater;
    folder.startUpdater(updater);
    updater.closeWriteChannel();
    QVERIFY2(!updater.waitForFinished(1000), "the updater gave up while the executable was held");
    QVERIFY(!folder.launcherStarted());
    QCOMPARE(readFile(folder.launcherPath()), QByteArray("old launcher"));
    // Before the delete, a copy of the old launcher with its time was kept.
    const QString previousLauncher = folder.filePath(previousLauncherName);
    QCOMPARE(readFile(previousLauncher), QByteArray("old launcher"));
    QCOMPARE(QFileInfo(previousLauncher).lastModified().toUTC(), oldLauncherTime);

    QVERIFY(folder.clearImmutable(QStringLiteral("Kyv-Launcher.exe")));
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    QVERIFY(updater.waitForFinished(10000));
    // One pause of 200 ms at most, then the rename at once.
    QVERIFY2(sinceRelease.elapsed() < 1500, qPrintable(QString::number(sinceRelease.elapsed())));

    verifyCompletedSwap(updater, folder, newLauncher);
}

// No copy of the old launcher can be made where one is due (a folder holds its
// name): the updater says so and swaps all the same.
void TestUpdater::swapsWithoutCopy()
{
    UpdaterFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(folder.writeFile(QStringLiteral("Kyv-Launcher.exe"), "old launcher"));
    QVERIFY(folder.writeFile(previousLauncherName + QStringLiteral("/inside"), "in the way"));
    const QByteArray newLauncher = folder.writeNewLauncher();
    QVERIFY(!newLauncher.isEmpty());

    QProcess updater;
    folder.startUpdater(updater);
    updater.closeWriteChannel();
    QVERIFY(updater.waitForFinished(10000));

    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(updater.readAllStandardError()),
             QStringLiteral("Kyv Launcher Updater\n") + noCopyNotice(folder.launcherPath()) + QLatin1Char('\n'));
    QCOMPARE(readFile(folder.launcherPath()), newLauncher);
    QVERIFY(!QFile::exists(folder.downloadedLauncherPath()));
    QCOMPARE(readFile(folder.filePath(previousLauncherName + QStringLiteral("/inside"))), QByteArray("in the way"));
    QVERIFY(QTest::qWaitFor([&folder] { return folder.launcherStarted(); }, 10000));
}

void TestUpdater::putsLauncherBackWhenEnded_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("duringCopy");

    QTest::newRow("SIGHUP: the console closed") << int(SIGHUP) << false;
    QTest::newRow("SIGINT: Ctrl+C") << int(SIGINT) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGQUIT: Ctrl+\\") << int(SIGQUIT) << false;
    // The held download cannot be renamed, so each attempt copies it to the
    // launcher's name and removes that copy again: the signal comes while a
    // large download is being copied.
    QTest::newRow("SIGHUP while the rename falls back to a copy") << int(SIGHUP) << true;
}

// Ended while it retries a held rename, after the old launcher was deleted:
// the old launcher is back as it was, and the updater ends by the signal.
void TestUpdater::putsLauncherBackWhenEnded()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, duringCopy);

    UpdaterFolder folder;
    QVERIFY(folder.isValid());
    QByteArray newLauncher = folder.writeOldAndNewLauncher(oldLauncherTime);
    QVERIFY(!newLauncher.isEmpty());
    if (duringCopy) {
        newLauncher = QByteArray(64 * 1024 * 1024, 'n');
        QVERIFY(folder.writeFile(QStringLiteral("Kyv-Launcher.tmp"), newLauncher));
    }
    if (!folder.setImmutable(QStringLiteral("Kyv-Launcher.tmp")))
        QSKIP("The test folder's file system has no immutable files (chattr +i), "
              "so the rename cannot be held.");

    QProcess updater;
    folder.startUpdater(updater);
    updater.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([&folder] { return !QFileInfo::exists(folder.launcherPath()); }, 5000));
    if (duringCopy) {
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(folder.launcherPath()) && timer.elapsed() < 5000) {
        }
        QVERIFY2(QFileInfo::exists(folder.launcherPath()), "no copy under the launcher's name was seen");
    }
    QCOMPARE(updater.state(), QProcess::Running);
    QVERIFY(QFileInfo::exists(folder.filePath(previousLauncherName)));
    QCOMPARE(::kill(pid_t(updater.processId()), signalNumber), 0);
    QVERIFY(updater.waitForFinished(5000));

    QCOMPARE(updater.exitStatus(), QProcess::CrashExit);
    QCOMPARE(updater.exitCode(), signalNumber);
    QCOMPARE(QString::fromUtf8(updater.readAllStandardError()), QStringLiteral("Kyv Launcher Updater\n"));
    QCOMPARE(readFile(folder.launcherPath()), QByteArray("old launcher"));
    QCOMPARE(QFileInfo(folder.launcherPath()).lastModified().toUTC(), oldLauncherTime);
    QVERIFY(!QFileInfo::exists(folder.filePath(previousLauncherName)));
    QVERIFY(readFile(folder.downloadedLauncherPath()) == newLauncher);
    QVERIFY(!folder.launcherStarted());
}

void TestUpdater::putsLauncherBackWhenNewOneDoesNotComeUp_data()
{
    QTest::addColumn<bool>("takesLock"); // and notes the server's answer
    QTest::addColumn<QByteArray>("then"); // what the new launcher does after that
    QTest::addColumn<bool>("lockHeldElsewhere");
    QTest::addColumn<bool>("lockFileIsFifo");

    // As one that dies in the loader.
    QTest::newRow("ends without the lock") << false << QByteArray() << false << false;
    // Another launcher, started by the player, holds the lock: the new one
    // ends at once and has not shown that it can reach the server.
    QTest::newRow("another launcher holds the folder's lock") << true << QByteArray() << true << false;
    QTest::newRow("takes the lock and ends before an answer")
        << false << takesLockUnanswered + "exit 1\n"
        << false << false;
    // Its file held for a second after it has ended, as by a scanner: the
    // put-back is retried.
    QTest::newRow("its file held for a second")
        << false << QByteArrayLiteral("chattr +i \"$0\"\n(sleep 1; chattr -i \"$0\") >/dev/null 2>&1 &\n")
        << false << false;
    // A fifo under the lock file's name is never opened to wait on.
    QTest::newRow("a fifo as the lock file") << false << QByteArray() << false << true;
}

// The new launcher ends without having been answered: it goes back to
// "Kyv-Launcher.tmp", the old one is back as it was and started, and the
// updater ends without waiting for Enter (its input stays open).
void TestUpdater::putsLauncherBackWhenNewOneDoesNotComeUp()
{
    QFETCH(bool, takesLock);
    QFETCH(QByteArray, then);
    QFETCH(bool, lockHeldElsewhere);
    QFETCH(bool, lockFileIsFifo);

    UpdaterFolder folder;
    QVERIFY(folder.isValid());
    const QString oldStartLog = folder.workDir() + QStringLiteral("/old-launcher.log");
    const QByteArray oldLauncher = writeOldLauncher(folder, oldStartLog);
    QVERIFY(!oldLauncher.isEmpty());
    const QByteArray newLauncher = folder.writeNewLauncher(takesLock, then);
    QVERIFY(!newLauncher.isEmpty());
    FolderLock otherLauncher(folder.appDir(), FolderLock::LauncherLock);
    if (lockHeldElsewhere)
        QCOMPARE(otherLauncher.take(), FolderLock::Taken);
    const QString lockFile = folder.filePath(QStringLiteral("Kyv-Launcher.lock"));
    if (lockFileIsFifo)
        QCOMPARE(::mkfifo(QFile::encodeName(lockFile).constData(), 0666), 0);
    const auto clearHeldFile = qScopeGuard([&] { TestSupport::chattr(QStringLiteral("-i"), folder.launcherPath()); });

    QProcess updater;
    QElapsedTimer timer;
    timer.start();
    folder.startUpdater(updater);
    QVERIFY2(updater.waitForFinished(10000), "the updater waited for Enter, or hangs");

    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 255);
    QCOMPARE(QString::fromUtf8(updater.readAllStandardError()),
             QStringLiteral("Kyv Launcher Updater\n"
                            "Der neue Launcher startet hier nicht, der alte wurde wiederhergestellt.\n"));
    if (then.startsWith("chattr"))
        QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(folder.launcherStarted());
    QCOMPARE(readFile(folder.launcherPath()), oldLauncher);
    QCOMPARE(QFileInfo(folder.launcherPath()).lastModified().toUTC(), oldLauncherTime);
    QCOMPARE(readFile(folder.downloadedLauncherPath()), newLauncher);
    QVERIFY(!QFileInfo::exists(folder.filePath(previousLauncherName)));
    QTRY_VERIFY(QFile::exists(oldStartLog));
    QCOMPARE(readFile(oldStartLog).split('\n').value(0), folder.launcherPath().toUtf8());
}

void TestUpdater::putsLauncherBackWhenEndedDuringWatch_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGHUP: the console closed") << int(SIGHUP);
    QTest::newRow("SIGINT: Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGQUIT: Ctrl+\\") << int(SIGQUIT);
}

// Told to end while it waits for the new launcher's answer: the new launcher
// is ended and goes back to "Kyv-Launcher.tmp", the old one is back as it
// was, not started, and the updater says so and ends with -1.
void TestUpdater::putsLauncherBackWhenEndedDuringWatch()
{
    QFETCH(int, signalNumber);

    UpdaterFolder folder;
    QVERIFY(folder.isValid());
    const QString oldStartLog = folder.workDir() + QStringLiteral("/old-launcher.log");
    const QByteArray oldLauncher = writeOldLauncher(folder, oldStartLog);
    QVERIFY(!oldLauncher.isEmpty());
    // Holds the lock without an answer, as one that cannot reach the server.
    const QByteArray newLauncher = folder.writeNewLauncher(false, takesLockUnanswered + "exec sleep 60\n");
    QVERIFY(!newLauncher.isEmpty());

    QProcess updater;
    folder.startUpdater(updater);
    const FolderLock launcherLock(folder.appDir(), FolderLock::LauncherLock);
    QVERIFY(QTest::qWaitFor([&] { return launcherLock.record().processId > 0; }, 10000));
    const pid_t newLauncherPid = pid_t(launcherLock.record().processId);
    QCOMPARE(::kill(pid_t(updater.processId()), signalNumber), 0);
    QVERIFY(updater.waitForFinished(10000));

    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 255);
    QCOMPARE(QString::fromUtf8(updater.readAllStandardError()),
             QStringLiteral("Kyv Launcher Updater\n"
                            "Update abgebrochen, der alte Launcher wurde wiederhergestellt.\n"));
    QCOMPARE(readFile(folder.launcherPath()), oldLauncher);
    QCOMPARE(QFileInfo(folder.launcherPath()).lastModified().toUTC(), oldLauncherTime);
    QCOMPARE(readFile(folder.downloadedLauncherPath()), newLauncher);
    QVERIFY(!QFileInfo::exists(folder.filePath(previousLauncherName)));
    // Ended; the kernel keeps a zombie until its new parent reaps it.
    QTRY_VERIFY(::kill(newLauncherPid, 0) != 0
                || readFile(QStringLiteral("/proc/%1/stat").arg(newLauncherPid)).contains(") Z"));
    QTest::qWait(200);
    QVERIFY(!QFile::exists(oldStartLog));
}

void TestUpdater::secondUpdaterTouchesNothing_data()
{
    QTest::addColumn<bool>("deleteHeld");
    QTest::newRow("two started together") << false;
    // The first keeps trying while the quitting launcher holds its file.
    QTest::newRow("the second started during a held delete") << true;
}

// One updater per folder works: a launcher or its copy is in place at every
// moment, the swap happens once, and no copy is removed as a leftover.
void TestUpdater::secondUpdaterTouchesNothing()
{
    QFETCH(bool, deleteHeld);

    UpdaterFolder folder;
    QVERIFY(folder.isValid());
    const QByteArray newLauncher = folder.writeOldAndNewLauncher(oldLauncherTime);
    QVERIFY(!newLauncher.isEmpty());
    if (deleteHeld && !folder.setImmutable(QStringLiteral("Kyv-Launcher.exe")))
        QSKIP("The test folder's file system has no immutable files (chattr +i), "
              "so the executable cannot be held.");
    const QString backup = folder.filePath(previousLauncherName);
    bool launcherAlwaysThere = true;
    const auto watch = [&] {
        launcherAlwaysThere = launcherAlwaysThere
            && (QFileInfo::exists(folder.launcherPath()) || QFileInfo::exists(backup)
                || QFileInfo::exists(folder.launcherPath()));
    };

    QProcess first;
    QProcess second;
    folder.startUpdater(first);
    first.closeWriteChannel();
    if (deleteHeld) {
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(backup); }, 5000));
        const auto before = folder.snapshot();
        folder.startUpdater(second);
        second.closeWriteChannel();
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 255);
        QCOMPARE(QString::fromUtf8(second.readAllStandardError()), QStringLiteral("Kyv Launcher Updater\n"));
        QCOMPARE(folder.snapshot(), before);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(folder.clearImmutable(QStringLiteral("Kyv-Launcher.exe")));
    } else {
        folder.startUpdater(second);
        second.closeWriteChannel();
    }
    QElapsedTimer timer;
    timer.start();
    while ((first.state() != QProcess::NotRunning || second.state() != QProcess::NotRunning) && timer.elapsed() < 10000) {
        watch();
        first.waitForFinished(1);
        second.waitForFinished(1);
    }
    watch();

    QVERIFY(first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning);
    QVERIFY(launcherAlwaysThere);
    QList<int> exitCodes{first.exitCode(), second.exitCode()};
    std::sort(exitCodes.begin(), exitCodes.end());
    QCOMPARE(exitCodes, (QList<int>{0, 255}));
    QCOMPARE(readFile(folder.launcherPath()), newLauncher);
    QVERIFY(!QFileInfo::exists(folder.downloadedLauncherPath()));
    QVERIFY(!QFileInfo::exists(backup));
    QCOMPARE(folder.startLog().size(), 3);
}

void TestUpdater::missingFile_data()
{
    QTest::addColumn<bool>("withExecutable");
    QTest::addColumn<QString>("download"); // "file", "folder" or none
    QTest::addColumn<bool>("pressEnter");
    QTest::addColumn<QString>("loggingRules");

    const QString file = QStringLiteral("file");
    QTest::newRow("no Kyv-Launcher.tmp, input closed") << true << QString() << false << QString();
    QTest::newRow("no Kyv-Launcher.tmp, Enter pressed") << true << QString() << true << QString();
    QTest::newRow("no Kyv-Launcher.exe, input closed") << false << file << false << QString();
    QTest::newRow("no Kyv-Launcher.exe, Enter pressed") << false << file << true << QString();
    QTest::newRow("neither file") << false << QString() << false << QString();
    QTest::newRow("logging rules that hide info messages")
        << false << file << false << QStringLiteral("*.info=false;default.info=false");
    // Only a file can be moved in as the launcher.
    QTest::newRow("Kyv-Launcher.tmp is a folder") << true << QStringLiteral("folder") << false << QString();
}

void TestUpdater::missingFile()
{
    QFETCH(bool, withExecutable);
    QFETCH(QString, download);
    QFETCH(bool, pressEnter);
    QFETCH(QString, loggingRules);

    UpdaterFolder folder;
    QVERIFY(folder.isValid());
    if (withExecutable)
        QVERIFY(folder.writeFile(QStringLiteral("Kyv-Launcher.exe"), "old launcher"));
    if (download == QLatin1String("file"))
        QVERIFY(!folder.writeNewLauncher().isEmpty());
    if (download == QLatin1String("folder"))
        QVERIFY(folder.writeFile(QStringLiteral("Kyv-Launcher.tmp/inside"), "in a folder"));
    const auto before = folder.snapshot();
    const QString expected = failureMessage(QStringLiteral("Nicht alle Dateien fuer Update gefunden."));

    QProcess updater;
    QElapsedTimer timer;
    timer.start();
    folder.startUpdater(updater, {QStringLiteral("4242")}, loggingRules);
    QByteArray errorOutput;
    if (pressEnter) {
        const auto promptShown = [&updater, &errorOutput] {
            errorOutput += updater.readAllStandardError();
            return errorOutput.endsWith("Druecke Enter zum Beenden ...\n");
        };
        QVERIFY(QTest::qWaitFor(promptShown, 10000));
        QVERIFY2(!updater.waitForFinished(300), "the updater did not wait for Enter");
        updater.write("\n");
    } else {
        updater.closeWriteChannel();
    }
    QVERIFY(updater.waitForFinished(10000));
    if (!pressEnter)
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    errorOutput += updater.readAllStandardError();

    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 255);
    QCOMPARE(QString::fromUtf8(errorOutput), expected);
    QCOMPARE(folder.snapshot(), before);
    QCOMPARE(QFileInfo(folder.downloadedLauncherPath()).isDir(), download == QLatin1String("folder"));
    QVERIFY(!folder.launcherStarted());
}

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
