/*
 * Provides fixtures for tests of a Qt program: an nginx child process serving files over TLS, an
 * in-process HTTPS server that answers with chosen protocol faults, a Python HTTP/2 fault server,
 * a scoped capture of Qt log messages, and helpers for files, processes and program copies. Every
 * server takes its certificates from the folder pkiDir() names. Nginx's requests are read back by
 * parsing the JSON access log it writes into its temporary folder. FaultServer records requests in
 * memory as it parses them, and Http2FaultServer collects the lines its script prints on stdout.
 * LogCapture objects form a stack of handlers guarded by one recursive mutex, and that chain
 * assumes they end in reverse order of creation.
 */
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcessEnvironment>
#include <QRecursiveMutex>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace TestSupport {

// Folder under the build folder holding the test CA, server and untrusted certificate pairs and
// the trust folder that startTrusted mounts.
QString pkiDir()
{
    return QStringLiteral(KYV_BUILD_DIR "/test-pki");
}

// Changes the process-wide default SSL configuration, so Qt clients configured afterwards accept
// certificates issued by the test CA. qFatal stops the test at once when ca.pem cannot be read,
// instead of letting later handshakes fail with less clear errors.
void trustTestCa()
{
    const QList<QSslCertificate> ca =
        QSslCertificate::fromPath(QDir(pkiDir()).filePath(QStringLiteral("ca.pem")));
    if (ca.isEmpty())
        qFatal("Test CA missing in %s", qPrintable(pkiDir()));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(config);
}

// ---------------------------------------------------------------------------
// Nginx

