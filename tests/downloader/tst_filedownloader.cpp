// downloadFile / downloadLibFile against the tests' nginx and the fault server:
// what lands on disk (with which time, and only with the expected MD5), what
// goes over the wire, what is logged, and that every download ends exactly
// once and is released.

#include "filedownloader.h"
#include "fileoperations.h"
#include "signalboolhelperclass.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <QDeadlineTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include <cstdio>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Redirects this process's standard error into a file while it lives.
class StandardErrorCapture
{
public:
    // Flushes the C stream, keeps a duplicate of the original descriptor 2 in m_saved and, only if
    // the temporary file opened, points descriptor 2 at that file until restore() runs.
    StandardErrorCapture()
    {
        // Text still buffered in the C stream from before the capture would otherwise be written
        // into the capture file later.
        std::fflush(stderr);
        // dup returns -1 on failure, which restore() treats as nothing to put back.
        m_saved = ::dup(STDERR_FILENO);
        if (m_file.open())
            ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Gives descriptor 2 back even when text() was never called, for example when a test stops
    // early.
    ~StandardErrorCapture() { restore(); }

    // Ends the capture and returns everything written to standard error since construction; a
    // second call reads the same text again, since restore() then does nothing.
    QByteArray text()
    {
        // Restoring first flushes the last buffered bytes into the file and keeps later output out
        // of what is read.
        restore();
        // The written bytes went through a descriptor that shares its file offset with m_file, so
        // the position stands at the end; reading starts from the beginning only after this seek.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Puts the saved descriptor back as descriptor 2 and closes the copy; calling it more than
    // once is harmless.
    void restore()
    {
        // -1 means already restored, or the dup in the constructor failed.
        if (m_saved < 0)
            return;
        // Output still buffered in the C stream belongs to the capture, so it is flushed before
        // descriptor 2 is switched back.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        // Marks the capture ended, so the destructor after text() does not dup2 a descriptor that
        // was already closed.
        m_saved = -1;
    }

    // Holds the captured text; it lives as long as the object, so text() can read it after
    // restoring.
    QTemporaryFile m_file;
    // The duplicate of the original standard error, or -1 when there is nothing to restore.
    int m_saved = -1;
};

// Makes reproducible pseudo-random bytes: the same size and seed always give the same bytes, so a
// test can recompute a served file's content or MD5, as expectedMd5DecidesWhatIsKept does for
// big.bin with (4 << 20, 1), without reading it back. Different seeds give different files.
QByteArray patternBytes(qint64 size, int seed)
{
    // Every byte is overwritten below, so the zero fill is skipped.
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is mixed into a fixed start value, so seeds 1, 2 and 3 begin different sequences.
    quint32 state = 2166136261u ^ quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        // A 32-bit linear congruential step; quint32 arithmetic wraps modulo 2^32, which is
        // defined for unsigned types.
        state = state * 1664525u + 1013904223u;
        // The top byte is taken: with an odd multiplier and odd increment the lowest bit of the
        // state simply alternates from one step to the next.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// findChildren searches the whole object tree below the application, so downloaders parented to
// the shared network managers are found too; an empty list means every download has been released.
QList<FileDownloader *> liveDownloaders()
{
    return QCoreApplication::instance()->findChildren<FileDownloader *>();
}

// True only when the program started and exited with status 0; QProcess::execute returns -2 when
// it cannot start and -1 when it crashes.
bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

// What a download did, as far as its caller and the file system can tell.
struct Outcome
{
    // Counts are read from spies after the downloader is destroyed; a spy keeps what it recorded
    // after its sender is gone.
    int written = 0;     // fileWriteFinished()
    int notModified = 0; // notModiefied()
    // Tests expect exactly 1: a download ends once, whether or not it wrote a file.
    int flagSet = 0;     // the caller's flag
    // Read in the flag's slot, at the moment the caller is told the download ended, so a test can
    // check the caller already finds the final file in place.
    QByteArray targetWhenFlagSet;
    // Whether the "-new" temporary still existed at that same moment.
    bool temporaryWhenFlagSet = false;
};

const QByteArray oldContent = QByteArrayLiteral("old content\n");
const QByteArray smallContent = QByteArrayLiteral("fresh content from the server\n");
const QByteArray iniContent = QByteArrayLiteral("[files]\nnumberOfFiles=0\n");
// Whole seconds in UTC, so it survives the round trip through an HTTP date unchanged; small.txt on
// the server carries it, and notModifiedLeavesTheTargetAlone sends the day after it to get a 304.
const QDateTime serverFileTime(QDate(2010, 6, 1), QTime(12, 0), Qt::UTC);

// Lower-case hex; rows that test case-insensitive matching pass toUpper() of it.
QString md5Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// Keeps the matching lines in the order they were logged, so tests can compare with QStringList
// equality.
QStringList linesStartingWith(const LogCapture &log, const QString &start)
{
    QStringList found;
    for (const QString &line : log.lines()) {
        if (line.startsWith(start))
            found << line;
    }
    return found;
}

// Lines of the warning that a digest mismatch logs.
QStringList hashCheckLines(const LogCapture &log)
{
    return linesStartingWith(log, QStringLiteral("Hash check failed for file:"));
}

// 1048576 bytes, the number that appears in the "Answer larger than 1048576 bytes" line checked in
// sizeLimitEndsTheTransfer.
constexpr qint64 sizeLimit = 1024 * 1024;

// Tests build the whole expected line by appending a blank and the quoted url to this start.
const QString unframedLineStart =
    QStringLiteral("Answer without Content-Length or chunked framing, not kept for url: ");

} // namespace

// Every test downloads from one Nginx server started in initTestCase, into a fresh work folder
// made by init; cleanup undoes the immutable attributes and mounts that local-fault rows set up,
// removes the folder and waits until no downloader is left, so no download reaches into the next
// test.
class FileDownloaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each _data slot fills the table of rows; QtTest runs the slot of the same name without the
    // suffix once per row.
    void writesTheAnswer_data();
    void writesTheAnswer();
    void sizeLimitEndsTheTransfer_data();
    void sizeLimitEndsTheTransfer();
    void windowsPathsOfAnyLength_data();
    void windowsPathsOfAnyLength();
    void windowsFileKeys_data();
    void windowsFileKeys();
    void notModifiedLeavesTheTargetAlone();
    void targetCarriesTheServersTime_data();
    void targetCarriesTheServersTime();
    void expectedMd5DecidesWhatIsKept_data();
    void expectedMd5DecidesWhatIsKept();
    void cookiesAreNotSentBack_data();
    void cookiesAreNotSentBack();
    void requestAsTheServerSawIt_data();
    void requestAsTheServerSawIt();
    void defaultsForNameAndFolder_data();
    void defaultsForNameAndFolder();
    void offersTls12Only();
    void libraryDownloadKeepsQtsTlsDefaults();
    void networkFaultsWriteNothing_data();
    void networkFaultsWriteNothing();
    void framedAnswersAreKept_data();
    void framedAnswersAreKept();
    void differingLengthsAreRefused_data();
    void differingLengthsAreRefused();
    void localFaultsKeepTheTarget_data();
    void localFaultsKeepTheTarget();
    void bodyIsStreamedToTheTemporaryFile();
    void worksOverHttp2();
    void downloadsShareConnections_data();
    void downloadsShareConnections();

private:
    void runDownload(const std::function<void(SignalBoolHelperClass *)> &start,
                     const QString &target, Outcome &outcome);
    // The checks for any download that ends without putting a file in place: nothing written, one
    // notModiefied, the flag set once, the target unchanged both when flagged and afterwards, and
    // no "-new" left.
    void verifyNothingWritten(const Outcome &outcome, const QString &target,
                              const QByteArray &expectedTarget);
    // Only valid between init and cleanup, while m_work holds a folder.
    QString folder() const { return m_work->path(); }
    QString target(const QString &name) const { return folder() + QLatin1Char('/') + name; }

    // Holds every file the servers send; it lives for the whole test case.
    QTemporaryDir m_serverRoot;
    // Started once in initTestCase; tests that need other server settings stop and restart it and
    // restore the defaults through a scope guard.
    std::unique_ptr<Nginx> m_nginx;
    // A pointer so that init can make a new folder for each test and cleanup can delete it before
    // the next.
    std::unique_ptr<QTemporaryDir> m_work;
    // Paths given the immutable attribute; cleanup clears the attribute before the work folder is
    // removed, since such files cannot be deleted.
    QStringList m_immutable;
    // Mount points made inside the work folder; cleanup unmounts them before the folder is
    // removed.
    QStringList m_mounts;
};

void FileDownloaderTest::initTestCase()
{
    trustTestCa();
    QVERIFY(m_serverRoot.isValid());
    const QDir root(m_serverRoot.path());
    QVERIFY(writeFile(root.filePath(QStringLiteral("small.txt")), smallContent));
    QVERIFY(writeFile(root.filePath(QStringLiteral("empty.txt")), QByteArray()));
    // Set after writing, since writing the file moves its modification time.
    QVERIFY(setModificationTime(root.filePath(QStringLiteral("small.txt")), serverFileTime));
    QVERIFY(writeFile(root.filePath(QStringLiteral("my file.ini")), iniContent));
    // 4 << 20 is 4194304 bytes, seed 1; expectedMd5DecidesWhatIsKept_data recomputes its digest
    // from the same arguments.
    QVERIFY(writeFile(root.filePath(QStringLiteral("big.bin")), patternBytes(4 << 20, 1)));
    // 3 << 20 is 3145728 bytes, seed 2; large enough that its slow transfer shows several partial
    // sizes.
    QVERIFY(writeFile(root.filePath(QStringLiteral("stream.bin")), patternBytes(3 << 20, 2)));
    // Names carry the byte count: sized-1048576.bin, sized-1048577.bin, sized-2097152.bin and
    // sized-67108864.bin, which the size-limit rows build with the same arg().
    for (const qint64 size : {sizeLimit, sizeLimit + 1, 2 * sizeLimit, 64 * sizeLimit})
        QVERIFY(writeFile(root.filePath(QStringLiteral("sized-%1.bin").arg(size)), patternBytes(size, 3)));
    QVERIFY(root.mkdir(QStringLiteral("many")));
    // Fifty files, many/f1.txt to many/f50.txt, whose content "<i> small file\n" lets
    // downloadsShareConnections check each one.
    for (int i = 1; i <= 50; ++i) {
        QVERIFY(writeFile(root.filePath(QStringLiteral("many/f%1.txt").arg(i)),
                          QByteArray::number(i) + " small file\n"));
    }
    // One server for all tests; each test sees only its own requests because init clears the
    // record.
    m_nginx = std::make_unique<Nginx>(m_serverRoot.path());
    QVERIFY(m_nginx->start());
}

void FileDownloaderTest::init()
{
    // QTemporaryDir replaces the XXXXXX with random characters, so each test gets a folder of its
    // own inside the application folder.
    m_work = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath()
                                             + QStringLiteral("/work-XXXXXX"));
    QVERIFY(m_work->isValid());
    // Without this, request checks would also see the requests of earlier tests.
    m_nginx->clearRequests();
}

