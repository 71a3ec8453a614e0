#ifndef FILEDOWNLOADER_H
#define FILEDOWNLOADER_H

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class MainWindow;
class QNetworkReply;
class SignalBoolHelperClass;
class StreamingMd5;

// One HTTP GET of one file. The body is written, as it arrives, into the
// target's name followed by "-new" in the target folder; that file is moved
// over the target once the transfer has completed. Only the whole, plain
// answer to the request is kept: a 200 without a Content-Encoding (or with
// "identity") whose body has exactly its Content-Length, where it gives one.
// Every downloader ends with exactly one of fileWriteFinished() (the new file
// is in place) or notModiefied() (the target is as it was: 304, an empty
// body, a failed request, any other status, an encoded body, a body of
// another length than announced, an HTTP/1.x body that neither a length nor
// chunks mark the end of, an HTTP/2 body without a length that nothing
// checks, an answer with differing lengths, or a file that could not be
// written or moved), and is released after that. Whatever the status, no
// more of an answer is read than is kept or logged. A file put in place
// carries the server's Last-Modified time, but never one later than the
// answer's Date (or this machine's clock), so the next request for it asks
// with the server's own time. Downloads share their network access manager,
// so connections are reused; a downloader made without a parent belongs to
// that manager and goes with the application object.
class FileDownloader : public QObject
{
    Q_OBJECT

public:
    // path must already end with the separator; the target is path + fileName.
    FileDownloader(bool useTls12, bool sendIfModifiedSince, MainWindow *ui, QUrl url,
                   QDateTime timestamp, QString path, QString fileName, QObject *parent = nullptr);
    ~FileDownloader() override;

    QNetworkReply *networkReply() const { return reply; }

    // The MD5 (hexadecimal) that the body must have to be put in place,
    // computed as the body arrives. A body with another one is discarded, and
    // so is the old target, which is known to be wrong as well; the download
    // then ends with notModiefied(). With the MD5 of no bytes an answer
    // without a body is that file. Set it before the event loop runs again
    // after construction.
    void setExpectedMd5(const QString &md5) { expectedMd5 = md5; }

    // A test of the complete body, given the path of the temporary file that
    // holds it, before it replaces the target. A body that fails it is
    // discarded and the target stays as it is (the test logs why); the
    // download then ends with notModiefied(). Set it like the MD5.
    using ContentCheck = std::function<bool(const QString &temporaryPath)>;
    void setContentCheck(ContentCheck check) { contentCheck = std::move(check); }

    // The most bytes an answer may have, whatever its status. The transfer
    // of a longer one is aborted as soon as more has arrived, nothing of it
    // is kept, and the download ends with notModiefied(). Negative: no limit
    // (but for the bound on an answer that is not kept). Set it like the MD5.
    void setMaxSize(qint64 bytes) { maxSize = bytes; }

signals:
    // The transfer has completed with a successful answer.
    void downloaded(QString, QString);
    void fileWriteFinished();
    void filePreWriteFinished(QString, QString);
    void notModiefied();
    void downloadStarted(QString);
    // The server has answered the request with 200 or 304: emitted once, as
    // soon as that status is known, whether or not the body is kept.
    void answered(int status);

private slots:
    void fileDownloaded();
    void writeFile(QString path, QString filename);
    void renameFile(QString path, QString filename);
    void setStateToTrue();
    void setStateToFalse();
    void writeReceivedData();
    void checkAnswerHead();
    void noteAnswer();

private:
    void receiveData();
    void readDiscardedBody();
    void abortStalledTransfer();
    void abandonTransfer();
    int status() const;
    bool isKeptStatus() const;
    QString refusal() const;
    QString headRefusal() const;
    bool hasFramedBody() const;
    bool hasConflictingLengths() const;
    qint64 announcedLength() const;
    void refuse(const QString &reason);
    bool openTemporaryFile();
    bool writeAll(const char *data, qint64 size);
    bool hasExpectedMd5();
    bool expectsEmptyFile() const;
    void stampServerTime();
    QDateTime answerDate() const;
    void warnWriteFailed() const;
    void discardTemporaryFile();
    void logRequestFailure();
    void end(bool fileReplaced);

    QNetworkReply *reply = nullptr;
    QUrl url;
    QString path;
    QString fileName;
    bool state = false;

    QFile temporaryFile;
    QByteArray writeBuffer; // reused for every read from the reply
    qint64 receivedBytes = 0; // of the body that is kept
    std::unique_ptr<StreamingMd5> receivedMd5; // while an MD5 is expected
    QTimer stallTimer;
    QString expectedMd5;
    ContentCheck contentCheck;
    qint64 maxSize = -1;
    bool writeFailed = false;
    bool ended = false;
    bool answerNoted = false;
    QString discardReason; // why the answer's body is not kept; empty while it may be
    QByteArray errorBody; // the beginning of an answer that is not kept, for the log
    qint64 discardedBytes = 0; // all of that answer's body read so far
};

// Starts one download over TLS 1.2, with the timestamp as If-Modified-Since;
// a null timestamp (no usable local copy) sends none. The done flag is
// set when the download has ended in any way. A null window is allowed. With
// an expected MD5 only a body of that digest is put in place (see
// FileDownloader::setExpectedMd5). Returns the downloader, which is released
// after its end.
FileDownloader *downloadFile(bool useTls12, MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url,
                             QDateTime timestamp, QString path, QString fileName,
                             const QString &expectedMd5 = QString());

// Like downloadFile, for a file that is put in place only when its body
// passes check (see FileDownloader::setContentCheck).
void downloadCheckedFile(bool useTls12, MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url,
                         QDateTime timestamp, QString path, QString fileName,
                         FileDownloader::ContentCheck check);

// Like downloadFile, for a file of at most maxSize bytes (see
// FileDownloader::setMaxSize).
void downloadBoundedFile(bool useTls12, MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url,
                         QDateTime timestamp, QString path, QString fileName, qint64 maxSize);

// Starts one download of a TLS library file: no If-Modified-Since, Qt's own
// TLS configuration.
void downloadLibFile(MainWindow *ui, SignalBoolHelperClass *doneFlag, QUrl url, QString path,
                     QString fileName);

// 2000-01-01 10:15:00 local time, the timestamp handed to a library file's
// download, which sends none.
QDateTime fixedTimestamp();

// The If-Modified-Since for a local copy: its modification time in UTC when
// the file exists in the folder, else a null time (none is sent).
QDateTime requestTimestamp(const QString &folder, const QString &fileName);

#endif
