#include "updatingprocedures.h"

#include "constants.h"
#include "filedownloader.h"
#include "fileoperations.h"
#include "launcherlock.h"
#include "patchlistentry.h"
#include "programimage.h"
#include "realmsettings.h"
#include "signalboolhelperclass.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QUrl>
#include <QWidget>

namespace {

const QString updaterName = QStringLiteral("Kyv-Launcher-Updater.exe");
const QString launcherName = QStringLiteral("Kyv-Launcher.exe");
const QString downloadedLauncherName = QStringLiteral("Kyv-Launcher.tmp");
const QString backupLauncherName = QStringLiteral("Kyv-Launcher.bak");
const QString liveListName = QStringLiteral("patch.ini");
const QString testListName = QStringLiteral("patchTest.ini");
const QString liveChannel = QStringLiteral("live");
const QString testChannel = QStringLiteral("test");

bool handOverStarted = false;

QString appDirFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + name;
}

// A downloaded file carries no execute permission where the platform has one.
void addExecutePermission(const QString &path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser
                                    | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

// A launcher left by an earlier start means that its hand-over did not
// complete: the updater could not run here, died, or could not swap, or the
// launcher swapped in could not start and the updater put the old one back.
// Handing the same over again would end every start the same way, so this
// start leaves the launcher as it is; the next one tries again. True when
// there was one and it is gone; one that cannot be removed costs no start.
bool earlierHandOverLeftLauncher()
{
    const QString downloaded = appDirFile(downloadedLauncherName);
    const QFileInfo info(downloaded);
    if (!info.exists() && !info.isSymLink())
        return false;
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(downloaded).removeRecursively()
                                                           : QFile::remove(downloaded);
    if (!removed) {
        qWarning() << "Cannot remove a launcher left from an earlier start:" << downloaded;
        return false;
    }
    qWarning() << "Removed a launcher left by a hand-over that did not complete, no launcher update at this start:"
               << downloaded;
    return true;
}

// The updater replaces the folder's "Kyv-Launcher.exe" and starts that. A
// launcher that runs under another name ("Kyv-Launcher (1).exe", a renamed
// copy) would stay as it is after the swap and hand over again at every start.
// A link of that name to the running file counts, as it is what starts.
bool runsAsFolderLauncher()
{
    const QString folderLauncher = QFileInfo(appDirFile(launcherName)).canonicalFilePath();
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
#if defined(Q_OS_WIN)
    const Qt::CaseSensitivity fileNameCase = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity fileNameCase = Qt::CaseSensitive;
#endif
    return !folderLauncher.isEmpty() && folderLauncher.compare(running, fileNameCase) == 0;
}

// The copy of the old launcher that an updater keeps until the new one has
// come up. An updater that was ended leaves it; beside the running launcher
// of the folder, with no updater left, it is no longer needed. An updater at
// its prompt puts it back when the prompt is left.
void removeBackupOfRunningLauncher()
{
    const QString backup = appDirFile(backupLauncherName);
    if (!QFileInfo(backup).isFile() || !runsAsFolderLauncher() || LauncherLock::updaterProcessRunning())
        return;
    if (QFile::remove(backup))
        qDebug() << "Removed the copy of an earlier launcher that an updater left:" << backup;
}

// The files of a hand-over are the updater's while it works: this start then
// neither removes nor downloads "Kyv-Launcher.tmp" and removes no backup.
// True when this start does not ask for the launcher.
bool handOverLeftLauncher()
{
    if (LauncherLock::updaterRunning()) {
        const QFileInfo downloaded(appDirFile(downloadedLauncherName));
        return downloaded.exists() || downloaded.isSymLink();
    }
    removeBackupOfRunningLauncher();
    return earlierHandOverLeftLauncher();
}

// Whether the launcher that this start downloaded can go to the updater: a
// complete program for this system that is not the one running already, and
// a running launcher that the swap replaces. A server may answer with an
// error page, a cut-off body or the same launcher again (when it does not
// honour If-Modified-Since); such a file is removed, with one line that says
// why.
bool isNewUsableLauncher()
{
    const QString downloaded = appDirFile(downloadedLauncherName);
    const QString running = QCoreApplication::applicationFilePath();
    if (!QFileInfo::exists(downloaded))
        return false; // not modified, or the download failed
    // Also while the updater that started this launcher is still about to
    // end: it has seen this start answered.
    if (FileOperations::sameContent(downloaded, running)) {
        qDebug() << "Downloaded launcher is the one running, not handed over:" << downloaded;
        QFile::remove(downloaded);
        return false;
    }
    if (LauncherLock::updaterRunning()) {
        qWarning() << "The updater is still at work, the downloaded launcher is not handed over:" << downloaded;
        return false; // and left where it is: it may be the updater's
    }
    if (!QFileInfo::exists(appDirFile(updaterName))) {
        qWarning() << "No updater to hand the downloaded launcher to:" << downloaded;
    } else if (LauncherLock::updaterProcessRunning()) {
        // One that waits at its prompt, or one from the server that never
        // ends: a further one would only pile up beside it.
        qWarning() << "An updater of this folder is still running, the downloaded launcher is not handed over:"
                   << downloaded;
    } else if (!ProgramImage(downloaded).runsLike(ProgramImage(running))) {
        qWarning() << "Downloaded launcher is no complete program for this system, not handed over:" << downloaded;
    } else if (!runsAsFolderLauncher()) {
        qWarning() << "The self-update needs the launcher started as Kyv-Launcher.exe, not handed over:"
                   << QDir::toNativeSeparators(running);
    } else {
        return true;
    }
    QFile::remove(downloaded);
    return false;
}

// An updater is a program of its own (32-bit on Windows) that this system
// must run: the complete image of a machine type that it runs.
bool runsHereAsUpdater(const QString &path)
{
    return ProgramImage(path).runsHere(ProgramImage(QCoreApplication::applicationFilePath()));
}

// The updater is checked before it replaces the present one, so that an
// error page, a cut-off body or a program of another machine never takes the
// place of a working updater.
bool isUsableUpdater(const QString &downloaded)
{
    if (runsHereAsUpdater(downloaded))
        return true;
    qWarning() << "Downloaded updater is no complete program for this system, the present one is kept:"
               << appDirFile(updaterName);
    return false;
}

// An updater that cannot run here (an error page that an older launcher put
// in its place, a program of another machine) is asked for in full: its time
// would have the server's real updater answered "not modified".
QDateTime updaterRequestTime()
{
    if (!runsHereAsUpdater(appDirFile(updaterName)))
        return QDateTime();
    return requestTimestamp(QCoreApplication::applicationDirPath(), updaterName);
}

// QCoreApplication::quit() only reaches a running main loop. A hand-over
// while the first-start dialog is open happens before that loop has started:
// closing the dialog ends its nested loop, and main() then does not enter its
// own (see handedOver()).
void closeModalDialogs()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    for (int guard = 0; guard < 16; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        modal->close();
    }
}