// The order matters: immutable attributes and mounts are undone before the folder is deleted,
// because the recursive removal could not remove those paths otherwise.
void FileDownloaderTest::cleanup()
{
    for (const QString &path : std::as_const(m_immutable))
        chattr(QStringLiteral("-i"), path);
    m_immutable.clear();
    for (const QString &mount : std::as_const(m_mounts))
        run(QStringLiteral("umount"), {mount});
    m_mounts.clear();
    // Deletes the work folder with everything in it.
    m_work.reset();
    // Files that the default-folder cases put into the application folder.
    for (const char *name : {"small.txt", "my file.ini"})
        QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name));
    // Processes events until every downloader has been released; one left alive would still be
    // running when the next test starts.
    QTRY_COMPARE(liveDownloaders().size(), 0);
}

// Starts one download through start(flag) and waits until the downloader has
// ended and been released.
void FileDownloaderTest::runDownload(const std::function<void(SignalBoolHelperClass *)> &start,
                                     const QString &target, Outcome &outcome)
{
    // Lives on the stack; the function waits until the downloader is destroyed, so the flag
    // outlives the download.
    SignalBoolHelperClass flag;
    QSignalSpy flagSpy(&flag, &SignalBoolHelperClass::changedToTrue);
    // Runs as the flag is set, so it records what the caller would find at that moment; the
    // reference captures stay valid because the flag and this connection end with the function.
    connect(&flag, &SignalBoolHelperClass::changedToTrue, this, [&] {
        outcome.targetWhenFlagSet = readFile(target);
        outcome.temporaryWhenFlagSet = QFile::exists(target + QStringLiteral("-new"));
    });

    // The snapshot makes sure only the downloader this call creates is picked, even if an older
    // one is still alive.
    const QList<FileDownloader *> before = liveDownloaders();
    // The start function must create exactly one downloader before returning.
    start(&flag);
    QList<FileDownloader *> started = liveDownloaders();
    for (FileDownloader *old : before)
        started.removeAll(old);
    // A failing QCOMPARE returns only from runDownload, so callers check
    // QTest::currentTestFailed() afterwards.
    QCOMPARE(started.size(), 1);

    // QPointer turns null when the downloader is deleted, which is the end the wait below looks
    // for.
    QPointer<FileDownloader> downloader = started.constFirst();
    // The spies attach after start() returned, so they count emissions made from the event loop
    // on.
    QSignalSpy written(downloader.data(), &FileDownloader::fileWriteFinished);
    QSignalSpy notModified(downloader.data(), &FileDownloader::notModiefied);
    // Processes events for up to 20 seconds until the downloader has both ended and been deleted.
    QTRY_VERIFY_WITH_TIMEOUT(downloader.isNull(), 20000);
    outcome.written = int(written.size());
    outcome.notModified = int(notModified.size());
    outcome.flagSet = int(flagSpy.size());
}

void FileDownloaderTest::verifyNothingWritten(const Outcome &outcome, const QString &target,
                                              const QByteArray &expectedTarget)
{
    // Every failure, network or local, is expected to end through notModiefied exactly once.
    QCOMPARE(outcome.written, 0);
    QCOMPARE(outcome.notModified, 1);
    QCOMPARE(outcome.flagSet, 1);
    QCOMPARE(outcome.targetWhenFlagSet, expectedTarget);
    QCOMPARE(readFile(target), expectedTarget);
    QVERIFY(!QFile::exists(target + QStringLiteral("-new")));
}

void FileDownloaderTest::writesTheAnswer_data()
{
    QTest::addColumn<QByteArray>("existingTarget");
    // Content of a "-new" file left by an earlier run, which the download must overwrite.
    QTest::addColumn<QByteArray>("leftover");
    QTest::addColumn<QString>("below"); // folders between the work folder and the target
    // A null QByteArray, not an empty one, tells the test to write no file at all; isNull() makes
    // the distinction.
    QTest::newRow("no target yet") << QByteArray() << QByteArray() << QString();
    QTest::newRow("replaces the target") << oldContent << QByteArray() << QString();
    QTest::newRow("earlier partial file") << oldContent << QByteArray(100000, 'p') << QString();
    // Beyond the 260 characters at which plain paths end on Windows.
    const QString deep = QStringLiteral("a").repeated(100);
    QTest::newRow("path of more than 260 characters")
        << oldContent << QByteArray() << QStringList{deep, deep, deep}.join(QLatin1Char('/'));
}

