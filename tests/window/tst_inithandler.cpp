// The start-up check for the three TLS library files beside the executable:
// what it logs and queues, that it reports back exactly once before
// startInit() returns, that it fetches nothing, and when it goes away.

#include "inithandler.h"

#include "constants.h"
#include "filedownloader.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// This order is the order of the expected log lines and of the queue in the rows below.
const QStringList libraryNames = {QStringLiteral("ssleay32.dll"), QStringLiteral("libssl32.dll"),
                                  QStringLiteral("libeay32.dll")};

QString appFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

void removeEntry(const QString &path)
{
    QFile::remove(path);
    // Both removals are needed because a row may create these names as folders instead of files.
    QDir(path).removeRecursively();
}

QString missingLine(const QString &name)
{
    // The exact text the handler logs, quotes and spacing included.
    return QStringLiteral("\" lib: %1is missing\"").arg(name);
}

QString versusLine()
{
    const QString url = QStringLiteral("QUrl(\"%1ssleay32.dll\")").arg(libDownloadBaseUrl);
    // The same ssleay32.dll URL appears three times; the rows only expect this line when
    // ssleay32.dll is missing.
    return url + QStringLiteral("  versus  ") + url + QStringLiteral("  versus  ") + url;
}

} // namespace

class InitHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void checksTheThreeFiles_data();
    void checksTheThreeFiles();
    void queuedChainFetchesTheFilesOneByOne();

private:
    QTemporaryDir m_serverRoot;
};

void InitHandlerTest::initTestCase()
{
    QVERIFY(m_serverRoot.isValid());
    // The server holds all three files, so any request made would write one.
    QVERIFY(QDir(m_serverRoot.path()).mkdir(QStringLiteral("lib")));
    for (const QString &name : libraryNames)
        QVERIFY(TestSupport::writeFile(m_serverRoot.filePath(QStringLiteral("lib/") + name),
                                       "library " + name.toUtf8()));
    TestSupport::trustTestCa();
}

void InitHandlerTest::init()
{
    // Runs before every test function and data row, so each starts with none of the files beside
    // the executable.
    for (const QString &name : libraryNames)
        removeEntry(appFile(name));
}

void InitHandlerTest::checksTheThreeFiles_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("presentAsFolder");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QStringList>("queued");

    const QString called = QStringLiteral("initer called");
    const QString needLibs = QStringLiteral("we need some libs");

    QTest::newRow("all present") << libraryNames << false << QStringList{called} << QStringList();
    QTest::newRow("folders count as present") << libraryNames << true << QStringList{called}
                                              << QStringList();
    QTest::newRow("only libssl32.dll missing")
        << QStringList{"ssleay32.dll", "libeay32.dll"} << false
        << QStringList{called, missingLine("libssl32.dll"), needLibs}
        << QStringList{"libssl32.dll"};
    QTest::newRow("only ssleay32.dll missing")
        << QStringList{"libssl32.dll", "libeay32.dll"} << false
        << QStringList{called, missingLine("ssleay32.dll"), versusLine(), needLibs}
        << QStringList{"ssleay32.dll"};
    QTest::newRow("all missing")
        << QStringList() << false
        << QStringList{called, missingLine("ssleay32.dll"), versusLine(),
                       missingLine("libssl32.dll"), missingLine("libeay32.dll"), needLibs}
        << libraryNames;
}

