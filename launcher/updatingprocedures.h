#ifndef UPDATINGPROCEDURES_H
#define UPDATINGPROCEDURES_H

#include "downloadjob.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class MainWindow;
class SignalBoolHelperClass;

// One update run: the updater and the launcher executables, the hand-over of
// a new launcher to the updater, then the patch lists, the staging tree and
// the copy into every registered client. Deletes itself when done.
class UpdatingProcedures : public QObject
{
    Q_OBJECT

public:
    explicit UpdatingProcedures(MainWindow *ui);
    ~UpdatingProcedures() override;

    void startLauncherUpdate();
    void updateClient();
    void readPatchIni(QString baseUrl, QString iniName, QList<DownloadJob> *queue, QString channel);

    // True once any procedure of this process has handed the launcher over
    // to the updater: the launcher must end then, even before its main loop.
    static bool handedOver();

signals:
    void launcherUpdateComplete();
    void clientDownloadComplete();
    void clientUpdateComplete();

public slots:
    void replaceLauncher();
    void updatePatchIni();
    void downloadNextFile();
    void copyPatchedFilesIntoClient();

private:
    bool stagedCopyMatches(const QString &hash, const QString &stagedFile);
    void noteCheckedDownload();

    SignalBoolHelperClass *launcherDownloadDone;
    SignalBoolHelperClass *updaterDownloadDone;
    SignalBoolHelperClass *launcherReplaceDone;
    SignalBoolHelperClass *patchIniDone;
    SignalBoolHelperClass *patchTestIniDone;
    SignalBoolHelperClass *fileDownloadDone;
    MainWindow *ui;
    QList<DownloadJob> liveQueue;
    QList<DownloadJob> testQueue;
    // The listed MD5 of each queued patch file, by the file its staged path
    // names (the cleaned path; on Windows without case).
    QHash<QString, QString> expectedDigests;
    // The MD5 that a staged file has in this run (found when the lists were
    // read, or checked by its download since), by the file like the above;
    // dropped whenever the file is fetched. Only a staged file that has its
    // listed MD5 is copied into the clients.
    QHash<QString, QString> stagedDigests;
    // The staged path of the patch file being fetched, when a file found
    // there afterwards can only be the downloader's checked one.
    QString checkedDownload;
    // This start found a launcher that an earlier hand-over left: it neither
    // asks for the launcher nor hands one over.
    bool launcherUpdateSkipped = false;
};

#endif
