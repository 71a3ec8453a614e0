// The shared test servers and helpers do what the other tests rely on.

#include "testsupport.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace TestSupport;

// Checks the shared test fixtures against what the downloader tests depend on: an nginx wrapper
// that serves a directory and logs each request, a scripted FaultServer, log capture, a launcher
// that runs a process trusting only the test CA, a fake game client and the HTTP date formatter.
// initTestCase writes hello.txt with a fixed old modification time into a temporary root that
// every server test serves. Requests go through get, which blocks on the shared manager until the
// reply finishes, so each test can read status, body and headers at once and then compare them
// with what the server recorded. Each server-based test starts its own server and lets it go out
// of scope when the test ends.
class TestSupportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nginxServesAndLogs();
    void nginxAnswersNotModified_data();
    void nginxAnswersNotModified();
    void nginxIfModifiedSinceModes_data();
    void nginxIfModifiedSinceModes();
    void nginxTakesNewModeOnRestart();
    void nginxSetsAndLogsCookies();
    void nginxRefusesTls13Only();
    void faultServer_data();
    void faultServer();
    void faultServerServesFiles_data();
    void faultServerServesFiles();
    void faultServerOverridesPerPath();
    void logCaptureNestsAndChains();
    void startTrustedSeesOnlyTheTestCa();
    void clientFixtureRecordsStarts();
    void httpDateIsTheWireForm();

private:
    QNetworkReply *get(const QUrl &url, const QByteArray &ifModifiedSince = {},
                       QSsl::SslProtocol protocol = QSsl::SecureProtocols);
    int getStatus(const Nginx &nginx, const QDateTime &ifModifiedSince);

    // hello.txt's modification time: fixed and old, which makes the
    // If-Modified-Since cases plain.
    const QDateTime m_helloTime{QDate(2010, 6, 1), QTime(12, 0), Qt::UTC};
    // Shared by every test that uses get, so pooled connections and the cookie jar carry over from
    // one test to the next; the cookie and TLS 1.3 tests work around that.
    QNetworkAccessManager m_manager;
    // Served by nginx and by FaultServer in its file-serving faults; it lives for the whole run,
    // and faultServerOverridesPerPath adds a file below it.
    QTemporaryDir m_root;
};

// Runs once before every other slot, so the CA call and hello.txt with its fixed time are in place
// for all of them.
void TestSupportTest::initTestCase()
{
    trustTestCa();
    QVERIFY(m_root.isValid());
    const QString hello = m_root.filePath(QStringLiteral("hello.txt"));
    QVERIFY(writeFile(hello, "hello world"));
    // The If-Modified-Since rows compare against this time, so hello.txt must carry m_helloTime
    // and not the time it was written.
    QVERIFY(setModificationTime(hello, m_helloTime));
}

// Sends a GET with the fixed User-Agent that the server-side checks look for, an If-Modified-Since
// header only when the argument is non-empty, and the given TLS protocol on top of the default
// configuration. The 5 s transfer timeout is shorter than the 10 s wait, so a hanging server ends
// as OperationCanceledError inside the wait instead of leaving the reply unfinished. The caller
// owns the returned reply.
QNetworkReply *TestSupportTest::get(const QUrl &url, const QByteArray &ifModifiedSince,
                                    QSsl::SslProtocol protocol)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Support Probe"));
    if (!ifModifiedSince.isEmpty())
        request.setRawHeader("If-Modified-Since", ifModifiedSince);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(protocol);
    request.setSslConfiguration(config);
    request.setTransferTimeout(5000);
    QNetworkReply *reply = m_manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The spy only sees signals emitted after it exists, so an already finished reply is returned
    // at once instead of spending the full 10 s waiting.
    if (!reply->isFinished())
        finished.wait(10000);
    return reply;
}

