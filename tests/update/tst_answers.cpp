// The update chain against answers that are not the whole, plain file it
// asked for (a cache's stored part, another 2xx, an encoded body, a length
// that does not match, an HTTP/2 stream reset in the middle, an early hint),
// against a Last-Modified in the future, and against error answers that do
// not end: nothing of such an answer is applied, the chain goes on, and the
// next good answer is taken.

#include "updatefixture.h"

#include "mainwindow.h"
#include "realmsettings.h"
#include "testsupport.h"
#include "updatingprocedures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace UpdateFixture;
using TestSupport::FaultServer;
using TestSupport::Http2FaultServer;
using TestSupport::Nginx;

namespace {

// Who answers the first start.
enum class Server { Http1, Http2, NginxGzipAlways };

const QString listPath = QStringLiteral("/patch.ini");
const QString notesPath = QStringLiteral("/wow-client-patch/live//notes.txt"); // listed without a hash
const QString patchPath = QStringLiteral("/wow-client-patch/live//patch.KPK"); // listed with a hash

const QByteArray oldNotes = "old notes\n";
const QByteArray newNotes = QByteArray("the new notes\n").repeated(200);
const QByteArray patch = QByteArray("the new patch\n").repeated(300);

} // namespace

Q_DECLARE_METATYPE(Server)

class AnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersThatAreNotTheFile_data();
    void answersThatAreNotTheFile();
    void futureLastModifiedDoesNotStick();
    void endlessErrorAtAPatchFile();
    void endlessErrorAtTheNotice();

private:
    QString serverPath(const QString &relative) const { return serverRoot + QLatin1Char('/') + relative; }
    void runChain(int timeoutMs);
    QString client() const { return appPath(QStringLiteral("clients/live")); }
    QString stagedNotes() const { return stagingDir() + QLatin1String("/live/Data/notes.txt"); }
    // How long a launcher's window takes from its start to its first update
    // request, with the server's answer at the notice URL.
    qint64 firstUpdateRequestAfter(FaultServer::Fault notice);

    QString serverRoot;
    std::unique_ptr<Nginx> nginx;
};

void AnswersTest::initTestCase()
{
    TestSupport::trustTestCa();
    serverRoot = appPath(QStringLiteral("server"));
    nginx = std::make_unique<Nginx>(serverRoot);
}

void AnswersTest::init()
{
    for (const QString &folder : {settingsDir(), stagingDir(), appPath(QStringLiteral("clients")), serverRoot})
        QDir(folder).removeRecursively();
    QDir().mkpath(serverRoot);
    for (const QString &name : {updaterName, launcherName, downloadedLauncherName})
        QFile::remove(appPath(name));
    TestSupport::makeClientFixture(client());
    writeRealms({{client()}});
}

// The downloads keep their connections for the next request to the same
// host and port, where the next case's server now listens: Qt would send the
// next request over a connection to a server that has gone (it notices an
// HTTP/2 one only when that request fails).
void dropConnections()
{
    for (QNetworkAccessManager *manager : QCoreApplication::instance()->findChildren<QNetworkAccessManager *>())
        manager->clearConnectionCache();
}

void AnswersTest::cleanup()
{
    dropConnections();
    nginx->stop();
    nginx->setGzipStaticAlways(false);
    nginx->setIfModifiedSince(QStringLiteral("before"));
}

void AnswersTest::runChain(int timeoutMs)
{
    QPointer<UpdatingProcedures> procedure = new UpdatingProcedures(nullptr);
    const auto release = qScopeGuard([&procedure] { delete procedure; });
    QSignalSpy clientsDone(procedure.data(), &UpdatingProcedures::clientUpdateComplete);
    procedure->startLauncherUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(clientsDone.count() > 0, timeoutMs);
    QTRY_VERIFY2(procedure.isNull(), "the procedure deletes itself at its end");
}

