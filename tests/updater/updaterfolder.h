#ifndef UPDATERFOLDER_H
#define UPDATERFOLDER_H

#include "testsupport.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A fresh application folder holding a copy of the built updater, inside a
// temporary folder that also holds the updater's working directory and the
// start log of the "new launcher" fixture. Immutable flags set through it are
// cleared again before the folder is removed.
class UpdaterFolder
{
public:
    explicit UpdaterFolder(const QString &folderName = QStringLiteral("app"));
    ~UpdaterFolder();

    UpdaterFolder(const UpdaterFolder &) = delete;
    UpdaterFolder &operator=(const UpdaterFolder &) = delete;

    bool isValid() const { return valid; }
    QString appDir() const { return app; }
    QString workDir() const { return work; }
    QString filePath(const QString &name) const;
    QString launcherPath() const { return filePath(QStringLiteral("Kyv-Launcher.exe")); }
    QString downloadedLauncherPath() const { return filePath(QStringLiteral("Kyv-Launcher.tmp")); }
    QString updaterPath() const { return filePath(QStringLiteral("Kyv-Launcher-Updater.exe")); }

    // Where the new launcher records its start: its own path, its working
    // folder and its argument count, one per line.
    QString startLogPath() const;
    bool launcherStarted() const;
    QStringList startLog() const;

    bool writeFile(const QString &name, const QByteArray &bytes) const;
    // Writes "Kyv-Launcher.tmp" as an executable script that records its
    // start and then comes up as a launcher (takes the folder's lock and
    // notes the server's answer), or does not; then it runs the shell code
    // then, and ends.
    QByteArray writeNewLauncher(bool comesUp = true, const QByteArray &then = {}) const;
    // The bytes of such a script, recording into log.
    QByteArray launcherScript(const QString &log, bool comesUp, const QByteArray &then = {}) const;
    // Writes an executable file of the application folder.
    bool writeScript(const QString &name, const QByteArray &script) const;
    // Writes "Kyv-Launcher.exe" holding "old launcher", modified at
    // oldLauncherTime, and the new launcher, whose bytes it returns (empty when
    // the files could not be written).
    QByteArray writeOldAndNewLauncher(const QDateTime &oldLauncherTime) const;

    // chattr +i / -i on a file of the application folder; false when the file
    // system does not support it.
    bool setImmutable(const QString &name);
    bool clearImmutable(const QString &name);

    // Every file and folder below the application folder with its bytes and
    // modification time, to show that nothing changed.
    QMap<QString, QByteArray> snapshot() const;

    // From now on the updater runs as the unprivileged user 65534, who owns
    // the application folder and what is in it, so that permission bits bind
    // it as they bind a player (root passes them by). False when that cannot
    // be arranged.
    bool runUnprivileged();

    // Starts the updater from this folder, with a working directory of its own
    // and Qt's logging environment cleared (or set to the given rules). SIGHUP,
    // SIGINT and SIGTERM reach it as they would from a console, whatever the
    // test runner ignores or blocks.
    void startUpdater(QProcess &process, const QStringList &arguments = {},
                      const QString &loggingRules = QString()) const;

private:
    QTemporaryDir root;
    QString app;
    QString work;
    QStringList immutableFiles;
    bool valid = false;
    bool unprivileged = false;
};

using TestSupport::readFile;

// The string form of a path in the updater's messages: quoted, with
// backslashes and quotes escaped.
QString quotedPath(const QString &path);

// The notice that no copy of the launcher could be kept before its delete.
QString noCopyNotice(const QString &launcher);

// The prompt that ends every failure message.
QString failureMessage(const QString &firstLine);

#endif
