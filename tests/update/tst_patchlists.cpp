// The patch-list reader and the copy into the clients, driven directly on
// fixture trees: no server, no downloads.

#include "updatefixture.h"

#include "constants.h"
#include "downloadjob.h"
#include "filedownloader.h"
#include "patchlistentry.h"
#include "testsupport.h"
#include "updatingprocedures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <iterator>

using namespace UpdateFixture;


namespace {

// Drives the patch-list reader (readPatchIni) and the copy stage (copyPatchedFilesIntoClient) of
// UpdatingProcedures on fixture trees in the settings, staging and client folders. Each test
// writes client folders, the client list through writeRealms, staged files and an INI list. It
// then runs the reader, the copy stage or both, and compares the captured log lines, the queued
// DownloadJobs and the resulting file trees. init() empties those folders and makes a fresh
// procedure for every test, and cleanup() lifts immutable flags and tmpfs mounts before deleting
// it. Entries that must not act outside their folders are checked by comparing the sandbox tree
// before and after.
const QChar sep = QDir::separator();

// Files that the unsafe entries try to reach, put on every level around the
// application folder and the clients.
const char *const sentinelNames[] = {"a", "b.txt", "keep.txt", "d/keep.txt", "Data/keep.txt", "Cache/keep.txt"};

// Wraps text in double quotes, the form the captured log lines give strings, so expected lines can
// be built from paths; quoted("a") gives "\"a\"".
QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The lines appear in this order, each right after the one before.
bool containsRun(const QStringList &lines, const QStringList &run)
{
    // Tries each place where the run's first line occurs as a start and compares the run.size()
    // lines from there. mid() clips at the end of the list, so a run cut short by the end of the
    // log never matches. The run must not be empty, since first() is taken from it.
    for (qsizetype start = lines.indexOf(run.first()); start >= 0; start = lines.indexOf(run.first(), start + 1)) {
        if (lines.mid(start, run.size()) == run)
            return true;
    }
    return false;
}

// Counts whole-line matches only; a line that merely contains the text is not counted.
int countOf(const QStringList &lines, const QString &line)
{
    return int(lines.count(line));
}

// Used to prove that no line of a kind was logged, such as a "Case..." line or a queue size.
bool anyLineStartsWith(const QStringList &lines, const QString &prefix)
{
    return std::any_of(lines.cbegin(), lines.cend(), [&prefix](const QString &line) { return line.startsWith(prefix); });
}

// A path in the staging folder of the "live" channel; stagedLive("Data/x") gives stagingDir() +
// "/live/Data/x".
QString stagedLive(const QString &relative)
{
    return stagingDir() + QLatin1String("/live/") + relative;
}

} // namespace

// Each private slot is a test function; a slot with a _data twin runs once for each row of that
// table, and init()/cleanup() wrap every run.
class PatchListsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void missingListStillMakesTheStagingFolders();
    void readerStagesFoldersAndQueuesChangedFiles();
    void entryCount_data();
    void entryCount();
    void entryNumbersFromTheKeys_data();
    void entryNumbersFromTheKeys();
    void updateClientWithNothingToDownload_data();
    void updateClientWithNothingToDownload();
    void copyStageAppliesTheListOfEachChannel();
    void clientFileThatCannotBeReplaced_data();
    void clientFileThatCannotBeReplaced();
    void copyThatDoesNotFitKeepsTheClientFile_data();
    void copyThatDoesNotFitKeepsTheClientFile();
    void unsafeEntriesChangeNothing_data();
    void unsafeEntriesChangeNothing();
    void entriesActBelowTheirFolders_data();
    void entriesActBelowTheirFolders();
    void rootedNameAsksWithItsStagedTime_data();
    void rootedNameAsksWithItsStagedTime();
    void clientWithoutFolderIsSkipped();
    void missingClientFolderIsSkipped_data();
    void missingClientFolderIsSkipped();
    void noClientEntries();
    void folderRemovalOfALinkKeepsItsTarget();
    void generatedPathsStayInside();

private:
    // Runs the reader on one list in the settings folder for one channel and returns what it
    // queued.
    QList<DownloadJob> readList(const QString &iniName = QStringLiteral("patch.ini"),
                                const QString &channel = QStringLiteral("live"));
    // Counts the clientUpdateComplete signals emitted while the copy stage runs. No event loop is
    // spun, so only emissions made before the call returns are counted.
    void runCopyStage(int expectedCompletions = 1);
    // Client "one" with files that a stray entry could hit, a staged file
    // under the same names, and a list of one entry.
    void writeSingleEntryFixture(bool save, bool dirOnly, const QString &name, const QVariant &pathOffset,
                                 const QString &hash);
    // Top of the tree that the sentinels and the before/after tree comparisons cover.
    QString sandboxRoot() const;
    // Folder of a named client in the application's "clients" folder; client("one") is
    // appPath("clients/one").
    QString client(const QString &name) const { return appPath(QStringLiteral("clients/") + name); }

    // A QPointer lets a test see the procedure delete itself, because the pointer then turns null,
    // and it makes the delete in cleanup() act on nothing in that case.
    QPointer<UpdatingProcedures> procedure;
    // Files given the immutable flag during a test; cleanup() clears the flag so that the next
    // init() can remove them.
    QStringList lockedFiles;
    // tmpfs mount points made during a test; cleanup() unmounts them.
    QStringList mounts;
};

QString PatchListsTest::sandboxRoot() const
{
    // The environment variable lets the sandbox, and so the sentinels and tree checks, reach above
    // the application folder. When it is unset or empty, the sandbox is the application folder
    // itself.
    const QString root = qEnvironmentVariable("KYV_UPDATE_SANDBOX");
    return root.isEmpty() ? appDir() : QDir(root).absolutePath();
}

void PatchListsTest::initTestCase()
{
    // Sentinels on every level from the sandbox down to the application
    // folder, and beside the client folders, named like the parts that the
    // unsafe entries try to reach.
    QDir level(appDir());
    // The sentinels are written once for the whole run, and init() never removes them, so every
    // test's tree comparison includes them.
    const QString root = sandboxRoot();
    // Walks up from the application folder and writes each sentinel name on each level. It stops
    // after writing at the sandbox root, or when cdUp() fails at the file-system root. Each
    // sentinel's content names its level, so a changed one shows where it sat.
    for (;;) {
        for (const char *name : sentinelNames)
            writeFile(level.filePath(QLatin1String(name)), "sentinel " + level.path().toUtf8());
        // cleanPath on both sides keeps a trailing slash or "." from hiding the root. If the root
        // is not an ancestor, the loop runs on to the file-system root.
        if (QDir::cleanPath(level.absolutePath()) == QDir::cleanPath(root) || !level.cdUp())
            break;
    }
}

void PatchListsTest::init()
{
    // Every test starts with empty settings, staging and clients folders, so no list, staged file
    // or client is left over from the test before.
    QDir(settingsDir()).removeRecursively();
    QDir(stagingDir()).removeRecursively();
    QDir(appPath(QStringLiteral("clients"))).removeRecursively();
    // Sentinels in the clients folder itself, beside each client, catch entries that climb one
    // level out of a client's folder.
    for (const char *name : sentinelNames)
        writeFile(appPath(QStringLiteral("clients/") + QLatin1String(name)), "beside the clients");
    // No parent, so only cleanup() or the procedure itself deletes it.
    procedure = new UpdatingProcedures(nullptr);
}

void PatchListsTest::cleanup()
{
    // The flag goes first, because an immutable file would keep the next init() from removing the
    // clients folder.
    for (const QString &path : std::as_const(lockedFiles))
        TestSupport::chattr(QStringLiteral("-i"), path);
    lockedFiles.clear();
    // Unmounting before the next init() lets that init() remove the mount point itself and not
    // only empty the tmpfs.
    for (const QString &mount : std::as_const(mounts))
        QProcess::execute(QStringLiteral("umount"), {mount});
    mounts.clear();
    // When the procedure has already deleted itself, the QPointer is null and nothing is deleted.
    delete procedure;
}

QList<DownloadJob> PatchListsTest::readList(const QString &iniName, const QString &channel)
{
    QList<DownloadJob> queue;
    // The reader fills the queue through the pointer. downloadBaseUrl is the fixture's base URL,
    // and it shows up in the log lines and the queued URLs.
    procedure->readPatchIni(downloadBaseUrl, iniName, &queue, channel);
    return queue;
}