void AnswersTest::answersThatAreNotTheFile_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("path");          // the request that meets the answer
    QTest::addColumn<FaultServer::Fault>("fault"); // over HTTP/1.1
    QTest::addColumn<QString>("http2Fault");
    QTest::addColumn<bool>("kept");

    const struct
    {
        const char *name;
        FaultServer::Fault fault;
    } http1[] = {
        {"206 with a Content-Range", FaultServer::PartialContent},
        {"203", FaultServer::NonAuthoritative},
        {"gzip-encoded", FaultServer::GzipEncoded},
        {"br-encoded", FaultServer::BrotliEncoded},
        {"length longer than the body, HTTP/1.1", FaultServer::LongerLength},
        {"103, then 200", FaultServer::EarlyHints},
    };
    const struct
    {
        const char *name;
        const char *fault;
    } http2[] = {
        {"body shorter than its length, HTTP/2", "short-body"},
        {"body longer than its length, HTTP/2", "long-body"},
        {"reset with NO_ERROR, no length, HTTP/2", "reset"},
        {"no length, HTTP/2", "no-length"},
    };
    for (const auto &[target, path] : {std::pair{"list", listPath}, std::pair{"file without hash", notesPath}}) {
        for (const auto &row : http1) {
            QTest::addRow("%s: %s", target, row.name) << Server::Http1 << path << row.fault << QString() << false;
        }
        for (const auto &row : http2) {
            QTest::addRow("%s: %s", target, row.name)
                << Server::Http2 << path << FaultServer::ServeFiles << QString::fromLatin1(row.fault) << false;
        }
        QTest::addRow("%s: nginx gzip_static always", target)
            << Server::NginxGzipAlways << path << FaultServer::ServeFiles << QString() << false;
    }
    // Its MD5 tells the whole file from a part.
    QTest::newRow("file with hash: no length, HTTP/2")
        << Server::Http2 << patchPath << FaultServer::ServeFiles << QStringLiteral("no-length") << true;
    QTest::newRow("file with hash: reset with NO_ERROR, no length, HTTP/2")
        << Server::Http2 << patchPath << FaultServer::ServeFiles << QStringLiteral("reset") << false;
}