void FileDownloaderTest::writesTheAnswer()
{
    QFETCH(QByteArray, existingTarget);
    QFETCH(QByteArray, leftover);
    QFETCH(QString, below);
    // An empty below means the target sits directly in the work folder.
    const QString targetFolder = below.isEmpty() ? folder() : folder() + QLatin1Char('/') + below;
    const QString small = targetFolder + QStringLiteral("/small.txt");
    // Makes sure the long-path row really tests a path of more than 260 characters.
    QVERIFY(small.size() > 260 || below.isEmpty());
    if (!existingTarget.isNull())
        QVERIFY(writeFile(small, existingTarget));
    if (!leftover.isNull())
        QVERIFY(writeFile(small + QStringLiteral("-new"), leftover));

    LogCapture log;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadFile(true, nullptr, flag, m_nginx->url(QStringLiteral("/small.txt")),
                     fixedTimestamp(), targetFolder, QStringLiteral("small.txt"));
    }, small, outcome);
    // Stops the test once runDownload has failed, instead of piling further failures on a download
    // that never ran.
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(outcome.written, 1);
    QCOMPARE(outcome.notModified, 0);
    QCOMPARE(outcome.flagSet, 1);
    // The caller's next step finds the new file in place.
    QCOMPARE(outcome.targetWhenFlagSet, smallContent);
    // The temporary was already gone when the caller was told.
    QVERIFY(!outcome.temporaryWhenFlagSet);
    QCOMPARE(readFile(small), smallContent);
    QVERIFY(!QFile::exists(small + QStringLiteral("-new")));
    // The target is the only file left in its folder: no "-new" and no other leftover.
    QCOMPARE(QDir(targetFolder).entryList(QDir::Files), QStringList{QStringLiteral("small.txt")});
    QVERIFY(log.contains(QStringLiteral("got an answer")));
    // "ErrorNo" starts the network-error warning, as checked in networkFaultsWriteNothing; a good
    // download logs none.
    for (const QString &line : log.lines())
        QVERIFY2(!line.startsWith(QLatin1String("ErrorNo")), qPrintable(line));
}

void FileDownloaderTest::sizeLimitEndsTheTransfer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("kept");
    // 1048576 bytes are kept: the limit itself is allowed.
    QTest::newRow("exactly the limit") << QStringLiteral("/sized-%1.bin").arg(sizeLimit) << true;
    // 1048577 bytes, one past the limit, are refused.
    QTest::newRow("one byte more") << QStringLiteral("/sized-%1.bin").arg(sizeLimit + 1) << false;
    QTest::newRow("2 MiB") << QStringLiteral("/sized-%1.bin").arg(2 * sizeLimit) << false;
    // Sent in full, this would take half a minute.
    QTest::newRow("64 MiB, slowly") << QStringLiteral("/slow/sized-%1.bin").arg(64 * sizeLimit) << false;
}

void FileDownloaderTest::sizeLimitEndsTheTransfer()
{
    QFETCH(QString, path);
    QFETCH(bool, kept);
    // The target gets old content first, so a refused answer can be seen to leave it alone.
    const QString target = folder() + QStringLiteral("/launcher.info");
    QVERIFY(writeFile(target, oldContent));

    LogCapture log;
    Outcome outcome;
    QElapsedTimer clock;
    // Measures the whole download, for the check that the slow row ended early.
    clock.start();
    runDownload([&](SignalBoolHelperClass *flag) {
        // The bounded variant takes the byte limit as its last argument.
        downloadBoundedFile(true, nullptr, flag, m_nginx->url(path), fixedTimestamp(), folder(),
                            QStringLiteral("launcher.info"), sizeLimit);
    }, target, outcome);
    if (QTest::currentTestFailed())
        return;

    const QStringList tooLarge = linesStartingWith(log, QStringLiteral("Answer larger than 1048576 bytes, not kept for url: "));
    if (kept) {
        QCOMPARE(outcome.written, 1);
        // The kept file has exactly the limit's 1048576 bytes.
        QCOMPARE(readFile(target).size(), sizeLimit);
        QVERIFY(tooLarge.isEmpty());
        return;
    }
    verifyNothingWritten(outcome, target, oldContent);
    // The size warning is logged exactly once per refused download.
    QCOMPARE(tooLarge.size(), 1);
    // Ended once a little more than the limit had come, at 2 MiB/s.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void FileDownloaderTest::windowsPathsOfAnyLength_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extended");
    QTest::newRow("drive") << "C:\\Games\\WoW\\Data\\a.KPK" << "\\\\?\\C:\\Games\\WoW\\Data\\a.KPK";
    QTest::newRow("share") << "\\\\server\\games\\WoW\\a.KPK" << "\\\\?\\UNC\\server\\games\\WoW\\a.KPK";
    // Paths already in extended form, for a drive or a share, come back unchanged.
    QTest::newRow("extended already") << "\\\\?\\C:\\WoW\\a.KPK" << "\\\\?\\C:\\WoW\\a.KPK";
    QTest::newRow("share, extended already") << "\\\\?\\UNC\\server\\a" << "\\\\?\\UNC\\server\\a";
    QTest::newRow("device") << "\\\\.\\PhysicalDrive0" << "\\\\.\\PhysicalDrive0";
}

// The form in which the replace step hands paths to Windows.
void FileDownloaderTest::windowsPathsOfAnyLength()
{
    QFETCH(QString, path);
    QFETCH(QString, extended);
    // Checks the pure path conversion; no download is involved.
    QCOMPARE(FileOperations::extendedLengthForm(path), extended);
}

void FileDownloaderTest::windowsFileKeys_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("sameFile");
    // A trailing dot on the last component does not make another file.
    QTest::newRow("trailing dot") << "live/Data/p.KPK" << "live/Data/p.KPK." << true;
    // Trailing blanks on a folder component count as well, not just on the file name.
    QTest::newRow("trailing blank of a folder") << "live/Data/p.KPK" << "live/Data /p.KPK" << true;
    QTest::newRow("dots and blanks") << "live/Data/p.KPK" << "live/Data. ./p.KPK .." << true;
    // Case, backslashes and a "." component all fold to the same key.
    QTest::newRow("case and separators") << "live/Data/p.KPK" << "live\\data\\.\\P.kpk" << true;
    // Dots and blanks inside a name are kept, so these are different files.
    QTest::newRow("inner dot") << "live/Data/p.KPK" << "live/Data/p.KPK.bak" << false;
    QTest::newRow("inner blank") << "live/Data/p.KPK" << "live/Data/p .KPK" << false;
    // Applies to the share component of a UNC-style path too.
    QTest::newRow("share") << "//server/share/p.KPK" << "//server/share./p.KPK" << true;
}

// The staged-file key on Windows: one for every spelling that Windows takes
// for one file.
void FileDownloaderTest::windowsFileKeys()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, sameFile);
    // The keys compare equal exactly when both spellings name one file.
    QCOMPARE(FileOperations::windowsFileKey(first) == FileOperations::windowsFileKey(second), sameFile);
}

