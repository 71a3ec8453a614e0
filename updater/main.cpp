// Kyv-Launcher-Updater: swaps a downloaded launcher ("Kyv-Launcher.tmp") in
// for the launcher's executable ("Kyv-Launcher.exe") in its own folder and
// starts the new launcher. The launcher starts it and quits; the only wait for
// the launcher to let go of its executable is the retried delete below.
// One updater per folder works: it holds the folder's updater lock. The old
// launcher is kept as "Kyv-Launcher.bak" until the new one has come up: until
// the community's server has answered the new launcher's own request for the
// launcher, which that launcher notes in the folder's lock file. A new
// launcher that ends before that or has not got that far within the bound, or
// an updater told to end while it waits, sends the new one back to
// "Kyv-Launcher.tmp" and puts the old one back. From before the old launcher
// is copied until the process ends, closing the console or ending the updater
// puts the copy back.

#include "fileoperations.h"
#include "folderlock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// The first attempt at once, then up to 50 more 200 ms apart: about ten
// seconds for the quitting launcher to release its executable.
constexpr int maxAttempts = 51;
constexpr unsigned long pauseMs = 200;

#ifndef KYV_LAUNCHER_ANSWER_TIMEOUT_MS
#define KYV_LAUNCHER_ANSWER_TIMEOUT_MS 120000
#endif
// A new launcher asks for the launcher after the notice and the updater; on
// an idle machine its answer is in well within a second of its start. The
// bound leaves room for a slow link and a busy machine; a launcher that has
// not been answered by then cannot bring in the next one, and is ended.
constexpr int answerWaitMs = KYV_LAUNCHER_ANSWER_TIMEOUT_MS;
constexpr int answerPollMs = 50;

const char *const pressEnter = "\n\nDruecke Enter zum Beenden ...";

QLoggingCategory::CategoryFilter inheritedFilter = nullptr;

// The console messages are all the user gets to see, and after a failure the
// program waits for Enter: logging rules from the environment or a
// configuration file must not hide them.
void keepMessagesShown(QLoggingCategory *category)
{
    if (inheritedFilter)
        inheritedFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0)
        category->setEnabled(QtInfoMsg, true);
}

// Windows deletes no read-only file: a copy of a read-only launcher is made
// writable first.
bool removeCopy(const QString &copy)
{
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner);
    return QFile::remove(copy);
}

// A copy of the launcher's executable, with its time and permissions, made
// before it is deleted: when the new launcher cannot be moved in, the old one
// goes back, so the player is never left without a launcher. False when no
// copy could be made.
bool keepCopy(const QString &launcher, const QString &copy)
{
    removeCopy(copy); // left by an earlier run that was cut short
    if (!QFile::copy(launcher, copy))
        return false;
    // The copy gets the launcher's permission bits (not what this user may do
    // with it); a read-only copy is writable only while its time is set.
    const QFileDevice::Permissions permissions = QFile::permissions(launcher)
        & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    const QDateTime modified = QFileInfo(launcher).lastModified();
    QFile file(copy);
    const bool timeSet = QFile::setPermissions(copy, permissions | QFileDevice::WriteOwner)
        && file.open(QIODevice::ReadWrite)
        && file.setFileTime(modified, QFileDevice::FileModificationTime);
    file.close();
    if (!timeSet || !QFile::setPermissions(copy, permissions)) {
        removeCopy(copy);
        return false;
    }
    return true;
}

// True when the launcher is back.
bool restoreCopy(const QString &copy, const QString &launcher)
{
    if (QFile::rename(copy, launcher))
        return true;
    // When it cannot be copied back either, the copy is all that is left of
    // the launcher: it stays.
    if (!QFile::copy(copy, launcher))
        return false;
    removeCopy(copy);
    return true;
}

#ifdef Q_OS_WIN
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// The paths as the system calls take them, made before the handlers are
// installed and kept until the process ends, so that a handler only reads them.
const NativeChar *nativeLauncher = nullptr;
const NativeChar *nativeCopy = nullptr;
const NativeChar *nativeDownloaded = nullptr;
std::atomic<bool> copyKept{false};
// From the rename until the new launcher has come up or has gone back.
std::atomic<bool> newLauncherInPlace{false};
// While the new launcher is watched and, when it has not come up, the old one
// is put back, a request to end is noted for the main flow, which then puts
// the old launcher back with the retries of every file step.
std::atomic<bool> endHandledByMain{false};
std::atomic<int> endRequested{0};
// The new launcher while it may run, for a handler to end it.
#ifdef Q_OS_WIN
std::atomic<HANDLE> newLauncherProcess{nullptr};
#else
std::atomic<pid_t> newLauncherPid{0};
#endif