void PatchListsTest::runCopyStage(int expectedCompletions)
{
    // The spy must exist before the call, since it only counts signals emitted after it is made.
    QSignalSpy completed(procedure.data(), &UpdatingProcedures::clientUpdateComplete);
    procedure->copyPatchedFilesIntoClient();
    QCOMPARE(completed.count(), expectedCompletions);
}

void PatchListsTest::missingListStillMakesTheStagingFolders()
{
    // Capture starts before the read, so the very first line is kept.
    TestSupport::LogCapture log;
    const QList<DownloadJob> queue = readList();

    // With no list the reader queues nothing, yet it still makes the channel's staging folder. It
    // logs the URL and the list name, then the missing path, with two blanks after the colon as
    // the log writes them.
    QVERIFY(queue.isEmpty());
    QVERIFY(QFileInfo(stagingDir() + QLatin1String("/live")).isDir());
    QCOMPARE(log.lines(), QStringList({quoted(downloadBaseUrl) + QLatin1String(" \"patch.ini\""),
                                       QLatin1String("patchfile does not exist at:  ")
                                           + quoted(settingsDir() + sep + QLatin1String("patch.ini"))}));
}

void PatchListsTest::readerStagesFoldersAndQueuesChangedFiles()
{
    const QString client1 = client(QStringLiteral("one"));
    const QString client2 = client(QStringLiteral("two"));
    writeFile(client1 + QLatin1String("/Data/old.txt"), "client file to keep");
    writeFile(client2 + QLatin1String("/Cache/entry.dat"), "client folder to keep");
    // Each client holds something that a removal entry names; both must survive, because the
    // reader removes nothing.
    writeRealms({{client1}, {client2}});

    // Gives the staged nested.lua a known time, so the test can show that this time is not sent
    // when the content differs from the listed hash.
    const QDateTime nestedTime(QDate(2022, 7, 8), QTime(9, 10, 11), Qt::UTC);
    writeFile(stagedLive(QStringLiteral("Data/old.txt")), "staged file to keep");
    writeFile(stagedLive(QStringLiteral("Cache/entry.dat")), "staged folder to keep");
    writeFile(stagedLive(QStringLiteral("Data/fresh.KPK")), "fresh");
    writeFile(stagedLive(QStringLiteral("Data/UPPER.KPK")), "upper");
    writeFile(stagedLive(QStringLiteral("Interface/Deep/nested.lua")), "old lua", nestedTime);
    // A hash that no staged file has, for entries whose staged copy is absent.
    const QString newHash = QStringLiteral("0123456789abcdef0123456789abcdef");

    // Entry 1 removes a file and entry 2 a folder at the client's top; entry 3 makes a folder
    // below a nested offset. Entries 4 and 5 are staged files that match their hash, in lower and
    // in upper case. Entry 6 has no staged copy, and entry 7 has a staged copy of other content
    // with URL and path offsets. Entries 8 to 10 climb out of their folder or carry a drive colon.
    writeIni(settingsDir() + QLatin1String("/patch.ini"),
             {{"numberOfFiles", 10},
              {"file1", "old.txt"}, {"file1-save", false},
              {"file2", "Cache"}, {"file2-save", false}, {"file2-dirOnly", true}, {"file2-pathOffset", ""},
              {"file3", "Deeper"}, {"file3-dirOnly", true}, {"file3-pathOffset", "Interface/Fonts/Sub"},
              {"file4", "fresh.KPK"}, {"file4-hash", md5Hex("fresh")},
              {"file5", "UPPER.KPK"}, {"file5-hash", md5Hex("upper").toUpper()},
              {"file6", "new.KPK"}, {"file6-hash", newHash}, {"file6-urlOffset", ""},
              {"file7", "nested.lua"}, {"file7-hash", md5Hex("new lua")},
              {"file7-pathOffset", "Interface/Deep"}, {"file7-urlOffset", "addons/v2"},
              {"file8", "../escape.KPK"}, {"file8-hash", newHash},
              {"file9", "ok"}, {"file9-dirOnly", true}, {"file9-pathOffset", "../../outside"},
              {"file10", "C:evil"}, {"file10-dirOnly", true}});

    TestSupport::LogCapture log;
    const QList<DownloadJob> queue = readList();

    const QString liveFolder = stagingDir() + QLatin1String("/live");
    const QString defaultFolder = liveFolder + QLatin1String("/Data") + sep;
    const QString patchBase = downloadBaseUrl + QLatin1String("wow-client-patch/live/");
    // The hash in upper case names the staged copy's content: not queued.
    QCOMPARE(queue.size(), 2);
    // patchBase ends in a slash and the name is joined with another one, so an empty urlOffset
    // gives "live//new.KPK".
    QCOMPARE(queue[0].url().toString(), patchBase + QLatin1String("/new.KPK"));
    // Nothing staged: asked for without a time.
    QCOMPARE(queue[0].timestamp(), QDateTime());
    // With no pathOffset key the file goes to the Data folder, and the path keeps a trailing
    // separator.
    QCOMPARE(queue[0].path(), defaultFolder);
    QCOMPARE(queue[0].fileName(), QStringLiteral("new.KPK"));
    // The urlOffset is put between the channel's base and the name.
    QCOMPARE(queue[1].url(), QUrl(patchBase + QLatin1String("addons/v2/nested.lua")));
    // Of another content than listed: asked for in full, not with its time.
    QCOMPARE(queue[1].timestamp(), QDateTime());
    // Here the path is the pathOffset folder, with no trailing separator.
    QCOMPARE(queue[1].path(), liveFolder + QLatin1String("/Interface/Deep"));
    QCOMPARE(queue[1].fileName(), QStringLiteral("nested.lua"));

    // The folder create of entry 3 happens in the staging folder, with the parts joined by native
    // separators.
    const QString deeper = stagingDir() + sep + QLatin1String("live") + sep + QLatin1String("Interface/Fonts/Sub")
        + sep + QLatin1String("Deeper");
    QVERIFY(QFileInfo(deeper).isDir());
    // Removals concern the clients only, and only the copy stage does them.
    QVERIFY(QFile::exists(client1 + QLatin1String("/Data/old.txt")));
    QVERIFY(QFile::exists(client2 + QLatin1String("/Cache/entry.dat")));
    QVERIFY(QFile::exists(stagedLive(QStringLiteral("Data/old.txt"))));
    QVERIFY(QFile::exists(stagedLive(QStringLiteral("Cache/entry.dat"))));
    // None of entries 8 to 10 made or moved anything outside the staging folder.
    for (const QString &outside : {appPath(QStringLiteral("outside")), appPath(QStringLiteral("escape.KPK")),
                                   stagingDir() + QLatin1String("/escape.KPK"), appPath(QStringLiteral("ok"))})
        QVERIFY2(!QFileInfo::exists(outside), qPrintable(outside));

    const QStringList lines = log.lines();
    // The reader first logs the URL with the list's name, then the list's local path.
    QCOMPARE(lines.value(0), quoted(downloadBaseUrl) + QLatin1String(" \"patch.ini\""));
    QCOMPARE(lines.value(1), quoted(settingsDir() + sep + QLatin1String("patch.ini")));
    // Entries 1 to 3 each log their case in turn, and entry 4's download case follows right after.
    // Folder create also logs the path it made.
    QVERIFY(containsRun(lines, {"Case3: File remove", "Case1: Folder remove", "Case2: Folder create", quoted(deeper),
                                "Case4: File Download"}));
    // An up-to-date file is logged after its hash check, followed by the queue size, which is
    // still 0 for entries 4 and 5.
    QVERIFY(containsRun(lines, {"Case4: File Download", "check if hashEquals",
                                "file:  " + quoted(defaultFolder + QLatin1String("/fresh.KPK")) + "  with hash:  "
                                    + quoted(md5Hex("fresh")) + "  is already up-to-date",
                                "Client UpdateQueue size:  0"}));
    QVERIFY(containsRun(lines, {"check if hashEquals",
                                "file:  " + quoted(defaultFolder + QLatin1String("/UPPER.KPK")) + "  with hash:  "
                                    + quoted(md5Hex("upper").toUpper()) + "  is already up-to-date",
                                "Client UpdateQueue size:  0"}));
    // The final queue size is the last line: 2, for entries 6 and 7.
    QCOMPARE(lines.last(), QStringLiteral("Client UpdateQueue size:  2"));
    // Four download cases, for entries 4 to 7. Entry 8 is rejected before it logs a case, and 9
    // and 10 are folder entries.
    QCOMPARE(countOf(lines, QStringLiteral("Case4: File Download")), 4);
    // No line names the rejected entries 8 to 10 at all.
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(QLatin1String("escape")) && !line.contains(QLatin1String("outside"))
                     && !line.contains(QLatin1String("evil")),
                 qPrintable(line));
    }
}