void FileDownloaderTest::notModifiedLeavesTheTargetAlone()
{
    const QString small = target(QStringLiteral("small.txt"));
    // The local copy's content differs from the server's, so a wrongly written answer would show.
    const QByteArray localCopy = QByteArrayLiteral("the local copy, older than the server's\n");
    QVERIFY(writeFile(small, localCopy));
    // After the test the file must still carry this time: a 304 must not touch the target at all.
    const QDateTime localTime(QDate(2005, 3, 4), QTime(5, 6, 7), Qt::UTC);
    QVERIFY(setModificationTime(small, localTime));

    LogCapture log;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        // A timestamp one day after the server file's time makes the If-Modified-Since later than
        // its Last-Modified, so the server answers 304.
        downloadFile(true, nullptr, flag, m_nginx->url(QStringLiteral("/small.txt")),
                     serverFileTime.addDays(1), folder(), QStringLiteral("small.txt"));
    }, small, outcome);
    if (QTest::currentTestFailed())
        return;

    verifyNothingWritten(outcome, small, localCopy);
    QCOMPARE(QFileInfo(small).lastModified().toUTC(), localTime);
    // Waits for the server's record of the request before reading its status.
    QVERIFY(m_nginx->waitForRequests(1));
    QCOMPARE(m_nginx->requests().constFirst().status, 304);
    // A 304 ends before the answer is looked at.
    QVERIFY(!log.contains(QStringLiteral("got an answer")));
}

void FileDownloaderTest::targetCarriesTheServersTime_data()
{
    // Whether the answer carries Last-Modified.
    QTest::addColumn<bool>("lastModifiedSent");
    // Whether it carries Date; only the Nginx server sends one.
    QTest::addColumn<bool>("dateSent");
    QTest::addColumn<QDateTime>("fileTime");
    QTest::newRow("Last-Modified") << true << true << serverFileTime;
    // An HTTP date has whole seconds: the fraction is not the server's to tell.
    QTest::newRow("Last-Modified of a time with a fraction") << true << true << serverFileTime.addMSecs(750);
    // Neither header: the file gets the time of writing.
    QTest::newRow("no Last-Modified") << false << false << serverFileTime;
    // A file dated after the answer's Date gets that Date; without a Date,
    // the time of writing.
    const QDateTime future(QDate(2031, 5, 1), QTime(12, 0), Qt::UTC);
    // The Nginx server's Date is now, before the 2031 Last-Modified, so the file gets the Date,
    // which lies within the before-to-after window.
    QTest::newRow("Last-Modified after the Date") << true << true << future;
    // No Date to fall back on, so the time of writing.
    QTest::newRow("Last-Modified in the future, no Date") << true << false << future;
}

void FileDownloaderTest::targetCarriesTheServersTime()
{
    QFETCH(bool, lastModifiedSent);
    QFETCH(bool, dateSent);
    QFETCH(QDateTime, fileTime);

    // Rewritten in every row with that row's time.
    const QString served = m_serverRoot.filePath(QStringLiteral("stamped.txt"));
    QVERIFY(writeFile(served, smallContent));
    QVERIFY(setModificationTime(served, fileTime));
    // The in-process server sends neither Date nor, unless told to, Last-Modified.
    FaultServer server(FaultServer::ServeFiles);
    server.setRoot(m_serverRoot.path());
    server.setSendsLastModified(lastModifiedSent);
    // Rows that need a Date go to the Nginx server, the others to the in-process one.
    const QUrl url = dateSent ? m_nginx->url(QStringLiteral("/stamped.txt"))
                              : server.url(QStringLiteral("/stamped.txt"));
    const QString stamped = target(QStringLiteral("stamped.txt"));

    // One second of slack on each side, as a time cut to whole seconds can fall up to a second
    // before the moment of writing.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadFile(true, nullptr, flag, url, fixedTimestamp(), folder(), QStringLiteral("stamped.txt"));
    }, stamped, outcome);
    if (QTest::currentTestFailed())
        return;
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    QCOMPARE(outcome.written, 1);
    QCOMPARE(readFile(stamped), smallContent);
    const QDateTime modified = QFileInfo(stamped).lastModified().toUTC();
    // Only a Last-Modified in the past is kept as it was sent; a later one is replaced.
    if (lastModifiedSent && fileTime < before) {
        // The milliseconds are dropped: with 750 ms the expected time is 12:00:00.000.
        QCOMPARE(modified, fileTime.addMSecs(-fileTime.time().msec()));
    } else {
        // The time of writing.
        QVERIFY2(modified >= before && modified <= after, qPrintable(modified.toString(Qt::ISODateWithMs)));
    }
}

void FileDownloaderTest::expectedMd5DecidesWhatIsKept_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expectedMd5");
    QTest::addColumn<bool>("kept");

    // Digests of what each file really holds; other matches neither file.
    const QString small = md5Hex(smallContent);
    const QString big = md5Hex(patternBytes(4 << 20, 1));
    const QString other = md5Hex("the content the list names\n");
    // An empty expected digest means no check at all.
    QTest::newRow("none expected") << QStringLiteral("small.txt") << QString() << true;
    QTest::newRow("lower-case match") << QStringLiteral("small.txt") << small << true;
    // The expected digest is compared without regard to case.
    QTest::newRow("upper-case match") << QStringLiteral("small.txt") << small.toUpper() << true;
    // The digest grows over many reads from the reply.
    QTest::newRow("match of a large body") << QStringLiteral("big.bin") << big << true;
    QTest::newRow("mismatch") << QStringLiteral("small.txt") << other << false;
    // A large body checked against the small file's digest, so the mismatch is found only after
    // many reads.
    QTest::newRow("mismatch of a large body") << QStringLiteral("big.bin") << small << false;
    // An answer without a body is the file when an empty one is listed.
    QTest::newRow("empty file") << QStringLiteral("empty.txt") << md5Hex(QByteArray()) << true;
    QTest::newRow("empty file, upper-case") << QStringLiteral("empty.txt") << md5Hex(QByteArray()).toUpper() << true;
}

// A body of another digest than expected is not put in place, and the old
// target goes too: it is not the expected file either.
void FileDownloaderTest::expectedMd5DecidesWhatIsKept()
{
    QFETCH(QString, file);
    QFETCH(QString, expectedMd5);
    QFETCH(bool, kept);

    const QString stored = target(file);
    // The old content at the target must disappear on a mismatch.
    QVERIFY(writeFile(stored, oldContent));
    const QByteArray served = readFile(m_serverRoot.filePath(file));
    // The exact warning: stored path, the expected digest as passed (case kept) and the digest of
    // what was received.
    const QString hashLine = QStringLiteral("Hash check failed for file: \"%1\" expected: \"%2\" got: \"%3\"")
                                 .arg(stored, expectedMd5, md5Hex(served));
    // Keeps the expected warning out of the test output; QtTest also fails the test if the message
    // is never emitted.
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, hashLine.toUtf8().constData());

    LogCapture log;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadFile(true, nullptr, flag, m_nginx->url(QLatin1Char('/') + file), fixedTimestamp(), folder(),
                     file, expectedMd5);
    }, stored, outcome);
    if (QTest::currentTestFailed())
        return;

    if (kept) {
        QCOMPARE(outcome.written, 1);
        QCOMPARE(outcome.notModified, 0);
        QVERIFY(readFile(stored) == served);
        QCOMPARE(hashCheckLines(log), QStringList());
        // Only the target remains in the folder: no temporary left behind.
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{file});
        return;
    }
    // The empty expectation matches a target that no longer exists.
    verifyNothingWritten(outcome, stored, QByteArray());
    // The old target is removed as well, not only left unreplaced.
    QVERIFY(!QFileInfo::exists(stored));
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList());
    // Exactly one hash warning, equal to the expected text.
    QCOMPARE(hashCheckLines(log), QStringList{hashLine});
}

void FileDownloaderTest::cookiesAreNotSentBack_data()
{
    QTest::addColumn<bool>("library");
    QTest::newRow("file") << false;
    QTest::newRow("library file") << true;
}