const NativeChar *nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    // A move by handle-free system calls, in any folder of any length.
    const std::wstring native = FileOperations::systemPath(path);
    auto *chars = new wchar_t[native.size() + 1];
    native.copy(chars, native.size());
    chars[native.size()] = L'\0';
    return chars;
#else
    return qstrdup(QFile::encodeName(path).constData());
#endif
}

bool nativeExists(const NativeChar *path)
{
#ifdef Q_OS_WIN
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
#else
    return access(path, F_OK) == 0;
#endif
}

// Ends the new launcher, when it runs. System calls only.
void endStartedLauncher()
{
#ifdef Q_OS_WIN
    if (const HANDLE process = newLauncherProcess) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 2000); // until it lets go of its file
    }
#else
    if (const pid_t pid = newLauncherPid; pid > 0)
        kill(pid, SIGKILL);
#endif
}

// Run when the updater is closed or ended, between two file steps (see
// asOneStep), and when it ends after a failure: a new launcher that has not
// come up goes back to "Kyv-Launcher.tmp", and the copy goes back when the
// launcher's executable is missing. System calls only.
void putCopyBack()
{
    if (!copyKept)
        return;
    if (newLauncherInPlace && nativeExists(nativeCopy)) {
        endStartedLauncher();
#ifdef Q_OS_WIN
        MoveFileExW(nativeLauncher, nativeDownloaded, MOVEFILE_REPLACE_EXISTING);
#else
        rename(nativeLauncher, nativeDownloaded);
#endif
    }
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move fails when a launcher is there.
    MoveFileExW(nativeCopy, nativeLauncher, 0);
#else
    if (!nativeExists(nativeLauncher) && nativeExists(nativeCopy))
        rename(nativeCopy, nativeLauncher);
#endif
}