// A listed name or URL offset as a part of the request's path: "#" and "?"
// are characters of the name there, not the start of a fragment or a query.
// Everything else is left to QUrl's tolerant parsing, so a "%" escape written
// in a list keeps its meaning.
QString urlPathText(QString text)
{
    return text.replace(QLatin1Char('#'), QLatin1String("%23")).replace(QLatin1Char('?'), QLatin1String("%3F"));
}

// The file that a staged path names, whatever its spelling: "Data/./a.KPK"
// and "Data//a.KPK" are "Data/a.KPK", and on Windows so are "data/A.kpk"
// and "Data /a.KPK." (see FileOperations::windowsFileKey).
QString stagedFileKey(const QString &path)
{
#if defined(Q_OS_WIN)
    return FileOperations::windowsFileKey(path);
#else
    return QDir::cleanPath(path);
#endif
}

// One file has one listed hash: that of the first entry of the list that
// names it. A later entry for the same file is checked against that hash, so
// that two entries of two hashes cannot take turns. hashes holds, by file,
// those of the list's entries so far; hash is the entry's own and becomes the
// file's. False for a later entry.
bool takeFileHash(QHash<QString, QString> &hashes, const QString &fileKey, QString &hash)
{
    const auto named = hashes.constFind(fileKey);
    if (named == hashes.cend()) {
        hashes.insert(fileKey, hash);
        return true;
    }
    hash = named.value();
    return false;
}