// The list's first half ends right after "file4=Interface" (of the entry
// "Interface_Backup_2019"): applied, it would remove the client's interface.
void AnswersTest::answersThatAreNotTheFile()
{
    QFETCH(Server, server);
    QFETCH(QString, path);
    QFETCH(FaultServer::Fault, fault);
    QFETCH(QString, http2Fault);
    QFETCH(bool, kept);

    writeFile(client() + QLatin1String("/Interface/AddOns/addon.lua"), "addon");
    writeFile(client() + QLatin1String("/Interface_Backup_2019/addon.lua"), "old addon");
    writeFile(client() + QLatin1String("/Data/notes.txt"), oldNotes);
    // A file without a hash is asked for while a staged copy is there.
    writeFile(stagedNotes(), oldNotes, daysAgo(3));
    const QString localList = settingsDir() + QLatin1String("/patch.ini");
    writeFile(localList, "numberOfFiles=0\n", daysAgo(3));
    const QByteArray previousList = readFile(localList);

    const QByteArray head = "numberOfFiles=4\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
                            "file2=notes.txt\nfile3=patch.KPK\nfile3-hash=" + md5Hex(patch).toLatin1() + "\n"
                            "file4-save=false\nfile4-dirOnly=true\nfile4-pathOffset=\nfile4=Interface";
    const QByteArray servedList = listWithFirstHalf(head, "_Backup_2019\n");
    QCOMPARE(servedList.left(servedList.size() / 2), head);
    writeFile(serverPath(QStringLiteral("patch.ini")), servedList, daysAgo(1));
    writeFile(serverPath(QStringLiteral("wow-client-patch/live/notes.txt")), newNotes, daysAgo(1));
    writeFile(serverPath(QStringLiteral("wow-client-patch/live/patch.KPK")), patch, daysAgo(1));
    // What nginx sends in place of the file, for every request of it.
    const QString served = serverPath(QStringLiteral("wow-client-patch/live/notes.txt"));
    writeFile((path == listPath ? serverPath(QStringLiteral("patch.ini")) : served) + QLatin1String(".gz"),
              qCompress(path == listPath ? servedList : newNotes).mid(4));

    const Tree before = readTree(client());
    Tree whole = before;
    whole.remove(QStringLiteral("Interface_Backup_2019/"));
    whole.remove(QStringLiteral("Interface_Backup_2019/addon.lua"));
    whole.insert(QStringLiteral("Data/notes.txt"), newNotes);
    whole.insert(QStringLiteral("Data/patch.KPK"), patch);
    Tree expected = whole;
    if (!kept && path == listPath) {
        expected = before;
    } else if (!kept && path == notesPath) {
        expected.insert(QStringLiteral("Data/notes.txt"), oldNotes);
    } else if (!kept) {
        expected.remove(QStringLiteral("Data/patch.KPK"));
    }

    FaultServer http1Server(FaultServer::ServeFiles);
    http1Server.close();
    http1Server.setRoot(serverRoot);
    http1Server.setFault(path, fault);
    Http2FaultServer http2Server(serverRoot, KYV_TEST_PORT, {{path, http2Fault}});
    if (server == Server::Http1)
        QVERIFY(http1Server.listen(QHostAddress::LocalHost, KYV_TEST_PORT));
    else if (server == Server::Http2)
        QVERIFY(http2Server.start());
    nginx->setGzipStaticAlways(server == Server::NginxGzipAlways);
    if (server == Server::NginxGzipAlways)
        QVERIFY(nginx->start());

    TestSupport::LogCapture log;
    runChain(10000);
    if (QTest::currentTestFailed())
        return;
    QVERIFY_TREE(readTree(client()), expected);
    QCOMPARE(readFile(localList), !kept && path == listPath ? previousList : servedList);
    if (!kept && path == notesPath)
        QCOMPARE(readFile(stagedNotes()), oldNotes);
    if (server == Server::Http2) {
        const QStringList requests = http2Server.requests();
        QVERIFY2(requests.contains(path + QLatin1String(" 200")), qPrintable(requests.join(QLatin1String(", "))));
    }
    // One line tells why the answer was not kept.
    const QString url = QStringLiteral("\"https://localhost:%1%2\"").arg(KYV_TEST_PORT).arg(path);
    QStringList refusals;
    for (const QString &line : log.lines()) {
        if (line.endsWith(url) && !line.startsWith(QLatin1String("true ")))
            refusals << line;
    }
    if (path == patchPath && !kept)
        QVERIFY(log.lines().filter(QStringLiteral("Hash check failed for file:")).size() == 1);
    else
        QCOMPARE(refusals.size(), kept ? 0 : 1);

    // The next good answer is taken.
    http1Server.close();
    http2Server.stop();
    dropConnections();
    nginx->stop();
    nginx->setGzipStaticAlways(false);
    QVERIFY(nginx->start());
    runChain(10000);
    if (QTest::currentTestFailed())
        return;
    QVERIFY_TREE(readTree(client()), whole);
    QCOMPARE(readFile(localList), servedList);
}

// Under "before" a list kept with its 2031 time would be answered 304 until
// then: the corrected list, dated today, would never come.
void AnswersTest::futureLastModifiedDoesNotStick()
{
    const QString localList = settingsDir() + QLatin1String("/patch.ini");
    const QByteArray wrongDated = "numberOfFiles=1\nfile1=Wrongly\nfile1-dirOnly=true\nfile1-pathOffset=\n";
    const QByteArray corrected = "numberOfFiles=1\nfile1=Corrected\nfile1-dirOnly=true\nfile1-pathOffset=\n";
    writeFile(serverPath(QStringLiteral("patch.ini")), wrongDated, QDateTime(QDate(2031, 5, 1), QTime(12, 0), Qt::UTC));
    QVERIFY(nginx->start());
    runChain(10000);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readFile(localList), wrongDated);
    const QDateTime kept = QFileInfo(localList).lastModified().toUTC();
    QVERIFY2(kept <= QDateTime::currentDateTimeUtc(), qPrintable(kept.toString(Qt::ISODate)));

    // Corrected with the time of now, a second past the time kept.
    writeFile(serverPath(QStringLiteral("patch.ini")), corrected, kept.addSecs(1));
    QTRY_VERIFY(QDateTime::currentDateTimeUtc() > kept.addSecs(1));
    runChain(10000);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readFile(localList), corrected);
    QVERIFY(QFileInfo(client() + QLatin1String("/Corrected")).isDir());
}