namespace {

// Escapes backslashes before quotes, so the backslashes added for quotes are not doubled again;
// for example a"b becomes "a\"b" with its surrounding quotes.
QString quoted(const QString &path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The probe listens on an ephemeral port and closes when it goes out of scope. nginx is only told
// to listen on [::1] where binding there works.
bool hasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Searches only /usr/sbin and /usr/local/sbin. If neither holds nginx, the bare name is returned
// and QProcess resolves it through PATH.
QString nginxProgram()
{
    const QString found = QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return found.isEmpty() ? QStringLiteral("nginx") : found;
}

} // namespace

// The root is made absolute because nginx resolves relative paths against its prefix (-p), which
// is the temporary folder, not the test's working directory.
Nginx::Nginx(const QString &rootDir, quint16 port)
    : m_rootDir(QDir(rootDir).absolutePath())
    , m_port(port)
{
}

// Stops nginx on destruction so the child does not outlive the fixture.
Nginx::~Nginx()
{
    stop();
}

// Returns false only if nginx.conf cannot be opened or nothing is written. Failures to create the
// temp subfolders are not checked here; nginx reports those in its error log.
bool Nginx::writeConfig() const
{
    const QDir dir(m_dir.path());
    for (const char *sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        dir.mkpath(QLatin1String(sub));

    // m_http2, m_setCookie, m_ifModifiedSince and the gzip flags are read only here. start()
    // returns early once nginx runs, so these options must be set before start().
    const QString protocols = m_http2 ? QStringLiteral("ssl http2") : QStringLiteral("ssl");
    QString listen = QStringLiteral("        listen 127.0.0.1:%1 %2;\n").arg(m_port).arg(protocols);
    if (hasIpv6Loopback())
        listen += QStringLiteral("        listen [::1]:%1 %2;\n").arg(m_port).arg(protocols);

    // One JSON object per request line. escape=json makes nginx escape quotes in header values,
    // and the numeric fields stay unquoted so requests() reads them as numbers.
    const QString logFormat = QStringLiteral(
        "'{\"method\":\"$request_method\",\"path\":\"$request_uri\",\"status\":$status,"
        "\"userAgent\":\"$http_user_agent\",\"ifModifiedSince\":\"$http_if_modified_since\","
        "\"cookie\":\"$http_cookie\","
        "\"tlsProtocol\":\"$ssl_protocol\",\"httpProtocol\":\"$server_protocol\","
        "\"bodyBytes\":$body_bytes_sent,"
        "\"connection\":$connection,\"connectionRequests\":$connection_requests}'");

    // An empty m_setCookie adds no header. "always" makes nginx send the cookie with error
    // responses too.
    const QString setCookie = m_setCookie.isEmpty()
        ? QString()
        : QStringLiteral("        add_header Set-Cookie %1 always;\n").arg(quoted(m_setCookie));

    // Placeholders follow the argument order: %10 is the listen lines, %17 the Set-Cookie line and
    // %18 the gzip block. m_gzip takes precedence over m_gzipStaticAlways. daemon off and
    // master_process off keep nginx a single foreground process, so the QProcess is the server
    // itself and terminating it stops serving. /slow/ serves the same files as / through alias,
    // throttled to slowBytesPerSecond.
    const QString config = QStringLiteral(
        "user root;\n"
        "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "pid %1;\n"
        "error_log %2 info;\n"
        "events { worker_connections 1024; }\n"
        "http {\n"
        "    default_type application/octet-stream;\n"
        "    log_format kyv escape=json %3;\n"
        "    access_log %4 kyv;\n"
        "    client_body_temp_path %5;\n"
        "    proxy_temp_path %6;\n"
        "    fastcgi_temp_path %7;\n"
        "    uwsgi_temp_path %8;\n"
        "    scgi_temp_path %9;\n"
        "    keepalive_requests 10000;\n"
        "    if_modified_since %16;\n"
        "%18"
        "    server {\n"
        "%10"
        "%17"
        "        server_name localhost;\n"
        "        ssl_certificate %11;\n"
        "        ssl_certificate_key %12;\n"
        "        ssl_protocols TLSv1.2;\n"
        "        root %13;\n"
        "        location / { }\n"
        "        location /slow/ { alias %14; limit_rate %15; }\n"
        "    }\n"
        "}\n")
        .arg(quoted(dir.filePath(QStringLiteral("nginx.pid"))),
             quoted(dir.filePath(QStringLiteral("error.log"))), logFormat,
             quoted(dir.filePath(QStringLiteral("access.log"))),
             quoted(dir.filePath(QStringLiteral("body"))),
             quoted(dir.filePath(QStringLiteral("proxy"))),
             quoted(dir.filePath(QStringLiteral("fastcgi"))),
             quoted(dir.filePath(QStringLiteral("uwsgi"))),
             quoted(dir.filePath(QStringLiteral("scgi"))), listen, quoted(QDir(pkiDir()).filePath(QStringLiteral("server.pem"))),
             quoted(QDir(pkiDir()).filePath(QStringLiteral("server.key"))), quoted(m_rootDir),
             quoted(m_rootDir + QLatin1Char('/')), QString::number(slowBytesPerSecond),
             m_ifModifiedSince, setCookie,
             m_gzip ? QStringLiteral("    gzip on;\n    gzip_static on;\n    gzip_min_length 1;\n"
                                     "    gzip_types text/plain application/octet-stream;\n")
                    : m_gzipStaticAlways ? QStringLiteral("    gzip_static always;\n") : QString());

    // Truncate so that rewriting a shorter configuration leaves no tail of an older one.
    QFile file(dir.filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(config.toUtf8()) > 0;
}

// A second call while the process exists returns true without rewriting the configuration. It
// fails if the temporary folder is invalid, the port is taken, nginx cannot be launched, or it
// does not accept connections within 10 seconds.
bool Nginx::start()
{
    if (m_process)
        return true;
    if (!m_dir.isValid() || !writeConfig()) {
        qWarning("nginx: cannot write its configuration into %s", qPrintable(m_dir.path()));
        return false;
    }
    // Checked before launch: otherwise the polling loop below would see the other server accept
    // and report nginx as up.
    if (acceptsConnections(m_port)) {
        qWarning("nginx: port %u is already in use by another server", unsigned(m_port));
        return false;
    }

    m_process = std::make_unique<QProcess>();
    // nginx's own stdout and stderr go straight to the test's output.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    // nginx goes with the test process, also when that one is killed.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const QDir dir(m_dir.path());
    // -e sets the error log for messages written before the configuration is parsed, so they land
    // in the same file errorLog() shows.
    m_process->start(nginxProgram(),
                     {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"),
                      dir.filePath(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                      dir.filePath(QStringLiteral("error.log"))});
    if (!m_process->waitForStarted(5000)) {
        qWarning("nginx: cannot start: %s", qPrintable(m_process->errorString()));
        m_process.reset();
        return false;
    }

    // waitForFinished(20) serves as the pause between probes but returns early if nginx exits. The
    // state check then ends the loop, so a rejected configuration is reported at once with its
    // error log instead of after 10 seconds.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running)
            break;
        if (acceptsConnections(m_port))
            return true;
        m_process->waitForFinished(20);
    }
    qWarning("nginx did not come up on port %u. Its error log:\n%s", unsigned(m_port),
             qPrintable(errorLog()));
    stop();
    return false;
}

// Sends SIGTERM first and SIGKILL only if nginx is still running after 5 seconds. The QProcess is
// released only after the process has finished.
void Nginx::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QUrl Nginx::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://localhost:%1%2").arg(m_port).arg(path));
}

QList<Nginx::Request> Nginx::requests() const
{
    QList<Request> result;
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("access.log")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty())
            continue; // the empty tail, or a line still being written
        Request request;
        request.method = entry.value(QLatin1String("method")).toString();
        request.path = entry.value(QLatin1String("path")).toString();
        request.status = entry.value(QLatin1String("status")).toInt();
        request.userAgent = entry.value(QLatin1String("userAgent")).toString();
        request.ifModifiedSince = entry.value(QLatin1String("ifModifiedSince")).toString();
        request.cookie = entry.value(QLatin1String("cookie")).toString();
        request.tlsProtocol = entry.value(QLatin1String("tlsProtocol")).toString();
        request.httpProtocol = entry.value(QLatin1String("httpProtocol")).toString();
        request.bodyBytes = qint64(entry.value(QLatin1String("bodyBytes")).toDouble());
        request.connection = qint64(entry.value(QLatin1String("connection")).toDouble());
        request.connectionRequests = entry.value(QLatin1String("connectionRequests")).toInt();
        result.append(request);
    }
    return result;
}

