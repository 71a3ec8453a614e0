#ifndef KYV_TESTSUPPORT_H
#define KYV_TESTSUPPORT_H

// Shared helpers of the launcher's tests: a real nginx over TLS, a test CA,
// an in-process server that misbehaves on purpose, log capture, and the
// means to run the built programs against the test servers.

#include <QByteArray>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtGlobal>

#include <memory>

#include "noticelayout.h"

class QSslSocket;

namespace TestSupport {

// Folder made when the tests are built, holding "ca.pem" (the test CA),
// "server.pem"/"server.key" (localhost, 127.0.0.1, ::1; signed by the test
// CA), "untrusted.pem"/"untrusted.key" (signed by a CA nobody trusts) and
// "trust/" (ca.pem plus its openssl rehash link).
QString pkiDir();

// Makes this process trust the test CA: adds ca.pem to the CA certificates of
// QSslConfiguration::defaultConfiguration(). Certificate checks stay on.
void trustTestCa();

// An nginx that serves a folder as static files over HTTPS (TLS 1.2 only,
// HTTP/1.1, keep-alive), by default answering If-Modified-Since with 304 when
// the file is not newer ("if_modified_since before"). It runs as a child
// process with its config, logs and temporary files in a private temporary
// folder; the config is written anew at every start().
class Nginx
{
public:
    struct Request
    {
        QString method;
        QString path;            // as sent: percent-encoding kept, query included
        int status = 0;
        QString userAgent;
        QString ifModifiedSince; // as sent, e.g. "Sat, 01 Jan 2000 10:15:00 GMT"; empty when absent
        QString cookie;          // the Cookie header as sent; empty when absent
        QString tlsProtocol;     // e.g. "TLSv1.2"
        QString httpProtocol;    // "HTTP/1.1" or "HTTP/2.0"
        qint64 bodyBytes = 0;
        qint64 connection = 0;   // nginx's connection serial number
        int connectionRequests = 0; // 1 for the first request on a connection
    };

    // Paths below "/slow/" serve the same files as "/", throttled to this rate.
    static constexpr qint64 slowBytesPerSecond = 2 * 1024 * 1024;

    explicit Nginx(const QString &rootDir, quint16 port = KYV_TEST_PORT);
    ~Nginx();
    Nginx(const Nginx &) = delete;
    Nginx &operator=(const Nginx &) = delete;

    // Starts nginx and returns once the port accepts connections. On failure
    // it warns with nginx's error log and returns false.
    bool start();
    void stop();

    // Also offer HTTP/2 (by ALPN), as a production server would; call before
    // start(). The tests' default is HTTP/1.1 only.
    void setHttp2Offered(bool offered) { m_http2 = offered; }
    // nginx's if_modified_since: "exact" (304 only for the file's own time,
    // nginx's default), "before" (304 for that time or later; this class's
    // default) or "off" (never 304). Call before start().
    void setIfModifiedSince(const QString &mode) { m_ifModifiedSince = mode; }
    // When not empty, every answer, 304 and errors too, carries
    // "Set-Cookie: <value>". nginx expands '$' in it. Call before start().
    void setSetCookie(const QString &value) { m_setCookie = value; }
    // Send "<file>.gz", where it lies beside a file, for every request of
    // the file, with "Content-Encoding: gzip", whatever the request accepts
    // (nginx's "gzip_static always"). Off by default; call before start().
    void setGzipStaticAlways(bool always) { m_gzipStaticAlways = always; }
    // Compress answers as a production server may, for a client that accepts
    // gzip: every file on the fly, chunked, or, where "<file>.gz" lies beside
    // it, that file with its Content-Length. Off by default; call before
    // start().
    void setGzip(bool gzip) { m_gzip = gzip; }

    // https://localhost:<port><path>
    QUrl url(const QString &path = QStringLiteral("/")) const;
    quint16 port() const { return m_port; }
    QString rootDir() const { return m_rootDir; }

    // The access log as it stands, in order. nginx logs a request right after
    // its last byte went out, so a client may see the answer a moment before
    // the line is there: use waitForRequests() when that matters.
    QList<Request> requests() const;
    // Polls until at least count requests are logged; false on timeout.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    void clearRequests();
    // nginx's error log, for diagnostics.
    QString errorLog() const;

private:
    bool writeConfig() const;

