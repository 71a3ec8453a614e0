#include "filedownloader.h"

#include "constants.h"
#include "fileoperations.h"
#include "mainwindow.h"
#include "signalboolhelperclass.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>

namespace {

// What the reply may hold in memory before Qt stops reading from the socket;
// the body goes to disk as it arrives, so this bounds a download's memory.
constexpr qint64 replyReadBufferSize = 1024 * 1024;
// The body is written once this much has gathered (or the transfer is
// complete): a few large writes instead of one per network packet.
constexpr qint64 writeBatchSize = replyReadBufferSize / 2;
// An error page is kept for the log only up to this size.
constexpr qsizetype errorBodyLogLimit = 64 * 1024;

const QString temporarySuffix = QStringLiteral("-new");

// The MD5 of no bytes: a list names an empty file by it.
const QLatin1String emptyFileMd5("d41d8cd98f00b204e9800998ecf8427e");

// The downloads share their managers, so that connections to a server are
// kept and reused. Qt pools connections by host alone and a pooled connection
// keeps the TLS configuration it was opened with, so the TLS 1.2-only
// downloads and those with Qt's default configuration each get a manager of
// their own. A manager belongs to the application object and goes with it,
// taking the downloaders still in flight along.
QPointer<QNetworkAccessManager> sharedManagers[2];

// A static file server has no use for cookies, and a request carries no
// header beyond User-Agent and If-Modified-Since: nothing a server sets is
// kept, so nothing goes back to it.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

void deleteSharedNetworkAccessManagers()
{
    for (QPointer<QNetworkAccessManager> &manager : sharedManagers)
        delete manager;
}

QNetworkAccessManager *sharedNetworkAccessManager(bool useTls12)
{
    QPointer<QNetworkAccessManager> &manager = sharedManagers[useTls12 ? 1 : 0];
    if (!manager) {
        // Gone at the start of the application object's destruction, while
        // the network stack behind the manager's connections is still there.
        if (!sharedManagers[0] && !sharedManagers[1])
            qAddPostRoutine(deleteSharedNetworkAccessManagers);
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setCookieJar(new NoCookieJar(manager));
    }
    return manager;
}

FileDownloader *startDownload(bool useTls12, bool sendIfModifiedSince, MainWindow *ui,
                              SignalBoolHelperClass *doneFlag, const QUrl &url, const QDateTime &timestamp,
                              QString path, QString fileName, const QString &expectedMd5 = QString(),
                              FileDownloader::ContentCheck check = {}, qint64 maxSize = -1)
{
    if (fileName.isEmpty())
        fileName = url.fileName(QUrl::FullyDecoded);
    path = (path.isEmpty() ? QCoreApplication::applicationDirPath() : path) + QDir::separator();

    auto *downloader = new FileDownloader(useTls12, sendIfModifiedSince, ui, url, timestamp, path,
                                          fileName);
    downloader->setExpectedMd5(expectedMd5);
    downloader->setContentCheck(std::move(check));
    downloader->setMaxSize(maxSize);
    if (doneFlag) {
        QObject::connect(downloader, &FileDownloader::fileWriteFinished, doneFlag,
                         &SignalBoolHelperClass::setTrue);
        QObject::connect(downloader, &FileDownloader::notModiefied, doneFlag,
                         &SignalBoolHelperClass::setTrue);
    }
    if (ui) {
        QObject::connect(downloader->networkReply(), &QNetworkReply::downloadProgress, ui,
                         &MainWindow::updateProgressBar);
    }
    return downloader;
}

} // namespace