// A handler looks at the folder only between the file steps of the swap,
// never while one is half done: QFile::rename may fall back to a copy that
// holds the launcher's name for a moment, QFile::copy writes a temporary file
// first. On Windows the handler runs beside the swap and waits for the step
// to end; on POSIX the signal is held back until it has ended.
#ifdef Q_OS_WIN
CRITICAL_SECTION fileStep;
#else
// Those that end a console program: the console closed, Ctrl+C, Ctrl+\, kill.
constexpr int endSignalNumbers[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
sigset_t endSignals;
#endif

void prepareFileSteps()
{
#ifdef Q_OS_WIN
    InitializeCriticalSection(&fileStep);
#else
    sigemptyset(&endSignals);
    for (const int number : endSignalNumbers)
        sigaddset(&endSignals, number);
#endif
}

// Ends the process once no file step is under way or can begin: a handler
// that has begun its put-back ends the process itself.
[[noreturn]] void exitAfterFileSteps(int code)
{
#ifdef Q_OS_WIN
    EnterCriticalSection(&fileStep);
#else
    sigprocmask(SIG_BLOCK, &endSignals, nullptr);
#endif
    putCopyBack();
    exit(code);
}

template<typename Step>
bool asOneStep(Step step)
{
#ifdef Q_OS_WIN
    EnterCriticalSection(&fileStep);
#else
    sigprocmask(SIG_BLOCK, &endSignals, nullptr);
#endif
    const bool done = step();
#ifdef Q_OS_WIN
    LeaveCriticalSection(&fileStep);
#else
    sigprocmask(SIG_UNBLOCK, &endSignals, nullptr);
#endif
    return done;
}

template<typename Attempt>
void retry(Attempt attempt)
{
    for (int attempts = 1; !asOneStep(attempt) && attempts < maxAttempts; ++attempts)
        QThread::msleep(pauseMs);
}

#ifdef Q_OS_WIN
// On a thread of its own, for the console events that reach a program run by
// a user: the window closed, Ctrl+C and Ctrl+Break. Log-off and shutdown
// reach only services; a user's programs are ended then without a call.
BOOL WINAPI putCopyBackOnConsoleEvent(DWORD event)
{
    if (endHandledByMain) {
        endRequested = int(event) + 1;
        // The process goes on, and the main flow puts the old launcher back.
        // A closed console ends the process once this returns, or after a
        // few seconds: the put-back below then.
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
            return TRUE;
    }
    // Kept until the process has ended, so that no further step begins.
    EnterCriticalSection(&fileStep);
    putCopyBack();
    return FALSE; // the default handler ends the process
}
#else
// The signal raised again with its default action, delivered once the
// handler returns, ends the process as it would have without the handler.
void putCopyBackOnSignal(int number)
{
    if (endHandledByMain) {
        endRequested = number;
        return;
    }
    putCopyBack();
    signal(number, SIG_DFL);
    raise(number);
}
#endif

void putCopyBackOnEnd(const QString &launcher, const QString &copy, const QString &downloaded)
{
    nativeLauncher = nativePath(launcher);
    nativeCopy = nativePath(copy);
    nativeDownloaded = nativePath(downloaded);
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(putCopyBackOnConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = putCopyBackOnSignal;
    action.sa_mask = endSignals;
    for (const int number : endSignalNumbers) {
        struct sigaction previous = {};
        // A signal ignored by whoever started the updater stays ignored.
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(number, &action, nullptr);
    }
#endif
}

// After a failure message: let the user read it, then end with -1. A kept
// copy that could not go back is put back now, as when the console is closed.
// While the prompt waits, which may be for hours, the folder's launchers go
// on with their updates: the updater lock is taken again only for the file
// steps after it, and when another updater has begun meanwhile, the files
// are that one's.
[[noreturn]] void exitAfterEnter(FolderLock &updaterLock)
{
    endHandledByMain = false;
    updaterLock.release();
    getchar();
    if (updaterLock.take() == FolderLock::HeldElsewhere)
        exit(-1);
    exitAfterFileSteps(-1);
}

// Starts the new launcher as one piece of path (never split at blanks). The
// launcher inherits the console and this process's working directory.
QProcess *startNewLauncher(const QString &launcher)
{
    // Never deleted, as the application object is not (the process ends by
    // exit()): its destructor would end the launcher.
    auto *process = new QProcess(QCoreApplication::instance());
#ifdef Q_OS_WIN
    // Passed on to the launcher: a loader failure (a library missing or too
    // old) ends it at once instead of behind a message box.
    SetErrorMode(SEM_FAILCRITICALERRORS);
#else
    // A session of its own, as a detached start gives: the console that
    // closes after the updater has ended does not end the launcher.
    process->setChildProcessModifier([] { setsid(); });
#endif
    process->setProgram(launcher);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->start();
    if (process->waitForStarted(-1)) {
#ifdef Q_OS_WIN
        newLauncherProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(process->processId()));
#else
        newLauncherPid = pid_t(process->processId());
#endif
    }
    return process;
}

void endNewLauncher(QProcess *process)
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
#ifdef Q_OS_WIN
    if (const HANDLE handle = newLauncherProcess.exchange(nullptr))
        CloseHandle(handle);
#else
    newLauncherPid = 0;
#endif
}

enum class Watch { CameUp, DidNotComeUp, ToldToEnd };

// Waits until the new launcher has come up: until the lock file holds its
// process id and the note that the server has answered its request for the
// launcher. Only this process's own child counts, never another launcher
// that holds the lock. recordedBefore is the process id that the lock file
// held before the start, which a reused process id must not pass for the
// child's own record.
Watch watchNewLauncher(QProcess *process, const QString &appDir, qint64 recordedBefore)
{
    const qint64 pid = process->processId();
    const FolderLock launcherLock(appDir, FolderLock::LauncherLock);
    const auto answered = [&] {
        const FolderLock::Record record = launcherLock.record();
        return pid > 0 && pid != recordedBefore && record.processId == pid && record.serverAnswered;
    };
    const QDeadlineTimer deadline(answerWaitMs);
    while (!answered()) {
        if (endRequested)
            return Watch::ToldToEnd;
        // A last look: it may have been answered just before it ended.
        if (process->state() == QProcess::NotRunning || process->waitForFinished(answerPollMs)
            || deadline.hasExpired())
            return answered() ? Watch::CameUp : Watch::DidNotComeUp;
    }
    return Watch::CameUp;
}