void PatchListsTest::entryCount_data()
{
    // Raw bytes of the list file, so that rows can hold text that is not a valid INI.
    QTest::addColumn<QByteArray>("list");
    // Names that are expected both in the queue and in the client, in entry order.
    QTest::addColumn<QStringList>("readNames");

    // Without a hash a staged file is queued, and copied as it is.
    const QByteArray entries = "file1=f1.bin\nfile2=f2.bin\nfile3=f3.bin\n";
    // Each row below puts its own count line in front of these three keys.
    const QStringList all = {"f1.bin", "f2.bin", "f3.bin"};
    // A missing count, one that is not an integer, zero or a negative count each give no entries,
    // even though the keys exist.
    QTest::newRow("missing") << entries << QStringList();
    QTest::newRow("not a number") << "numberOfFiles=three\n" + entries << QStringList();
    QTest::newRow("decimal") << "numberOfFiles=2.5\n" + entries << QStringList();
    QTest::newRow("zero") << "numberOfFiles=0\n" + entries << QStringList();
    QTest::newRow("negative") << "numberOfFiles=-2\n" + entries << QStringList();
    // Keys numbered above the count are ignored, here f3.bin.
    QTest::newRow("fewer than listed") << "numberOfFiles=2\n" + entries << all.mid(0, 2);
    QTest::newRow("exact") << "numberOfFiles=3\n" + entries << all;
    QTest::newRow("keys beyond the count") << "numberOfFiles=2\n" + entries + "file4=f4.bin\n" << all.mid(0, 2);
    // A count above the keys walks only the keys that exist.
    QTest::newRow("count beyond the keys") << "numberOfFiles=7\n" + entries << all;
    // A count of two billion must not be walked number by number; the timer in entryCount()
    // catches that.
    QTest::newRow("huge") << "numberOfFiles=2000000000\n" + entries << all;
    // Both the first and the largest int number are reachable as entries.
    QTest::newRow("largest count, entries at both ends")
        << QByteArray("numberOfFiles=2147483647\nfile1=f1.bin\nfile2147483647=f4.bin\n")
        << QStringList({"f1.bin", "f4.bin"});
    // A missing number in the middle is no entry, and the ones after it still count.
    QTest::newRow("gap") << QByteArray("numberOfFiles=3\nfile1=f1.bin\nfile3=f3.bin\n")
                         << QStringList({"f1.bin", "f3.bin"});
    // The list is read at the top level only, so keys inside a section give nothing.
    QTest::newRow("in a section") << "[Other]\nnumberOfFiles=3\n" + entries << QStringList();
    // The explicit length keeps the NUL bytes in the array; the bytes form no usable list.
    QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe=\x01[[[", 23) << QStringList();
}

// Both readers walk the same entries: the reader queues them (a staged file
// without a listed hash is always asked for), the copy stage copies them.
void PatchListsTest::entryCount()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, readNames);

    const QString one = client(QStringLiteral("one"));
    TestSupport::makeClientFixture(one);
    writeRealms({{one}});
    // Every name is staged, so each entry that is walked is queued, since there is no hash, and
    // copied.
    for (const char *name : {"f1.bin", "f2.bin", "f3.bin", "f4.bin"})
        writeFile(stagedLive(QLatin1String("Data/") + QLatin1String(name)), QByteArray("staged ") + name);
    writeFile(settingsDir() + QLatin1String("/patch.ini"), list);

    TestSupport::LogCapture log;
    QElapsedTimer timer;
    // Times both readers together; one second is far below what walking every number up to a huge
    // count would take.
    timer.start();
    const QList<DownloadJob> queue = readList();
    runCopyStage();
    QVERIFY2(timer.elapsed() < 1000, "the readers must not walk entries that the list does not hold");

    QStringList queued;
    for (const DownloadJob &job : queue)
        queued << job.fileName();
    // The queue keeps the order of the entry numbers.
    QCOMPARE(queued, readNames);

    QStringList copied;
    // Which of the names reached the client's Data folder, that is, what the copy stage took.
    for (const char *name : {"f1.bin", "f2.bin", "f3.bin", "f4.bin"}) {
        if (QFile::exists(one + QLatin1String("/Data/") + QLatin1String(name)))
            copied << QLatin1String(name);
    }
    QCOMPARE(copied, readNames);

    // Only the listed entries leave lines: a number without keys (the gap)
    // is no entry, in neither reader.
    const QStringList lines = log.lines();
    // With no entries the reader does not even log a queue size.
    if (readNames.isEmpty())
        QVERIFY(!anyLineStartsWith(lines, QStringLiteral("Client UpdateQueue size: ")));
    // One hash check per entry that is walked.
    QCOMPARE(countOf(lines, QStringLiteral("check if hashEquals")), int(readNames.size()));
    // Each entry that is walked gives exactly one copy result line, whether it succeeded or
    // failed.
    const auto copyLines = std::count_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("copy of file "))
            || line.startsWith(QLatin1String("could not write file "));
    });
    QCOMPARE(int(copyLines), int(readNames.size()));
}

void PatchListsTest::entryNumbersFromTheKeys_data()
{
    QTest::addColumn<int>("numberOfFiles");
    QTest::addColumn<QStringList>("keys");
    // The expected entry numbers in ascending order, with each number once.
    QTest::addColumn<QList<qint64>>("numbers");

    const QList<qint64> three{3};
    // Keys match regardless of case, both in "file" and in each suffix.
    QTest::newRow("mixed case suffix") << 5 << QStringList{"File3-Hash"} << three;
    QTest::newRow("upper case name key") << 5 << QStringList{"FILE3"} << three;
    QTest::newRow("upper case suffix only") << 5 << QStringList{"file3-HASH"} << three;
    QTest::newRow("every suffix in some case")
        << 5 << QStringList{"fILE3-SAVE", "File3-DirOnly", "file3-PATHOFFSET", "FILE3-urloffset"} << three;
    // A number with a leading zero is no entry number.
    QTest::newRow("leading zero") << 5 << QStringList{"file03"} << QList<qint64>();
    // Another prefix, an unknown suffix, zero or a missing number make no entry.
    QTest::newRow("other prefix") << 5 << QStringList{"files3"} << QList<qint64>();
    QTest::newRow("unknown suffix") << 5 << QStringList{"file3-other"} << QList<qint64>();
    QTest::newRow("entry zero") << 5 << QStringList{"file0"} << QList<qint64>();
    QTest::newRow("no number") << 5 << QStringList{"file-hash", "FILE"} << QList<qint64>();
    // Several keys of the same number give that number once, and the result is sorted: 5, 2, 5, 1,
    // 5 gives 1, 2, 5.
    QTest::newRow("ascending, each once")
        << 5 << QStringList{"file5", "File2-save", "FILE5-HASH", "file1-pathoffset", "file5-dirOnly"}
        << QList<qint64>{1, 2, 5};
    // Numbers above the count are left out even when their keys exist; only 4 remains.
    QTest::newRow("beyond the count") << 5 << QStringList{"file6", "FILE4", "File6-Hash"} << QList<qint64>{4};
    // The count itself is included at the top of the int range.
    QTest::newRow("largest count") << 2147483647 << QStringList{"File2147483647-Hash", "file1"}
                                   << QList<qint64>{1, 2147483647};
}