// A staged copy that is fetched because it has not its listed MD5 goes
// first: a file found under its name after the download can then only be
// the one that the downloader has checked. False when it is still there.
bool removeMismatchedStagedCopy(const QString &path)
{
    const QFileInfo info(path);
    if ((!info.exists() && !info.isSymLink()) || QFile::remove(path))
        return true;
    qWarning() << "Cannot remove a staged file that does not match its listed hash:" << path;
    return false;
}

} // namespace

UpdatingProcedures::UpdatingProcedures(MainWindow *ui)
    : QObject(nullptr),
      launcherDownloadDone(new SignalBoolHelperClass),
      updaterDownloadDone(new SignalBoolHelperClass),
      launcherReplaceDone(new SignalBoolHelperClass),
      patchIniDone(new SignalBoolHelperClass),
      patchTestIniDone(new SignalBoolHelperClass),
      fileDownloadDone(new SignalBoolHelperClass),
      ui(ui)
{
    connect(launcherDownloadDone, &SignalBoolHelperClass::changedState, this, &UpdatingProcedures::replaceLauncher);
    connect(updaterDownloadDone, &SignalBoolHelperClass::changedState, this, &UpdatingProcedures::replaceLauncher);
    connect(launcherReplaceDone, &SignalBoolHelperClass::changedState, this, &UpdatingProcedures::replaceLauncher);
    connect(this, &UpdatingProcedures::launcherUpdateComplete, this, &UpdatingProcedures::updatePatchIni);
    connect(patchTestIniDone, &SignalBoolHelperClass::changedState, this, &UpdatingProcedures::updatePatchIni);
    connect(patchIniDone, &SignalBoolHelperClass::changedState, this, &UpdatingProcedures::updatePatchIni);
    connect(fileDownloadDone, &SignalBoolHelperClass::changedToTrue, this, &UpdatingProcedures::downloadNextFile);
    connect(this, &UpdatingProcedures::clientDownloadComplete, this,
            &UpdatingProcedures::copyPatchedFilesIntoClient);
}

UpdatingProcedures::~UpdatingProcedures()
{
    delete launcherDownloadDone;
    delete updaterDownloadDone;
    delete launcherReplaceDone;
    delete patchIniDone;
    delete patchTestIniDone;
    delete fileDownloadDone;
}

bool UpdatingProcedures::handedOver()
{
    return handOverStarted;
}

void UpdatingProcedures::startLauncherUpdate()
{
    launcherUpdateSkipped = handOverLeftLauncher();
    // Also then: a mended updater can come in.
    downloadCheckedFile(true, ui, updaterDownloadDone, QUrl(downloadBaseUrl + updaterName), updaterRequestTime(),
                        QCoreApplication::applicationDirPath(), QString(), isUsableUpdater);
}

void UpdatingProcedures::replaceLauncher()
{
    // Read once: the calls below re-enter this slot through the flags.
    const bool launcherDownloaded = launcherDownloadDone->getState();
    const bool updaterDownloaded = updaterDownloadDone->getState();
    const bool decided = launcherReplaceDone->getState();
    const QString appDir = QCoreApplication::applicationDirPath();

    bool handOver = false;
    if (updaterDownloaded && !decided) {
        if (!launcherDownloaded) {
            if (launcherUpdateSkipped) {
                launcherDownloadDone->setTrue(); // the launcher step ends without a request
                return;
            }
            // Never over the running executable; its own time is the one to compare.
            FileDownloader *download =
                downloadFile(true, ui, launcherDownloadDone, QUrl(downloadBaseUrl + launcherName),
                             requestTimestamp(appDir, launcherName), appDir, downloadedLauncherName);
            // The answer shows that the next launcher can reach this one:
            // the updater that started it keeps it from then on.
            connect(download, &FileDownloader::answered, &LauncherLock::recordServerAnswer);
            return;
        }
        handOver = !launcherUpdateSkipped && isNewUsableLauncher();
    }

    if (handOver) {
        QProcess updater;
        updater.setProgram(appDirFile(updaterName));
        updater.setArguments({QString::number(QCoreApplication::applicationPid())});
        handOverStarted = true;
        launcherReplaceDone->setTrue();
        addExecutePermission(appDirFile(updaterName));
        addExecutePermission(appDirFile(downloadedLauncherName));
        qint64 updaterPid = 0;
        if (!updater.startDetached(&updaterPid)) {
            // Quitting now would leave the player without a launcher at
            // every start; this one carries on with the patch lists instead.
            qWarning() << "Could not start the updater, " << updater.errorString()
                       << "for file: " << updater.program();
            QFile::remove(appDirFile(downloadedLauncherName));
            handOverStarted = false;
            return;
        }
        // The launcher that the updater starts must find the folder free,
        // also when this one has not quite ended by then.
        LauncherLock::handOverTo(updaterPid);
        QCoreApplication::quit();
        closeModalDialogs();
    } else if (decided) {
        emit launcherUpdateComplete();
    } else {
        launcherReplaceDone->setTrue();
    }
}