// Fetches /hello.txt with If-Modified-Since set to the given time in wire form and returns only
// the status, such as 304 or 200; the reply is freed on return.
int TestSupportTest::getStatus(const Nginx &nginx, const QDateTime &ifModifiedSince)
{
    std::unique_ptr<QNetworkReply> reply(
        get(nginx.url(QStringLiteral("/hello.txt")), httpDate(ifModifiedSince).toLatin1()));
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Covers the request log: the fields of one logged request, connection reuse, clearing, and
// failure once the server is stopped.
void TestSupportTest::nginxServesAndLogs()
{
    Nginx nginx(m_root.path());
    QVERIFY(nginx.start());
    std::unique_ptr<QNetworkReply> reply(get(nginx.url(QStringLiteral("/hello.txt"))));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArrayLiteral("hello world"));

    // Waits for the server's record of the request before reading it, rather than assuming the
    // record exists once the reply is done.
    QVERIFY(nginx.waitForRequests(1));
    const Nginx::Request request = nginx.requests().constFirst();
    QCOMPARE(request.method, QStringLiteral("GET"));
    QCOMPARE(request.path, QStringLiteral("/hello.txt"));
    QCOMPARE(request.status, 200);
    QCOMPARE(request.userAgent, QStringLiteral("Support Probe"));
    QCOMPARE(request.ifModifiedSince, QString());
    // With get's default SecureProtocols the test expects TLS 1.2 to be negotiated, which matches
    // nginxRefusesTls13Only, where TLS 1.3 alone fails.
    QCOMPARE(request.tlsProtocol, QStringLiteral("TLSv1.2"));
    // 11 is the length of "hello world".
    QCOMPARE(request.bodyBytes, 11);
    // Each test starts a fresh server on its own port, so even the shared manager opens a new
    // connection here.
    QCOMPARE(request.connectionRequests, 1);

    // A second request on the same manager reuses the connection.
    reply.reset(get(nginx.url(QStringLiteral("/missing"))));
    QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
    QVERIFY(nginx.waitForRequests(2));
    const Nginx::Request second = nginx.requests().at(1);
    QCOMPARE(second.status, 404);
    QCOMPARE(second.connection, request.connection);
    QCOMPARE(second.connectionRequests, 2);

    // After clearing, the log starts again from empty, so waiting for one request waits only for
    // the new one.
    nginx.clearRequests();
    QVERIFY(nginx.requests().isEmpty());
    reply.reset(get(nginx.url(QStringLiteral("/hello.txt"))));
    QVERIFY(nginx.waitForRequests(1));
    QCOMPARE(nginx.requests().size(), 1);

    // After stop the port no longer answers, so any error is accepted rather than a specific one.
    nginx.stop();
    reply.reset(get(nginx.url(QStringLiteral("/hello.txt"))));
    QVERIFY(reply->error() != QNetworkReply::NoError);
}

void TestSupportTest::nginxAnswersNotModified_data()
{
    QTest::addColumn<QByteArray>("ifModifiedSince");
    QTest::addColumn<int>("status");
    // "before": 304 for any time at or after the file's, not only the exact one.
    QTest::newRow("exact time") << QByteArray("Tue, 01 Jun 2010 12:00:00 GMT") << 304;
    QTest::newRow("later time") << QByteArray("Sat, 01 Jan 2022 00:00:00 GMT") << 304;
    // 2000 is before 2010, so the file counts as changed and is sent in full.
    QTest::newRow("earlier time") << QByteArray("Sat, 01 Jan 2000 10:15:00 GMT") << 200;
}

// Runs with the default mode and passes the raw header bytes as given, so the logged header must
// match them exactly.
void TestSupportTest::nginxAnswersNotModified()
{
    QFETCH(QByteArray, ifModifiedSince);
    QFETCH(int, status);
    Nginx nginx(m_root.path());
    QVERIFY(nginx.start());
    std::unique_ptr<QNetworkReply> reply(get(nginx.url(QStringLiteral("/hello.txt")), ifModifiedSince));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QVERIFY(nginx.waitForRequests(1));
    QCOMPARE(nginx.requests().constFirst().status, status);
    QCOMPARE(nginx.requests().constFirst().ifModifiedSince, QString::fromLatin1(ifModifiedSince));
}

// The time sent is m_helloTime plus the given seconds; for example, 1 gives Tue, 01 Jun 2010
// 12:00:01 GMT, which exact answers with 200 and before answers with 304. The off mode is expected
// to send the file even at the file's own time.
void TestSupportTest::nginxIfModifiedSinceModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("secondsAfterFileTime");
    QTest::addColumn<int>("status");
    QTest::newRow("exact, file's time") << QStringLiteral("exact") << 0 << 304;
    QTest::newRow("exact, a second later") << QStringLiteral("exact") << 1 << 200;
    QTest::newRow("before, file's time") << QStringLiteral("before") << 0 << 304;
    QTest::newRow("before, a second later") << QStringLiteral("before") << 1 << 304;
    QTest::newRow("off, file's time") << QStringLiteral("off") << 0 << 200;
}

