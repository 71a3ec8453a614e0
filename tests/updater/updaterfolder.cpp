/*
 * Builds a throwaway setup for running the updater: a temporary root holding an application folder
 * with a copy of the built updater, a separate working folder and the start log that fixture
 * launcher scripts write. The writers put launchers, scripts and other files into the application
 * folder before a run. startUpdater launches the copy with a cleaned Qt logging environment, and
 * through setpriv when runUnprivileged succeeded first. snapshot records the folder's state for
 * later comparison. Immutable flags set through the object are tracked so the destructor can clear
 * them before the temporary root is removed.
 */
#include "updaterfolder.h"

#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <signal.h>
#include <unistd.h>

namespace {

// Serves as both user and group id, for setpriv and for chown.
const QString unprivilegedId = QStringLiteral("65534");

} // namespace

UpdaterFolder::UpdaterFolder(const QString &folderName)
{
    // If the temporary root could not be made, app and work stay empty and valid stays false.
    if (!root.isValid())
        return;
    app = root.filePath(folderName);
    work = root.filePath(QStringLiteral("working folder"));
    if (!QDir().mkpath(app) || !QDir().mkpath(work))
        return;
    // The updater names its folder as the system resolves it.
    app = QFileInfo(app).canonicalFilePath();
    // Canonical like app, so these paths compare equal to what a launcher script records with pwd
    // -P.
    work = QFileInfo(work).canonicalFilePath();
    // The folder only counts as valid when the copy of the updater reports a non-empty result.
    valid = !TestSupport::copyUpdaterInto(app).isEmpty();
}

UpdaterFolder::~UpdaterFolder()
{
    // The destructor body runs before the QTemporaryDir member is destroyed, so the flags are gone
    // by the time it removes the tree; an immutable file would block that removal.
    for (const QString &name : std::as_const(immutableFiles))
        TestSupport::chattr(QStringLiteral("-i"), filePath(name));
}

QString UpdaterFolder::filePath(const QString &name) const
{
    // Plain concatenation with no normalising, so a name may hold subfolders such as "sub/file".
    return app + QLatin1Char('/') + name;
}

QString UpdaterFolder::startLogPath() const
{
    // Kept in the root rather than the application folder, so snapshot() never sees it.
    return root.filePath(QStringLiteral("started.log"));
}

bool UpdaterFolder::launcherStarted() const
{
    // Existence is enough because the script only renames a finished .part file into place.
    return QFile::exists(startLogPath());
}