// The scan of the keys alone: which numbers the readers walk.
void PatchListsTest::entryNumbersFromTheKeys()
{
    QFETCH(int, numberOfFiles);
    QFETCH(QStringList, keys);
    QFETCH(QList<qint64>, numbers);

    // Every key gets the same value; only the key names matter to the scan.
    QVariantMap content{{"numberOfFiles", numberOfFiles}};
    for (const QString &key : std::as_const(keys))
        content.insert(key, QStringLiteral("x.bin"));
    const QString path = settingsDir() + QLatin1String("/scanned.ini");
    writeIni(path, content);

    const QSettings list(path, QSettings::IniFormat);
    // Proves that QSettings kept each key, whatever its case, as a key of its own, plus the count,
    // so the scan really sees all of them.
    QCOMPARE(list.childKeys().size(), keys.size() + 1);
    // entryNumbers works on the QSettings alone and returns the numbers that the readers walk.
    QCOMPARE(PatchListEntry::entryNumbers(list), numbers);
}

void PatchListsTest::updateClientWithNothingToDownload_data()
{
    QTest::addColumn<bool>("devMode");
    QTest::newRow("developer mode off") << false;
    QTest::newRow("developer mode on") << true;
}

void PatchListsTest::updateClientWithNothingToDownload()
{
    QFETCH(bool, devMode);

    const QString live = client(QStringLiteral("live"));
    const QString test = client(QStringLiteral("test"));
    TestSupport::makeClientFixture(live);
    TestSupport::makeClientFixture(test);
    // The second client carries the test mark; devMode sets the developer mode in the same
    // settings.
    writeRealms({{live}, {test, true}}, devMode);
    // Both channels are staged, and each list has a folder entry and a file whose hash matches, so
    // nothing is queued in either channel.
    writeFile(stagedLive(QStringLiteral("Data/live.KPK")), "live data");
    writeFile(stagingDir() + QLatin1String("/test/Data/test.KPK"), "test data");
    writeIni(settingsDir() + QLatin1String("/patch.ini"),
             {{"numberOfFiles", 2}, {"file1", "LiveFolder"}, {"file1-dirOnly", true}, {"file1-pathOffset", ""},
              {"file2", "live.KPK"}, {"file2-hash", md5Hex("live data")}});
    writeIni(settingsDir() + QLatin1String("/patchTest.ini"),
             {{"numberOfFiles", 2}, {"file1", "TestFolder"}, {"file1-dirOnly", true}, {"file1-pathOffset", ""},
              {"file2", "test.KPK"}, {"file2-hash", md5Hex("test data")}});

    TestSupport::LogCapture log;
    QSignalSpy downloaded(procedure.data(), &UpdatingProcedures::clientDownloadComplete);
    QSignalSpy updated(procedure.data(), &UpdatingProcedures::clientUpdateComplete);
    // updateClient() runs the reader or readers and then the copy stage.
    procedure->updateClient();

    // All of it ran before updateClient() returned.
    QCOMPARE(downloaded.count(), 1);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(readFile(live + QLatin1String("/Data/live.KPK")), QByteArray("live data"));
    // The copy stage follows the entry's mark, not developer mode.
    QCOMPARE(readFile(test + QLatin1String("/Data/test.KPK")), QByteArray("test data"));
    QVERIFY(!QFile::exists(test + QLatin1String("/Data/live.KPK")));
    QVERIFY(!QFile::exists(live + QLatin1String("/Data/test.KPK")));
    // An empty pathOffset leaves two separators between the client folder and the name.
    QVERIFY(QFileInfo(live + sep + sep + QLatin1String("LiveFolder")).isDir());
    QVERIFY(QFileInfo(test + sep + sep + QLatin1String("TestFolder")).isDir());
    const QString stagedTestFolder = stagingDir() + sep + QLatin1String("test") + sep + sep + QLatin1String("TestFolder");
    // The test channel's staging folder entry is only made when developer mode also reads
    // patchTest.ini.
    QCOMPARE(QFileInfo(stagedTestFolder).isDir(), devMode);

    const QStringList lines = log.lines();
    QCOMPARE(lines.value(0), QStringLiteral("clientUpdateIsCalled"));
    // In developer mode the reader logs that fact, then reads patchTest.ini right after the line
    // that announces it; otherwise patchTest.ini is never asked for.
    QCOMPARE(lines.contains(QStringLiteral("this is a dev-launcher")), devMode);
    QCOMPARE(containsRun(lines, {"this is a dev-launcher", "now handling TestPatchIni",
                                 quoted(downloadBaseUrl) + " \"patchTest.ini\""}),
             devMode);
    QVERIFY(!lines.contains(quoted(downloadBaseUrl) + " \"patchTest.ini\"") || devMode);
    // An empty queue goes straight on to the download-complete signal and then the copy, with the
    // signal sent exactly once.
    QVERIFY(containsRun(lines, {"Client UpdateQueue size:  0", "now emit clientDownloadComplete",
                                "now copy Data into Client"}));
    QCOMPARE(countOf(lines, QStringLiteral("now emit clientDownloadComplete")), 1);

    // QTRY_VERIFY2 spins the event loop until the pointer turns null or the check times out.
    QTRY_VERIFY2(procedure.isNull(), "the procedure deletes itself once its work is done");
}