// The new launcher goes back to "Kyv-Launcher.tmp", so that the next start
// neither asks for it nor hands it over, and the copy of the old one takes its
// place. Each move is retried as the delete and the rename are: a scanner, or
// the ended launcher not quite gone, may hold a file for a moment. Each
// attempt is one step, between which the handlers find the files as they
// are. True when the old launcher is back.
bool putOldLauncherBack(const QString &launcher, const QString &downloaded, const QString &copy)
{
    retry([&] {
        FileOperations::replaceFile(launcher, downloaded);
        newLauncherInPlace = QFileInfo::exists(launcher);
        return !newLauncherInPlace;
    });
    if (newLauncherInPlace) {
        // It cannot be moved: the old one goes over it.
        retry([&] {
            if (!FileOperations::replaceFile(copy, launcher))
                return false;
            newLauncherInPlace = false;
            copyKept = false;
            return true;
        });
        return !newLauncherInPlace;
    }
    retry([&] {
        if (!restoreCopy(copy, launcher))
            return false;
        copyKept = QFileInfo::exists(copy);
        return true;
    });
    return QFileInfo::exists(launcher);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    inheritedFilter = QLoggingCategory::installFilter(keepMessagesShown);

    qInfo() << "Kyv Launcher Updater";

    const QString appDir = QCoreApplication::applicationDirPath();
    const QString downloadedLauncher = appDir + QDir::separator() + QLatin1String("Kyv-Launcher.tmp");
    const QString launcher = appDir + QDir::separator() + QLatin1String("Kyv-Launcher.exe");
    const QString previousLauncher = appDir + QDir::separator() + QLatin1String("Kyv-Launcher.bak");
    prepareFileSteps();

    // Another updater is at work on the folder: its files are its own.
    FolderLock updaterLock(appDir, FolderLock::UpdaterLock);
    if (updaterLock.take() == FolderLock::HeldElsewhere)
        exit(-1);

    // Only a file can be moved in as the launcher.
    if (!QFileInfo(downloadedLauncher).isFile() || !QFile::exists(launcher)) {
        qInfo() << "Nicht alle Dateien fuer Update gefunden." << pressEnter;
        exitAfterEnter(updaterLock);
    }

    putCopyBackOnEnd(launcher, previousLauncher, downloadedLauncher);
    // Without a copy (a full disk) the swap goes ahead all the same: the
    // rename needs no room.
    copyKept = asOneStep([&launcher, &previousLauncher] { return keepCopy(launcher, previousLauncher); });
    if (!copyKept)
        qInfo() << "Konnte keine Sicherung von " << launcher << " anlegen.";
    // Once it is gone, whatever appears under its name later is not deleted.
    retry([&launcher] { return !QFileInfo::exists(launcher) || QFile::remove(launcher); });
    if (QFile::exists(launcher)) {
        if (copyKept)
            asOneStep([&previousLauncher] { return removeCopy(previousLauncher); });
        qInfo() << "Konnte Datei " << launcher << " nicht loeschen." << pressEnter;
        exitAfterEnter(updaterLock);
    }

    // Judged by the result on disk: QFile::rename may fall back to a copy.
    retry([&downloadedLauncher, &launcher] {
        const bool renamed = QFile::rename(downloadedLauncher, launcher);
        newLauncherInPlace = QFileInfo::exists(launcher);
        return renamed;
    });
    if (!QFile::exists(launcher)) {
        if (copyKept)
            asOneStep([&previousLauncher, &launcher] { return restoreCopy(previousLauncher, launcher); });
        qInfo() << "Konnte Datei " << launcher << " nicht umbennen." << pressEnter;
        exitAfterEnter(updaterLock);
    }

    const qint64 recordedBefore = FolderLock(appDir, FolderLock::LauncherLock).record().processId;
    endHandledByMain = true;
    QProcess *newLauncher = startNewLauncher(launcher);
    const Watch watch = watchNewLauncher(newLauncher, appDir, recordedBefore);
    if (watch == Watch::CameUp) {
        newLauncherInPlace = false;
        endHandledByMain = false;
        if (copyKept)
            asOneStep([&previousLauncher] { return removeCopy(previousLauncher); });
        exit(0);
    }
    // Without a copy there is nothing to go back to: the new one stays.
    if (!copyKept)
        exitAfterFileSteps(-1);
    endNewLauncher(newLauncher);
    if (!putOldLauncherBack(launcher, downloadedLauncher, previousLauncher)) {
        qInfo() << "Konnte Datei " << launcher << " nicht wiederherstellen." << pressEnter;
        exitAfterEnter(updaterLock);
    }
    if (watch == Watch::ToldToEnd || endRequested) {
        qInfo() << "Update abgebrochen, der alte Launcher wurde wiederhergestellt.";
        exitAfterFileSteps(-1);
    }
    qInfo() << "Der neue Launcher startet hier nicht, der alte wurde wiederhergestellt.";
    // The old launcher finds no updater at work and the new one left over.
    updaterLock.release();
    QProcess::startDetached(launcher);
    exitAfterFileSteps(-1);
}