void TestSupportTest::nginxIfModifiedSinceModes()
{
    QFETCH(QString, mode);
    QFETCH(int, secondsAfterFileTime);
    QFETCH(int, status);
    Nginx nginx(m_root.path());
    // Set before start, because nginxTakesNewModeOnRestart shows a changed mode taking effect
    // through a stop and a start.
    nginx.setIfModifiedSince(mode);
    QVERIFY(nginx.start());
    QCOMPARE(getStatus(nginx, m_helloTime.addSecs(secondsAfterFileTime)), status);
}

// The same Nginx object is stopped, reconfigured and started again; a time one second after the
// file's tells the two modes apart, giving 304 under before and 200 under exact.
void TestSupportTest::nginxTakesNewModeOnRestart()
{
    Nginx nginx(m_root.path());
    QVERIFY(nginx.start());
    QCOMPARE(getStatus(nginx, m_helloTime.addSecs(1)), 304); // "before" by default
    nginx.stop();
    nginx.setIfModifiedSince(QStringLiteral("exact"));
    QVERIFY(nginx.start());
    QCOMPARE(getStatus(nginx, m_helloTime.addSecs(1)), 200);
}

void TestSupportTest::nginxSetsAndLogsCookies()
{
    // A jar of its own, so the cookie goes nowhere else.
    m_manager.setCookieJar(new QNetworkCookieJar);
    // The guard swaps in another empty jar on every exit, including a failed QCOMPARE, so the
    // session cookie does not reach later tests that share m_manager; the manager takes ownership
    // of each jar.
    const auto freshJar = qScopeGuard([this] { m_manager.setCookieJar(new QNetworkCookieJar); });
    const QByteArray setCookie = "kyv_session=abc123; Path=/";
    Nginx nginx(m_root.path());
    nginx.setSetCookie(QString::fromLatin1(setCookie));
    QVERIFY(nginx.start());

    std::unique_ptr<QNetworkReply> reply(get(nginx.url(QStringLiteral("/hello.txt"))));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // The Set-Cookie value comes back byte for byte.
    QCOMPARE(reply->rawHeader("Set-Cookie"), setCookie);
    // The jar sends the cookie back; a 304 carries it too.
    reply.reset(get(nginx.url(QStringLiteral("/hello.txt")), httpDate(m_helloTime).toLatin1()));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 304);
    QCOMPARE(reply->rawHeader("Set-Cookie"), setCookie);

    QVERIFY(nginx.waitForRequests(2));
    // The first request has no cookie yet; the second carries only name=value, because a Cookie
    // header does not repeat the Path attribute.
    QCOMPARE(nginx.requests().at(0).cookie, QString());
    QCOMPARE(nginx.requests().at(1).cookie, QStringLiteral("kyv_session=abc123"));
}

void TestSupportTest::nginxRefusesTls13Only()
{
    Nginx nginx(m_root.path());
    QVERIFY(nginx.start());
    // A manager of its own: Qt keys pooled connections by host, not by TLS
    // configuration, so an earlier connection would be reused as it was.
    QNetworkAccessManager manager;
    QNetworkRequest request(nginx.url(QStringLiteral("/hello.txt")));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3OrLater);
    request.setSslConfiguration(config);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // This request bypasses get, so it waits on its own spy and fails if nothing finishes within
    // 10 s.
    QVERIFY(finished.wait(10000));
    // The test expects nginx to refuse TLS 1.3, so a client that accepts nothing lower fails in
    // the handshake and gets no body.
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QVERIFY(reply->readAll().isEmpty());
}

// The requests column is the count of HTTP requests the server should see. It is 0 for the TLS
// faults, whose handshake fails before any request, yet each row still opens one connection. A
// status of 0 means no HTTP status arrived.
void TestSupportTest::faultServer_data()
{
    QTest::addColumn<FaultServer::Fault>("fault");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("requests");
    QTest::newRow("404") << FaultServer::NotFound << QNetworkReply::ContentNotFoundError << 404 << 1;
    QTest::newRow("500") << FaultServer::ServerError
                         << QNetworkReply::InternalServerError << 500 << 1;
    QTest::newRow("empty") << FaultServer::EmptyBody << QNetworkReply::NoError << 200 << 1;
    QTest::newRow("cut off") << FaultServer::CutOffBody
                             << QNetworkReply::RemoteHostClosedError << 200 << 1;
    // The hang is ended by get's 5 s transfer timeout, which Qt reports as OperationCanceledError.
    QTest::newRow("hang") << FaultServer::Hang << QNetworkReply::OperationCanceledError << 0 << 1;
    QTest::newRow("tls 1.3 only") << FaultServer::Tls13Only
                                  << QNetworkReply::SslHandshakeFailedError << 0 << 0;
    QTest::newRow("unknown ca") << FaultServer::UnknownCa
                                << QNetworkReply::SslHandshakeFailedError << 0 << 0;
}