FileDownloader::FileDownloader(bool useTls12, bool sendIfModifiedSince, MainWindow *ui, QUrl url,
                               QDateTime timestamp, QString path, QString fileName, QObject *parent)
    : QObject(parent)
    , url(url)
    , path(path)
    , fileName(fileName)
    , temporaryFile(path + fileName + temporarySuffix)
{
    QNetworkAccessManager *manager = sharedNetworkAccessManager(useTls12);
    if (!parent)
        setParent(manager);

    connect(this, &FileDownloader::filePreWriteFinished, this, &FileDownloader::renameFile);
    connect(this, &FileDownloader::fileWriteFinished, this, &FileDownloader::setStateToTrue);
    connect(this, &FileDownloader::notModiefied, this, &FileDownloader::setStateToFalse);
    if (ui) {
        connect(this, &FileDownloader::fileWriteFinished, ui,
                &MainWindow::hideDownloadLabelAndProgressBar);
        connect(this, &FileDownloader::notModiefied, ui,
                &MainWindow::hideDownloadLabelAndProgressBar);
    }
    connect(this, &FileDownloader::downloaded, this, &FileDownloader::writeFile);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, launcherDisplayName);
    // Qt asks for compressed answers unless told otherwise, and once it
    // decompresses one it no longer notices a body cut off short of its
    // Content-Length. Uncompressed, every answer's end is checked.
    request.setRawHeader("Accept-Encoding", "identity");
    // Without a usable local copy nothing is sent: any time would let a
    // server whose files are older answer "not modified".
    if (sendIfModifiedSince && timestamp.isValid())
        request.setHeader(QNetworkRequest::IfModifiedSinceHeader, timestamp);
    if (useTls12) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2);
        request.setSslConfiguration(config);
    }
    // A transfer that stalls for downloadTransferTimeoutMs ends like a failed
    // one. The watch is kept here rather than with
    // QNetworkRequest::setTransferTimeout, which restarts its timer through a
    // queued call for every piece of data that arrives.
    stallTimer.setSingleShot(true);
    stallTimer.setInterval(downloadTransferTimeoutMs);
    connect(&stallTimer, &QTimer::timeout, this, &FileDownloader::abortStalledTransfer);

    if (ui) {
        connect(this, &FileDownloader::downloadStarted, ui,
                &MainWindow::setDownloadLabelAndProgressBar);
    }

    emit downloadStarted(fileName);
    reply = manager->get(request);
    reply->setParent(this);
    reply->setReadBufferSize(replyReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::noteAnswer);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::noteAnswer);
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::refuseConflictingLengths);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::receiveData);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::fileDownloaded);
    stallTimer.start();
}

FileDownloader::~FileDownloader()
{
    // Still in flight (the application is going away): no partial file stays.
    discardTemporaryFile();
}

bool FileDownloader::isSuccessStatus() const
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

// Whether the answer itself marks where its body ends. Without a length or
// chunks an HTTP/1.x body ends where the connection does, and a connection
// cut short, by a fault or by someone on the way, then passes for a complete
// file. An HTTP/2 stream always marks its end, and a 204 has no body.
bool FileDownloader::hasFramedBody() const
{
    if (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        return true;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204)
        return true;
    // Qt reads a length it cannot parse as no length, and so does this.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() >= 0)
        return true;
    // The test by which Qt itself reads the body in chunks.
    return reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

// Qt reads a body by the first of several Content-Length headers (and joins
// them, in the raw header, with ", "). Lengths that differ leave no telling
// where the body ends: one cut short would pass for the file. Such an answer
// is not used, and its connection goes with it, as HTTP asks.
bool FileDownloader::hasConflictingLengths() const
{
    const QList<QByteArray> lengths = reply->rawHeader("Content-Length").split(',');
    const QByteArray first = lengths.constFirst().trimmed();
    return std::any_of(lengths.cbegin(), lengths.cend(),
                       [&first](const QByteArray &length) { return length.trimmed() != first; });
}

void FileDownloader::refuseConflictingLengths()
{
    if (ended || !hasConflictingLengths())
        return;
    qWarning() << "Answer with conflicting Content-Length values, not kept for url: " << reply->url().toString();
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    discardTemporaryFile();
    end(false);
}

void FileDownloader::noteAnswer()
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answerNoted || (status != 200 && status != 304))
        return;
    answerNoted = true;
    emit answered(status);
}

void FileDownloader::abortStalledTransfer()
{
    if (!ended && reply->isRunning())
        reply->abort(); // finished() follows, with OperationCanceledError
}

void FileDownloader::receiveData()
{
    stallTimer.start();
    if (maxSize >= 0 && isSuccessStatus() && temporaryFile.size() + reply->bytesAvailable() > maxSize) {
        qWarning() << "Answer larger than" << maxSize << "bytes, not kept for url: " << reply->url().toString();
        abandonTransfer();
        return;
    }
    if (reply->bytesAvailable() < writeBatchSize && isSuccessStatus())
        return; // written with the next batch or when the transfer is complete
    writeReceivedData();
}