// A static file server has no use for a session: what it sets is not sent
// back, by either of the shared managers.
void FileDownloaderTest::cookiesAreNotSentBack()
{
    QFETCH(bool, library);
    // The server takes new settings only on start, so it is stopped first.
    m_nginx->stop();
    m_nginx->setSetCookie(QStringLiteral("session=abc"));
    // Runs on every exit, including a failed QVERIFY, to give later tests a server that sets no
    // cookie; a failure here can only be warned about.
    const auto withoutCookies = qScopeGuard([this] {
        m_nginx->stop();
        m_nginx->setSetCookie(QString());
        if (!m_nginx->start())
            qWarning("nginx did not come back");
    });
    QVERIFY(m_nginx->start());

    const QUrl url = m_nginx->url(QStringLiteral("/small.txt"));
    const QString small = target(QStringLiteral("small.txt"));
    // Two downloads: a cookie set by the first answer would show up in the second request.
    for (int i = 0; i < 2; ++i) {
        Outcome outcome;
        runDownload([&](SignalBoolHelperClass *flag) {
            if (library)
                downloadLibFile(nullptr, flag, url, folder(), QStringLiteral("small.txt"));
            else
                downloadFile(true, nullptr, flag, url, fixedTimestamp(), folder(), QStringLiteral("small.txt"));
        }, small, outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.written, 1);
    }

    QVERIFY(m_nginx->waitForRequests(2));
    const QList<Nginx::Request> requests = m_nginx->requests();
    QCOMPARE(requests.size(), 2);
    for (const Nginx::Request &request : requests) {
        QCOMPARE(request.status, 200);
        // Neither request carried a Cookie header.
        QCOMPARE(request.cookie, QString());
    }
}

void FileDownloaderTest::requestAsTheServerSawIt_data()
{
    QTest::addColumn<bool>("library");
    QTest::addColumn<QDateTime>("timestamp");
    QTest::addColumn<QString>("ifModifiedSince");
    QTest::addColumn<int>("status");

    // The fixed timestamp goes out as If-Modified-Since in HTTP date form.
    QTest::newRow("file, fixed timestamp")
        << false << fixedTimestamp()
        << httpDate(fixedTimestamp())
        << 200;
    // 2011-01-01 is after small.txt's 2010-06-01, so the server answers 304; the date is sent as
    // that Saturday in HTTP form.
    QTest::newRow("file, local copy's time")
        << false << QDateTime(QDate(2011, 1, 1), QTime(0, 0), Qt::UTC)
        << QStringLiteral("Sat, 01 Jan 2011 00:00:00 GMT") << 304;
    // No usable local copy: whatever the server's file's time, it comes.
    QTest::newRow("file, no timestamp") << false << QDateTime() << QString() << 200;
    // A library download sends no If-Modified-Since.
    QTest::newRow("library file") << true << QDateTime() << QString() << 200;
}

void FileDownloaderTest::requestAsTheServerSawIt()
{
    QFETCH(bool, library);
    QFETCH(QDateTime, timestamp);
    QFETCH(QString, ifModifiedSince);
    QFETCH(int, status);

    const QUrl url = m_nginx->url(QStringLiteral("/small.txt"));
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        if (library)
            downloadLibFile(nullptr, flag, url, folder(), QStringLiteral("small.txt"));
        else
            downloadFile(true, nullptr, flag, url, timestamp, folder(), QStringLiteral("small.txt"));
    }, target(QStringLiteral("small.txt")), outcome);
    if (QTest::currentTestFailed())
        return;

    // Waits for the server's record of the request, which is what the checks below read.
    QVERIFY(m_nginx->waitForRequests(1));
    const QList<Nginx::Request> requests = m_nginx->requests();
    QCOMPARE(requests.size(), 1);
    const Nginx::Request &request = requests.constFirst();
    // Each row, library included, is checked against the same method, path, user agent and TLS
    // version as the server recorded them.
    QCOMPARE(request.method, QStringLiteral("GET"));
    QCOMPARE(request.path, QStringLiteral("/small.txt"));
    QCOMPARE(request.userAgent, QStringLiteral("Morvale Launcher"));
    QCOMPARE(request.ifModifiedSince, ifModifiedSince);
    QCOMPARE(request.tlsProtocol, QStringLiteral("TLSv1.2"));
    QCOMPARE(request.status, status);
}

void FileDownloaderTest::defaultsForNameAndFolder_data()
{
    QTest::addColumn<bool>("library");
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<bool>("passFolder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("storedAs");
    QTest::addColumn<QByteArray>("content");

    // An empty name takes the url's last path segment, decoded: "%20" becomes a blank, giving "my
    // file.ini".
    QTest::newRow("name from the url, decoded")
        << false << QStringLiteral("/my%20file.ini") << true << QString()
        << QStringLiteral("my file.ini") << iniContent;
    // Without a folder the file goes to the application folder; cleanup removes small.txt and "my
    // file.ini" from there.
    QTest::newRow("application folder")
        << false << QStringLiteral("/small.txt") << false << QStringLiteral("small.txt")
        << QStringLiteral("small.txt") << smallContent;
    // A name passed by the caller wins over the url's.
    QTest::newRow("another name than the url's")
        << false << QStringLiteral("/small.txt") << true << QStringLiteral("renamed.tmp")
        << QStringLiteral("renamed.tmp") << smallContent;
    // The library variant applies both defaults the same way.
    QTest::newRow("library file, both defaults")
        << true << QStringLiteral("/my%20file.ini") << false << QString()
        << QStringLiteral("my file.ini") << iniContent;
}

void FileDownloaderTest::defaultsForNameAndFolder()
{
    QFETCH(bool, library);
    QFETCH(QString, urlPath);
    QFETCH(bool, passFolder);
    QFETCH(QString, fileName);
    QFETCH(QString, storedAs);
    QFETCH(QByteArray, content);

    const QUrl url = m_nginx->url(urlPath);
    // An empty QString stands for no folder passed.
    const QString path = passFolder ? folder() : QString();
    const QString expectedFolder = passFolder ? folder() : QCoreApplication::applicationDirPath();
    // Where the file must end up once the defaults are applied.
    const QString stored = expectedFolder + QLatin1Char('/') + storedAs;

    LogCapture log;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        if (library)
            downloadLibFile(nullptr, flag, url, path, fileName);
        else
            downloadFile(true, nullptr, flag, url, fixedTimestamp(), path, fileName);
    }, stored, outcome);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(outcome.written, 1);
    QCOMPARE(readFile(stored), content);
    QVERIFY(!QFile::exists(stored + QStringLiteral("-new")));
    // The arguments are logged as the caller passed them, before the defaults.
    const QString arguments = QStringLiteral("QUrl(\"%1\") \"%2\" \"%3\"")
                                  .arg(url.toString(), path, fileName);
    // downloadFile logs its leading bool as well, so its line begins with "true ".
    const QString expectedLine = library ? arguments : QStringLiteral("true ") + arguments;
    QVERIFY2(log.contains(expectedLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void FileDownloaderTest::offersTls12Only()
{
    // This server would accept TLS 1.3 as well.
    FaultServer server(FaultServer::EmptyBody);
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadFile(true, nullptr, flag, server.url(QStringLiteral("/a")), fixedTimestamp(),
                     folder(), QStringLiteral("a"));
    }, target(QStringLiteral("a")), outcome);
    if (QTest::currentTestFailed())
        return;
    // Exactly one session, negotiated at TLS 1.2 although the server offered more.
    QCOMPARE(server.sessionProtocols(), QList<QSsl::SslProtocol>{QSsl::TlsV1_2});
}