    QString m_rootDir;
    quint16 m_port;
    bool m_http2 = false;
    QString m_ifModifiedSince = QStringLiteral("before");
    QString m_setCookie;
    bool m_gzip = false;
    bool m_gzipStaticAlways = false;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

// An HTTPS server on 127.0.0.1 (free port) inside the test process, driven by
// the test's event loop, that answers every request with one kind of fault,
// or with the fault set for the request's path. Every answer closes the
// connection ("Connection: close").
class FaultServer : public QTcpServer
{
    Q_OBJECT

public:
    enum Fault {
        NotFound,    // 404 with a short body
        ServerError, // 500 with a short body
        EmptyBody,   // 200, Content-Length: 0
        CutOffBody,  // 200 announcing more than is sent, then the connection closes
        Hang,        // TLS completes and the request is read, but no answer comes
        Tls13Only,   // accepts TLS 1.3 only
        UnknownCa,   // presents a certificate of an unknown CA
        // The file of the request's path below root(), 200 with Content-Length,
        // whatever If-Modified-Since says; 404 with a short body when there is
        // no such file.
        ServeFiles,
        // 200, text/html, softNotFoundBody: an error page passed off as content.
        SoftNotFound,
        // 200 without Content-Length, then a clean close: the first half
        // (size / 2 bytes) of the file that ServeFiles would send, or
        // cutOffSentBytes of 'x' when there is none. The body looks complete.
        CutOffNoLength,
        // The file that ServeFiles would send, 200 with "Transfer-Encoding:
        // chunked" in chunks of up to chunkBytes and the closing empty chunk;
        // 404 with a short body when there is no such file.
        ServeChunked,
        // 200 with "Content-Encoding: deflate" (whatever the request accepts)
        // and the Content-Length of the whole compressed file that ServeFiles
        // would send (or of cutOffSentBytes of 'x'), of which only the first
        // half goes out before a clean close.
        CutOffCompressed,
        // 200 with the file that ServeFiles would send (or cutOffSentBytes
        // of 'x'), whole, under two Content-Length headers: the first half's
        // length, then the whole file's.
        DoubledLength,
        // The same with one header that lists both lengths: "<half>, <whole>".
        LengthList,
        // The same with the whole file's length in two headers.
        RepeatedLength,
        // 206 with "Content-Range" and the first half of the file that
        // ServeFiles would send (or of cutOffSentBytes of 'x'): a cache's
        // stored part, handed to a request for the whole.
        PartialContent,
        // 203 with the whole file: a 2xx that is not 200.
        NonAuthoritative,
        // 200 with "Content-Encoding: gzip", or "br", and the file's zlib
        // stream under its own Content-Length: bytes that are not the file.
        GzipEncoded,
        BrotliEncoded,
        // 200 announcing more than the whole file, which is sent, then a
        // clean close.
        LongerLength,
        // "103 Early Hints", then the 200 that ServeFiles would send.
        EarlyHints,
        // 404 whose body, without a length, never ends: it goes on for as
        // long as the client reads (up to endlessBytes).
        EndlessNotFound,
    };
    Q_ENUM(Fault)

    struct Received
    {
        QString path; // as sent: percent-encoding kept, query removed
        QMap<QByteArray, QByteArray> headers; // lower-case names; repeated ones joined by ", "
    };

    // Bytes of body that CutOffBody sends before it closes, and what it announces.
    static constexpr qint64 cutOffSentBytes = 4096;
    static constexpr qint64 cutOffAnnouncedBytes = 1024 * 1024;
    static constexpr qint64 chunkBytes = 1000;
    static constexpr qint64 endlessBytes = 256 * 1024 * 1024;
    static constexpr char softNotFoundBody[] =
        "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";

    explicit FaultServer(Fault fault);
    ~FaultServer() override;

    // The folder whose files ServeFiles and CutOffNoLength send.
    void setRoot(const QString &folder);
    QString root() const { return m_root; }
    // ServeFiles also sends Last-Modified, the file's modification time as an
    // HTTP date. Off by default.
    void setSendsLastModified(bool sends) { m_sendsLastModified = sends; }
    // Answers requests for exactly this path (as sent, query removed) with
    // fault instead of the constructor's. Tls13Only and UnknownCa only take
    // effect for the whole server.
    void setFault(const QString &path, Fault fault) { m_pathFaults.insert(path, fault); }

    // https://127.0.0.1:<port><path>
    QUrl url(const QString &path) const;
    // Complete HTTP requests received so far.
    int requestCount() const { return int(m_received.size()); }
    // The same requests, in order.
    QList<Received> received() const { return m_received; }
    // TLS connections accepted so far (also those whose handshake failed).
    int connectionCount() const { return m_connectionCount; }
    // The protocol of each completed handshake, in order.
    QList<QSsl::SslProtocol> sessionProtocols() const { return m_sessionProtocols; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void readRequest(QSslSocket *socket);
    void answer(QSslSocket *socket, const QByteArray &method, const QString &path);
    // The file below the root for a request path; empty when there is none.
    QString filePath(const QString &path) const;
    QByteArray serveFile(const QByteArray &method, const QString &path) const;
    QByteArray cutOffWithoutLength(const QString &path) const;
    QByteArray serveChunked(const QString &path) const;
    QByteArray cutOffCompressed(const QString &path) const;
    QByteArray serveWithLengths(const QString &path, Fault fault) const;
    QByteArray serveAltered(const QString &path, Fault fault) const;
    void sendEndlessNotFound(QSslSocket *socket);

    Fault m_fault;
    QString m_root;
    bool m_sendsLastModified = false;
    QMap<QString, Fault> m_pathFaults;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QList<Received> m_received;
    int m_connectionCount = 0;
    QList<QSsl::SslProtocol> m_sessionProtocols;
};

// An HTTPS server on 127.0.0.1 that speaks HTTP/2 only (ALPN "h2", TLS 1.2
// allowed; a child process running tests/support/h2faultserver.py with
// Debian's python3-h2), serving the files below a folder with 200 and their
// length, but for the paths given a fault: "no-length", "short-body",
// "long-body" or "reset" (see the script).
class Http2FaultServer
{
public:
    Http2FaultServer(const QString &rootDir, quint16 port, const QMap<QString, QString> &faults = {});
    ~Http2FaultServer();
    Http2FaultServer(const Http2FaultServer &) = delete;
    Http2FaultServer &operator=(const Http2FaultServer &) = delete;

