#include "filedownloader.h"

#include "constants.h"
#include "fileoperations.h"
#include "mainwindow.h"
#include "signalboolhelperclass.h"
#include "streamingmd5.h"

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
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::checkAnswerHead);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::receiveData);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::fileDownloaded);
    stallTimer.start();
}

FileDownloader::~FileDownloader()
{
    // Still in flight (the application is going away): no partial file stays.
    discardTemporaryFile();
}

int FileDownloader::status() const
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Only a 200 carries the whole file that was asked for: a 206 is a part of it
// (a cache may hand a stored part to a request for all of it), another 2xx
// is no file at all, and an informational status that ends the reply (Qt
// reads no further than a 103) is no answer to the request.
bool FileDownloader::isKeptStatus() const
{
    return status() == 200;
}

// Why an answer's body is not kept, as far as its head tells; empty when it
// may be. The body of such an answer is read only for the log.
QString FileDownloader::headRefusal() const
{
    if (!isKeptStatus())
        return QStringLiteral("Answer with status %1").arg(status());
    // The request asks for identity; a server that compresses all the same
    // (nginx's gzip_static always) sends bytes that are not the file.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return QStringLiteral("Answer with Content-Encoding \"%1\"").arg(QString::fromLatin1(encoding));
    if (!hasFramedBody())
        return QStringLiteral("Answer without Content-Length or chunked framing");
    // Qt ends an HTTP/2 reply the same way whether the stream ended or was
    // reset, with NO_ERROR, in the middle of the body. Without a length only a
    // digest that the body must have tells the whole file from a part of it.
    if (announcedLength() < 0 && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()
        && expectedMd5.isEmpty())
        return QStringLiteral("HTTP/2 answer without Content-Length");
    return QString();
}

// Why the answer, as it has arrived so far, is not kept; empty when it is.
QString FileDownloader::refusal() const
{
    const QString byHead = headRefusal();
    if (!byHead.isEmpty())
        return byHead;
    const qint64 announced = announcedLength();
    const qint64 received = receivedBytes + reply->bytesAvailable();
    if (announced >= 0 && received != announced)
        return QStringLiteral("Answer of %1 bytes where Content-Length gives %2").arg(received).arg(announced);
    return QString();
}

void FileDownloader::refuse(const QString &reason)
{
    qWarning() << qPrintable(reason + QStringLiteral(", not kept for url: ")) << reply->url().toString();
}

// The length the answer gives; -1 when it gives none. Qt reads a length it
// cannot parse as no length, and so does this.
qint64 FileDownloader::announcedLength() const
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && length.toLongLong() >= 0 ? length.toLongLong() : -1;
}