void TestSupportTest::faultServer()
{
    QFETCH(FaultServer::Fault, fault);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, status);
    QFETCH(int, requests);
    FaultServer server(fault);
    // The server is expected on the IPv4 loopback address.
    QCOMPARE(server.url(QStringLiteral("/x")).host(), QStringLiteral("127.0.0.1"));
    // TLS 1.2 is pinned so that the Tls13Only row fails on the protocol, because the client offers
    // nothing that server accepts.
    std::unique_ptr<QNetworkReply> reply(get(server.url(QStringLiteral("/x")), {}, QSsl::TlsV1_2));
    // get ignores its wait result, so finishing is checked here.
    QVERIFY(reply->isFinished());
    QCOMPARE(reply->error(), error);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(server.requestCount(), requests);
    QCOMPARE(server.connectionCount(), 1);
    // For the cut-off fault the client keeps the bytes that arrived before the failure, which
    // should be exactly cutOffSentBytes.
    if (fault == FaultServer::CutOffBody)
        QCOMPARE(reply->readAll().size(), FaultServer::cutOffSentBytes);
}

void TestSupportTest::faultServerServesFiles_data()
{
    QTest::addColumn<FaultServer::Fault>("fault");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("sendsLastModified");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentLength"); // empty: no such header
    QTest::addColumn<QByteArray>("lastModified");
    // The wire form of m_helloTime, the same Tue, 01 Jun 2010 12:00:00 GMT used in
    // nginxAnswersNotModified.
    const QByteArray helloTime = httpDate(m_helloTime).toLatin1();
    // Every request asks If-Modified-Since the file's time, which nginx would answer with 304.
    QTest::newRow("file despite If-Modified-Since")
        << FaultServer::ServeFiles << QStringLiteral("/hello.txt") << false << QNetworkReply::NoError
        << 200 << QByteArray("hello world") << QByteArray("11") << QByteArray();
    QTest::newRow("file with Last-Modified")
        << FaultServer::ServeFiles << QStringLiteral("/hello.txt") << true << QNetworkReply::NoError
        << 200 << QByteArray("hello world") << QByteArray("11") << helloTime;
    // 25 is the length of the HTML not-found body; sendsLastModified is on, yet no Last-Modified
    // comes back for a missing file.
    QTest::newRow("missing file")
        << FaultServer::ServeFiles << QStringLiteral("/missing.txt") << true
        << QNetworkReply::ContentNotFoundError << 404 << QByteArray("<html>no such file</html>")
        << QByteArray("25") << QByteArray();
    // The expected length is sizeof minus the terminating zero of the literal, which holds only
    // while softNotFoundBody is a character array.
    QTest::newRow("soft not found")
        << FaultServer::SoftNotFound << QStringLiteral("/hello.txt") << false
        << QNetworkReply::NoError << 200 << QByteArray(FaultServer::softNotFoundBody)
        << QByteArray::number(qsizetype(sizeof FaultServer::softNotFoundBody) - 1) << QByteArray();
    // With no Content-Length the body ends where the server stops, so Qt reports no error for the
    // 5 bytes "hello".
    QTest::newRow("half a file, no length")
        << FaultServer::CutOffNoLength << QStringLiteral("/hello.txt") << false
        << QNetworkReply::NoError << 200 << QByteArray("hello") << QByteArray() << QByteArray();
    // Chunked replies carry no Content-Length.
    QTest::newRow("file, chunked")
        << FaultServer::ServeChunked << QStringLiteral("/hello.txt") << false
        << QNetworkReply::NoError << 200 << QByteArray("hello world") << QByteArray() << QByteArray();
    // Under ServeChunked the 404 is still sent with a Content-Length of 25, not chunked.
    QTest::newRow("missing file, chunked")
        << FaultServer::ServeChunked << QStringLiteral("/missing.txt") << true
        << QNetworkReply::ContentNotFoundError << 404 << QByteArray("<html>no such file</html>")
        << QByteArray("25") << QByteArray();
    // For a missing file this fault sends cutOffSentBytes filler bytes of 'x' instead of a 404.
    QTest::newRow("filler, no length")
        << FaultServer::CutOffNoLength << QStringLiteral("/missing.txt") << false
        << QNetworkReply::NoError << 200 << QByteArray(FaultServer::cutOffSentBytes, 'x')
        << QByteArray() << QByteArray();
}