void PatchListsTest::copyStageAppliesTheListOfEachChannel()
{
    const QString one = client(QStringLiteral("one"));
    const QString two = client(QStringLiteral("two"));
    const QString three = client(QStringLiteral("three"));
    // A time long before the copy stage runs, to show that same.KPK is written again.
    const QDateTime longAgo(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QString &folder : {one, two, three}) {
        TestSupport::makeClientFixture(folder);
        writeFile(folder + QLatin1String("/Data/patch-A.KPK"), "client A");
        writeFile(folder + QLatin1String("/Data/old.txt"), "old");
        writeFile(folder + QLatin1String("/Data/missing.bin"), "keep me");
        // same.KPK has the same content as its staged copy but the old time.
        writeFile(folder + QLatin1String("/Data/same.KPK"), "same", longAgo);
        writeFile(folder + QLatin1String("/Cache/Store/entry.dat"), "cache");
    }
    // The test-realm entry gets the test list although developer mode is off.
    writeRealms({{one}, {two}, {three, true}});

    writeFile(stagedLive(QStringLiteral("Data/patch-A.KPK")), "staged A");
    writeFile(stagedLive(QStringLiteral("Interface/Deep/AddOns/addon.lua")), "lua");
    writeFile(stagedLive(QStringLiteral("NoSuchFolder/nofolder.txt")), "nowhere to go");
    writeFile(stagedLive(QStringLiteral("Data/same.KPK")), "same");
    writeFile(stagingDir() + QLatin1String("/test/Data/test-only.KPK"), "test data");
    // Entry 1 makes a nested folder; 2 replaces a file, and 3 copies into that folder. Entries 4
    // and 5 remove a file and a folder. Entry 6 has no staged copy, and entry 7's staged copy has
    // no client folder to go to. Entry 8 removes a file that does not exist, and entry 9 copies an
    // equal file.
    writeIni(settingsDir() + QLatin1String("/patch.ini"),
             {{"numberOfFiles", 9},
              {"file1", "AddOns"}, {"file1-dirOnly", true}, {"file1-pathOffset", "Interface/Deep"},
              {"file2", "patch-A.KPK"},
              {"file3", "addon.lua"}, {"file3-pathOffset", "Interface/Deep/AddOns"},
              {"file4", "old.txt"}, {"file4-save", false},
              {"file5", "Cache"}, {"file5-save", false}, {"file5-dirOnly", true}, {"file5-pathOffset", ""},
              {"file6", "missing.bin"},
              {"file7", "nofolder.txt"}, {"file7-pathOffset", "NoSuchFolder"},
              {"file8", "absent.txt"}, {"file8-save", false},
              {"file9", "same.KPK"}});
    // The test list copies one file and removes old.txt.
    writeIni(settingsDir() + QLatin1String("/patchTest.ini"),
             {{"numberOfFiles", 2}, {"file1", "test-only.KPK"}, {"file2", "old.txt"}, {"file2-save", false}});

    // The expected live result, built from the client's tree before the copy. AddOns is made with
    // its parents, and addon.lua and patch-A are written. old.txt and the whole Cache tree go.
    // missing.bin stays, since nothing is staged for it, and nothing is made for NoSuchFolder.
    const auto liveResult = [](const QString &folder) {
        Tree expected = readTree(folder);
        expected.insert(QStringLiteral("Interface/"), {});
        expected.insert(QStringLiteral("Interface/Deep/"), {});
        expected.insert(QStringLiteral("Interface/Deep/AddOns/"), {});
        expected.insert(QStringLiteral("Interface/Deep/AddOns/addon.lua"), "lua");
        expected.insert(QStringLiteral("Data/patch-A.KPK"), "staged A");
        expected.remove(QStringLiteral("Data/old.txt"));
        expected.remove(QStringLiteral("Cache/"));
        expected.remove(QStringLiteral("Cache/Store/"));
        expected.remove(QStringLiteral("Cache/Store/entry.dat"));
        return expected;
    };
    const Tree expectedOne = liveResult(one);
    const Tree expectedTwo = liveResult(two);
    // The test client gets only the test list: nothing from the live list is made, copied or
    // removed there.
    Tree expectedThree = readTree(three);
    expectedThree.insert(QStringLiteral("Data/test-only.KPK"), "test data");
    expectedThree.remove(QStringLiteral("Data/old.txt"));

    TestSupport::LogCapture log;
    runCopyStage();

    QVERIFY_TREE(readTree(one), expectedOne);
    QVERIFY_TREE(readTree(two), expectedTwo);
    QVERIFY_TREE(readTree(three), expectedThree);
    // Copied again although it was equal already.
    QVERIFY(QFileInfo(one + QLatin1String("/Data/same.KPK")).lastModified() > longAgo.addYears(5));

    const QString dataFolder = one + QLatin1String("/Data") + sep;
    const QStringList lines = log.lines();
    // The copy stage announces itself first.
    QCOMPARE(lines.value(0), QStringLiteral("now copy Data into Client"));
    // Folder create logs the client's number and folder, the separator, the offset with a trailing
    // separator, and the name.
    QVERIFY(containsRun(lines, {"Case2: Folder create",
                                "realm:  1 " + quoted(one) + " '" + sep + "' " + quoted("Interface/Deep" + QString(sep))
                                    + " \"AddOns\""}));
    // Replacing a file logs where it was found and the joined path, then removes it and copies.
    // Last comes a line with the entry number, the save and dirOnly flags and the offset.
    QVERIFY(containsRun(lines, {"found  \"patch-A.KPK\"  in  " + quoted(dataFolder),
                                "combined path+filename:  " + quoted(dataFolder + sep + QLatin1String("patch-A.KPK")),
                                "result of deletion:  true",
                                "copy of file   \"patch-A.KPK\"  into  " + quoted(dataFolder) + " succeded",
                                "2   true   false   " + quoted(QLatin1String("Data") + sep)}));
    // No staged missing.bin means a failed write, but the client's copy is kept.
    QVERIFY(containsRun(lines, {"could not write file  \"missing.bin\"  into  " + quoted(dataFolder),
                                "6   true   false   " + quoted(QLatin1String("Data") + sep)}));
    // The client has no NoSuchFolder, so that write fails too.
    QVERIFY(lines.contains("could not write file  \"nofolder.txt\"  into  " + quoted(one + "/NoSuchFolder")));
    // After entry 7, the removal case of entry 8 comes, and right after it entry 9 is found.
    QVERIFY(containsRun(lines, {"7   true   false   \"NoSuchFolder\"", "Case3: File remove",
                                "found  \"same.KPK\"  in  " + quoted(dataFolder)}));
    // Two folder removals, of entry 5 in clients one and two; the test list has no folder entries.
    QCOMPARE(countOf(lines, QStringLiteral("Case1: Folder remove")), 2);
}

void PatchListsTest::clientFileThatCannotBeReplaced_data()
{
    QTest::addColumn<bool>("locked");
    // Expected lines with "%1" standing for the client's Data folder with its trailing slash.
    QTest::addColumn<QStringList>("expectedLines"); // "%1": the client's Data folder
    // With an immutable client file, the removal fails and the copy is not written.
    QTest::newRow("client file cannot be removed")
        << true
        << QStringList{"found  \"patch.KPK\"  in  \"%1\"", "combined path+filename:  \"%1/patch.KPK\"",
                       "result of deletion:  false", "could not write file  \"patch.KPK\"  into  \"%1\"",
                       "1   true   false   \"Data/\""};
    // A folder in the staged file's place is not copied, and no removal is logged before the
    // failure.
    QTest::newRow("staged copy is a folder")
        << false << QStringList{"could not write file  \"patch.KPK\"  into  \"%1\"", "1   true   false   \"Data/\""};
}

// The client keeps its file when the copy cannot take its place.
void PatchListsTest::clientFileThatCannotBeReplaced()
{
    QFETCH(bool, locked);
    QFETCH(QStringList, expectedLines);
    // The expected lines hard-code "/" as the separator.
    if (sep != QLatin1Char('/'))
        QSKIP("the expected lines are written with the native separator \"/\"");

    const QString one = client(QStringLiteral("one"));
    const QString clientFile = one + QLatin1String("/Data/patch.KPK");
    writeFile(clientFile, "in use");
    writeRealms({{one}});
    // The locked case stages a file; the other stages a folder under the same name.
    if (locked)
        writeFile(stagedLive(QStringLiteral("Data/patch.KPK")), "new content");
    else
        writeFile(stagedLive(QStringLiteral("Data/patch.KPK/inside")), "a folder where the file should be");
    writeIni(settingsDir() + QLatin1String("/patch.ini"), {{"numberOfFiles", 1}, {"file1", "patch.KPK"}});
    if (locked) {
        // Needs a file system and rights that allow the immutable flag; the test fails here
        // otherwise.
        QVERIFY2(TestSupport::chattr(QStringLiteral("+i"), clientFile), "chattr +i failed");
        lockedFiles << clientFile;
    }
    // The whole client tree must be unchanged by the copy stage.
    const Tree before = readTree(one);

    TestSupport::LogCapture log;
    runCopyStage();

    QVERIFY_TREE(readTree(one), before);
    // Fills in the Data folder, which ends in a slash, so "%1/patch.KPK" gets a doubled slash, as
    // the log shows.
    for (QString &line : expectedLines)
        line = line.arg(one + QLatin1String("/Data/"));
    QVERIFY2(containsRun(log.lines(), expectedLines), qPrintable(log.lines().join('\n')));
}

void PatchListsTest::copyThatDoesNotFitKeepsTheClientFile_data()
{
    // Size of both the old and the new content, in bytes.
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QStringList>("expectedLines"); // "%1": the client's Data folder

    // The client folder holds 4 MiB; the copy is written beside the old file.
    const int mib = 1024 * 1024;
    // Two copies of 3 MiB need 6 MiB, more than the 4 MiB tmpfs, so the removal never happens and
    // the old file stays. Two copies of 1 MiB fit.
    QTest::newRow("two copies do not fit")
        << 3 * mib << false
        << QStringList{"found  \"patch.KPK\"  in  \"%1\"", "combined path+filename:  \"%1/patch.KPK\"",
                       "result of deletion:  false", "could not write file  \"patch.KPK\"  into  \"%1\""};
    QTest::newRow("two copies fit")
        << 1 * mib << true
        << QStringList{"found  \"patch.KPK\"  in  \"%1\"", "combined path+filename:  \"%1/patch.KPK\"",
                       "result of deletion:  true", "copy of file   \"patch.KPK\"  into  \"%1\" succeded"};
}