void UpdatingProcedures::updatePatchIni()
{
    const bool liveListDone = patchIniDone->getState();
    const bool testListDone = patchTestIniDone->getState();
    const QString folder = RealmSettings::settingsFolderPath();
    if (!QDir().exists(folder))
        QDir().mkdir(folder);

    if (!testListDone) {
        if (RealmSettings::isDevMode()) {
            qDebug() << "call download for patchTestIni";
            downloadFile(true, ui, patchTestIniDone, QUrl(downloadBaseUrl + testListName),
                         requestTimestamp(folder, testListName), folder, QString());
        } else {
            patchTestIniDone->setTrue();
        }
    } else if (!liveListDone) {
        downloadFile(true, ui, patchIniDone, QUrl(downloadBaseUrl + liveListName),
                     requestTimestamp(folder, liveListName), folder, QString());
    } else {
        updateClient();
    }
}

void UpdatingProcedures::updateClient()
{
    qDebug() << "clientUpdateIsCalled";
    readPatchIni(downloadBaseUrl, liveListName, &liveQueue, liveChannel);
    if (RealmSettings::isDevMode()) {
        qDebug() << "this is a dev-launcher";
        qDebug() << "now handling TestPatchIni";
        readPatchIni(downloadBaseUrl, testListName, &testQueue, testChannel);
    }
    fileDownloadDone->setTrue();
}