void InitHandlerTest::checksTheThreeFiles()
{
    QFETCH(QStringList, present);
    QFETCH(bool, presentAsFolder);
    QFETCH(QStringList, expectedLog);
    QFETCH(QStringList, queued);

    for (const QString &name : present) {
        if (presentAsFolder) {
            // An empty folder under the library's name has to count as present.
            QVERIFY(QDir().mkpath(appFile(name)));
        } else {
            QFile file(appFile(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    // The server runs during the check, so any request the handler makes would be recorded.
    TestSupport::Nginx nginx(m_serverRoot.path());
    QVERIFY(nginx.start());

    QPointer<InitHandler> handler = new InitHandler(nullptr);
    // The spy is attached before startInit(), so the completion emitted during the call is
    // counted.
    QSignalSpy completions(handler.data(), &InitHandler::clientInitComplete);
    {
        TestSupport::LogCapture log;
        // The capture's scope ends here, so only lines logged during startInit() are compared.
        handler->startInit();
        QCOMPARE(log.lines(), expectedLog);
    }
    QCOMPARE(completions.count(), 1);
    // A download starts synchronously; none was started.
    QVERIFY(QCoreApplication::instance()->findChildren<FileDownloader *>().isEmpty());
    // Deleted later, if at all: still there when startInit() has returned.
    QVERIFY(handler);

    QStringList queuedNames;
    for (const DownloadJob &job : std::as_const(handler->libQueue)) {
        queuedNames.append(job.fileName());
        // Each job has the base URL plus its file name, the fixed timestamp and no target path.
        QCOMPARE(job.url(), QUrl(libDownloadBaseUrl + job.fileName()));
        QCOMPARE(job.timestamp(), fixedTimestamp());
        QVERIFY(job.path().isEmpty());
    }
    QCOMPARE(queuedNames, queued);

    // Nothing is fetched: no request reaches the server, no file appears.
    QTest::qWait(300);
    QCOMPARE(nginx.requests().size(), 0);
    for (const QString &name : libraryNames)
        QCOMPARE(QFile::exists(appFile(name)), present.contains(name));
    QCOMPARE(completions.count(), 1);

    // The check goes away by deferred deletion when nothing is missing, and
    // stays (with its queue) otherwise.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(handler.isNull(), queued.isEmpty());
    // Deleting a null pointer does nothing, so this is harmless when the handler is already gone.
    delete handler.data();
}

// Nothing in the start-up runs this chain; this shows that it works when run:
// each queued file is fetched in turn, then the check reports and goes away.
void InitHandlerTest::queuedChainFetchesTheFilesOneByOne()
{
    // With only libssl32.dll present, the queue holds ssleay32.dll and then libeay32.dll.
    QVERIFY(QFile(appFile("libssl32.dll")).open(QIODevice::WriteOnly));
    TestSupport::Nginx nginx(m_serverRoot.path());
    QVERIFY(nginx.start());

    QPointer<InitHandler> handler = new InitHandler(nullptr);
    handler->startInit();
    // Created after startInit(), so the completion emitted by that call is not counted and only
    // the chain's report is.
    QSignalSpy completions(handler.data(), &InitHandler::clientInitComplete);

    TestSupport::LogCapture log;
    handler->getLibs();
    // The downloads are asynchronous; this waits up to 10 seconds for the single report.
    QTRY_COMPARE_WITH_TIMEOUT(completions.count(), 1, 10000);
    QVERIFY(log.contains(QStringLiteral("we have the libs")));
    const int first = log.lines().indexOf(QRegularExpression("^Download File:  \"ssleay32.dll\" .*"));
    const int second = log.lines().indexOf(QRegularExpression("^Download File:  \"libeay32.dll\" .*"));
    QVERIFY2(first >= 0 && second > first, qPrintable(log.lines().join(QLatin1Char('\n'))));

    QVERIFY(nginx.waitForRequests(2));
    const QList<TestSupport::Nginx::Request> requests = nginx.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].path, QStringLiteral("/lib/ssleay32.dll"));
    QCOMPARE(requests[1].path, QStringLiteral("/lib/libeay32.dll"));
    for (const TestSupport::Nginx::Request &request : requests)
        QVERIFY(request.ifModifiedSince.isEmpty());

    // The size must be 20 bytes: 8 for "library " plus 12 for "ssleay32.dll".
    QCOMPARE(QFile(appFile("ssleay32.dll")).size(), qint64(QByteArray("library ssleay32.dll").size()));
    QVERIFY(QFile::exists(appFile("libeay32.dll")));

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(handler.isNull());
}

QTEST_GUILESS_MAIN(InitHandlerTest)
#include "tst_inithandler.moc"