// Every row sends If-Modified-Since equal to the file's time and checks both the reply and the
// server's record of the request.
void TestSupportTest::faultServerServesFiles()
{
    QFETCH(FaultServer::Fault, fault);
    QFETCH(QString, path);
    QFETCH(bool, sendsLastModified);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, lastModified);
    FaultServer server(fault);
    server.setRoot(m_root.path());
    server.setSendsLastModified(sendsLastModified);
    const QByteArray ifModifiedSince = httpDate(m_helloTime).toLatin1();
    std::unique_ptr<QNetworkReply> reply(get(server.url(path), ifModifiedSince));
    QVERIFY(reply->isFinished());
    QCOMPARE(reply->error(), error);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reply->readAll(), body);
    // hasRawHeader tells a missing header from an empty one, which rawHeader alone cannot.
    QCOMPARE(reply->hasRawHeader("Content-Length"), !contentLength.isEmpty());
    QCOMPARE(reply->rawHeader("Content-Length"), contentLength);
    QCOMPARE(reply->rawHeader("Last-Modified"), lastModified);

    QCOMPARE(server.requestCount(), 1);
    const FaultServer::Received received = server.received().constFirst();
    QCOMPARE(received.path, path);
    // Header names in the record are looked up in lower case.
    QCOMPARE(received.headers.value("if-modified-since"), ifModifiedSince);
    QCOMPARE(received.headers.value("user-agent"), QByteArrayLiteral("Support Probe"));
    // The cookie test left the manager with an empty jar, so no Cookie header should reach the
    // server.
    QVERIFY(!received.headers.contains("cookie"));
}

// A per-path fault overrides the server-wide ServeFiles, and the override matches on the path
// alone.
void TestSupportTest::faultServerOverridesPerPath()
{
    FaultServer server(FaultServer::ServeFiles);
    server.setRoot(m_root.path());
    server.setFault(QStringLiteral("/Kyv-Launcher.exe"), FaultServer::SoftNotFound);
    // The file sits in a directory whose name has a space, so its URL path is percent-encoded.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("sub dir/Kyv-Launcher.exe")), "launcher"));

    // The query string does not stop the override from matching, and the server records the path
    // without it, as the first received entry shows.
    std::unique_ptr<QNetworkReply> reply(get(server.url(QStringLiteral("/Kyv-Launcher.exe?v=2"))));
    QCOMPARE(reply->readAll(), QByteArray(FaultServer::softNotFoundBody));
    reply.reset(get(server.url(QStringLiteral("/hello.txt"))));
    QCOMPARE(reply->readAll(), QByteArrayLiteral("hello world"));
    // Only the exact path is overridden; the encoded one is found below the root.
    QNetworkRequest withCookie(server.url(QStringLiteral("/sub%20dir/Kyv-Launcher.exe")));
    // The hand-set Cookie header goes out even though the jar is empty, which the third received
    // entry checks.
    withCookie.setRawHeader("Cookie", "kyv_session=abc123");
    // Sent directly rather than through get, since get builds its own request and would drop the
    // Cookie header.
    reply.reset(m_manager.get(withCookie));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->readAll(), QByteArrayLiteral("launcher"));

    const QList<FaultServer::Received> received = server.received();
    QCOMPARE(received.size(), 3);
    QCOMPARE(received.at(0).path, QStringLiteral("/Kyv-Launcher.exe"));
    QCOMPARE(received.at(1).path, QStringLiteral("/hello.txt"));
    // The recorded path keeps the percent-encoding as sent.
    QCOMPARE(received.at(2).path, QStringLiteral("/sub%20dir/Kyv-Launcher.exe"));
    QVERIFY(!received.at(1).headers.contains("cookie"));
    QCOMPARE(received.at(2).headers.value("cookie"), QByteArrayLiteral("kyv_session=abc123"));
    // Host includes the port because it is not the default port for the scheme.
    QCOMPARE(received.at(2).headers.value("host"),
             QStringLiteral("127.0.0.1:%1").arg(server.serverPort()).toLatin1());
}