// The count includes requests logged before this call. Polls every 5 ms and blocks the calling
// thread without running its event loop; that is fine for nginx, which is a separate process.
bool Nginx::waitForRequests(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (requests().size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

void Nginx::clearRequests()
{
    // nginx appends (O_APPEND), so after the truncation its next line lands at 0.
    QFile::resize(QDir(m_dir.path()).filePath(QStringLiteral("access.log")), 0);
}

// Returns a marker text instead of an empty string when the log cannot be opened, so a failure
// message still says why.
QString Nginx::errorLog() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("error.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no error log)");
    return QString::fromUtf8(file.readAll());
}

// ---------------------------------------------------------------------------
// FaultServer

namespace {

// Name of the dynamic property under which each socket keeps the bytes of a request that is not
// yet complete between readyRead signals.
const char requestBufferProperty[] = "kyvRequestBuffer";

// Builds a complete response whose Content-Length is taken from the body, closing the connection
// afterwards.
QByteArray response(const QByteArray &statusLine, const QByteArray &body)
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/html\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray notFound()
{
    return response("404 Not Found", "<html>no such file</html>");
}

// Only the parts FaultServer needs: method, path without query, and headers keyed by lowercased
// name.
struct RequestHead
{
    QByteArray method;
    QString path;
    QMap<QByteArray, QByteArray> headers;
};

// "GET /a%20b?x=1 HTTP/1.1\r\nHost: ...\r\n..." without the closing blank line.
RequestHead parseRequestHead(const QByteArray &head)
{
    RequestHead request;
    const QList<QByteArray> lines = head.split('\n');
    // trimmed() removes the trailing \r. value() yields empty parts when the request line has
    // fewer than two words.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype query = target.indexOf('?');
    // The query is dropped and the path stays percent-encoded; filePath() decodes it later.
    request.path = QString::fromLatin1(query < 0 ? target : target.left(query));
    // Lines without a colon, or starting with one, are skipped. Repeated headers are joined, so
    // "Cookie: a" and "Cookie: b" give "a, b" under "cookie".
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        QByteArray &stored = request.headers[name];
        stored = stored.isEmpty() ? value : stored + ", " + value;
    }
    return request;
}

} // namespace