void PatchListsTest::copyThatDoesNotFitKeepsTheClientFile()
{
    QFETCH(int, fileSize);
    QFETCH(bool, replaced);
    QFETCH(QStringList, expectedLines);
    if (sep != QLatin1Char('/'))
        QSKIP("the expected lines are written with the native separator \"/\"");

    const QString one = client(QStringLiteral("one"));
    // The mount point must exist before mount.
    QVERIFY(QDir().mkpath(one));
    // Mounting a tmpfs needs the rights to mount; the test fails when mount does not return 0.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=4m", "tmpfs", one}), 0);
    mounts << one;
    const QString clientFile = one + QLatin1String("/Data/patch.KPK");
    // Old and new content differ in every byte, so the check below tells which one is there.
    const QByteArray oldContent(fileSize, 'o');
    const QByteArray newContent(fileSize, 'n');
    writeFile(clientFile, oldContent);
    writeFile(stagedLive(QStringLiteral("Data/patch.KPK")), newContent);
    writeRealms({{one}});
    writeIni(settingsDir() + QLatin1String("/patch.ini"), {{"numberOfFiles", 1}, {"file1", "patch.KPK"}});

    TestSupport::LogCapture log;
    runCopyStage();

    QVERIFY2(readFile(clientFile) == (replaced ? newContent : oldContent),
             replaced ? "the client file was not replaced" : "the client file was not kept");
    // No copy is left beside the client file, whether the copy stage succeeded or not.
    QVERIFY(!QFileInfo::exists(clientFile + QLatin1String("-new")));
    // The client's Data folder holds only patch.KPK, with no hidden leftover either.
    QCOMPARE(QDir(one + QLatin1String("/Data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("patch.KPK")});
    for (QString &line : expectedLines)
        line = line.arg(one + QLatin1String("/Data/"));
    QVERIFY2(containsRun(log.lines(), expectedLines), qPrintable(log.lines().join('\n')));
}

void PatchListsTest::unsafeEntriesChangeNothing_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("dirOnly");
    QTest::addColumn<QString>("name");
    // An invalid QVariant means the pathOffset key is not written at all.
    QTest::addColumn<QVariant>("pathOffset"); // invalid: the key is missing
    QTest::addColumn<QString>("hash");

    // A hash that no staged file has, so that copy entries cannot be skipped as up-to-date.
    const QString someHash = QStringLiteral("ffffffffffffffffffffffffffffffff");
    // Each row is one entry whose name or offset would act outside its folder, through parents,
    // drives, dots, a blank, NUL or an empty name. Each must change nothing anywhere in the
    // sandbox.
    QTest::newRow("file removal, parent in the name") << false << false << "../keep.txt" << QVariant("") << "";
    QTest::newRow("folder removal of the parent") << false << true << ".." << QVariant("") << "";
    QTest::newRow("folder removal, parents in the offset") << false << true << "d" << QVariant("../..") << "";
    QTest::newRow("folder removal, parent between parts") << false << true << "d" << QVariant("Data/../..") << "";
    QTest::newRow("folder removal, backslash parents") << false << true << "d" << QVariant("..\\..") << "";
    QTest::newRow("folder removal, dots and a blank") << false << true << ".. " << QVariant("") << "";
    QTest::newRow("folder removal, three dots") << false << true << "..." << QVariant("") << "";
    QTest::newRow("folder removal, empty name") << false << true << "" << QVariant("") << "";
    // Without the key, the default offset is used, and the entry must still not act on the Data
    // folder itself.
    QTest::newRow("folder removal, empty name, default offset") << false << true << "" << QVariant() << "";
    QTest::newRow("folder removal, dot") << false << true << "." << QVariant("Data/") << "";
    QTest::newRow("folder removal, dot slash") << false << true << "./" << QVariant("") << "";
    QTest::newRow("folder removal, NUL") << false << true << QString(QChar(0)) << QVariant("") << "";
    QTest::newRow("file removal, drive") << false << false << "C:keep.txt" << QVariant("") << "";
    // Rows with save set: a folder create or a file copy whose target would climb out or carry a
    // colon.
    QTest::newRow("folder create, parent in the name") << true << true << "../made" << QVariant("Data/") << "";
    QTest::newRow("file copy, parent in the name") << true << false << "../keep.txt" << QVariant("") << someHash;
    QTest::newRow("file copy, colon in the offset") << true << false << "keep.txt" << QVariant("C:") << someHash;
    QTest::newRow("file copy, empty name") << true << false << "" << QVariant("Data/") << someHash;
}

void PatchListsTest::writeSingleEntryFixture(bool save, bool dirOnly, const QString &name,
                                             const QVariant &pathOffset, const QString &hash)
{
    // The fixture always uses client "one", so tests that call it can build paths to that client
    // directly.
    const QString one = client(QStringLiteral("one"));
    TestSupport::makeClientFixture(one);
    // Client files under every name that a stray entry could reach.
    for (const char *file : {"keep.txt", "d/keep.txt", "Data/keep.txt", "NewFolder/keep.txt"})
        writeFile(one + QLatin1Char('/') + QLatin1String(file), "client");
    // A staged file where an escaping copy would look for its source.
    writeFile(stagingDir() + QLatin1String("/keep.txt"), "staged beside the channels");
    writeFile(stagedLive(QStringLiteral("Data/keep.txt")), "staged");
    writeRealms({{one}});
    // save and dirOnly are always written; pathOffset and hash only when the row gives them.
    QVariantMap list{{"numberOfFiles", 1}, {"file1", name}, {"file1-save", save}, {"file1-dirOnly", dirOnly}};
    if (pathOffset.isValid())
        list.insert(QStringLiteral("file1-pathOffset"), pathOffset);
    if (!hash.isEmpty())
        list.insert(QStringLiteral("file1-hash"), hash);
    writeIni(settingsDir() + QLatin1String("/patch.ini"), list);
}

void PatchListsTest::unsafeEntriesChangeNothing()
{
    QFETCH(bool, save);
    QFETCH(bool, dirOnly);
    QFETCH(QString, name);
    QFETCH(QVariant, pathOffset);
    QFETCH(QString, hash);

    writeSingleEntryFixture(save, dirOnly, name, pathOffset, hash);
    // The whole sandbox, sentinels included, is read before the reader runs.
    const Tree before = readTree(sandboxRoot());

    TestSupport::LogCapture log;
    const QList<DownloadJob> queue = readList();
    runCopyStage();

    // Nothing unsafe is queued for download.
    QVERIFY(queue.isEmpty());
    // Not one file or folder changed anywhere in the sandbox.
    QVERIFY_TREE(readTree(sandboxRoot()), before);
    // No "Case" line means that the entry was rejected before it acted.
    QVERIFY2(!anyLineStartsWith(log.lines(), QStringLiteral("Case")), qPrintable(log.lines().join('\n')));
}

void PatchListsTest::entriesActBelowTheirFolders_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("dirOnly");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("pathOffset"); // invalid: the key is missing
    QTest::addColumn<QString>("hash");
    // Paths relative to the application folder; a folder ends in "/".
    QTest::addColumn<QStringList>("gone");
    // Files and folders the entry must make, with their content; a folder has empty content.
    QTest::addColumn<Tree>("added");

    // The live staging folder, relative to the application folder, so that expected keys match
    // readTree's keys.
    const QString staged = QDir(appDir()).relativeFilePath(stagingDir()) + QLatin1String("/live/");
    // A folder name that no fixture uses, so that finding it proves where a create went.
    const QString made = QStringLiteral("kyv-patchlists-made");
    // A leading separator is joined below the folder like any other part.
    QTest::newRow("file removal, absolute name")
        << false << false << "/keep.txt" << QVariant("") << "" << QStringList{"clients/one/keep.txt"} << Tree();
    // With the default offset it removes Data/keep.txt.
    QTest::newRow("file removal, absolute name, default offset")
        << false << false << "/keep.txt" << QVariant() << "" << QStringList{"clients/one/Data/keep.txt"} << Tree();
    // An offset of "/" is the client's top, so folder d goes with its file.
    QTest::newRow("folder removal, absolute offset")
        << false << true << "d" << QVariant("/") << ""
        << QStringList{"clients/one/d/", "clients/one/d/keep.txt"} << Tree();
    // An absolute offset is made below the staging folder and below the client, each with its
    // parent.
    QTest::newRow("folder create, absolute offset")
        << true << true << made << QVariant("/tmp") << "" << QStringList()
        << Tree{{staged + "tmp/", {}}, {staged + "tmp/" + made + "/", {}},
                {"clients/one/tmp/", {}}, {"clients/one/tmp/" + made + "/", {}}};
    // Backslashes are no separators of this file system: one folder name.
    QTest::newRow("folder create, network offset")
        << true << true << made << QVariant("\\\\server\\share") << "" << QStringList()
        << Tree{{staged + "\\\\server\\share/", {}}, {staged + "\\\\server\\share/" + made + "/", {}},
                {"clients/one/\\\\server\\share/", {}}, {"clients/one/\\\\server\\share/" + made + "/", {}}};
    // The hash matches the staged content, so nothing is queued, and the copy overwrites the
    // client's Data/keep.txt with "staged".
    QTest::newRow("file copy, absolute offset")
        << true << false << "keep.txt" << QVariant("/Data") << md5Hex("staged") << QStringList()
        << Tree{{"clients/one/Data/keep.txt", "staged"}};
    // Without a name the offset's folders are made, staged and in the client.
    QTest::newRow("folder create, empty name")
        << true << true << "" << QVariant("NewFolder/Deep") << "" << QStringList()
        << Tree{{staged + "NewFolder/", {}}, {staged + "NewFolder/Deep/", {}}, {"clients/one/NewFolder/Deep/", {}}};
}

void PatchListsTest::entriesActBelowTheirFolders()
{
    QFETCH(bool, save);
    QFETCH(bool, dirOnly);
    QFETCH(QString, name);
    QFETCH(QVariant, pathOffset);
    QFETCH(QString, hash);
    QFETCH(QStringList, gone);
    QFETCH(Tree, added);

    writeSingleEntryFixture(save, dirOnly, name, pathOffset, hash);
    // Keys in the sandbox tree start with the application folder's path relative to the sandbox
    // root.
    const QString appFolder = QDir(sandboxRoot()).relativeFilePath(appDir()) + QLatin1Char('/');
    Tree expected = readTree(sandboxRoot());
    // Each gone path must be exactly one key that exists; otherwise the row does not fit the
    // fixture.
    for (const QString &path : std::as_const(gone))
        QVERIFY2(expected.remove(appFolder + path) == 1, qPrintable(path));
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        expected.insert(appFolder + it.key(), it.value());

    const QList<DownloadJob> queue = readList();
    runCopyStage();

    QVERIFY(queue.isEmpty());
    QVERIFY_TREE(readTree(sandboxRoot()), expected);
    // Nothing where the offset and name would lead as a path of their own.
    const QString offset = pathOffset.isValid() ? pathOffset.toString() : QStringLiteral("Data/");
    // The offset and name taken as a rooted path of this machine, such as
    // "/tmp/kyv-patchlists-made". Nothing may exist there.
    const QString taken = QDir::cleanPath(QLatin1Char('/') + offset + QLatin1Char('/') + name);
    QVERIFY2(!QFileInfo::exists(taken), qPrintable(taken));
}

void PatchListsTest::rootedNameAsksWithItsStagedTime_data()
{
    QTest::addColumn<bool>("listsHash");
    QTest::addColumn<bool>("staged");
    // Whether the queued job carries the staged copy's time; otherwise its time is empty.
    QTest::addColumn<bool>("stagedTimeSent"); // else none

    QTest::newRow("no hash, staged copy") << false << true << true;
    QTest::newRow("hash, staged copy of another content") << true << true << false;
    QTest::newRow("hash, nothing staged") << true << false << false;
}

// A name that starts with a separator is looked up below its staging folder,
// never at the place it names on this machine.
void PatchListsTest::rootedNameAsksWithItsStagedTime()
{
    QFETCH(bool, listsHash);
    QFETCH(bool, staged);
    QFETCH(bool, stagedTimeSent);

    // An absolute path below the application folder, used as the entry's name.
    const QString rooted = appPath(QStringLiteral("elsewhere/rooted.bin"));
    // The test only means something when the name really starts with a separator.
    QVERIFY(rooted.startsWith(QLatin1Char('/')));
    const QDateTime elsewhereTime(QDate(2011, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QDateTime stagedTime(QDate(2015, 6, 7), QTime(8, 9, 10), Qt::UTC);
    writeFile(rooted, "a file of this machine", elsewhereTime);
    // The staged copy sits under the staging Data folder, with the whole absolute path appended,
    // not at the rooted path itself.
    if (staged)
        writeFile(stagedLive(QStringLiteral("Data/")) + rooted, "staged", stagedTime);
    QVariantMap list{{"numberOfFiles", 1}, {"file1", rooted}, {"file1-pathOffset", "Data"}};
    if (listsHash)
        list.insert(QStringLiteral("file1-hash"), md5Hex("listed"));
    writeIni(settingsDir() + QLatin1String("/patch.ini"), list);

    // Only the reader runs; nothing is copied.
    const QList<DownloadJob> queue = readList();

    QCOMPARE(queue.size(), 1);
    // The staged time is sent only for a staged copy without a listed hash. A differing hash or
    // nothing staged sends no time.
    QCOMPARE(queue[0].timestamp(), stagedTimeSent ? stagedTime : QDateTime());
    // The file at the named place was never touched.
    QCOMPARE(QFileInfo(rooted).lastModified(), elsewhereTime);
}

void PatchListsTest::clientWithoutFolderIsSkipped()
{
    const QString one = client(QStringLiteral("one"));
    TestSupport::makeClientFixture(one);
    // The first client entry has no folder; the second is a real client.
    writeRealms({{QString()}, {one}});
    const QString folderName = QStringLiteral("kyv-update-test-folder");
    const QString fileName = QStringLiteral("kyv-update-test-file.bin");
    // The staged file sits at the top of the live folder, since the entry's offset is empty.
    writeFile(stagingDir() + QLatin1String("/live/") + fileName, "staged");
    writeIni(settingsDir() + QLatin1String("/patch.ini"),
             {{"numberOfFiles", 2}, {"file1", folderName}, {"file1-dirOnly", true}, {"file1-pathOffset", ""},
              {"file2", fileName}, {"file2-pathOffset", ""}});
    // Everything in the sandbox except client one must stay as it was.
    const Tree before = readTree(sandboxRoot(), {one});

    runCopyStage();

    // Without a folder the paths would have started at the root.
    QVERIFY(!QFileInfo::exists(QDir::rootPath() + folderName));
    QVERIFY(!QFileInfo::exists(QDir::rootPath() + fileName));
    QVERIFY_TREE(readTree(sandboxRoot(), {one}), before);
    // The client that follows is still patched; the empty offset gives a doubled separator.
    QVERIFY(QFileInfo(one + sep + sep + folderName).isDir());
    QCOMPARE(readFile(one + QLatin1Char('/') + sep + fileName), QByteArray("staged"));
}

void PatchListsTest::missingClientFolderIsSkipped_data()
{
    // Path below the clients' folder that the middle client entry points to.
    QTest::addColumn<QString>("missing"); // below the clients' folder
    // Whether a plain file takes the place of the folder.
    QTest::addColumn<bool>("fileInItsPlace");

    QTest::newRow("deleted folder") << "gone" << false;
    QTest::newRow("below a missing folder") << "unplugged/Games/WoW" << false;
    QTest::newRow("a file in its place") << "file" << true;
}

// A client whose folder is not there is left out: nothing is made in its
// place, and the clients after it are patched.
void PatchListsTest::missingClientFolderIsSkipped()
{
    QFETCH(QString, missing);
    QFETCH(bool, fileInItsPlace);

    const QString one = client(QStringLiteral("one"));
    const QString two = client(QStringLiteral("two"));
    // Not made unless fileInItsPlace is set: a deleted folder, or one below a folder that does not
    // exist.
    const QString missingFolder = client(missing);
    for (const QString &folder : {one, two}) {
        TestSupport::makeClientFixture(folder);
        writeFile(folder + QLatin1String("/Data/old.txt"), "old");
    }
    if (fileInItsPlace)
        writeFile(missingFolder, "not a folder");
    // The missing client sits between two real ones, so skipping it must not stop the one after.
    writeRealms({{one}, {missingFolder}, {two}});
    writeFile(stagedLive(QStringLiteral("Data/patch.KPK")), "staged");
    writeIni(settingsDir() + QLatin1String("/patch.ini"),
             {{"numberOfFiles", 3}, {"file1", "Made"}, {"file1-dirOnly", true}, {"file1-pathOffset", "Data"},
              {"file2", "patch.KPK"}, {"file3", "old.txt"}, {"file3-save", false}});
    // Apart from the two real clients, nothing in the sandbox may change, not even at the missing
    // client's path.
    const Tree before = readTree(sandboxRoot(), {one, two});

    TestSupport::LogCapture log;
    runCopyStage();

    QVERIFY_TREE(readTree(sandboxRoot(), {one, two}), before);
    // A file in the folder's place is left as it was, and nothing else is made there.
    QCOMPARE(QFileInfo::exists(missingFolder), fileInItsPlace);
    // Both real clients get all three entries: the folder, the copy and the removal.
    for (const QString &folder : {one, two}) {
        QVERIFY2(QFileInfo(folder + QLatin1String("/Data/Made")).isDir(), qPrintable(folder));
        QCOMPARE(readFile(folder + QLatin1String("/Data/patch.KPK")), QByteArray("staged"));
        QVERIFY2(!QFileInfo::exists(folder + QLatin1String("/Data/old.txt")), qPrintable(folder));
    }
    const QStringList lines = log.lines();
    QStringList skipped;
    std::copy_if(lines.cbegin(), lines.cend(), std::back_inserter(skipped),
                 [](const QString &line) { return line.startsWith(QLatin1String("Client folder not found")); });
    // Exactly one skip line, for the missing client and for neither of the real ones.
    QCOMPARE(skipped, QStringList{QStringLiteral("Client folder not found, skipped: ") + quoted(missingFolder)});
}

void PatchListsTest::noClientEntries()
{
    // A list but no client entries, since writeRealms is not called.
    writeIni(settingsDir() + QLatin1String("/patch.ini"), {{"numberOfFiles", 1}, {"file1", "x.bin"}});
    TestSupport::LogCapture log;
    runCopyStage();
    // With no clients the copy stage logs only its start and acts on nothing.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("now copy Data into Client")});
}

void PatchListsTest::folderRemovalOfALinkKeepsItsTarget()
{
    const QString one = client(QStringLiteral("one"));
    TestSupport::makeClientFixture(one);
    const QString target = appPath(QStringLiteral("elsewhere"));
    writeFile(target + QLatin1String("/precious.dat"), "not the launcher's");
    // A symbolic link inside the client points at a folder outside it.
    QVERIFY(QFile::link(target, one + QLatin1String("/Data/Linked")));
    writeRealms({{one}});
    writeIni(settingsDir() + QLatin1String("/patch.ini"),
             {{"numberOfFiles", 1}, {"file1", "Linked"}, {"file1-save", false}, {"file1-dirOnly", true},
              {"file1-pathOffset", "Data"}});

    runCopyStage();

    // The link itself is gone, neither left in place nor dangling.
    QVERIFY(!QFileInfo::exists(one + QLatin1String("/Data/Linked")));
    QVERIFY(!QFileInfo(one + QLatin1String("/Data/Linked")).isSymLink());
    // The folder that the link pointed at, and the file in it, keep their content.
    QCOMPARE(readFile(target + QLatin1String("/precious.dat")), QByteArray("not the launcher's"));
}

namespace {

// A path built from parts that probe the rules: parents in every position,
// drive and stream colons, leading separators, dots, backslashes, empty and
// very long parts.
QString generatedPath(QRandomGenerator &random)
{
    // The pieces that paths are built from; the 300-character part tests long names.
    static const QStringList parts = {"..", ".", "", "a", "b.txt", "d", "Data", "keep.txt", "C:", "x:y", ":",
                                      ".. ", "...", " ", "..\\a", "a\\..", QString(300, QLatin1Char('x')),
                                      "Cache", "%2e%2e"};
    static const QStringList joins = {"/", "\\", "//"};
    // The empty lead appears three times, so most paths start without a separator.
    static const QStringList leads = {"", "", "", "/", "\\", "\\\\", "//"};
    QString path = leads.at(random.bounded(int(leads.size())));
    // One to three parts, each joined by a randomly chosen join.
    const int count = 1 + random.bounded(3);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            path += joins.at(random.bounded(int(joins.size())));
        path += parts.at(random.bounded(int(parts.size())));
    }
    // One path in four also ends in a join.
    if (random.bounded(4) == 0)
        path += joins.at(random.bounded(int(joins.size())));
    return path;
}

// Cleans both paths and needs the folder plus a slash as the prefix, so the folder itself and a
// sibling such as "stagingX" are not below it. "/s/live/../x" cleans to "/s/x", which is below
// "/s". The cleaning is textual, so links are not followed and backslashes are not separators.
bool isBelow(const QString &path, const QString &folder)
{
    const QString clean = QDir::cleanPath(path);
    const QString base = QDir::cleanPath(folder);
    return clean.startsWith(base + QLatin1Char('/'));
}

} // namespace

void PatchListsTest::generatedPathsStayInside()
{
    const QString one = client(QStringLiteral("one"));
    const QString two = client(QStringLiteral("two"));
    // A fixed seed makes every round reproducible, so a failure can be run again with the same
    // entries.
    QRandomGenerator random(20240611);
    const int rounds = 10;
    const int entriesPerRound = 40;

    for (int round = 0; round < rounds; ++round) {
        // Each round starts from fresh clients and an empty staging folder, so one round's changes
        // do not hide the next's.
        QDir(one).removeRecursively();
        QDir(two).removeRecursively();
        QDir(stagingDir()).removeRecursively();
        for (const QString &folder : {one, two}) {
            TestSupport::makeClientFixture(folder);
            for (const char *file : {"keep.txt", "d/keep.txt", "Data/keep.txt", "Cache/keep.txt"})
                writeFile(folder + QLatin1Char('/') + QLatin1String(file), "client");
        }
        // The second client carries the test mark, so it gets the test list.
        writeRealms({{one}, {two, true}});

        QVariantMap list{{"numberOfFiles", entriesPerRound}};
        QStringList described;
        for (int n = 1; n <= entriesPerRound; ++n) {
            const QString key = QStringLiteral("file%1").arg(n);
            const QString name = generatedPath(random);
            // bounded(2) gives 0 or 1, turned into a bool.
            const bool save = random.bounded(2);
            const bool dirOnly = random.bounded(2);
            list.insert(key, name);
            list.insert(key + "-save", save);
            list.insert(key + "-dirOnly", dirOnly);
            list.insert(key + "-hash", md5Hex("downloaded"));
            QString offset = QStringLiteral("(default)");
            // Two entries in three get a generated offset; the rest keep the default.
            if (random.bounded(3) != 0) {
                offset = generatedPath(random);
                list.insert(key + "-pathOffset", offset);
            }
            // A line for each entry, printed with any failure so that it can be traced.
            described << QStringLiteral("%1 save=%2 dirOnly=%3 name=[%4] offset=[%5]")
                             .arg(n).arg(save).arg(dirOnly).arg(name, offset);
        }
        writeIni(settingsDir() + QLatin1String("/patch.ini"), list);
        // Both channels get the same list, so the same entries are tried against both staging
        // folders.
        writeIni(settingsDir() + QLatin1String("/patchTest.ini"), list);
        QDir().mkpath(stagingDir() + QLatin1String("/live"));
        QDir().mkpath(stagingDir() + QLatin1String("/test"));

        // Changes are allowed only in the staging folder and the two clients; everything else in
        // the sandbox must stay as it was.
        const QStringList allowed = {stagingDir(), one, two};
        const Tree before = readTree(sandboxRoot(), allowed);

        QList<DownloadJob> jobs = readList(QStringLiteral("patch.ini"), QStringLiteral("live"));
        jobs += readList(QStringLiteral("patchTest.ini"), QStringLiteral("test"));
        // Stand in for the downloads: put each queued file where it would be
        // stored, so that the copy stage has something to copy.
        for (const DownloadJob &job : std::as_const(jobs)) {
            const QString target = job.path() + sep + job.fileName();
            // Every queued job must point below the staging folder, whatever its name and offset.
            QVERIFY2(isBelow(target, stagingDir()), qPrintable(target + "\n" + described.join('\n')));
            QFile file(target);
            // A target that cannot be opened, such as a folder, is left out without failing.
            if (file.open(QIODevice::WriteOnly))
                file.write("downloaded");
        }
        // Read again, as the next start does: the stand-ins then have their
        // listed hash, so the copy stage takes them.
        readList(QStringLiteral("patch.ini"), QStringLiteral("live"));
        readList(QStringLiteral("patchTest.ini"), QStringLiteral("test"));
        runCopyStage();

        // treeDifferences lists each change outside the allowed folders; there must be none.
        const QStringList changes = treeDifferences(before, readTree(sandboxRoot(), allowed));
        QVERIFY2(changes.isEmpty(), qPrintable(changes.join('\n') + "\n" + described.join('\n')));
    }
}

// A main without a GUI that runs every private slot of the class in order.
QTEST_GUILESS_MAIN(PatchListsTest)
#include "tst_patchlists.moc"
