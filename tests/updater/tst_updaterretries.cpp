// The updater giving up after its retries: every delete attempt fails, or
// every rename attempt fails, and then the old launcher goes back (read-only
// too), or it cannot and its copy stays; or a new launcher that was not
// answered cannot be moved back, and the old one goes back when the prompt
// is left. Each case waits out about ten seconds
// of pauses, so all updaters run side by side, started before the first case.

#include "folderlock.h"
#include "updaterfolder.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <signal.h>

namespace {

// 50 pauses of 200 ms; a lower bound only, the machine may be slow.
constexpr qint64 minimumRetryMs = 9500;
constexpr int finishTimeoutMs = 40000;

const QString previousLauncherName = QStringLiteral("Kyv-Launcher.bak");
const QDateTime oldLauncherTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);

QString failureLine(const QString &executable, const QString &failure)
{
    return QStringLiteral("Konnte Datei  ") + quotedPath(executable) + QStringLiteral("  ") + failure;
}

// Gave up after all its attempts: the pauses took their time, exit code -1,
// the start message, the notice given before the delete, if any, and the
// failure message about the executable.
void verifyGaveUp(QProcess &updater, const QElapsedTimer &timer, const QString &executable,
                  const QString &failure, const QString &notice = QString())
{
    QVERIFY(updater.waitForFinished(finishTimeoutMs));
    QVERIFY2(timer.elapsed() >= minimumRetryMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 255);
    const QString line = failureLine(executable, failure);
    QCOMPARE(QString::fromUtf8(updater.readAllStandardError()),
             failureMessage(notice.isEmpty() ? line : notice + QLatin1Char('\n') + line));
}

// The permission bits of the owner, the group and others, not what this
// process may do with the file.
QFileDevice::Permissions modeBits(const QString &path)
{
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

} // namespace

class TestUpdaterRetries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deleteFailsOnEveryAttempt();
    void renameFailsOnEveryAttempt();
    void readOnlyLauncherGoesBack();
    void copyStaysWhenItCannotGoBack();
    void putBackWhenThePromptIsLeft();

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
    bool renameCaseHeld = false;

    // As renameCase, with a read-only launcher and the updater run as a user
    // whom permission bits bind.
    UpdaterFolder readOnlyCase;
    QProcess readOnlyRun;
    QElapsedTimer readOnlyTimer;
    QByteArray readOnlyCaseDownload;
    QFileDevice::Permissions readOnlyPermissions;
    bool readOnlyCaseStarted = false;

    // As renameCase; once the launcher is deleted, a broken link takes its
    // name, so that the old launcher can neither be renamed nor copied back.
    UpdaterFolder linkCase;
    QProcess linkRun;
    QByteArray linkCaseDownload;
    bool linkCaseStarted = false;
    bool linkPlaced = false;

    // The new launcher makes its own file immutable and ends without an
    // answer: it can neither be moved back nor replaced by the old one.
    UpdaterFolder heldCase;
    QProcess heldRun;
    QByteArray heldCaseDownload;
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
    renameCaseDownload = renameCase.writeOldAndNewLauncher(oldLauncherTime);
    QVERIFY(!renameCaseDownload.isEmpty());
    renameCaseHeld = renameCase.setImmutable(QStringLiteral("Kyv-Launcher.tmp"));

    readOnlyPermissions = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(readOnlyCase.isValid());
    readOnlyCaseDownload = readOnlyCase.writeOldAndNewLauncher(oldLauncherTime);
    QVERIFY(!readOnlyCaseDownload.isEmpty());
    QVERIFY(QFile::setPermissions(readOnlyCase.launcherPath(), readOnlyPermissions));
    readOnlyCaseStarted = readOnlyCase.runUnprivileged()
        && readOnlyCase.setImmutable(QStringLiteral("Kyv-Launcher.tmp"));

    QVERIFY(linkCase.isValid());
    linkCaseDownload = linkCase.writeOldAndNewLauncher(oldLauncherTime);
    QVERIFY(!linkCaseDownload.isEmpty());
    linkCaseStarted = linkCase.setImmutable(QStringLiteral("Kyv-Launcher.tmp"));

    QVERIFY(heldCase.isValid());
    QVERIFY(!heldCase.writeOldAndNewLauncher(oldLauncherTime).isEmpty());
    heldCaseDownload = heldCase.writeNewLauncher(false, "chattr +i \"$0\"\n");
    QVERIFY(!heldCaseDownload.isEmpty());

    deleteTimer.start();
    deleteCase.startUpdater(deleteRun, {QStringLiteral("4242")});
    deleteRun.closeWriteChannel();
    if (renameCaseHeld) {
        renameTimer.start();
        renameCase.startUpdater(renameRun, {QStringLiteral("4242")});
        renameRun.closeWriteChannel();
    }
    if (readOnlyCaseStarted) {
        readOnlyTimer.start();
        readOnlyCase.startUpdater(readOnlyRun, {QStringLiteral("4242")});
        readOnlyRun.closeWriteChannel();
    }
    // Its input stays open: after the failure it waits for Enter.
    heldCase.startUpdater(heldRun, {QStringLiteral("4242")});
    if (linkCaseStarted) {
        // Its input stays open: after the failure it waits for Enter.
        linkCase.startUpdater(linkRun, {QStringLiteral("4242")});
        // The name is taken until the delete, and for a moment at each attempt
        // while QFile::rename falls back to a copy.
        const QString target = linkCase.filePath(QStringLiteral("missing/Kyv-Launcher.exe"));
        linkPlaced = QTest::qWaitFor([this, &target] { return QFile::link(target, linkCase.launcherPath()); }, 10000);
    }
}

