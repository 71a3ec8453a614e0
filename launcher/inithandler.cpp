/*
 * Checks at start-up that three TLS library files sit beside the executable and queues a download
 * job for each one missing. startInit() runs the check and emits clientInitComplete either way,
 * but schedules its own deletion only when nothing is missing. getLibs() and downloadNextLib()
 * form a chain around the libDownloadDone flag, which is passed to each download; the flag turning
 * true calls getLibs() again, which takes the next queued job or, once the queue is empty, reports
 * completion and deletes the handler.
 */
#include "inithandler.h"

#include "constants.h"
#include "filedownloader.h"
#include "signalboolhelperclass.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUrl>

InitHandler::InitHandler(MainWindow *ui)
    : QObject(nullptr)
    , libDownloadDone(new SignalBoolHelperClass)
    , ui(ui)
{
    // Only a change to true starts getLibs(), so both chain methods reset the flag to false before
    // a download starts.
    connect(libDownloadDone, &SignalBoolHelperClass::changedToTrue, this, &InitHandler::getLibs);
}

InitHandler::~InitHandler()
{
    delete libDownloadDone;
}

void InitHandler::startInit()
{
    qDebug() << "initer called";
    // deleteLater() only takes effect in the event loop, so the signal emitted after it still
    // reaches the window; with a file missing the handler stays alive with its queue.
    if (checkLibs()) {
        deleteLater();
        emit clientInitComplete();
        return;
    }
    qDebug() << "we need some libs";
    emit clientInitComplete();
}

bool InitHandler::checkLibs()
{
    static const QStringList libraryNames = {
        QStringLiteral("ssleay32.dll"),
        QStringLiteral("libssl32.dll"),
        QStringLiteral("libeay32.dll"),
    };

    const QString folder = QCoreApplication::applicationDirPath() + QDir::separator();
    const QDateTime timestamp = fixedTimestamp();
    bool allPresent = true;
    // Every missing name adds its own job, so the queue holds between zero and three jobs.
    for (const QString &name : libraryNames) {
        // Any entry of that name counts, a folder too.
        if (QFile::exists(folder + name))
            continue;

        qDebug() << QString(QStringLiteral(" lib: ") + name + QStringLiteral("is missing"));
        const QUrl url(libDownloadBaseUrl + name);
        libQueue.append(DownloadJob(url, timestamp, QString(), name));
        if (name == QLatin1String("ssleay32.dll"))
            qDebug() << libQueue.first().url() << " versus " << libQueue.last().url()
                     << " versus " << url;
        allPresent = false;
    }
    return allPresent;
}

// The library download chain: each ended download sets libDownloadDone,
// which brings the chain back here for the next job. The start-up does not
// run it; the missing files are only logged and queued.
void InitHandler::getLibs()
{
    libDownloadDone->setFalse();
    if (!libQueue.isEmpty()) {
        downloadNextLib();
        return;
    }
    qDebug() << "we have the libs";
    deleteLater();
    emit clientInitComplete();
}

void InitHandler::downloadNextLib()
{
    libDownloadDone->setFalse();
    // takeFirst() needs a non-empty queue; getLibs() checks this before it calls, and any other
    // caller must check too.
    const DownloadJob job = libQueue.takeFirst();
    qDebug() << "Download File: " << job.fileName() << " under url: " << job.url().toString()
             << "with timestamp: " << job.timestamp();
    downloadLibFile(ui, libDownloadDone, job.url(), job.path(), job.fileName());
}
