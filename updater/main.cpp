// Kyv-Launcher-Updater: swaps a downloaded launcher ("Kyv-Launcher.tmp") in
// for the launcher's executable ("Kyv-Launcher.exe") in its own folder and
// starts the new launcher. The launcher starts it and quits; the only wait for
// the launcher to let go of its executable is the retried delete below.

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QString>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

// The first attempt at once, then up to 50 more 200 ms apart: about ten
// seconds for the quitting launcher to release its executable.
constexpr int maxAttempts = 51;
constexpr unsigned long pauseMs = 200;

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

template<typename Attempt>
void retry(Attempt attempt)
{
    for (int attempts = 1; !attempt() && attempts < maxAttempts; ++attempts)
        QThread::msleep(pauseMs);
}

// A copy of the launcher's executable, with its time, made before it is
// deleted: when the new launcher cannot be moved in, the old one goes back,
// so the player is never left without a launcher. False when no copy could
// be made.
bool keepCopy(const QString &launcher, const QString &copy)
{
    QFile::remove(copy); // left by an earlier run that was cut short
    if (!QFile::copy(launcher, copy))
        return false;
    QFile file(copy);
    const QDateTime modified = QFileInfo(launcher).lastModified();
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(modified, QFileDevice::FileModificationTime)) {
        file.remove();
        return false;
    }
    return true;
}

void restoreCopy(const QString &copy, const QString &launcher)
{
    if (!QFile::rename(copy, launcher))
        QFile::copy(copy, launcher);
    QFile::remove(copy);
}

// After a failure message: let the user read it, then end with -1.
[[noreturn]] void exitAfterEnter()
{
    getchar();
    exit(-1);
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

    // Only a file can be moved in as the launcher.
    if (!QFileInfo(downloadedLauncher).isFile() || !QFile::exists(launcher)) {
        qInfo() << "Nicht alle Dateien fuer Update gefunden." << pressEnter;
        exitAfterEnter();
    }

    // Without a copy (a full disk) the swap goes ahead all the same: the
    // rename needs no room.
    const bool copyKept = keepCopy(launcher, previousLauncher);
    retry([&launcher] { return QFile::remove(launcher); });
    if (QFile::exists(launcher)) {
        if (copyKept)
            QFile::remove(previousLauncher);
        qInfo() << "Konnte Datei " << launcher << " nicht loeschen." << pressEnter;
        exitAfterEnter();
    }

    // Judged by the result on disk: QFile::rename may fall back to a copy.
    retry([&downloadedLauncher, &launcher] { return QFile::rename(downloadedLauncher, launcher); });
    if (!QFile::exists(launcher)) {
        if (copyKept)
            restoreCopy(previousLauncher, launcher);
        qInfo() << "Konnte Datei " << launcher << " nicht umbennen." << pressEnter;
        exitAfterEnter();
    }
    if (copyKept)
        QFile::remove(previousLauncher);

    // The whole path is the program (never split at blanks); the new launcher
    // inherits this process's working directory. Nothing to do if it fails.
    QProcess::startDetached(launcher);
    exit(0);
}