// UnknownCa serves the "untrusted" pair, so a client checking against the test CA must reject it;
// every other fault uses the server pair. Listening on port 0 picks a free port, which
// serverPort() reports; a missing key or a failed listen stops the test.
FaultServer::FaultServer(Fault fault)
    : m_fault(fault)
{
    const QString base = fault == UnknownCa ? QStringLiteral("untrusted") : QStringLiteral("server");
    const QDir pki(pkiDir());
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(pki.filePath(base + QStringLiteral(".pem")));
    if (!certificates.isEmpty())
        m_certificate = certificates.first();
    QFile keyFile(pki.filePath(base + QStringLiteral(".key")));
    if (keyFile.open(QIODevice::ReadOnly))
        m_key = QSslKey(&keyFile, QSsl::Rsa);
    if (m_certificate.isNull() || m_key.isNull())
        qFatal("FaultServer: no certificate or key in %s", qPrintable(pkiDir()));
    if (!listen(QHostAddress::LocalHost, 0))
        qFatal("FaultServer: cannot listen: %s", qPrintable(errorString()));
}

// Stops accepting new connections; the existing socket children are destroyed with the server.
FaultServer::~FaultServer()
{
    close();
    // The sockets are children; they go with the server.
}

QUrl FaultServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

// A descriptor that cannot be adopted is dropped without being counted, so m_connectionCount
// counts only usable connections. The configuration starts from the process default and adds this
// server's certificate and key. Under Tls13Only, a client limited to older protocols fails the
// handshake.
void FaultServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    ++m_connectionCount;

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(m_certificate);
    config.setPrivateKey(m_key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates wanted
    config.setProtocol(m_fault == Tls13Only ? QSsl::TlsV1_3OrLater : QSsl::SecureProtocols);
    socket->setSslConfiguration(config);

    // Records the protocol of each completed handshake, so tests can check which TLS version was
    // negotiated.
    connect(socket, &QSslSocket::encrypted, this,
            [this, socket] { m_sessionProtocols.append(socket->sessionProtocol()); });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
    // Without deleteLater, closed sockets would stay until the server is destroyed.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

// An empty folder leaves m_root empty, which turns file serving off in filePath().
void FaultServer::setRoot(const QString &folder)
{
    m_root = QDir(folder).absolutePath();
}

// Handles partial and pipelined requests. Bytes accumulate in the socket property, and every
// complete request in the buffer is answered in order. For example, with "\r\n\r\n" found at index
// 116 and Content-Length 10, the request needs 116 + 4 + 10 = 130 bytes; with only 125 the loop
// waits for more. A missing Content-Length counts as 0. Bodies are dropped; only the path and
// headers are recorded.
void FaultServer::readRequest(QSslSocket *socket)
{
    QByteArray buffer = socket->property(requestBufferProperty).toByteArray() + socket->readAll();
    while (true) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const RequestHead head = parseRequestHead(buffer.left(end));
        const qint64 bodyBytes = head.headers.value("content-length").toLongLong();
        if (buffer.size() < end + 4 + bodyBytes)
            break; // the body is still on its way
        buffer.remove(0, end + 4 + bodyBytes);
        m_received.append({head.path, head.headers});
        answer(socket, head.method, head.path);
    }
    socket->setProperty(requestBufferProperty, buffer);
}

// Returns an empty string when no root is set, when the decoded and cleaned path does not start
// with '/' or starts with "/..", or when the result is not a regular file. Callers turn an empty
// result into a 404 or into placeholder bytes.
QString FaultServer::filePath(const QString &path) const
{
    if (m_root.isEmpty())
        return {};
    const QString relative = QDir::cleanPath(QUrl::fromPercentEncoding(path.toLatin1()));
    if (!relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1String("/..")))
        return {};
    const QString file = m_root + relative;
    return QFileInfo(file).isFile() ? file : QString();
}

// A HEAD answer carries the same headers, including the full Content-Length, but no body.
// Last-Modified is added only when m_sendsLastModified is set.
QByteArray FaultServer::serveFile(const QByteArray &method, const QString &path) const
{
    const QString file = filePath(path);
    if (file.isEmpty())
        return notFound();
    const QByteArray content = readFile(file);
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(content.size()) + "\r\n";
    if (m_sendsLastModified)
        head += "Last-Modified: " + httpDate(QFileInfo(file).lastModified()).toLatin1() + "\r\n";
    head += "Connection: close\r\n\r\n";
    return method == "HEAD" ? head : head + content;
}