void FileDownloaderTest::libraryDownloadKeepsQtsTlsDefaults()
{
    // This server only accepts TLS 1.3, so the library download can only succeed if it offers it.
    FaultServer server(FaultServer::Tls13Only);
    const QString library = target(QStringLiteral("libssl32.dll"));
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadLibFile(nullptr, flag, server.url(QStringLiteral("/libssl32.dll")), folder(),
                        QStringLiteral("libssl32.dll"));
    }, library, outcome);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(outcome.written, 1);
    // The library download negotiated TLS 1.3.
    QCOMPARE(server.sessionProtocols(), QList<QSsl::SslProtocol>{QSsl::TlsV1_3});
    QVERIFY(!readFile(library).isEmpty());

    // A connection to the same server that a library download opened must
    // not carry a later TLS 1.2-only download past its protocol limit.
    const QString other = target(QStringLiteral("other"));
    // Reuses outcome; runDownload assigns every count, so the first run's counts do not add up
    // with these.
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadFile(true, nullptr, flag, server.url(QStringLiteral("/other")), fixedTimestamp(),
                     folder(), QStringLiteral("other"));
    }, other, outcome);
    if (QTest::currentTestFailed())
        return;
    // The TLS 1.2-only download against a TLS 1.3-only server ends without a file.
    QCOMPARE(outcome.notModified, 1);
    QVERIFY(!QFile::exists(other));
    // Still one request: the second download did not reach the server over the library download's
    // connection.
    QCOMPARE(server.requestCount(), 1);
}

void FileDownloaderTest::networkFaultsWriteNothing_data()
{
    QTest::addColumn<FaultServer::Fault>("fault");
    QTest::addColumn<QString>("error"); // enumerator of QNetworkReply::NetworkError; empty: none
    // Requests the server received; 0 for the handshake failures, since no request gets through.
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("unframed"); // the body's end was not marked: one warning

    QTest::newRow("404") << FaultServer::NotFound << QStringLiteral("ContentNotFoundError") << 1 << false;
    QTest::newRow("500") << FaultServer::ServerError << QStringLiteral("InternalServerError") << 1 << false;
    // A 200 without a body reports no network error but still writes nothing.
    QTest::newRow("empty 200") << FaultServer::EmptyBody << QString() << 1 << false;
    QTest::newRow("cut off") << FaultServer::CutOffBody << QStringLiteral("RemoteHostClosedError") << 1 << false;
    // Decompressed by Qt, such a body would pass for complete.
    QTest::newRow("compressed, cut off")
        << FaultServer::CutOffCompressed << QStringLiteral("RemoteHostClosedError") << 1 << false;
    // The server closes cleanly after a body without length: no network error, only the unframed
    // warning.
    QTest::newRow("no length, clean close") << FaultServer::CutOffNoLength << QString() << 1 << true;
    QTest::newRow("stalled") << FaultServer::Hang << QStringLiteral("OperationCanceledError") << 1 << false;
    // The server takes TLS 1.3 only, so a TLS 1.2-only client fails its handshake.
    QTest::newRow("tls 1.3 only") << FaultServer::Tls13Only
                                  << QStringLiteral("SslHandshakeFailedError") << 0 << false;
    QTest::newRow("unknown ca") << FaultServer::UnknownCa
                                << QStringLiteral("SslHandshakeFailedError") << 0 << false;
}

void FileDownloaderTest::networkFaultsWriteNothing()
{
    QFETCH(FaultServer::Fault, fault);
    QFETCH(QString, error);
    QFETCH(int, requests);
    QFETCH(bool, unframed);

    FaultServer server(fault);
    const QUrl url = server.url(QStringLiteral("/patch.ini"));
    const QString patch = target(QStringLiteral("patch.ini"));
    // The old content must survive every fault.
    QVERIFY(writeFile(patch, oldContent));

    LogCapture log;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        // An empty name, so the target name patch.ini comes from the url.
        downloadFile(true, nullptr, flag, url, fixedTimestamp(), folder(), QString());
    }, patch, outcome);
    if (QTest::currentTestFailed())
        return;

    verifyNothingWritten(outcome, patch, oldContent);
    QCOMPARE(server.requestCount(), requests);
    // One unframed line, start plus blank plus quoted url, only in the row that expects it.
    QCOMPARE(linesStartingWith(log, unframedLineStart),
             unframed ? QStringList{unframedLineStart + QLatin1Char(' ') + QLatin1Char('"') + url.toString() + QLatin1Char('"')}
                      : QStringList());
    // "got an answer" is logged in every row, including those that fail.
    const int answer = log.indexOf(QStringLiteral("got an answer"));
    QVERIFY(answer >= 0);
    const QStringList lines = log.lines();
    if (error.isEmpty()) {
        for (const QString &line : lines)
            QVERIFY2(!line.startsWith(QLatin1String("ErrorNo")), qPrintable(line));
        return;
    }
    // Two blanks after "ErrorNo:" and after "for url:", as the logged line has them.
    const int warning = log.indexOf(QStringLiteral("ErrorNo:  QNetworkReply::%1 for url:  \"%2\"")
                                        .arg(error, url.toString()));
    QVERIFY2(warning >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    // The error block is three lines, the warning, "Request failed" and "Headers:", right before
    // "got an answer".
    QVERIFY(warning + 3 == answer);
    QVERIFY(lines.at(warning + 1).startsWith(QLatin1String("Request failed,  \"")));
    QVERIFY(lines.at(warning + 2).startsWith(QLatin1String("Headers: QList(")));
    // For the 404 the headers line ends with the body the server sent.
    if (fault == FaultServer::NotFound)
        QVERIFY(lines.at(warning + 2).endsWith(QLatin1String("content: \"<html>no such file</html>\"")));
}

void FileDownloaderTest::framedAnswersAreKept_data()
{
    QTest::addColumn<bool>("compressingNginx"); // else the in-process server, in chunks
    QTest::addColumn<QString>("file");
    // The in-process server sends big.bin in chunks.
    QTest::newRow("chunked") << false << QStringLiteral("big.bin");
    // nginx would compress this on the fly, in chunks, for a client that
    // accepts gzip, and send the ".gz" beside the other with its length.
    QTest::newRow("compressing server") << true << QStringLiteral("small.txt");
    // packed.txt has a .gz of other content beside it; picking that up would change the digest.
    QTest::newRow("compressing server, compressed copy beside") << true << QStringLiteral("packed.txt");
}

// Framed answers are put in place as they were sent; a server that
// compresses sends them as they are, with their length.
void FileDownloaderTest::framedAnswersAreKept()
{
    QFETCH(bool, compressingNginx);
    QFETCH(QString, file);

    const QDir root(m_serverRoot.path());
    // "packed text\n" repeated 1000 times, 12000 bytes; the .gz beside it holds different text.
    QVERIFY(writeFile(root.filePath(QStringLiteral("packed.txt")), QByteArray("packed text\n").repeated(1000)));
    QVERIFY(writeFile(root.filePath(QStringLiteral("packed.txt.gz")), "what a client that accepts gzip gets"));
    const QByteArray served = readFile(root.filePath(file));
    // Only the chunked row asks this server, but it is made for every row.
    FaultServer server(FaultServer::ServeChunked);
    server.setRoot(m_serverRoot.path());
    m_nginx->stop();
    m_nginx->setGzip(compressingNginx);
    // Restores a plain Nginx server on every exit, failures included.
    const auto plain = qScopeGuard([this] {
        m_nginx->stop();
        m_nginx->setGzip(false);
        if (!m_nginx->start())
            qWarning("nginx did not come back");
    });
    QVERIFY(m_nginx->start());
    // The compressing rows go to the Nginx server, the chunked row to the in-process one.
    const QUrl url = compressingNginx ? m_nginx->url(QLatin1Char('/') + file) : server.url(QLatin1Char('/') + file);
    const QString stored = target(file);
    QVERIFY(writeFile(stored, oldContent));

    LogCapture log;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        // The expected MD5 is that of the file as stored, so only a byte-for-byte copy is kept.
        downloadFile(true, nullptr, flag, url, fixedTimestamp(), folder(), file, md5Hex(served));
    }, stored, outcome);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(outcome.written, 1);
    QVERIFY(readFile(stored) == served);
    // None of these answers counts as unframed.
    QCOMPARE(linesStartingWith(log, unframedLineStart), QStringList());
    if (!compressingNginx)
        return;
    QVERIFY(m_nginx->waitForRequests(1));
    // The server sent the file's own size: 30 bytes for small.txt, 12000 for packed.txt;
    // compression or the .gz would give another count.
    QCOMPARE(m_nginx->requests().constFirst().bodyBytes, qint64(served.size()));
}