void FileDownloader::writeReceivedData()
{
    if (ended)
        return;
    if (!isSuccessStatus()) {
        // An error page is read as it comes, so the bounded buffer never
        // holds up its transfer; only its beginning is kept for the log.
        const QByteArray chunk = reply->readAll();
        errorBody.append(chunk.left(errorBodyLogLimit - errorBody.size()));
        return;
    }
    if (reply->bytesAvailable() <= 0)
        return;
    if (!temporaryFile.isOpen() && !openTemporaryFile()) {
        writeFailed = true;
    } else {
        if (writeBuffer.isEmpty())
            writeBuffer.resize(replyReadBufferSize);
        while (!writeFailed && reply->bytesAvailable() > 0) {
            const qint64 size = reply->read(writeBuffer.data(), writeBuffer.size());
            writeFailed = size < 0 || !writeAll(writeBuffer.constData(), size);
        }
    }
    if (writeFailed)
        abandonTransfer();
}

// Nothing more is kept, so the rest is not fetched.
void FileDownloader::abandonTransfer()
{
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    discardTemporaryFile();
    end(false);
}

bool FileDownloader::writeAll(const char *data, qint64 size)
{
    // A short write is retried, so that a full disk shows as the error it is.
    qint64 offset = 0;
    while (offset < size) {
        const qint64 written = temporaryFile.write(data + offset, size - offset);
        if (written <= 0) {
            warnWriteFailed();
            return false;
        }
        offset += written;
    }
    return true;
}

void FileDownloader::warnWriteFailed() const
{
    qWarning() << "Write failed, " << temporaryFile.errorString()
               << "for file: " << temporaryFile.fileName();
}

bool FileDownloader::openTemporaryFile()
{
    const QString temporaryName = fileName + temporarySuffix;
    if (QFile::exists(temporaryFile.fileName()))
        QFile::remove(temporaryFile.fileName());
    if (!temporaryFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n",
                     temporaryName.toLocal8Bit().constData(),
                     temporaryFile.errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}

void FileDownloader::discardTemporaryFile()
{
    if (!temporaryFile.isOpen())
        return;
    temporaryFile.close();
    temporaryFile.remove();
}

void FileDownloader::logRequestFailure()
{
    qWarning() << "ErrorNo: " << reply->error() << "for url: " << reply->url().toString();
    qDebug() << "Request failed, " << reply->errorString();
    // A reply that was aborted (stalled transfer) is closed and has no body left.
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    qDebug() << "Headers:" << reply->rawHeaderList() << "content:" << errorBody + rest;
}

void FileDownloader::fileDownloaded()
{
    if (ended)
        return;
    stallTimer.stop();
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (failed)
        logRequestFailure();

    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 304) {
        end(false);
        return;
    }

    qDebug() << "got an answer";
    if (!failed && isSuccessStatus() && !hasFramedBody()) {
        qWarning() << "Answer without Content-Length or chunked framing, not kept for url: "
                   << reply->url().toString();
        discardTemporaryFile();
        end(false);
        return;
    }
    if (failed || !isSuccessStatus()) {
        // A cut-off or stalled transfer leaves only a partial file.
        discardTemporaryFile();
        end(false);
        return;
    }
    writeReceivedData(); // whatever is still buffered
    if (!ended)
        emit downloaded(path, fileName);
}

void FileDownloader::writeFile(QString path, QString filename)
{
    // An answer without a body is nothing to put in place, unless it is the
    // empty file that was asked for.
    if (!temporaryFile.isOpen() && !(expectsEmptyFile() && openTemporaryFile())) {
        end(false);
        return;
    }
    stampServerTime();
    temporaryFile.close();
    if (temporaryFile.error() != QFileDevice::NoError) {
        warnWriteFailed();
        temporaryFile.remove();
        end(false);
        return;
    }
    if (!hasExpectedMd5()) {
        temporaryFile.remove();
        // What lies there was fetched because it is not the listed file
        // either; with it gone, the next request asks for the file in full.
        QFile::remove(path + filename);
        end(false);
        return;
    }
    if (contentCheck && !contentCheck(temporaryFile.fileName())) {
        temporaryFile.remove();
        end(false);
        return;
    }
    emit filePreWriteFinished(path, filename);
}