// Without Content-Length, the client can only find the end by the close, so the half body looks
// complete at the HTTP level. A 1000-byte file sends its first 500 bytes. Without a file,
// cutOffSentBytes placeholder bytes are sent whole.
QByteArray FaultServer::cutOffWithoutLength(const QString &path) const
{
    const QString file = filePath(path);
    QByteArray body(cutOffSentBytes, 'x');
    if (!file.isEmpty()) {
        body = readFile(file);
        body.truncate(body.size() / 2);
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"
        + body;
}

// Splits the file into chunks of chunkBytes with hexadecimal sizes. For example, 10 bytes with
// chunkBytes 4 give chunks of 4, 4 and 2, then the terminating 0 chunk. An empty file sends only
// the terminator.
QByteArray FaultServer::serveChunked(const QString &path) const
{
    const QString file = filePath(path);
    if (file.isEmpty())
        return notFound();
    const QByteArray content = readFile(file);
    QByteArray answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n";
    for (qsizetype from = 0; from < content.size(); from += chunkBytes) {
        const QByteArray chunk = content.mid(from, chunkBytes);
        answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return answer + "0\r\n\r\n";
}

// Content-Length announces the whole compressed size but only its first half is sent, so the
// deflate stream ends midway.
QByteArray FaultServer::cutOffCompressed(const QString &path) const
{
    const QString file = filePath(path);
    const QByteArray content = file.isEmpty() ? QByteArray(cutOffSentBytes, 'x') : readFile(file);
    // qCompress puts the length before the zlib stream that "deflate" names.
    const QByteArray compressed = qCompress(content).mid(4);
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: deflate\r\n"
           "Content-Length: " + QByteArray::number(compressed.size()) + "\r\nConnection: close\r\n\r\n"
        + compressed.left(compressed.size() / 2);
}

// For a 1000-byte body, DoubledLength sends headers of 500 and then 1000, LengthList sends "500,
// 1000" in one header, and the remaining case repeats 1000 twice. The full body is always sent.
QByteArray FaultServer::serveWithLengths(const QString &path, Fault fault) const
{
    const QString file = filePath(path);
    const QByteArray content = file.isEmpty() ? QByteArray(cutOffSentBytes, 'x') : readFile(file);
    const QByteArray whole = QByteArray::number(content.size());
    const QByteArray half = QByteArray::number(content.size() / 2);
    QByteArray lengths;
    if (fault == DoubledLength)
        lengths = "Content-Length: " + half + "\r\nContent-Length: " + whole + "\r\n";
    else if (fault == LengthList)
        lengths = "Content-Length: " + half + ", " + whole + "\r\n";
    else
        lengths = "Content-Length: " + whole + "\r\nContent-Length: " + whole + "\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + lengths
        + "Connection: close\r\n\r\n" + content;
}

// PartialContent sends the first half with a matching range; for 1000 bytes that is "bytes
// 0-499/1000" with a 500-byte body. Gzip and Brotli label the zlib stream from qCompress as gzip
// or br. LongerLength announces 100 more bytes than it sends. EarlyHints sends an interim 103 and
// then the full serveFile() answer, which is a 404 when no file matches.
QByteArray FaultServer::serveAltered(const QString &path, Fault fault) const
{
    const QString file = filePath(path);
    const QByteArray content = file.isEmpty() ? QByteArray(cutOffSentBytes, 'x') : readFile(file);
    const QByteArray whole = QByteArray::number(content.size());
    QByteArray head;
    QByteArray body = content;
    switch (fault) {
    case PartialContent:
        body = content.left(content.size() / 2);
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + QByteArray::number(body.size() - 1)
            + '/' + whole + "\r\n";
        break;
    case NonAuthoritative:
        head = "HTTP/1.1 203 Non-Authoritative Information\r\n";
        break;
    case GzipEncoded:
    case BrotliEncoded:
        body = qCompress(content).mid(4);
        head = "HTTP/1.1 200 OK\r\nContent-Encoding: " + QByteArray(fault == GzipEncoded ? "gzip" : "br") + "\r\n";
        break;
    case LongerLength:
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + QByteArray::number(content.size() + 100) + "\r\nConnection: close\r\n\r\n" + content;
    case EarlyHints:
        return "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + serveFile("GET", path);
    default:
        break;
    }
    return head + "Content-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Writes on whenever the socket has sent what it holds, until the client
// goes or endlessBytes have gone out.
void FaultServer::sendEndlessNotFound(QSslSocket *socket)
{
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
    // Each block is the 17-byte line repeated 1024 times, 17408 bytes. A block is written only
    // while fewer than four blocks wait in the socket's buffers, which keeps memory bounded
    // however slowly the client reads.
    const QByteArray block = QByteArray("<p>not found</p>\n").repeated(1024);
    // The lambda is copied into the connection. The shared counter lets that copy and the first
    // direct call add to the same total.
    auto sent = std::make_shared<qint64>(0);
    const auto more = [socket, block, sent] {
        if (socket->encryptedBytesToWrite() + socket->bytesToWrite() > 4 * block.size())
            return;
        if (*sent >= endlessBytes) {
            socket->disconnectFromHost();
            return;
        }
        *sent += socket->write(block);
    };
    // The socket is the context object, so the connection ends with the socket when it is deleted
    // after a disconnect.
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, more);
    // The first block goes out now; later ones follow each encrypted write. With no
    // Content-Length, the body ends only when endlessBytes is reached and the server disconnects.
    more();
}

void FaultServer::answer(QSslSocket *socket, const QByteArray &method, const QString &path)
{
    // A fault set for the exact query-free path overrides the server-wide fault.
    const Fault fault = m_pathFaults.value(path, m_fault);
    switch (fault) {
    case NotFound:
        socket->write(notFound());
        break;
    case ServerError:
        socket->write(response("500 Internal Server Error", "<html>server error</html>"));
        break;
    case EmptyBody:
        socket->write(response("200 OK", QByteArray()));
        break;
    case CutOffBody:
        // Announces cutOffAnnouncedBytes but sends cutOffSentBytes before closing, so the body
        // ends early.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(cutOffAnnouncedBytes) + "\r\nConnection: close\r\n\r\n"
                      + QByteArray(cutOffSentBytes, 'x'));
        break;
    case Hang:
        return; // the request was read; the answer never comes
    case ServeFiles:
        socket->write(serveFile(method, path));
        break;
    case SoftNotFound:
        // A success status whose body is softNotFoundBody.
        socket->write(response("200 OK", softNotFoundBody));
        break;
    case CutOffNoLength:
        socket->write(cutOffWithoutLength(path));
        break;
    case ServeChunked:
        socket->write(serveChunked(path));
        break;
    case CutOffCompressed:
        socket->write(cutOffCompressed(path));
        break;
    case DoubledLength:
    case LengthList:
    case RepeatedLength:
        socket->write(serveWithLengths(path, fault));
        break;
    case PartialContent:
    case NonAuthoritative:
    case GzipEncoded:
    case BrotliEncoded:
    case LongerLength:
    case EarlyHints:
        socket->write(serveAltered(path, fault));
        break;
    case EndlessNotFound:
        sendEndlessNotFound(socket);
        return;
    case Tls13Only:
    case UnknownCa:
        // Only a client that skipped the check it should have made gets here;
        // the body makes that visible as a written file.
        socket->write(response("200 OK", "accepted against the rules"));
        break;
    }
    socket->disconnectFromHost(); // after the pending bytes have gone out
}

// ---------------------------------------------------------------------------
// Http2FaultServer

Http2FaultServer::Http2FaultServer(const QString &rootDir, quint16 port, const QMap<QString, QString> &faults)
    : m_rootDir(QDir(rootDir).absolutePath())
    , m_port(port)
    , m_faults(faults)
{
}

Http2FaultServer::~Http2FaultServer()
{
    stop();
}

// Runs the script with the port, root, certificate and key, then one key=value argument per fault
// in QMap key order. The first stdout line must start with "listening". The script then has up to
// 5 seconds to start and 10 to print that line; otherwise the process is killed and false
// returned.
bool Http2FaultServer::start()
{
    if (m_process)
        return true;
    const QDir pki(pkiDir());
    QStringList arguments{QStringLiteral(KYV_SOURCE_DIR "/tests/support/h2faultserver.py"),
                          QString::number(m_port), m_rootDir, pki.filePath(QStringLiteral("server.pem")),
                          pki.filePath(QStringLiteral("server.key"))};
    for (auto fault = m_faults.cbegin(); fault != m_faults.cend(); ++fault)
        arguments << fault.key() + QLatin1Char('=') + fault.value();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Debian's python3, which python3-h2 belongs to.
    m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process->waitForStarted(5000) || !m_process->waitForReadyRead(10000)
        || !m_process->readLine().startsWith("listening")) {
        qWarning("HTTP/2 fault server did not come up (python3-h2 installed?)");
        stop();
        return false;
    }
    return true;
}

