// Downloads and the application object: a download still in flight when the
// application goes is freed with it and leaves no partial file, and the next
// application object downloads again. Each test makes its own application
// object, so this runs without the usual test main's one.

#include "filedownloader.h"
#include "signalboolhelperclass.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace {

int argumentCount = 1;
char programName[] = "tst_downloadlifetime";
char *arguments[] = {programName, nullptr};

} // namespace

class DownloadLifetimeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inFlightDownloadGoesWithTheApplication();
    void nextApplicationDownloadsAgain();

private:
    QTemporaryDir m_serverRoot;
    QTemporaryDir m_work;
    const QByteArray m_small = QByteArrayLiteral("small file\n");
};

void DownloadLifetimeTest::initTestCase()
{
    QVERIFY(m_serverRoot.isValid());
    QVERIFY(m_work.isValid());
    QVERIFY(writeFile(m_serverRoot.filePath(QStringLiteral("large.bin")),
                      QByteArray(8 << 20, 'L')));
    QVERIFY(writeFile(m_serverRoot.filePath(QStringLiteral("small.txt")), m_small));
}

void DownloadLifetimeTest::inFlightDownloadGoesWithTheApplication()
{
    const QString target = m_work.filePath(QStringLiteral("large.bin"));
    const QByteArray oldContent = QByteArrayLiteral("old large file");
    QVERIFY(writeFile(target, oldContent));

    auto application = std::make_unique<QCoreApplication>(argumentCount, arguments);
    trustTestCa();
    Nginx nginx(m_serverRoot.path());
    QVERIFY(nginx.start());

    auto flag = std::make_unique<SignalBoolHelperClass>();
    QSignalSpy flagSpy(flag.get(), &SignalBoolHelperClass::changedToTrue);
    // Throttled: the 8 MiB take about four seconds, far more than this test waits.
    downloadFile(true, nullptr, flag.get(), nginx.url(QStringLiteral("/slow/large.bin")),
                 fixedTimestamp(), m_work.path(), QStringLiteral("large.bin"));
    const QList<FileDownloader *> downloaders = application->findChildren<FileDownloader *>();
    QCOMPARE(downloaders.size(), 1);
    QPointer<FileDownloader> downloader = downloaders.constFirst();
    QPointer<QNetworkAccessManager> manager =
        qobject_cast<QNetworkAccessManager *>(downloader->parent());
    QVERIFY(manager);

    QTRY_VERIFY(QFileInfo(target + QStringLiteral("-new")).size() > 0);
    QVERIFY(flagSpy.isEmpty());

    nginx.stop(); // no event is processed between this and the end of the application
    application.reset();
    QVERIFY(downloader.isNull());
    QVERIFY(manager.isNull());
    QVERIFY(flagSpy.isEmpty()); // an abandoned download does not end
    QVERIFY(!QFile::exists(target + QStringLiteral("-new")));
    QCOMPARE(readFile(target), oldContent);
}

void DownloadLifetimeTest::nextApplicationDownloadsAgain()
{
    auto application = std::make_unique<QCoreApplication>(argumentCount, arguments);
    trustTestCa();
    Nginx nginx(m_serverRoot.path());
    QVERIFY(nginx.start());

    SignalBoolHelperClass flag;
    QSignalSpy flagSpy(&flag, &SignalBoolHelperClass::changedToTrue);
    downloadFile(true, nullptr, &flag, nginx.url(QStringLiteral("/small.txt")), fixedTimestamp(),
                 m_work.path(), QStringLiteral("small.txt"));
    QVERIFY(flagSpy.wait(10000));
    QCOMPARE(readFile(m_work.filePath(QStringLiteral("small.txt"))), m_small);
    QCOMPARE(application->findChildren<QNetworkAccessManager *>().size(), 1);
    QTRY_COMPARE(application->findChildren<FileDownloader *>().size(), 0);
}

QTEST_APPLESS_MAIN(DownloadLifetimeTest)
#include "tst_downloadlifetime.moc"