void UpdatingProcedures::readPatchIni(QString baseUrl, QString iniName, QList<DownloadJob> *queue, QString channel)
{
    const QChar sep = QDir::separator();
    qDebug() << baseUrl << iniName;
    const QString listPath = RealmSettings::settingsFolderPath() + sep + iniName;
    const QString storage = RealmSettings::clientDataStoragePath();

    QDir dir;
    if (!dir.exists(storage))
        dir.mkdir(storage);
    const QString channelFolder = storage + QLatin1Char('/') + channel;
    if (!dir.exists(channelFolder))
        dir.mkdir(channelFolder);

    if (!QFile::exists(listPath)) {
        qDebug() << "patchfile does not exist at: " << listPath;
        return;
    }
    qDebug() << listPath;
    const QSettings list(listPath, QSettings::IniFormat);
    QHash<QString, QString> fileHashes;
    QSet<QString> namedTwice;

    for (const qint64 n : PatchListEntry::entryNumbers(list)) {
        const PatchListEntry entry(list, n);
        if (!entry.isValid())
            continue;
        const QString name = entry.name();
        const QString offset = entry.pathOffset();

        switch (entry.kind()) {
        case PatchListEntry::FolderEntry: {
            // Without a name the path offset's folders are made.
            const QString folder = storage + sep + channel + sep + offset + sep + name;
            qDebug() << "Case2: Folder create";
            qDebug() << folder;
            dir.mkpath(folder);
            break;
        }
        case PatchListEntry::FileEntry: {
            QString hash = entry.hash(list);
            // Without a name there is nothing to fetch: such an entry is only
            // reported, as up to date, when it lists no hash either.
            const bool noItem = entry.namesNoItem();
            if (noItem && !hash.isEmpty())
                break;
            qDebug() << "Case4: File Download";
            const QString folder = channelFolder + QLatin1Char('/') + offset;
            const QString stagedFile = folder + QLatin1Char('/') + name;
            const QString fileKey = stagedFileKey(stagedFile);
            if (!noItem && !takeFileHash(fileHashes, fileKey, hash)) {
                // Checked and fetched for its first entry already.
                if (!namedTwice.contains(fileKey)) {
                    namedTwice.insert(fileKey);
                    qWarning() << "Patch list names one file more than once, the first entry's hash holds for all:"
                               << listPath << stagedFile;
                }
                break;
            }
            const QUrl url(baseUrl + QLatin1String("wow-client-patch/") + channel + QLatin1Char('/')
                           + urlPathText(entry.urlOffset()) + QLatin1Char('/') + urlPathText(name));
            qDebug() << "check if hashEquals";
            const QString digest = noItem ? QString() : FileOperations::md5Hex(stagedFile);
            // The list's hash may be written in upper case: it names the same content.
            const bool upToDate = hash.compare(digest, Qt::CaseInsensitive) == 0;
            if (!noItem)
                stagedDigests.insert(fileKey, digest);
            if (upToDate) {
                qDebug() << "file: " << stagedFile << " with hash: " << hash << " is already up-to-date";
            } else {
                qDebug() << "file: " << stagedFile << " with hash: " << hash
                         << " --> missed hash-check, added to download Queue.";
                // A staged copy of another content says nothing about the
                // listed file's time (it may be damaged, or the listed file an
                // older one put back): asked without a time, it comes in full.
                const QDateTime timestamp = hash.isEmpty() ? requestTimestamp(folder, name) : QDateTime();
                queue->append(DownloadJob(url, timestamp, folder, name));
                expectedDigests.insert(fileKey, hash);
            }
            qDebug() << "Client UpdateQueue size: " << queue->size();
            break;
        }
        case PatchListEntry::FileRemoval:
            // Removals concern the clients only; the copy stage carries them out.
            if (!entry.namesNoItem())
                qDebug() << "Case3: File remove";
            break;
        case PatchListEntry::FolderRemoval:
            if (!entry.namesNoItem())
                qDebug() << "Case1: Folder remove";
            break;
        }
    }
}

void UpdatingProcedures::downloadNextFile()
{
    fileDownloadDone->setFalse();
    noteCheckedDownload();
    qDebug() << "Client UpdateQueue size: " << liveQueue.size();
    QList<DownloadJob> *queue = !liveQueue.isEmpty() ? &liveQueue : !testQueue.isEmpty() ? &testQueue : nullptr;
    if (queue) {
        const DownloadJob job = queue->takeFirst();
        const QString stagedFile = job.path() + QLatin1Char('/') + job.fileName();
        const QString fileKey = stagedFileKey(stagedFile);
        const QString expectedDigest = expectedDigests.value(fileKey);
        // Whatever was known of the staged copy no longer holds.
        stagedDigests.remove(fileKey);
        if (!expectedDigest.isEmpty() && removeMismatchedStagedCopy(stagedFile))
            checkedDownload = stagedFile;
        // Only a file of the listed content is staged.
        downloadFile(true, ui, fileDownloadDone, job.url(), job.timestamp(), job.path(), job.fileName(),
                     expectedDigest);
        return;
    }
    qDebug() << "now emit clientDownloadComplete";
    emit clientDownloadComplete();
    deleteLater();
}

// The downloader puts a file of a listed MD5 in place only when it has that
// MD5, and its staged copy was removed before: whatever lies there now is it.
void UpdatingProcedures::noteCheckedDownload()
{
    if (checkedDownload.isEmpty())
        return;
    if (QFileInfo(checkedDownload).isFile()) {
        const QString fileKey = stagedFileKey(checkedDownload);
        stagedDigests.insert(fileKey, expectedDigests.value(fileKey));
    }
    checkedDownload.clear();
}

// Whether a staged file may go into the clients: one without a listed hash
// always, as it comes; one with a hash only when it has it in this run. The
// files of a list that this run did not read (the test list outside developer
// mode) are checked here, each once.
bool UpdatingProcedures::stagedCopyMatches(const QString &hash, const QString &stagedFile)
{
    if (hash.isEmpty())
        return true;
    const QString fileKey = stagedFileKey(stagedFile);
    auto known = stagedDigests.constFind(fileKey);
    if (known == stagedDigests.cend())
        known = stagedDigests.insert(fileKey, FileOperations::md5Hex(stagedFile));
    return known.value().compare(hash, Qt::CaseInsensitive) == 0;
}