void FileDownloaderTest::differingLengthsAreRefused_data()
{
    QTest::addColumn<FaultServer::Fault>("answer");
    QTest::addColumn<bool>("kept");
    // Two Content-Length headers of different values.
    QTest::newRow("two lengths, the first cut short") << FaultServer::DoubledLength << false;
    // One Content-Length header listing two values.
    QTest::newRow("two lengths in one header") << FaultServer::LengthList << false;
    // The same value twice is no conflict, and the file is kept.
    QTest::newRow("the same length twice") << FaultServer::RepeatedLength << true;
}

// Qt would read the body by the first length and take the first half of
// the list for all of it.
void FileDownloaderTest::differingLengthsAreRefused()
{
    QFETCH(FaultServer::Fault, answer);
    QFETCH(bool, kept);

    FaultServer server(answer);
    server.setRoot(m_serverRoot.path());
    const QUrl url = server.url(QStringLiteral("/big.bin"));
    const QString stored = target(QStringLiteral("big.bin"));
    QVERIFY(writeFile(stored, oldContent));
    // Two blanks before the quoted url, as the logged line has them.
    const QString refusal = QStringLiteral("Answer with conflicting Content-Length values, not kept for url:  \"%1\"")
                                .arg(url.toString());
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, refusal.toUtf8().constData());

    LogCapture log;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        // No timestamp, so no If-Modified-Since and always a full answer; the name comes from the
        // url.
        downloadFile(true, nullptr, flag, url, QDateTime(), folder(), QString());
    }, stored, outcome);
    if (QTest::currentTestFailed())
        return;

    // One request in every row; a refused answer is not fetched again.
    QCOMPARE(server.requestCount(), 1);
    if (kept) {
        QCOMPARE(outcome.written, 1);
        QVERIFY(readFile(stored) == readFile(m_serverRoot.filePath(QStringLiteral("big.bin"))));
        return;
    }
    verifyNothingWritten(outcome, stored, oldContent);
    // The refusal is the only line starting "Answer with", and it appears once.
    QCOMPARE(linesStartingWith(log, QStringLiteral("Answer with")), QStringList{refusal});
}

void FileDownloaderTest::localFaultsKeepTheTarget_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("file");
    // The exact text expected on standard error; empty means nothing.
    QTest::addColumn<QByteArray>("standardError");
    QTest::addColumn<QString>("warning"); // start of the warning line

    // The "-new" file cannot be created: reported only on standard error, with no warning.
    QTest::newRow("target folder missing")
        << QStringLiteral("missing folder") << QStringLiteral("big.bin")
        << QByteArray("Could not open big.bin-new for writing: No such file or directory\n")
        << QString();
    // 4 MiB of big.bin do not fit the 1 MiB mount; the warning names the "-new" file.
    QTest::newRow("disk full")
        << QStringLiteral("full disk") << QStringLiteral("big.bin") << QByteArray()
        << QStringLiteral("Write failed,  \"No space left on device\" for file:  ");
    // An immutable target cannot be replaced; the move warning names the target.
    QTest::newRow("target cannot be replaced")
        << QStringLiteral("locked target") << QStringLiteral("small.txt") << QByteArray()
        << QStringLiteral("Move failed,  \"Operation not permitted\" for file:  ");
    // An immutable leftover "-new" cannot be removed or opened, and is left as it was.
    QTest::newRow("leftover cannot be removed")
        << QStringLiteral("locked leftover") << QStringLiteral("small.txt")
        << QByteArray("Could not open small.txt-new for writing: Operation not permitted\n")
        << QString();
}

