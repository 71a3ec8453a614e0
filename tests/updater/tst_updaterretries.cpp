// The updater giving up after its retries: every delete attempt fails, or
// every rename attempt fails. Each case waits out about ten seconds of pauses,
// so both updaters run side by side, started before the first case.

#include "updaterfolder.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// 50 pauses of 200 ms; a lower bound only, the machine may be slow.
constexpr qint64 minimumRetryMs = 9500;
constexpr int finishTimeoutMs = 40000;

// Gave up after all its attempts: the pauses took their time, exit code -1,
// the start message and the failure message about the executable.
void verifyGaveUp(QProcess &updater, const QElapsedTimer &timer, const QString &executable,
                  const QString &failure)
{
    QVERIFY(updater.waitForFinished(finishTimeoutMs));
    QVERIFY2(timer.elapsed() >= minimumRetryMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 255);
    const QString line = QStringLiteral("Konnte Datei  ") + quotedPath(executable) + QStringLiteral("  ") + failure;
    QCOMPARE(QString::fromUtf8(updater.readAllStandardError()), failureMessage(line));
}

} // namespace

class TestUpdaterRetries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deleteFailsOnEveryAttempt();
    void renameFailsOnEveryAttempt();

private:
    // Each process is declared after its folder, so it is ended before the
    // folder is cleaned up.

    // A path with blanks, quotes and a backslash shows how the message quotes it.
    UpdaterFolder deleteCase{QStringLiteral("app \"quoted\" back\\slash")};
    QProcess deleteRun;
    QElapsedTimer deleteTimer;
    QMap<QString, QByteArray> deleteCaseBefore;

    UpdaterFolder renameCase;
    QProcess renameRun;
    QElapsedTimer renameTimer;
    QByteArray renameCaseDownload;
    QDateTime renameCaseLauncherTime;
    bool renameCaseHeld = false;
};

void TestUpdaterRetries::initTestCase()
{
    // A non-empty folder under the executable's name cannot be deleted as a file.
    QVERIFY(deleteCase.isValid());
    QVERIFY(QDir(deleteCase.appDir()).mkpath(QStringLiteral("Kyv-Launcher.exe/Data")));
    QVERIFY(deleteCase.writeFile(QStringLiteral("Kyv-Launcher.exe/Data/inside"), "held"));
    QVERIFY(!deleteCase.writeNewLauncher().isEmpty());
    deleteCaseBefore = deleteCase.snapshot();

    // An immutable download cannot be renamed, while the executable goes.
    QVERIFY(renameCase.isValid());
    QVERIFY(renameCase.writeFile(QStringLiteral("Kyv-Launcher.exe"), "old launcher"));
    renameCaseLauncherTime = QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);
    QVERIFY(TestSupport::setModificationTime(renameCase.launcherPath(), renameCaseLauncherTime));
    renameCaseDownload = renameCase.writeNewLauncher();
    QVERIFY(!renameCaseDownload.isEmpty());
    renameCaseHeld = renameCase.setImmutable(QStringLiteral("Kyv-Launcher.tmp"));

    deleteTimer.start();
    deleteCase.startUpdater(deleteRun, {QStringLiteral("4242")});
    deleteRun.closeWriteChannel();
    if (renameCaseHeld) {
        renameTimer.start();
        renameCase.startUpdater(renameRun, {QStringLiteral("4242")});
        renameRun.closeWriteChannel();
    }
}

void TestUpdaterRetries::deleteFailsOnEveryAttempt()
{
    verifyGaveUp(deleteRun, deleteTimer, deleteCase.launcherPath(), QStringLiteral("nicht loeschen."));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(deleteCase.snapshot(), deleteCaseBefore);
    QVERIFY(!deleteCase.launcherStarted());
}

void TestUpdaterRetries::renameFailsOnEveryAttempt()
{
    if (!renameCaseHeld)
        QSKIP("The test folder's file system has no immutable files (chattr +i), "
              "so no rename can be made to fail.");
    verifyGaveUp(renameRun, renameTimer, renameCase.launcherPath(), QStringLiteral("nicht umbennen."));
    if (QTest::currentTestFailed())
        return;
    // The old launcher is back as it was, its kept copy gone; the download stays.
    QCOMPARE(readFile(renameCase.launcherPath()), QByteArray("old launcher"));
    QCOMPARE(QFileInfo(renameCase.launcherPath()).lastModified().toUTC(), renameCaseLauncherTime);
    QVERIFY(!QFileInfo::exists(renameCase.filePath(QStringLiteral("Kyv-Launcher.bak"))));
    QCOMPARE(readFile(renameCase.downloadedLauncherPath()), renameCaseDownload);
    QVERIFY(!renameCase.launcherStarted());
}

QTEST_GUILESS_MAIN(TestUpdaterRetries)
#include "tst_updaterretries.moc"