    // Returns once the port accepts connections; false (with a warning) when
    // the server did not come up.
    bool start();
    void stop();
    // "<path> <status>" for every request answered so far, in order.
    QStringList requests();

private:
    QString m_rootDir;
    quint16 m_port;
    QMap<QString, QString> m_faults;
    std::unique_ptr<QProcess> m_process;
    QStringList m_requests;
};

// Records every Qt message while it lives, formatted as Qt's default handler
// prints it (qFormatLogMessage), and passes each message on to the handler
// that was installed before it. Captures may nest or follow one another.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const;
    // Index of the first line equal to line, or -1.
    int indexOf(const QString &line) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QStringList m_lines;
    QtMessageHandler m_previousHandler = nullptr;
    LogCapture *m_previousCapture = nullptr;
};

// Copy the built Kyv-Launcher.exe / Kyv-Launcher-Updater.exe into appDir,
// executable, replacing what is there; return the new path (empty on failure).
QString copyLauncherInto(const QString &appDir);
QString copyUpdaterInto(const QString &appDir);

// A program that stands in for the updater: run, it appends a line with its
// argument count and its arguments, separated by blanks, to the file
// argumentRecordName in its own folder. Its bytes, to be served or copied.
inline const QString argumentRecordName = QStringLiteral("updater-arguments.log");
QByteArray argumentRecorder();

// Starts program in a private mount namespace in which /etc/ssl/certs holds
// only the test CA, with QT_QPA_PLATFORM=offscreen added to the process's
// environment and the program's folder as working directory. The machine's
// trust store is not touched.
void startTrusted(QProcess &process, const QString &program, const QStringList &arguments = {});

// This process's memory, for the benchmarks: a "Vm...:" value of
// /proc/self/status in KiB (e.g. "VmRSS", "VmHWM"; -1 when unknown), and a
// reset of VmHWM to the current resident size (false when not supported).
qint64 processStatusKiB(const char *key);
// The same of another process.
qint64 processStatusKiB(const char *key, qint64 pid);
bool resetPeakResidentSize();

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Replaces the file's content, making its folder first; false when that did
// not work out.
bool writeFile(const QString &path, const QByteArray &content);
bool setModificationTime(const QString &path, const QDateTime &time);

// A time as an HTTP date, the form of If-Modified-Since on the wire
// ("Sat, 01 Jan 2000 09:15:00 GMT").
QString httpDate(const QDateTime &time);

// text in single quotes for sh, quotes inside escaped.
QString shellQuoted(const QString &text);

// Runs "chattr <flag> <path>" (flag "+i" or "-i"); false when it failed,
// e.g. on a file system without immutable files.
bool chattr(const QString &flag, const QString &path);

// "<appDir>/Settings/realms.ini" registering clientDir as the one realm, and
// selected: "Morvale" on "logon.morvale.test", a live realm, German client.
// False when the file could not be written.
bool writeSingleRealm(const QString &appDir, const QString &clientDir);

// Clicks a standard button of the dialog's "buttonBox" with the mouse; fails
// the test when the dialog has no such button.
void clickButton(QWidget *dialog, QDialogButtonBox::StandardButton which);

// A game client folder: "wow.exe" and "patched_wow.exe" (shell scripts that
// append "<name> <working dir>" to <clientDir>/started.log) and "Data/deDE/".
void makeClientFixture(const QString &clientDir);

} // namespace TestSupport

// QTEST_MAIN for tests whose windows show a notice: the test program is its
// own notice layout process, as the launcher is. Use after including <QTest>.
#define KYV_TEST_MAIN_WITH_NOTICE_LAYOUT(TestObject) \
    QTEST_MAIN_WRAPPER(TestObject, \
                       if (NoticeLayout::isLayoutRun(argc, argv)) return NoticeLayout::runLayout(argc, argv); \
                       QTEST_MAIN_SETUP())

#endif