// Read back from the disk once the transfer is over, rather than hashed as
// the body arrives: hashing on this thread while the transfer runs would hold
// up the reading of the reply, whose data then piles up in memory.
bool FileDownloader::hasExpectedMd5() const
{
    if (expectedMd5.isEmpty())
        return true;
    const QString received = FileOperations::md5Hex(temporaryFile.fileName());
    // The list's hash may be written in upper case: it names the same content.
    if (received.compare(expectedMd5, Qt::CaseInsensitive) == 0)
        return true;
    qWarning() << "Hash check failed for file:" << path + fileName << "expected:" << expectedMd5
               << "got:" << received;
    return false;
}

bool FileDownloader::expectsEmptyFile() const
{
    return expectedMd5.compare(emptyFileMd5, Qt::CaseInsensitive) == 0;
}

// Like timestamping download tools: the local copy gets the server's time, so
// that If-Modified-Since carries exactly that time, which every server
// compares correctly, whatever this machine's clock says.
void FileDownloader::stampServerTime()
{
    const QDateTime serverTime = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (serverTime.isValid())
        temporaryFile.setFileTime(serverTime, QFileDevice::FileModificationTime);
}

void FileDownloader::renameFile(QString path, QString filename)
{
    const QString target = path + filename;
    const QString temporary = target + temporarySuffix;
    // The target is either the old file or the new one, never missing.
    QString error;
    if (!FileOperations::replaceFile(temporary, target, &error)) {
        qWarning() << "Move failed, " << error << "for file: " << target;
        QFile::remove(temporary);
        end(false);
        return;
    }
    end(true);
}

void FileDownloader::setStateToTrue()
{
    state = true;
}

void FileDownloader::setStateToFalse()
{
    state = false;
}

void FileDownloader::end(bool fileReplaced)
{
    if (ended)
        return;
    ended = true;
    stallTimer.stop();
    if (fileReplaced)
        emit fileWriteFinished();
    else
        emit notModiefied();
    // Nothing refers to a downloader after its end; the reply goes with it.
    deleteLater();
}

FileDownloader *downloadFile(bool useTls12, MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url,
                             QDateTime timestamp, QString path, QString fileName, const QString &expectedMd5)
{
    qDebug() << useTls12 << url << path << fileName;
    return startDownload(useTls12, true, ui, doneFlag, url, timestamp, path, fileName, expectedMd5);
}

void downloadCheckedFile(bool useTls12, MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url,
                         QDateTime timestamp, QString path, QString fileName,
                         FileDownloader::ContentCheck check)
{
    qDebug() << useTls12 << url << path << fileName;
    startDownload(useTls12, true, ui, doneFlag, url, timestamp, path, fileName, QString(), std::move(check));
}

void downloadBoundedFile(bool useTls12, MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url,
                         QDateTime timestamp, QString path, QString fileName, qint64 maxSize)
{
    qDebug() << useTls12 << url << path << fileName;
    startDownload(useTls12, true, ui, doneFlag, url, timestamp, path, fileName, QString(), {}, maxSize);
}

void downloadLibFile(MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url, QString path,
                     QString fileName)
{
    qDebug() << url << path << fileName;
    startDownload(false, false, ui, doneFlag, url, fixedTimestamp(), path, fileName);
}

QDateTime fixedTimestamp()
{
    return QDateTime(QDate(2000, 1, 1), QTime(10, 15, 0, 0), Qt::LocalTime);
}

QDateTime requestTimestamp(const QString &folder, const QString &fileName)
{
    // Joined as text: QFileInfo(QDir(folder), fileName) would ignore the
    // folder for a name that starts with a separator.
    const QFileInfo info(folder + QLatin1Char('/') + fileName);
    if (!info.exists())
        return QDateTime();
    return info.fileTime(QFileDevice::FileModificationTime).toTimeSpec(Qt::UTC);
}