// Whether an HTTP/1.x answer itself marks where its body ends. Without a
// length or chunks the body ends where the connection does, and a
// connection cut short, by a fault or by someone on the way, then passes for
// a complete file. An HTTP/2 stream marks its end (see headRefusal() for
// what that end is worth).
bool FileDownloader::hasFramedBody() const
{
    if (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        return true;
    if (announcedLength() >= 0)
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

void FileDownloader::checkAnswerHead()
{
    if (ended)
        return;
    if (hasConflictingLengths()) {
        refuse(QStringLiteral("Answer with conflicting Content-Length values"));
        abandonTransfer();
        return;
    }
    discardReason = headRefusal();
}

void FileDownloader::noteAnswer()
{
    const int answer = status();
    if (answerNoted || (answer != 200 && answer != 304))
        return;
    answerNoted = true;
    emit answered(answer);
}

void FileDownloader::abortStalledTransfer()
{
    if (!ended && reply->isRunning())
        reply->abort(); // finished() follows, with OperationCanceledError
}

void FileDownloader::receiveData()
{
    stallTimer.start();
    if (!discardReason.isEmpty()) {
        readDiscardedBody();
        return;
    }
    const qint64 received = receivedBytes + reply->bytesAvailable();
    if (maxSize >= 0 && received > maxSize) {
        qWarning() << "Answer larger than" << maxSize << "bytes, not kept for url: " << reply->url().toString();
        abandonTransfer();
        return;
    }
    const qint64 announced = announcedLength();
    if (announced >= 0 && received > announced) {
        refuse(QStringLiteral("Answer of more bytes than Content-Length gives (%1)").arg(announced));
        abandonTransfer();
        return;
    }
    if (reply->bytesAvailable() < writeBatchSize)
        return; // written with the next batch or when the transfer is complete
    writeReceivedData();
}

// An answer that is not kept is read only as far as the log keeps it (and
// never beyond the size limit); then its transfer is ended, so that an
// endless error page holds nothing up. It is read as it comes, so the
// bounded buffer never holds up its transfer.
void FileDownloader::readDiscardedBody()
{
    const QByteArray chunk = reply->readAll();
    discardedBytes += chunk.size();
    errorBody.append(chunk.left(errorBodyLogLimit - errorBody.size()));
    const qint64 limit = maxSize >= 0 ? qMin<qint64>(maxSize, errorBodyLogLimit) : errorBodyLogLimit;
    if (discardedBytes <= limit)
        return;
    refuse(discardReason);
    qDebug() << "Headers:" << reply->rawHeaderList() << "content:" << errorBody;
    abandonTransfer();
}

void FileDownloader::writeReceivedData()
{
    if (ended)
        return;
    if (!discardReason.isEmpty()) {
        readDiscardedBody();
        return;
    }
    if (reply->bytesAvailable() <= 0)
        return;
    if (!temporaryFile.isOpen() && !openTemporaryFile()) {
        writeFailed = true;
    } else {
        if (!expectedMd5.isEmpty()) {
            // Hashed as it is written, in the pieces that the reply hands
            // over (no copy is made for the hash), rather than read back once
            // the transfer is over.
            if (!receivedMd5)
                receivedMd5 = std::make_unique<StreamingMd5>();
            while (!writeFailed && reply->bytesAvailable() > 0) {
                const QByteArray piece = reply->readAll();
                receivedMd5->addData(piece); // hashed while it is written
                writeFailed = !writeAll(piece.constData(), piece.size());
                receivedBytes += piece.size();
            }
        } else {
            if (writeBuffer.isEmpty())
                writeBuffer.resize(replyReadBufferSize);
            while (!writeFailed && reply->bytesAvailable() > 0) {
                const qint64 size = reply->read(writeBuffer.data(), writeBuffer.size());
                writeFailed = size < 0 || !writeAll(writeBuffer.constData(), size);
                receivedBytes += qMax<qint64>(size, 0);
            }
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

// Where a download's end is decided: every answer that has come to its end
// passes here once.
void FileDownloader::fileDownloaded()
{
    if (ended)
        return;
    stallTimer.stop();
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (failed)
        logRequestFailure();

    if (status() == 304) {
        end(false);
        return;
    }

    qDebug() << "got an answer";
    // A cut-off or stalled transfer leaves only a partial file.
    const QString reason = failed ? QString() : refusal();
    if (!reason.isEmpty())
        refuse(reason);
    if (failed || !reason.isEmpty()) {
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

bool FileDownloader::hasExpectedMd5()
{
    if (expectedMd5.isEmpty())
        return true;
    const QString received = receivedMd5 ? receivedMd5->hexResult() : StreamingMd5().hexResult();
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
// compares correctly, whatever this machine's clock says. A Last-Modified
// later than the answer's Date (a server clock set wrong once, an archive
// unpacked with future times) is the Date instead, as HTTP has it: kept, it
// would have a server that answers 304 for every later time ("before") keep
// the corrected file back until then. Without a Date this machine's clock
// bounds it.
void FileDownloader::stampServerTime()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    const QDateTime date = answerDate();
    const QDateTime latest = date.isValid() ? date : now;
    const QDateTime stamp = qMin(lastModified.isValid() ? lastModified : now, latest);
    if (lastModified.isValid() || stamp < now)
        temporaryFile.setFileTime(stamp, QFileDevice::FileModificationTime);
}

// The answer's Date, read by Qt's own reading of HTTP dates (in all three of
// their forms), which QNetworkRequest applies to Last-Modified.
QDateTime FileDownloader::answerDate() const
{
    const QByteArray date = reply->rawHeader("Date");
    if (date.isEmpty())
        return QDateTime();
    QNetworkRequest reader;
    reader.setRawHeader("Last-Modified", date);
    return reader.header(QNetworkRequest::LastModifiedHeader).toDateTime();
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