// Kills without a graceful stop; the script keeps no state a test reads afterwards.
void Http2FaultServer::stop()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

// Reads only the complete lines available now (a zero timeout) and adds them to m_requests, so
// earlier lines stay in the list. After stop(), the lines collected so far are returned.
QStringList Http2FaultServer::requests()
{
    if (m_process) {
        m_process->waitForReadyRead(0);
        while (m_process->canReadLine())
            m_requests << QString::fromUtf8(m_process->readLine()).trimmed();
    }
    return m_requests;
}

// ---------------------------------------------------------------------------
// LogCapture

namespace {

// A function-local static is created on first use. Being recursive, it lets a thread that already
// holds it lock it again without deadlocking.
QRecursiveMutex &captureMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

// Top of the capture stack; each capture links to the one below through m_previousCapture.
LogCapture *currentCapture = nullptr;

} // namespace

// When captures nest, the handler saved here is LogCapture::handler itself; handler() relies on
// that to walk the chain.
LogCapture::LogCapture()
{
    QMutexLocker locker(&captureMutex());
    m_previousCapture = currentCapture;
    currentCapture = this;
    m_previousHandler = qInstallMessageHandler(&LogCapture::handler);
}

// Pops this capture and restores the saved handler, which is correct only when captures end in
// reverse order of creation.
LogCapture::~LogCapture()
{
    QMutexLocker locker(&captureMutex());
    qInstallMessageHandler(m_previousHandler);
    currentCapture = m_previousCapture;
}