void TestUpdaterRetries::deleteFailsOnEveryAttempt()
{
    // A folder is no file to keep a copy of.
    verifyGaveUp(deleteRun, deleteTimer, deleteCase.launcherPath(), QStringLiteral("nicht loeschen."),
                 noCopyNotice(deleteCase.launcherPath()));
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
    QCOMPARE(QFileInfo(renameCase.launcherPath()).lastModified().toUTC(), oldLauncherTime);
    QVERIFY(!QFileInfo::exists(renameCase.filePath(QStringLiteral("Kyv-Launcher.bak"))));
    QCOMPARE(readFile(renameCase.downloadedLauncherPath()), renameCaseDownload);
    QVERIFY(!renameCase.launcherStarted());
}

void TestUpdaterRetries::readOnlyLauncherGoesBack()
{
    if (!readOnlyCaseStarted)
        QSKIP("No rename can be made to fail (chattr +i), or the updater cannot be run "
              "as an unprivileged user (setpriv, chown).");
    verifyGaveUp(readOnlyRun, readOnlyTimer, readOnlyCase.launcherPath(), QStringLiteral("nicht umbennen."));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readFile(readOnlyCase.launcherPath()), QByteArray("old launcher"));
    QCOMPARE(QFileInfo(readOnlyCase.launcherPath()).lastModified().toUTC(), oldLauncherTime);
    QCOMPARE(modeBits(readOnlyCase.launcherPath()), readOnlyPermissions);
    QVERIFY(!QFileInfo::exists(readOnlyCase.filePath(previousLauncherName)));
    QCOMPARE(readFile(readOnlyCase.downloadedLauncherPath()), readOnlyCaseDownload);
}

// The copy is all that is left of the launcher: it stays while the updater
// waits for Enter, and closing the console then puts it back in place of the
// broken link.
void TestUpdaterRetries::copyStaysWhenItCannotGoBack()
{
    if (!linkCaseStarted)
        QSKIP("The test folder's file system has no immutable files (chattr +i), "
              "so no rename can be made to fail.");
    QVERIFY2(linkPlaced, "no link took the deleted launcher's name");
    QByteArray errorOutput;
    const QString prompt = failureMessage(failureLine(linkCase.launcherPath(), QStringLiteral("nicht umbennen.")));
    const auto promptShown = [this, &errorOutput, &prompt] {
        errorOutput += linkRun.readAllStandardError();
        return QString::fromUtf8(errorOutput) == prompt;
    };
    QVERIFY2(QTest::qWaitFor(promptShown, finishTimeoutMs), errorOutput.constData());
    QCOMPARE(linkRun.state(), QProcess::Running);
    QVERIFY(QFileInfo(linkCase.launcherPath()).isSymLink());
    const QString previousLauncher = linkCase.filePath(previousLauncherName);
    QCOMPARE(readFile(previousLauncher), QByteArray("old launcher"));
    QCOMPARE(readFile(linkCase.downloadedLauncherPath()), linkCaseDownload);

    QCOMPARE(::kill(pid_t(linkRun.processId()), SIGHUP), 0);
    QVERIFY(linkRun.waitForFinished(5000));
    QCOMPARE(linkRun.exitStatus(), QProcess::CrashExit);
    QCOMPARE(readFile(linkCase.launcherPath()), QByteArray("old launcher"));
    QCOMPARE(QFileInfo(linkCase.launcherPath()).lastModified().toUTC(), oldLauncherTime);
    QVERIFY(!QFileInfo::exists(previousLauncher));
}

// While the prompt waits, the updater lock is free for the folder's
// launchers; leaving it takes the lock again and puts the old launcher back.
void TestUpdaterRetries::putBackWhenThePromptIsLeft()
{
    QByteArray errorOutput;
    const QString prompt =
        failureMessage(failureLine(heldCase.launcherPath(), QStringLiteral("nicht wiederherstellen.")));
    const auto promptShown = [this, &errorOutput, &prompt] {
        errorOutput += heldRun.readAllStandardError();
        return QString::fromUtf8(errorOutput) == prompt;
    };
    const bool shown = QTest::qWaitFor(promptShown, finishTimeoutMs);
    if (!heldCase.setImmutable(QStringLiteral("Kyv-Launcher.exe")))
        QSKIP("The test folder's file system has no immutable files (chattr +i).");
    QVERIFY2(shown, errorOutput.constData());
    QCOMPARE(heldRun.state(), QProcess::Running);
    QCOMPARE(readFile(heldCase.launcherPath()), heldCaseDownload);
    const QString previousLauncher = heldCase.filePath(previousLauncherName);
    QCOMPARE(readFile(previousLauncher), QByteArray("old launcher"));
    QVERIFY(!FolderLock(heldCase.appDir(), FolderLock::UpdaterLock).isHeldElsewhere());

    QVERIFY(heldCase.clearImmutable(QStringLiteral("Kyv-Launcher.exe")));
    heldRun.write("\n");
    QVERIFY(heldRun.waitForFinished(5000));
    QCOMPARE(heldRun.exitStatus(), QProcess::NormalExit);
    QCOMPARE(heldRun.exitCode(), 255);
    QCOMPARE(readFile(heldCase.launcherPath()), QByteArray("old launcher"));
    QCOMPARE(QFileInfo(heldCase.launcherPath()).lastModified().toUTC(), oldLauncherTime);
    QCOMPARE(readFile(heldCase.downloadedLauncherPath()), heldCaseDownload);
    QVERIFY(!QFileInfo::exists(previousLauncher));
}

QTEST_GUILESS_MAIN(TestUpdaterRetries)
#include "tst_updaterretries.moc"