void UpdatingProcedures::copyPatchedFilesIntoClient()
{
    const QChar sep = QDir::separator();
    qDebug() << "now copy Data into Client";
    const QString settingsFolder = RealmSettings::settingsFolderPath() + sep;
    const QString liveList = settingsFolder + liveListName;
    const QString testList = settingsFolder + testListName;
    const QString storage = RealmSettings::clientDataStoragePath();
    // Read once: the file may hold many entries.
    const QList<RealmSettings::ClientEntry> clients = RealmSettings::readContents().clients;

    for (int id = 1; id <= clients.size(); ++id) {
        const bool testRealm = clients.at(id - 1).testRealm;
        const QString channel = testRealm ? testChannel : liveChannel;
        const QString client = clients.at(id - 1).clientPath;
        // Without a folder every path would start at the root of the file system.
        if (client.isEmpty())
            continue;
        // An unplugged drive or a deleted install: nothing is made in its place.
        if (!QFileInfo(client).isDir()) {
            qWarning() << "Client folder not found, skipped:" << client;
            continue;
        }
        const QSettings list(testRealm ? testList : liveList, QSettings::IniFormat);
        QHash<QString, QString> fileHashes;

        for (const qint64 n : PatchListEntry::entryNumbers(list)) {
            const PatchListEntry entry(list, n);
            // An entry without a name would act on its whole folder; only a
            // folder entry, which then makes the path offset's folders, may.
            if (!entry.isValid() || (entry.namesNoItem() && entry.kind() != PatchListEntry::FolderEntry))
                continue;
            const QString name = entry.name();
            const QString offset = entry.pathOffset();
            const QString itemPath = client + sep + offset + sep + name;

            switch (entry.kind()) {
            case PatchListEntry::FolderEntry:
                qDebug() << "Case2: Folder create";
                qDebug() << "realm: " << id << client << sep << offset + sep << name;
                QDir().mkpath(itemPath);
                break;
            case PatchListEntry::FileEntry: {
                const QString sourceFolder = storage + QLatin1Char('/') + channel + QLatin1Char('/') + offset;
                const QString source = sourceFolder + sep + name;
                const QString targetFolder = client + QLatin1Char('/') + offset;
                const QString target = targetFolder + sep + name;
                const QString stagedFile = sourceFolder + QLatin1Char('/') + name;
                QString hash = entry.hash(list);
                takeFileHash(fileHashes, stagedFileKey(stagedFile), hash);
                if (!stagedCopyMatches(hash, stagedFile)) {
                    qWarning() << "No staged file with its listed hash, not copied:" << source << "into"
                               << targetFolder;
                    qDebug() << n << " " << entry.save() << " " << entry.dirOnly() << " " << offset;
                    break;
                }
                // The client's file is replaced only by a complete copy of a
                // staged file: a copy that fails leaves it as it was.
                const bool replacing = QFile::exists(target) && QFileInfo(source).isFile();
                if (replacing)
                    qDebug() << "found " << name << " in " << targetFolder;
                const bool copied = FileOperations::copyComplete(source, target);
                if (replacing) {
                    qDebug() << "combined path+filename: " << target;
                    qDebug() << "result of deletion: " << copied;
                }
                if (copied)
                    qDebug() << "copy of file  " << name << " into " << targetFolder << "succeded";
                else
                    qDebug() << "could not write file " << name << " into " << targetFolder;
                qDebug() << n << " " << entry.save() << " " << entry.dirOnly() << " " << offset;
                break;
            }
            case PatchListEntry::FileRemoval:
                qDebug() << "Case3: File remove";
                QFile::remove(itemPath);
                break;
            case PatchListEntry::FolderRemoval:
                qDebug() << "Case1: Folder remove";
                // A link is removed as a link: its target may lie anywhere.
                if (QFileInfo(itemPath).isSymLink())
                    QFile::remove(itemPath);
                else
                    QDir(itemPath).removeRecursively();
                break;
            }
        }
    }
    emit clientUpdateComplete();
}