QStringList UpdaterFolder::startLog() const
{
    QFile log(startLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Holds $0, pwd -P and $# in that order; SkipEmptyParts drops the empty piece after the last
    // newline, so "a\nb\n0\n" gives three entries.
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool UpdaterFolder::writeFile(const QString &name, const QByteArray &bytes) const
{
    return TestSupport::writeFile(filePath(name), bytes);
}

QByteArray UpdaterFolder::launcherScript(const QString &log, bool comesUp, const QByteArray &then) const
{
    // Written under a temporary name and moved, so a poll never reads half a
    // log. A launcher that comes up holds the folder's lock and writes its
    // record into the lock file, as the launcher does, with the line that
    // the server has answered its request for the launcher.
    QString script = QStringLiteral(
        "#!/bin/sh\n"
        "printf '%s\\n' \"$0\" \"$(pwd -P)\" \"$#\" > %1.part\n"
        "mv %1.part %1\n").arg(TestSupport::shellQuoted(log));
    // Opens the lock file beside the script on descriptor 9, creating it if needed; flock -n does
    // not wait, so the record is written only when the lock is free. The record is four lines: the
    // shell's pid, "Launcher", "host" and "server answered".
    if (comesUp)
        script += QStringLiteral("exec 9<> \"$(dirname \"$0\")/Kyv-Launcher.lock\"\n"
                                 "flock -n 9 && printf '%s\\n' \"$$\" Launcher host 'server answered' >&9\n");
    // The script part ends with a newline, so the caller's shell code starts on a line of its own.
    return script.toUtf8() + then;
}

bool UpdaterFolder::writeScript(const QString &name, const QByteArray &script) const
{
    if (!writeFile(name, script))
        return false;
    const QString path = filePath(name);
    // Execute bits are added for owner, group and others on top of the current bits, so the script
    // still runs after the folder has been handed to the unprivileged user.
    return QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QByteArray UpdaterFolder::writeNewLauncher(bool comesUp, const QByteArray &then) const
{
    const QByteArray script = launcherScript(startLogPath(), comesUp, then);
    // An empty result marks failure; otherwise the caller gets the exact bytes to compare against
    // later.
    return writeScript(QStringLiteral("Kyv-Launcher.tmp"), script) ? script : QByteArray();
}

QByteArray UpdaterFolder::writeOldAndNewLauncher(const QDateTime &oldLauncherTime) const
{
    // The old launcher is written and back-dated before the new one is written; either failure
    // returns empty.
    if (!writeFile(QStringLiteral("Kyv-Launcher.exe"), "old launcher")
        || !TestSupport::setModificationTime(launcherPath(), oldLauncherTime))
        return {};
    return writeNewLauncher();
}

bool UpdaterFolder::setImmutable(const QString &name)
{
    // The name is only recorded on success, so the destructor only clears flags that were actually
    // set.
    if (!TestSupport::chattr(QStringLiteral("+i"), filePath(name)))
        return false;
    immutableFiles.append(name);
    return true;
}

bool UpdaterFolder::clearImmutable(const QString &name)
{
    // Dropped from the list before the call, so the destructor does not retry it even when -i
    // fails.
    immutableFiles.removeAll(name);
    return TestSupport::chattr(QStringLiteral("-i"), filePath(name));
}

QMap<QString, QByteArray> UpdaterFolder::snapshot() const
{
    QMap<QString, QByteArray> entries;
    // Hidden and System are included so dotfiles and special entries are compared too, in every
    // subfolder.
    QDirIterator it(app, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Each value is the modification time with milliseconds, followed by " folder" or by the
        // file's bytes, so a change to either shows up.
        QByteArray state = info.lastModified().toString(Qt::ISODateWithMs).toUtf8();
        if (info.isDir()) {
            state += " folder";
        } else {
            QFile file(info.filePath());
            // A file that cannot be opened still gets an entry, with a fixed marker instead of
            // content.
            state += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        }
        // Keys are relative to the application folder, for example "sub/file".
        entries.insert(QDir(app).relativeFilePath(info.filePath()), state);
    }
    return entries;
}

bool UpdaterFolder::runUnprivileged()
{
    // Without root the permission bits already bind the updater, so nothing needs arranging.
    if (geteuid() != 0)
        return true;
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return false;
    // The temporary folder is the owner's alone; the folders in it need to be reached.
    const QFileDevice::Permissions reachable = QFile::permissions(root.path())
        | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (!QFile::setPermissions(root.path(), reachable))
        return false;
    const QString owner = unprivilegedId + QLatin1Char(':') + unprivilegedId;
    // Only the application folder and its contents change owner, and only files present at this
    // point; files written afterwards are not handed over.
    if (QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), owner, app}) != 0)
        return false;
    // Read by startUpdater to decide whether to launch through setpriv.
    unprivileged = true;
    return true;
}

void UpdaterFolder::startUpdater(QProcess &process, const QStringList &arguments,
                                 const QString &loggingRules) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are removed first, so the caller's rules, or none, are all that reach the
    // updater.
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!loggingRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work);
    // Runs in the child between fork and exec; ignored dispositions and the blocked-signal mask
    // survive exec, so both are reset here for the three signals.
    process.setChildProcessModifier([] {
        sigset_t endSignals;
        sigemptyset(&endSignals);
        for (const int number : {SIGHUP, SIGINT, SIGTERM}) {
            signal(number, SIG_DFL);
            sigaddset(&endSignals, number);
        }
        sigprocmask(SIG_UNBLOCK, &endSignals, nullptr);
    });
    if (!unprivileged) {
        process.start(updaterPath(), arguments);
        return;
    }
    // setpriv switches the real and effective user and group ids and drops supplementary groups
    // before running the updater with the given arguments.
    const QStringList asUser{QStringLiteral("--reuid=") + unprivilegedId,
                             QStringLiteral("--regid=") + unprivilegedId,
                             QStringLiteral("--clear-groups"), updaterPath()};
    process.start(QStringLiteral("setpriv"), asUser + arguments);
}

QString quotedPath(const QString &path)
{
    QString escaped = path;
    // Backslashes are doubled before quotes are escaped; otherwise the backslashes added for
    // quotes would be doubled again. a\b"c becomes "a\\b\"c".
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString noCopyNotice(const QString &launcher)
{
    // The two spaces on each side of the path are part of the expected text.
    return QStringLiteral("Konnte keine Sicherung von  ") + quotedPath(launcher) + QStringLiteral("  anlegen.");
}

QString failureMessage(const QString &firstLine)
{
    // The space after the first line and the blank line before the prompt must match exactly.
    return QStringLiteral("Kyv Launcher Updater\n") + firstLine
        + QStringLiteral(" \n\nDruecke Enter zum Beenden ...\n");
}