// Every capture from the top down records the line formatted by qFormatLogMessage. The walk stops
// at the first capture whose saved handler is not a capture, forwards the message there once, or
// drops it when no handler was saved.
void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker locker(&captureMutex());
    // Nested captures all record the message; the first handler below them
    // that is not a capture gets it once.
    for (LogCapture *capture = currentCapture; capture; capture = capture->m_previousCapture) {
        capture->m_lines.append(qFormatLogMessage(type, context, message));
        if (capture->m_previousHandler != &LogCapture::handler) {
            if (capture->m_previousHandler)
                capture->m_previousHandler(type, context, message);
            return;
        }
    }
}

// Returns a copy taken under the lock, so the caller can use it while other threads keep logging.
QStringList LogCapture::lines() const
{
    QMutexLocker locker(&captureMutex());
    return m_lines;
}

bool LogCapture::contains(const QString &line) const
{
    return indexOf(line) >= 0;
}

// Matches whole formatted lines exactly, so the expected text must follow the active message
// pattern. Returns -1 when absent.
int LogCapture::indexOf(const QString &line) const
{
    QMutexLocker locker(&captureMutex());
    return int(m_lines.indexOf(line));
}

void LogCapture::clear()
{
    QMutexLocker locker(&captureMutex());
    m_lines.clear();
}

// ---------------------------------------------------------------------------
// Programs and fixtures

namespace {

// Copies a built program from KYV_APP_BUILD_DIR into appDir. The old target is removed first
// because QFile::copy does not overwrite. Execute bits are set for owner, group and others.
// Returns an empty string on failure.
QString copyProgramInto(const QString &name, const QString &appDir)
{
    const QString source = QDir(QStringLiteral(KYV_APP_BUILD_DIR)).filePath(name);
    const QString target = QDir(appDir).filePath(name);
    QDir().mkpath(appDir);
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        qWarning("Cannot copy %s to %s", qPrintable(source), qPrintable(target));
        return {};
    }
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner
                                      | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return target;
}

// Writes a shell script that appends its own name and its working directory to started.log; a
// script named run.exe started in /tmp/c appends "run.exe /tmp/c". Both paths are shell-quoted; a
// write failure stops the test.
void writeStartRecorder(const QString &clientDir, const QString &name)
{
    const QString path = QDir(clientDir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("Cannot write %s", qPrintable(path));
    const QString log = QDir(clientDir).filePath(QStringLiteral("started.log"));
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s %s\\n' %1 \"$(pwd)\" >> %2\n")
                   .arg(shellQuoted(name), shellQuoted(log))
                   .toUtf8());
    file.close();
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner
                                    | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

} // namespace