void FileDownloaderTest::localFaultsKeepTheTarget()
{
    QFETCH(QString, problem);
    QFETCH(QString, file);
    QFETCH(QByteArray, standardError);
    QFETCH(QString, warning);

    QString targetFolder = folder();
    QByteArray expectedTarget = oldContent;
    // Each problem sets up its own folder and files before the download.
    if (problem == QLatin1String("missing folder")) {
        targetFolder = folder() + QStringLiteral("/not/there");
        // A null expectation: no target is written and none may appear.
        expectedTarget = QByteArray();
    } else if (problem == QLatin1String("full disk")) {
        targetFolder = folder() + QStringLiteral("/small-disk");
        QVERIFY(QDir().mkpath(targetFolder));
        // A 1 MiB tmpfs mounted over the folder, smaller than the 4 MiB big.bin.
        QVERIFY(run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                              QStringLiteral("-o"), QStringLiteral("size=1m"),
                                              QStringLiteral("tmpfs"), targetFolder}));
        // Recorded so cleanup unmounts it before removing the work folder.
        m_mounts.append(targetFolder);
    }
    const QString stored = targetFolder + QLatin1Char('/') + file;
    if (!expectedTarget.isNull())
        QVERIFY(writeFile(stored, expectedTarget));
    const QByteArray leftover = QByteArrayLiteral("leftover from an earlier run");
    if (problem == QLatin1String("locked target")) {
        // Recorded so cleanup clears the attribute before removing the work folder.
        QVERIFY(chattr(QStringLiteral("+i"), stored));
        m_immutable.append(stored);
    } else if (problem == QLatin1String("locked leftover")) {
        QVERIFY(writeFile(stored + QStringLiteral("-new"), leftover));
        QVERIFY(chattr(QStringLiteral("+i"), stored + QStringLiteral("-new")));
        m_immutable.append(stored + QStringLiteral("-new"));
    }

    LogCapture log;
    // Started after the log capture, for messages written straight to standard error.
    StandardErrorCapture errors;
    Outcome outcome;
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadFile(true, nullptr, flag, m_nginx->url(QLatin1Char('/') + file), fixedTimestamp(),
                     targetFolder, file);
    }, stored, outcome);
    // Ends the capture at once, so the text covers only the download.
    const QByteArray errorText = errors.text();
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(outcome.written, 0);
    QCOMPARE(outcome.notModified, 1);
    QCOMPARE(outcome.flagSet, 1);
    QCOMPARE(readFile(stored), expectedTarget);
    // The target exists exactly when an old one was written before.
    QCOMPARE(QFile::exists(stored), !expectedTarget.isNull());
    if (problem == QLatin1String("locked leftover"))
        QCOMPARE(readFile(stored + QStringLiteral("-new")), leftover); // not ours to remove
    else
        QVERIFY(!QFile::exists(stored + QStringLiteral("-new")));
    // Compared exactly, so no other standard error output is allowed.
    QCOMPARE(errorText, standardError);
    if (!warning.isEmpty()) {
        // The disk-full warning names the "-new" file, the move warning the target itself.
        const QString expected = warning + QLatin1Char('"') + stored
            + (problem == QLatin1String("full disk") ? QStringLiteral("-new\"") : QStringLiteral("\""));
        QVERIFY2(log.contains(expected), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
}

void FileDownloaderTest::bodyIsStreamedToTheTemporaryFile()
{
    const QString stream = target(QStringLiteral("stream.bin"));
    const QString partial = stream + QStringLiteral("-new");
    QVERIFY(writeFile(stream, oldContent));
    const QByteArray expected = readFile(m_serverRoot.filePath(QStringLiteral("stream.bin")));

    SignalBoolHelperClass flag;
    QSignalSpy flagSpy(&flag, &SignalBoolHelperClass::changedToTrue);
    // Started without runDownload so the test can watch the partial file while the throttled
    // transfer runs.
    downloadFile(true, nullptr, &flag, m_nginx->url(QStringLiteral("/slow/stream.bin")),
                 fixedTimestamp(), folder(), QStringLiteral("stream.bin"));
    const QList<FileDownloader *> downloaders = liveDownloaders();
    QCOMPARE(downloaders.size(), 1);
    // A read buffer of 0 would be unlimited in Qt; at most 1 MiB keeps the reply from holding the
    // body in memory.
    const qint64 readBuffer = downloaders.constFirst()->networkReply()->readBufferSize();
    QVERIFY(readBuffer > 0 && readBuffer <= 1024 * 1024);

    // At the throttled rate the transfer takes about 1.5 s.
    QList<qint64> sizes;
    // Upper bound on the wait; the loop ends early once the flag is set.
    QDeadlineTimer deadline(20000);
    while (flagSpy.isEmpty() && !deadline.hasExpired()) {
        const qint64 size = QFileInfo(partial).size();
        // Records each new size of the partial file.
        if (size > 0 && (sizes.isEmpty() || sizes.constLast() != size)) {
            sizes.append(size);
            QCOMPARE(readFile(stream), oldContent); // the target waits for the whole file
        }
        // Lets the event loop run, so the download goes on while the test watches.
        QTest::qWait(20);
    }
    QCOMPARE(flagSpy.size(), 1);
    // At least three different sizes show the body arriving in pieces, not written all at once.
    QVERIFY2(sizes.size() >= 3, qPrintable(QStringLiteral("sizes seen: %1").arg(sizes.size())));
    QVERIFY(std::is_sorted(sizes.cbegin(), sizes.cend()));
    // The largest size seen stays below the full 3145728 bytes: the file is complete only at the
    // moment it is put in place.
    QVERIFY(sizes.constLast() < expected.size());
    QCOMPARE(readFile(stream), expected);
    QVERIFY(!QFile::exists(partial));
}

// A production server offers HTTP/2 as well; the download behaves the same.
// The server has a port of its own: Qt remembers per host and port that a
// server speaks HTTP/2.
void FileDownloaderTest::worksOverHttp2()
{
    // A port one above the shared server's, so the HTTP/2 knowledge stays with this server.
    Nginx http2Server(m_serverRoot.path(), quint16(KYV_TEST_PORT + 1));
    http2Server.setHttp2Offered(true);
    QVERIFY(http2Server.start());
    const QString big = target(QStringLiteral("big.bin"));
    const QByteArray served = readFile(QDir(m_serverRoot.path()).filePath(QStringLiteral("big.bin")));

    Outcome fetched;
    runDownload([&](SignalBoolHelperClass *flag) {
        downloadFile(true, nullptr, flag, http2Server.url(QStringLiteral("/big.bin")),
                     fixedTimestamp(), folder(), QString());
    }, big, fetched);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(fetched.written, 1);
    QVERIFY(readFile(big) == served);

    Outcome unchanged;
    runDownload([&](SignalBoolHelperClass *flag) {
        // The current time is later than big.bin's time on the server, so the second request gets
        // a 304.
        downloadFile(true, nullptr, flag, http2Server.url(QStringLiteral("/big.bin")),
                     QDateTime::currentDateTimeUtc(), folder(), QString());
    }, big, unchanged);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(unchanged.notModified, 1);
    QVERIFY(readFile(big) == served);

    QVERIFY(http2Server.waitForRequests(2));
    const QList<Nginx::Request> requests = http2Server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).status, 200);
    QCOMPARE(requests.at(1).status, 304);
    for (const Nginx::Request &request : requests) {
        // Both requests went over HTTP/2 with TLS 1.2, each with an If-Modified-Since.
        QCOMPARE(request.httpProtocol, QStringLiteral("HTTP/2.0"));
        QCOMPARE(request.tlsProtocol, QStringLiteral("TLSv1.2"));
        QCOMPARE(request.userAgent, QStringLiteral("Morvale Launcher"));
        QVERIFY(!request.ifModifiedSince.isEmpty());
    }
}

void FileDownloaderTest::downloadsShareConnections_data()
{
    QTest::addColumn<bool>("oneAfterAnother");
    QTest::addColumn<int>("maxConnections");
    // Each download starts when the previous one has set its flag, as the
    // patch queue does: one kept-alive connection serves them all.
    QTest::newRow("one after another") << true << 1;
    // Qt opens at most six connections to one server.
    QTest::newRow("all at once") << false << 6;
}

void FileDownloaderTest::downloadsShareConnections()
{
    QFETCH(bool, oneAfterAnother);
    QFETCH(int, maxConnections);
    // The fifty files that initTestCase wrote under many/.
    constexpr int count = 50;

    // Pointers in the vector keep each flag at a fixed address while the vector grows.
    std::vector<std::unique_ptr<SignalBoolHelperClass>> flags;
    for (int i = 0; i < count; ++i)
        flags.push_back(std::make_unique<SignalBoolHelperClass>());
    int done = 0;
    // start(i) downloads f(i+1).txt into the work folder.
    const auto start = [&](int i) {
        const QString name = QStringLiteral("f%1.txt").arg(i + 1);
        downloadFile(true, nullptr, flags[i].get(), m_nginx->url(QStringLiteral("/many/") + name),
                     fixedTimestamp(), folder(), name);
    };
    for (int i = 0; i < count; ++i) {
        // i is captured by value, since the loop variable is gone when the slot runs; in the
        // chained row each flag starts the next download.
        connect(flags[i].get(), &SignalBoolHelperClass::changedToTrue, this, [&, i] {
            ++done;
            if (oneAfterAnother && i + 1 < count)
                start(i + 1);
        });
    }
    if (oneAfterAnother) {
        start(0);
    } else {
        for (int i = 0; i < count; ++i)
            start(i);
    }
    // Waits up to 20 seconds until all fifty flags are set.
    QTRY_COMPARE_WITH_TIMEOUT(done, count, 20000);

    for (int i = 1; i <= count; ++i)
        QCOMPARE(readFile(target(QStringLiteral("f%1.txt").arg(i))), QByteArray::number(i) + " small file\n");
    // Exactly fifty files: no "-new" leftover beside them.
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), count);

    QVERIFY(m_nginx->waitForRequests(count));
    QSet<qint64> connections;
    for (const Nginx::Request &request : m_nginx->requests()) {
        QCOMPARE(request.status, 200);
        // Distinct connection ids of the server's record count the connections used.
        connections.insert(request.connection);
    }
    // One connection for the chained row, at most six when all start at once.
    QVERIFY2(connections.size() <= maxConnections,
             qPrintable(QStringLiteral("%1 connections").arg(connections.size())));

    // Nothing of the downloads stays behind: no downloader, no reply, and no
    // manager beyond the shared ones (TLS 1.2 only, and Qt's defaults for the
    // library files).
    QTRY_COMPARE(liveDownloaders().size(), 0);
    // At most the two shared managers are left.
    QVERIFY(QCoreApplication::instance()->findChildren<QNetworkAccessManager *>().size() <= 2);
    QCOMPARE(QCoreApplication::instance()->findChildren<QNetworkReply *>().size(), 0);
}

// Creates one QCoreApplication for the whole run, below which liveDownloaders and the manager
// counts search.
QTEST_GUILESS_MAIN(FileDownloaderTest)
#include "tst_filedownloader.moc"