// The rest of the queue and the copy into the clients do not wait for it.
void AnswersTest::endlessErrorAtAPatchFile()
{
    writeFile(client() + QLatin1String("/Data/patch.KPK"), "old patch");
    writeFile(serverPath(QStringLiteral("patch.ini")),
              "numberOfFiles=3\nfile1=Data\nfile1-dirOnly=true\nfile1-pathOffset=\n"
              "file2=patch.KPK\nfile2-hash=" + md5Hex(patch).toLatin1() + "\n"
              "file3=other.KPK\nfile3-hash=" + md5Hex("other").toLatin1() + "\n");
    writeFile(serverPath(QStringLiteral("wow-client-patch/live/other.KPK")), "other");
    FaultServer server(FaultServer::ServeFiles);
    server.close();
    server.setRoot(serverRoot);
    server.setFault(patchPath, FaultServer::EndlessNotFound);
    QVERIFY(server.listen(QHostAddress::LocalHost, KYV_TEST_PORT));

    TestSupport::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    runChain(10000);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(readFile(client() + QLatin1String("/Data/patch.KPK")), QByteArray("old patch"));
    QCOMPARE(readFile(client() + QLatin1String("/Data/other.KPK")), QByteArray("other"));
    QCOMPARE(log.lines().filter(QStringLiteral("Answer with status 404, not kept for url: ")).size(), 1);
}

qint64 AnswersTest::firstUpdateRequestAfter(FaultServer::Fault notice)
{
    writeFile(serverPath(QStringLiteral("alert")), "<p>Willkommen</p>");
    FaultServer server(FaultServer::ServeFiles);
    server.close();
    server.setRoot(serverRoot);
    server.setFault(QStringLiteral("/alert"), notice);
    if (!server.listen(QHostAddress::LocalHost, KYV_TEST_PORT))
        return -1;
    const auto updateRequested = [&server] {
        const QList<FaultServer::Received> received = server.received();
        return std::any_of(received.cbegin(), received.cend(), [](const FaultServer::Received &request) {
            return request.path == QLatin1String("/Kyv-Launcher-Updater.exe");
        });
    };
    QElapsedTimer clock;
    clock.start();
    {
        MainWindow window;
        window.show();
        if (!QTest::qWaitFor(updateRequested, 30000))
            return -1;
        const qint64 elapsed = clock.elapsed();
        // The window goes once the chain is done with it.
        auto *startWoW = window.findChild<QPushButton *>(QStringLiteral("pushButton_StartWoW"));
        if (!startWoW || !QTest::qWaitFor([startWoW] { return startWoW->isEnabled(); }, 10000))
            return -1;
        return elapsed;
    }
}

// Read only as far as the log keeps it, a 404 at the notice URL that never
// ends holds up the start no more than a plain notice.
void AnswersTest::endlessErrorAtTheNotice()
{
    const qint64 plain = firstUpdateRequestAfter(FaultServer::ServeFiles);
    QVERIFY(plain >= 0);
    TestSupport::LogCapture log;
    const qint64 endless = firstUpdateRequestAfter(FaultServer::EndlessNotFound);
    QVERIFY2(endless >= 0, "no update request within 30 s");
    QVERIFY2(endless < plain + 1000, qPrintable(QStringLiteral("%1 ms, plain %2 ms").arg(endless).arg(plain)));
    QCOMPARE(log.lines().filter(QStringLiteral("Answer with status 404, not kept for url: ")).size(), 1);
}

QTEST_MAIN(AnswersTest)
#include "tst_answers.moc"