// Nested captures: the inner one sees only what was logged while it lived, the outer one sees
// everything, including the inner's line, and messages still reach the test framework's handler.
void TestSupportTest::logCaptureNestsAndChains()
{
    LogCapture outer;
    qDebug() << "first" << 1;
    {
        LogCapture inner;
        qWarning() << QStringLiteral("second");
        // QDebug quotes a streamed QString, hence the escaped quotes; the streamed "first" << 1
        // becomes "first 1" with a space.
        QCOMPARE(inner.lines(), QStringList{QStringLiteral("\"second\"")});
    }
    qDebug("third");
    QCOMPARE(outer.lines(),
             (QStringList{QStringLiteral("first 1"), QStringLiteral("\"second\""),
                          QStringLiteral("third")}));
    // indexOf gives the position in lines, so 2 for the third entry.
    QCOMPARE(outer.indexOf(QStringLiteral("third")), 2);
    QVERIFY(!outer.contains(QStringLiteral("fourth")));
    // The test framework's own handler is still reached.
    QTest::ignoreMessage(QtWarningMsg, "chained");
    qWarning("chained");
}

// openssl s_client is told to use the machine's CA directory and to fail on verify errors. Started
// through startTrusted it verifies the test server; started plainly it fails with error 20, an
// unknown local issuer.
void TestSupportTest::startTrustedSeesOnlyTheTestCa()
{
    Nginx nginx(m_root.path());
    QVERIFY(nginx.start());
    const QStringList arguments{QStringLiteral("s_client"), QStringLiteral("-connect"),
                                QStringLiteral("127.0.0.1:%1").arg(nginx.port()),
                                QStringLiteral("-CApath"), QStringLiteral("/etc/ssl/certs"),
                                QStringLiteral("-verify_return_error")};
    QProcess trusted;
    trusted.setProcessChannelMode(QProcess::MergedChannels);
    startTrusted(trusted, QStringLiteral("/usr/bin/openssl"), arguments);
    // Closing stdin lets s_client exit after the handshake instead of waiting for input.
    trusted.closeWriteChannel();
    QVERIFY(trusted.waitForFinished(10000));
    const QByteArray output = trusted.readAll();
    QVERIFY2(output.contains("Verify return code: 0 (ok)") && !output.contains("verify error"),
             output.constData());
    // The test expects startTrusted to run the program from its own directory.
    QCOMPARE(trusted.workingDirectory(), QStringLiteral("/usr/bin"));

    QProcess machine;
    machine.setProcessChannelMode(QProcess::MergedChannels);
    machine.start(QStringLiteral("/usr/bin/openssl"), arguments);
    machine.closeWriteChannel();
    QVERIFY(machine.waitForFinished(10000));
    QVERIFY(machine.readAll().contains("verify error:num=20"));
    // The machine's store is as it was.
    QVERIFY(QFile::exists(QStringLiteral("/etc/ssl/certs/ca-certificates.crt")));
}

// makeClientFixture builds a fake client at a path with a space; the test expects its
// patched_wow.exe to exit with 0 and write its name and working directory as one line of
// started.log.
void TestSupportTest::clientFixtureRecordsStarts()
{
    QTemporaryDir dir;
    const QString client = dir.filePath(QStringLiteral("my client"));
    makeClientFixture(client);
    QVERIFY(QFileInfo(client + QStringLiteral("/Data/deDE")).isDir());
    QProcess game;
    // The working directory differs from the client directory, so the log shows where the game was
    // started from, not where it lives.
    game.setWorkingDirectory(dir.path());
    game.start(client + QStringLiteral("/patched_wow.exe"), {});
    QVERIFY(game.waitForFinished(5000));
    QCOMPARE(game.exitCode(), 0);
    QFile log(client + QStringLiteral("/started.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QString(QStringLiteral("patched_wow.exe ") + dir.path() + '\n').toUtf8());
}

void TestSupportTest::httpDateIsTheWireForm()
{
    // English names whatever the locale, in UTC whatever the zone.
    const QLocale previous;
    // A German default locale would give German day and month names to locale-aware formatting.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Berlin is at UTC+1 in winter, so 10:15 there is expected as 09:15 GMT.
    const QDateTime berlinWinter(QDate(2000, 1, 1), QTime(10, 15), QTimeZone("Europe/Berlin"));
    const QString date = httpDate(berlinWinter);
    // Restored before the QCOMPARE, which returns on failure and would otherwise leave the German
    // default in place for later code.
    QLocale::setDefault(previous);
    QCOMPARE(date, QStringLiteral("Sat, 01 Jan 2000 09:15:00 GMT"));
}

// Runs the tests with a core application and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSupportTest)
#include "tst_testsupport.moc"
