// The shared test servers and helpers do what the other tests rely on.

#include "testsupport.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace TestSupport;

class TestSupportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nginxServesAndLogs();
    void nginxAnswersNotModified_data();
    void nginxAnswersNotModified();
    void nginxRefusesTls13Only();
    void faultServer_data();
    void faultServer();
    void logCaptureNestsAndChains();
    void startTrustedSeesOnlyTheTestCa();
    void clientFixtureRecordsStarts();
    void httpDateIsTheWireForm();

private:
    QNetworkReply *get(const QUrl &url, const QByteArray &ifModifiedSince = {},
                       QSsl::SslProtocol protocol = QSsl::SecureProtocols);

    QNetworkAccessManager m_manager;
    QTemporaryDir m_root;
};

void TestSupportTest::initTestCase()
{
    trustTestCa();
    QVERIFY(m_root.isValid());
    const QString hello = m_root.filePath(QStringLiteral("hello.txt"));
    QVERIFY(writeFile(hello, "hello world"));
    // A fixed, old modification time makes the If-Modified-Since cases plain.
    QVERIFY(setModificationTime(hello, QDateTime(QDate(2010, 6, 1), QTime(12, 0), Qt::UTC)));
}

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
    if (!reply->isFinished())
        finished.wait(10000);
    return reply;
}

void TestSupportTest::nginxServesAndLogs()
{
    Nginx nginx(m_root.path());
    QVERIFY(nginx.start());
    std::unique_ptr<QNetworkReply> reply(get(nginx.url(QStringLiteral("/hello.txt"))));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArrayLiteral("hello world"));

    QVERIFY(nginx.waitForRequests(1));
    const Nginx::Request request = nginx.requests().constFirst();
    QCOMPARE(request.method, QStringLiteral("GET"));
    QCOMPARE(request.path, QStringLiteral("/hello.txt"));
    QCOMPARE(request.status, 200);
    QCOMPARE(request.userAgent, QStringLiteral("Support Probe"));
    QCOMPARE(request.ifModifiedSince, QString());
    QCOMPARE(request.tlsProtocol, QStringLiteral("TLSv1.2"));
    QCOMPARE(request.bodyBytes, 11);
    QCOMPARE(request.connectionRequests, 1);

    // A second request on the same manager reuses the connection.
    reply.reset(get(nginx.url(QStringLiteral("/missing"))));
    QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
    QVERIFY(nginx.waitForRequests(2));
    const Nginx::Request second = nginx.requests().at(1);
    QCOMPARE(second.status, 404);
    QCOMPARE(second.connection, request.connection);
    QCOMPARE(second.connectionRequests, 2);

    nginx.clearRequests();
    QVERIFY(nginx.requests().isEmpty());
    reply.reset(get(nginx.url(QStringLiteral("/hello.txt"))));
    QVERIFY(nginx.waitForRequests(1));
    QCOMPARE(nginx.requests().size(), 1);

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
    QTest::newRow("earlier time") << QByteArray("Sat, 01 Jan 2000 10:15:00 GMT") << 200;
}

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
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QVERIFY(reply->readAll().isEmpty());
}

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
    QCOMPARE(server.url(QStringLiteral("/x")).host(), QStringLiteral("127.0.0.1"));
    std::unique_ptr<QNetworkReply> reply(get(server.url(QStringLiteral("/x")), {}, QSsl::TlsV1_2));
    QVERIFY(reply->isFinished());
    QCOMPARE(reply->error(), error);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(server.requestCount(), requests);
    QCOMPARE(server.connectionCount(), 1);
    if (fault == FaultServer::CutOffBody)
        QCOMPARE(reply->readAll().size(), FaultServer::cutOffSentBytes);
}

void TestSupportTest::logCaptureNestsAndChains()
{
    LogCapture outer;
    qDebug() << "first" << 1;
    {
        LogCapture inner;
        qWarning() << QStringLiteral("second");
        QCOMPARE(inner.lines(), QStringList{QStringLiteral("\"second\"")});
    }
    qDebug("third");
    QCOMPARE(outer.lines(),
             (QStringList{QStringLiteral("first 1"), QStringLiteral("\"second\""),
                          QStringLiteral("third")}));
    QCOMPARE(outer.indexOf(QStringLiteral("third")), 2);
    QVERIFY(!outer.contains(QStringLiteral("fourth")));
    // The test framework's own handler is still reached.
    QTest::ignoreMessage(QtWarningMsg, "chained");
    qWarning("chained");
}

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
    trusted.closeWriteChannel();
    QVERIFY(trusted.waitForFinished(10000));
    const QByteArray output = trusted.readAll();
    QVERIFY2(output.contains("Verify return code: 0 (ok)") && !output.contains("verify error"),
             output.constData());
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

void TestSupportTest::clientFixtureRecordsStarts()
{
    QTemporaryDir dir;
    const QString client = dir.filePath(QStringLiteral("my client"));
    makeClientFixture(client);
    QVERIFY(QFileInfo(client + QStringLiteral("/Data/deDE")).isDir());
    QProcess game;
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
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime berlinWinter(QDate(2000, 1, 1), QTime(10, 15), QTimeZone("Europe/Berlin"));
    const QString date = httpDate(berlinWinter);
    QLocale::setDefault(previous);
    QCOMPARE(date, QStringLiteral("Sat, 01 Jan 2000 09:15:00 GMT"));
}

QTEST_GUILESS_MAIN(TestSupportTest)
#include "tst_testsupport.moc"