// Returns empty bytes on failure, which cannot be told apart from an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders. True only if every byte was written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// ReadWrite is used because setFileTime needs an open file; it also creates a missing file empty.
bool setModificationTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// The C locale keeps day and month names in English whatever the system locale is; the time is
// converted to UTC before formatting.
QString httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

// POSIX single quoting: each quote becomes '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s'.
QString shellQuoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString copyLauncherInto(const QString &appDir)
{
    return copyProgramInto(QStringLiteral("Kyv-Launcher.exe"), appDir);
}

QString copyUpdaterInto(const QString &appDir)
{
    return copyProgramInto(QStringLiteral("Kyv-Launcher-Updater.exe"), appDir);
}

// Bytes of the argument recorder program built at KYV_ARGUMENT_RECORDER; empty if it cannot be
// read.
QByteArray argumentRecorder()
{
    return readFile(QStringLiteral(KYV_ARGUMENT_RECORDER));
}

void startTrusted(QProcess &process, const QString &program, const QStringList &arguments)
{
    // Keeps an environment already set on the process, otherwise starts from the system one. The
    // offscreen platform lets a GUI program run without a display.
    QProcessEnvironment environment = process.processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());

    // unshare -m with private propagation gives the child its own mount namespace. There sh binds
    // the trust folder ($0) over /etc/ssl/certs, so only this child sees the test CA as system
    // trust, and then execs the program with its arguments ("$@").
    QStringList unshareArguments{
        QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
        QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\""),
        QDir(pkiDir()).filePath(QStringLiteral("trust")), program};
    unshareArguments += arguments;
    process.start(QStringLiteral("unshare"), unshareArguments);
}

// Reads the caller's own process.
qint64 processStatusKiB(const char *key)
{
    return processStatusKiB(key, 0);
}

// Reads "key:" from /proc/<pid>/status and returns the first number after it; "VmRSS:   51200 kB"
// gives 51200 for key "VmRSS". The key must match exactly, and the kB unit is assumed. Returns -1
// if the file cannot be opened or the key is missing.
qint64 processStatusKiB(const char *key, qint64 pid)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writing "5" to clear_refs resets the process's peak resident size (VmHWM) to its current value.
// True only if the one byte was written.
bool resetPeakResidentSize()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Runs chattr with a flag such as +i. True only for a normal exit with code 0 within 10 seconds; a
// failed launch makes waitForFinished return false.
bool chattr(const QString &flag, const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("chattr"), {flag, path});
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Writes one realm under the "realms" group, with a size and keys named literally with a "1-"
// prefix, and selects realm 1. sync() flushes the file so that status() reports write errors.
bool writeSingleRealm(const QString &appDir, const QString &clientDir)
{
    QSettings realms(QDir(appDir).filePath(QStringLiteral("Settings/realms.ini")), QSettings::IniFormat);
    realms.beginGroup(QStringLiteral("realms"));
    realms.setValue(QStringLiteral("size"), 1);
    realms.setValue(QStringLiteral("1-realmName"), QStringLiteral("Morvale"));
    realms.setValue(QStringLiteral("1-realmHost"), QStringLiteral("logon.morvale.test"));
    realms.setValue(QStringLiteral("1-clientPath"), clientDir);
    realms.setValue(QStringLiteral("1-testRealm"), false);
    realms.setValue(QStringLiteral("1-language"), QStringLiteral("deDE"));
    realms.endGroup();
    realms.setValue(QStringLiteral("selected_realm/realmid"), 1);
    realms.sync();
    return realms.status() == QSettings::NoError;
}

// The dialog must contain a QDialogButtonBox named "buttonBox". A failing QVERIFY returns only
// from this helper, so callers must check QTest::currentTestFailed() themselves.
void clickButton(QWidget *dialog, QDialogButtonBox::StandardButton which)
{
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    QVERIFY(box->button(which));
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

// Creates the client folder with Data/deDE and two start recorders that log to started.log in that
// folder.
void makeClientFixture(const QString &clientDir)
{
    const QString absolute = QDir(clientDir).absolutePath();
    QDir().mkpath(QDir(absolute).filePath(QStringLiteral("Data/deDE")));
    writeStartRecorder(absolute, QStringLiteral("wow.exe"));
    writeStartRecorder(absolute, QStringLiteral("patched_wow.exe"));
}

} // namespace TestSupport
