// The main window driven as a user would: the widgets that follow the client
// entries and the update flags, the notice, the download bar, the realm list
// file, the game start, the folder buttons and the first start.
//
// No test nginx runs while these tests do (they hold the server lock), so the
// window's own start-up requests fail at once: the notice then comes from a
// "launcher.info" left in the application folder, as after an earlier start.
// Only the test of ordinary notices starts one, to serve its notice. The
// test program is its own notice layout process, as the launcher is.

#include "mainwindow.h"

#include "constants.h"
#include "modaldialoghandler.h"
#include "realmsettings.h"
#include "signalboolhelperclass.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// The folder of the test program itself, which stands in for the launcher's application folder;
// every fixture these tests use (Settings, clients, the notice file, the picture) lies below it,
// and the notice test checks that it is also the working directory.
QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

// The settings file that the window reads at construction; init removes the whole Settings folder,
// so the file is absent unless a test writes it, which is how the first-start test gets its
// dialog.
QString settingsFile()
{
    return appDir() + QStringLiteral("/Settings/realms.ini");
}

// The notice file that the window shows when its own download fails, as it does here with no
// server running; init removes it so that no test sees a notice left by an earlier one.
QString noticeFile()
{
    return appDir() + QStringLiteral("/launcher.info");
}

// The file that picking an entry writes into that entry's client folder; the tests only check
// whether it exists and what it holds, always under the fixed deDE folder.
QString realmlistOf(const QString &clientPath)
{
    return clientPath + QStringLiteral("/Data/deDE/realmlist.wtf");
}

// A game client folder below the application folder.
QString makeClient(const QString &name)
{
    // Below "clients", which init removes before each test, so a name used by several tests never
    // finds a folder left from before.
    const QString path = appDir() + QStringLiteral("/clients/") + name;
    TestSupport::makeClientFixture(path);
    return path;
}

// "realms.ini" with the given entries (realm name, host, client folder), the
// selected id and the developer-mode flag. Written also for no entries, so
// that no first-start dialog opens.
struct Entry
{
    // Shown as the selector's item text for the entry.
    QString name;
    // Ends up as "set realmlist <host>" in the client's realmlist file when the entry is picked; a
    // port such as ":3725" is kept as written.
    QString host;
    // The client folder; the game start, the folder button and the realmlist file all go by it.
    QString path;
};

// Writes the group and flag directly, then adds each entry through RealmSettings in list order,
// which the tests take to give ids 1, 2, … in that order, and sets the selection last so that it
// may name an id that does not exist.
void writeSettings(const QList<Entry> &entries, int selectedId, bool devMode = false)
{
    // QSettings does not create a missing folder for its file; mkpath also succeeds when the
    // folder is already there.
    QDir().mkpath(appDir() + QStringLiteral("/Settings"));
    {
        // The inner scope destroys this QSettings, which writes its values to the file, before
        // RealmSettings opens the same file; without it the later writes could land before or be
        // overwritten by these.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // Gives the file an empty realms group even when the list is empty, so a test with no
        // entries still has a settings file and no first-start dialog.
        settings.setValue(QStringLiteral("realms/size"), 0);
        settings.setValue(QStringLiteral("selected_realm/dev"), devMode);
    }
    // Each call appends one entry; with clientEntries(2) the result is "Realm 1" at id 1 and
    // "Realm 2" at id 2.
    for (const Entry &entry : entries)
        RealmSettings::addClient(entry.name, entry.host, entry.path, false);
    // An id of 0 or one past the entry count leaves the selector without a current item, as the
    // data of the selector test expects.
    RealmSettings::setSelectedRealmId(selectedId);
}

// Entry i is named "Realm i", has host "logon<i>.realm.test" and its own client folder
// "client<i>"; a count of 0 gives an empty list and makes no folder.
QList<Entry> clientEntries(int count)
{
    QList<Entry> entries;
    for (int id = 1; id <= count; ++id) {
        const QString name = QStringLiteral("Realm %1").arg(id);
        entries.append({name, QStringLiteral("logon%1.realm.test").arg(id),
                        makeClient(QStringLiteral("client%1").arg(id))});
    }
    return entries;
}

// The texts in index order, compared as whole lists so that both order and duplicates show up.
QStringList itemTexts(const QComboBox *comboBox)
{
    QStringList texts;
    for (int index = 0; index < comboBox->count(); ++index)
        texts.append(comboBox->itemText(index));
    return texts;
}

} // namespace

// Every test builds its own MainWindow against the files below the application folder; init clears
// those files first, and cleanup removes the file-URL handler that a test may have installed.
class MainWindowTest : public QObject
{
    Q_OBJECT

public slots:
    // The desktop shell, as far as these tests are concerned.
    void recordOpenedUrl(const QUrl &url) { m_openedUrls.append(url); }

private slots:
    // Runs once before all tests, unlike init, which runs before each test function and each data
    // row.
    void initTestCase();
    // Called before each test function and each of its data rows.
    void init();
    void cleanup();

    void widgetsFollowEntriesAndFlags_data();
    void widgetsFollowEntriesAndFlags();
    void selectorListsEntriesInIdOrder_data();
    void selectorListsEntriesInIdOrder();
    void hugeNumbersInTheSettingsShowTheWindowAtOnce_data();
    void hugeNumbersInTheSettingsShowTheWindowAtOnce();
    void manyEntriesShowTheWindowAtOnce();
    void patchlessStartOnlyInDeveloperMode_data();
    void patchlessStartOnlyInDeveloperMode();
    void patchlessStartStaysHiddenWhenDeveloperModeIsSwitchedOn();
    void versionLabel();

    void noticeShownAsHtml_data();
    void noticeShownAsHtml();
    void ordinaryNoticeShownAsQtRendersIt_data();
    void ordinaryNoticeShownAsQtRendersIt();
    void noticeReadsNoLocalFile_data();
    void noticeReadsNoLocalFile();
    void noticeLinks_data();
    void noticeLinks();

    void progressBar_data();
    void progressBar();
    void downloadLabelShowsAndHides();

    void realmlistWrittenOnlyWhenPicked();
    void realmlistNotWrittenByEntryDialogs();
    void removeDialogCancelledChangesNothing();

    void gameStartedDetached_data();
    void gameStartedDetached();

    void folderButtonsOpenLocalFileUrls_data();
    void folderButtonsOpenLocalFileUrls();

    void firstStartRunsEntryDialog_data();
    void firstStartRunsEntryDialog();

    // Also saves the window's picture into the build folder and checks a few of its pixels.
    void screenshot();

private:
    // Builds the window, shows it and waits until its notice download has
    // ended (which starts the update) and the notice's layout process with
    // it; null when that did not happen.
    std::unique_ptr<MainWindow> startWindow();
    // Static, as it only polls the window's own pointer to the layout process.
    static bool waitForNoticeLayout(MainWindow &window);
    // Sets the two update flags as the update procedure's start and
    // completion signals do.
    static void setUpdating(MainWindow &window, bool launcher, bool client);

    // Looks up a child by type and object name; findChild returns nullptr when none matches, and
    // the tests use the result without a check.
    template<typename T>
    static T *widget(MainWindow &window, const char *name)
    {
        return window.findChild<T *>(QLatin1String(name));
    }

    // Filled by recordOpenedUrl whenever an installed URL handler is asked to open something; init
    // clears it, and the tests compare the whole list, so the count of openings matters too.
    QList<QUrl> m_openedUrls;
};

namespace {

// Whether a resource the view asked for holds a picture, not the blank dot
// that stands in for a picture that is not loaded.
bool holdsPicture(const QVariant &resource)
{
    // Accepts the three forms a resource can take: an image, a pixmap, or raw bytes that
    // QImage::fromData decodes; an invalid variant gives empty bytes, a null image and a width of
    // 0.
    QSize size;
    if (resource.userType() == QMetaType::QImage)
        size = resource.value<QImage>().size();
    else if (resource.userType() == QMetaType::QPixmap)
        size = resource.value<QPixmap>().size();
    else
        size = QImage::fromData(resource.toByteArray()).size();
    // A width above 1 rules out both a null image (width 0) and the one-pixel placeholder; the 8x8
    // red test picture would give 8 and count as loaded.
    return size.width() > 1;
}

// The middle of the given text in the view, where a click hits it.
QPoint pointOfText(QTextBrowser *browser, const QString &text)
{
    // find selects the first match; the cursor is then put in the middle of it, so for "Verweis"
    // (7 characters) at its start plus 3, which keeps the click off the word's edges.
    QTextCursor cursor = browser->document()->find(text);
    cursor.setPosition(cursor.selectionStart() + text.size() / 2);
    // cursorRect gives viewport coordinates, which is why the tests send the click to the
    // browser's viewport and not to the browser.
    return browser->cursorRect(cursor).center();
}

} // namespace

// The window builds its version label from the application version, so the version test depends on
// this value.
void MainWindowTest::initTestCase()
{
    // As main() does before it builds the window.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.6.4"));
    // For the one test that serves its notice.
    TestSupport::trustTestCa();
}

// Runs before each test and each data row, so every test starts with no settings file, no clients
// and no notice file, and with no URLs recorded.
void MainWindowTest::init()
{
    for (const char *folder : {"Settings", "clients", "ClientDataStorage"})
        QDir(appDir() + QLatin1Char('/') + QLatin1String(folder)).removeRecursively();
    // Without this, a notice written by one test would be shown by the next window as if left from
    // an earlier start.
    QFile::remove(noticeFile());
    m_openedUrls.clear();
}

// The folder-button test installs a handler for "file" URLs and does not remove it; removing it
// here keeps later tests from recording into a list they do not expect.
void MainWindowTest::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Returns null at the first wait that times out, so a caller's QVERIFY(window) fails instead of
// working on a window that never finished starting.
std::unique_ptr<MainWindow> MainWindowTest::startWindow()
{
    // Construction reads the settings file, so tests call writeSettings before this unless they
    // want the first-start dialog.
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    // The flag turns true once the notice download has ended; with no server it fails at once, and
    // its end also starts the update.
    if (!QTest::qWaitFor([&window] { return window->infoDownloaded->getState(); }, 10000))
        return nullptr;
    if (!waitForNoticeLayout(*window))
        return nullptr;
    return window;
}

// The window's pointer to its layout process reads null once the process is gone; the extra 10
// seconds let a layout that reaches its own wall-clock limit end inside this wait.
bool MainWindowTest::waitForNoticeLayout(MainWindow &window)
{
    return QTest::qWaitFor([&window] { return window.noticeLayout.isNull(); },
                           NoticeLayout::wallClockLimitMs + 10000);
}

// Sets both flags on every call, launcher flag first, even when a flag keeps its value; each
// setter refreshes the widgets, so after this call they reflect both flags.
void MainWindowTest::setUpdating(MainWindow &window, bool launcher, bool client)
{
    // The conditional is used only for its side effect: one of the two setters is called.
    launcher ? window.launcherUpdating->setTrue() : window.launcherUpdating->setFalse();
    client ? window.clientUpdating->setTrue() : window.clientUpdating->setFalse();
}

// Read from the rows: the entry controls are disabled only while the launcher part runs, and the
// start button only while the client part runs; for example "two entries, client part" has all
// entry controls enabled and the start button disabled.
void MainWindowTest::widgetsFollowEntriesAndFlags_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("launcherUpdating");
    QTest::addColumn<bool>("clientUpdating");
    QTest::addColumn<bool>("selectorShown");
    QTest::addColumn<bool>("startAndRemoveShown");
    QTest::addColumn<bool>("entryControlsEnabled");
    QTest::addColumn<bool>("startEnabled");

    // With no entries the selector and the start and remove buttons are hidden; their enabled
    // state is still compared, so it must follow the flags while they are hidden too.
    QTest::newRow("no entries, idle") << 0 << false << false << false << false << true << true;
    QTest::newRow("no entries, updating") << 0 << true << true << false << false << false << false;
    QTest::newRow("one entry, idle") << 1 << false << false << false << true << true << true;
    QTest::newRow("one entry, launcher part") << 1 << true << false << false << true << false << true;
    QTest::newRow("two entries, idle") << 2 << false << false << true << true << true << true;
    QTest::newRow("two entries, launcher part") << 2 << true << false << true << true << false << true;
    QTest::newRow("two entries, client part") << 2 << false << true << true << true << true << false;
    QTest::newRow("two entries, both parts") << 2 << true << true << true << true << false << false;
}

// With more than one entry the selector shows, with exactly one only the start and remove buttons
// show, as the rows lay out.
void MainWindowTest::widgetsFollowEntriesAndFlags()
{
    QFETCH(int, entries);
    QFETCH(bool, launcherUpdating);
    QFETCH(bool, clientUpdating);
    QFETCH(bool, selectorShown);
    QFETCH(bool, startAndRemoveShown);
    QFETCH(bool, entryControlsEnabled);
    QFETCH(bool, startEnabled);

    // Entry 1 is selected whenever there are entries; with none the selected id is 0.
    writeSettings(clientEntries(entries), entries > 0 ? 1 : 0);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);

    // Each change of a flag refreshes the widgets on its own.
    setUpdating(*window, launcherUpdating, clientUpdating);

    // The widgets are looked up by the object names the window's form gives them.
    auto *selector = widget<QComboBox>(*window, "comboBox_RealmSelector");
    auto *start = widget<QPushButton>(*window, "pushButton_StartWoW");
    auto *remove = widget<QPushButton>(*window, "pushButton_RemoveClient");
    auto *add = widget<QPushButton>(*window, "pushButton_AddClient");
    auto *edit = widget<QPushButton>(*window, "pushButton_EditClient");
    // The visibility checks come from the entry count alone; no row hides a widget because of a
    // flag.
    QCOMPARE(selector->isVisible(), selectorShown);
    QCOMPARE(start->isVisible(), startAndRemoveShown);
    QCOMPARE(remove->isVisible(), startAndRemoveShown);
    // The selector and the remove, add and edit buttons all follow the launcher flag only; with
    // both flags set, as in "no entries, updating", all four are disabled.
    for (QWidget *control : {static_cast<QWidget *>(selector), static_cast<QWidget *>(remove),
                             static_cast<QWidget *>(add), static_cast<QWidget *>(edit)})
        QVERIFY2(control->isEnabled() == entryControlsEnabled, qPrintable(control->objectName()));
    // Disabled only by the client part: "one entry, launcher part" keeps it enabled.
    QCOMPARE(start->isEnabled(), startEnabled);

    // Never hidden, and the folder buttons never disabled.
    for (const char *name : {"pushButton_AddClient", "pushButton_EditClient",
                             "pushButton_Open_Client", "pushButton_Open_SettingsFolder"})
        QVERIFY2(widget<QPushButton>(*window, name)->isVisible(), name);
    // The two folder buttons stay enabled in every row, even with both updates running.
    QVERIFY(widget<QPushButton>(*window, "pushButton_Open_Client")->isEnabled());
    QVERIFY(widget<QPushButton>(*window, "pushButton_Open_SettingsFolder")->isEnabled());
}

// The current index is the selected id minus 1; an id of 0, or 5 with only two entries, selects
// nothing and gives -1.
void MainWindowTest::selectorListsEntriesInIdOrder_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("selectedId");
    QTest::addColumn<int>("currentIndex");

    QTest::newRow("first selected") << 3 << 1 << 0;
    QTest::newRow("last selected") << 3 << 3 << 2;
    // 0 names no entry, so the selector has no current item.
    QTest::newRow("none selected") << 3 << 0 << -1;
    // An id past the entry count also leaves the selector without a current item, rather than
    // clamping it.
    QTest::newRow("selection beyond the count") << 2 << 5 << -1;
}

// The rows check both the listed order and which index the selected id turns into.
void MainWindowTest::selectorListsEntriesInIdOrder()
{
    QFETCH(int, entries);
    QFETCH(int, selectedId);
    QFETCH(int, currentIndex);

    // Entries are written in id order, so "Realm i" sits at index i - 1.
    writeSettings(clientEntries(entries), selectedId);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);

    auto *selector = widget<QComboBox>(*window, "comboBox_RealmSelector");
    QStringList expected;
    for (int id = 1; id <= entries; ++id)
        expected.append(QStringLiteral("Realm %1").arg(id));
    // Order by id, checked against the names built in the loop.
    QCOMPARE(itemTexts(selector), expected);
    QCOMPARE(selector->currentIndex(), currentIndex);

    // A refill after a change behind the window's back lists the file anew.
    RealmSettings::addClient(QStringLiteral("Late"), QStringLiteral("late.test"), QString(), false);
    // Only a change of the update flags triggers the refill here; the new entry is added behind
    // the window's back first.
    setUpdating(*window, false, false);
    // The << appends "Late" to expected in place before the comparison; it is listed last, after
    // the entries with lower ids.
    QCOMPARE(itemTexts(selector), expected << QStringLiteral("Late"));
    // The selection is unchanged by a refill, also when nothing is selected.
    QCOMPARE(selector->currentIndex(), currentIndex);
}

// Each row pairs a realms group holding only entry 1 with extreme numbers: a size of INT_MAX, a
// key under id INT_MAX, or INT_MIN as the selected id.
void MainWindowTest::hugeNumbersInTheSettingsShowTheWindowAtOnce_data()
{
    QTest::addColumn<QByteArray>("realms"); // the group's keys besides entry 1's
    QTest::addColumn<QByteArray>("selectedId");
    QTest::addColumn<int>("currentIndex");

    // Only entry 1 has keys, so the selector lists one item and id 1 gives index 0.
    QTest::newRow("size far beyond the one entry") << QByteArray("size=2147483647\n") << QByteArray("1") << 0;
    QTest::newRow("a key far beyond the entries")
        << QByteArray("size=2147483647\n2147483647-realmName=Far\n") << QByteArray("1") << 0;
    // The lowest int as the selected id names no entry and leaves index -1.
    QTest::newRow("lowest selected id") << QByteArray("size=1\n") << QByteArray("-2147483648") << -1;
}

// A "realms.ini" edited by hand: the window lists the one entry there is.
void MainWindowTest::hugeNumbersInTheSettingsShowTheWindowAtOnce()
{
    // The raw group text, written into the file as it stands.
    QFETCH(QByteArray, realms);
    QFETCH(QByteArray, selectedId);
    QFETCH(int, currentIndex);

    const QString client = makeClient(QStringLiteral("client1"));
    // Written as raw text, not through QSettings or RealmSettings, so the numbers reach the window
    // exactly as a hand edit would leave them.
    QVERIFY(writeFile(settingsFile(), "[realms]\n" + realms + "1-realmName=Morvale\n1-clientPath=" + client.toUtf8()
                                          + "\n[selected_realm]\nrealmid=" + selectedId + "\n"));
    // The clock also covers startWindow's waits for the notice download and the layout process,
    // not only construction.
    QElapsedTimer shown;
    shown.start();
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Five seconds bounds the whole start, so a start whose time grew with the size value or the
    // far key would fail here.
    QVERIFY2(shown.elapsed() < 5000, qPrintable(QString::number(shown.elapsed())));

    auto *selector = widget<QComboBox>(*window, "comboBox_RealmSelector");
    QCOMPARE(itemTexts(selector), QStringList{QStringLiteral("Morvale")});
    QCOMPARE(selector->currentIndex(), currentIndex);
    // With a single entry the selector stays hidden and the start button shows, as for one entry
    // written the ordinary way.
    QVERIFY(!selector->isVisible());
    QVERIFY(widget<QPushButton>(*window, "pushButton_StartWoW")->isVisible());
}

// A community's realms.ini of 1000 clients: the window is filled from one
// reading of the file, and so is each later fill and the copy stage.
void MainWindowTest::manyEntriesShowTheWindowAtOnce()
{
    // All 1000 entries point at one client folder, so only one fixture is made.
    constexpr int entries = 1000;
    // Made once and reused for every entry's clientPath key.
    const QByteArray client = makeClient(QStringLiteral("client1")).toUtf8();
    // Written as raw text in one piece, so building the file does not itself go through
    // RealmSettings 1000 times.
    QByteArray realms = "[realms]\nsize=" + QByteArray::number(entries) + '\n';
    // Ids run from 1 to 1000, matching the size key.
    for (int id = 1; id <= entries; ++id) {
        const QByteArray prefix = QByteArray::number(id) + '-';
        // Five keys per entry: name, host, client folder, test-realm flag and language.
        realms += prefix + "realmName=Realm " + QByteArray::number(id) + '\n' + prefix + "realmHost=logon.realm.test\n"
            + prefix + "clientPath=" + client + '\n' + prefix + "testRealm=false\n" + prefix + "language=deDE\n";
    }
    // The last entry is selected, so the expected current index is 999.
    QVERIFY(writeFile(settingsFile(), realms + "[selected_realm]\nrealmid=" + QByteArray::number(entries) + '\n'));

    // Collects log lines from here on, so the copy-stage line can only come from this window's
    // update.
    TestSupport::LogCapture log;
    QElapsedTimer started;
    started.start();
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Taken before waiting for the update, so it measures the window's start alone.
    const qint64 shown = started.elapsed();
    // Without a server the update soon comes to its copy stage, which runs
    // to its end before the log is looked at again.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("now copy Data into Client")), 20000);
    // From the same starting point, so it includes the time to show the window.
    const qint64 updated = started.elapsed();
    // The start button is enabled once the update has ended, in line with the client flag no
    // longer being set.
    QVERIFY(widget<QPushButton>(*window, "pushButton_StartWoW")->isEnabled());
    // Prints both times in the test output, so a slow run can be compared with the bounds below.
    qInfo("%d entries: window shown after %lld ms, update done after %lld ms", entries, shown, updated);
    // About 0.1 s and 0.2 s; room for a slow or busy machine.
    QVERIFY2(shown < 3000, qPrintable(QString::number(shown)));
    // Six seconds from construction to the end of the copy stage.
    QVERIFY2(updated < 6000, qPrintable(QString::number(updated)));

    auto *selector = widget<QComboBox>(*window, "comboBox_RealmSelector");
    // All 1000 entries are listed, the last one last.
    QCOMPARE(selector->count(), entries);
    QCOMPARE(selector->itemText(entries - 1), QStringLiteral("Realm %1").arg(entries));
    QCOMPARE(selector->currentIndex(), entries - 1);
}

// One row without and one with the developer-mode flag in the settings file.
void MainWindowTest::patchlessStartOnlyInDeveloperMode_data()
{
    QTest::addColumn<bool>("devMode");
    QTest::newRow("normal") << false;
    QTest::newRow("developer mode") << true;
}

// The button's text is checked in both rows, its visibility only follows the flag read at start.
void MainWindowTest::patchlessStartOnlyInDeveloperMode()
{
    QFETCH(bool, devMode);

    // One entry, selected, with the flag as the row gives it.
    writeSettings(clientEntries(1), 1, devMode);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);

    // Found by object name; hidden or not, it exists in the window.
    auto *patchless = widget<QPushButton>(*window, "pushButton_Start_patchless_WoW");
    QCOMPARE(patchless->text(), QStringLiteral("Start patchless WoW.exe"));
    // Shown only when the settings file had the flag at construction.
    QCOMPARE(patchless->isVisible(), devMode);
    // The updates never lock it.
    setUpdating(*window, true, true);
    // Neither update flag hides it or disables it, unlike the normal start button.
    QCOMPARE(patchless->isVisible(), devMode);
    QVERIFY(patchless->isEnabled());
}

// The flag is switched on in the file only after the window has been built, so the button's
// visibility turns out to be decided at construction, not at each refresh.
void MainWindowTest::patchlessStartStaysHiddenWhenDeveloperModeIsSwitchedOn()
{
    // Starts in normal mode.
    writeSettings(clientEntries(1), 1, false);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);

    // The temporary QSettings is destroyed at the end of this statement, which writes the flag to
    // the file before RealmSettings reads it.
    QSettings(settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("selected_realm/dev"), true);
    // Shows that the change is visible to RealmSettings, so the hidden button cannot come from a
    // stale read of the file.
    QVERIFY(RealmSettings::isDevMode());
    // A refresh after the change still keeps the button hidden.
    setUpdating(*window, false, false);
    QVERIFY(!widget<QPushButton>(*window, "pushButton_Start_patchless_WoW")->isVisible());
}

// Runs with an empty settings file, so no entry affects the label.
void MainWindowTest::versionLabel()
{
    writeSettings({}, 0);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // "Version: " followed by the application version set in initTestCase.
    QCOMPARE(widget<QLabel>(*window, "label_Version")->text(), QStringLiteral("Version: 0.6.4"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Kyv Launcher"));
}

// Rows cover line ends, markup, empty or missing files, a file just under and one well over the 1
// MiB limit, and a layout that never ends; each of the last two must give exactly one warning.
void MainWindowTest::noticeShownAsHtml_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("plainText");
    // The start of the one warning; empty when there is none.
    QTest::addColumn<QString>("warning");

    // Line ends are dropped, not turned into blanks: "a\nb\n" shows as "ab".
    QTest::newRow("two lines joined") << true << QByteArray("a\nb\n") << true << "ab" << QString();
    // Carriage returns go as well, so Windows line ends also give "ab".
    QTest::newRow("Windows line ends") << true << QByteArray("a\r\nb\r\n") << true << "ab" << QString();
    // Block elements such as the heading and the paragraph become lines of their own in the plain
    // text.
    QTest::newRow("markup and umlauts")
        << true << QByteArray("<h1>Wartung</h1>\n<p>Heute ab 18 Uhr: Gr\xc3\xbc\xc3\x9f" "e</p>")
        << true << QStringLiteral("Wartung\nHeute ab 18 Uhr: Grüße") << QString();
    // An empty file hides the view just as a missing file does.
    QTest::newRow("empty file") << true << QByteArray() << false << QString() << QString();
    // A file that is only a line end counts as empty once line ends are dropped.
    QTest::newRow("only a line end") << true << QByteArray("\n") << false << QString() << QString();
    // The notice file is not written at all.
    QTest::newRow("no file") << false << QByteArray() << false << QString() << QString();

    // The view shows 1 MiB at the most.
    const qsizetype mib = 1024 * 1024;
    // The paragraph is 54 bytes long including its line end.
    const QByteArray paragraph = "<p>Heute ab 18 Uhr Wartung, danach wieder online.</p>\n";
    // A quarter of it paragraphs, padded with line ends, which the view
    // drops: a file at the size limit whose layout stays well within its
    // budget on a slower machine too.
    const qsizetype paragraphs = mib / 4 / paragraph.size();
    // 1048576 / 4 / 54 gives 4854 paragraphs, 262116 bytes; 786459 line ends bring the file to
    // 1048575 bytes, one below the limit.
    const QByteArray justUnderTheLimit =
        paragraph.repeated(paragraphs) + QByteArray(mib - 1 - paragraphs * paragraph.size(), '\n');
    // The expected text: the 4854 paragraph texts, one per line, with the padding gone.
    QStringList shownParagraphs;
    // fill with a size both sets the count and gives each item the same text.
    shownParagraphs.fill(QStringLiteral("Heute ab 18 Uhr Wartung, danach wieder online."), paragraphs);
    QTest::newRow("just under 1 MiB") << true << justUnderTheLimit << true << shownParagraphs.join(QLatin1Char('\n'))
                                      << QString();
    // 2097152 / 54 + 1 paragraphs are cut to exactly 2 MiB; the warning is expected to name the
    // notice file in quotes.
    QTest::newRow("2 MiB") << true << paragraph.repeated(2 * mib / paragraph.size() + 1).left(2 * mib) << false
                           << QString() << QStringLiteral("Notice too large, not shown: \"%1\"").arg(noticeFile());
    // Qt's layout of two margins this tall never ends.
    QTest::newRow("a layout that never ends")
        << true << QByteArray("<p style=\"margin-top:12000000px\">a</p><p style=\"margin-top:12000000px\">b</p>")
        << false << QString()
        << QStringLiteral("Notice too complex, not shown: \"%1\" layout time above ").arg(noticeFile());
}

// The window is built without being shown, so the update signal can be seen to come before the
// notice is shown.
void MainWindowTest::noticeShownAsHtml()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(bool, shown);
    QFETCH(QString, plainText);
    QFETCH(QString, warning);

    // One entry, so the window has a client to update.
    writeSettings(clientEntries(1), 1);
    if (fileExists)
        QVERIFY(writeFile(noticeFile(), content));

    TestSupport::LogCapture log;
    // Not shown yet; show comes only after the update signal.
    auto window = std::make_unique<MainWindow>();
    auto *browser = widget<QTextBrowser>(*window, "textBrowser_launcherInfo");
    // Hidden from construction on, before any notice has been read.
    QVERIFY(browser->isHidden());
    // The update starts whether or not there is a notice to show, and
    // before the notice is shown.
    QSignalSpy updates(window.get(), &MainWindow::update);
    // Set by the lambda when the update signal comes, not read afterwards, so it reflects the
    // view's state at that moment.
    bool hiddenAtUpdate = false;
    // Connected after construction; the signal comes later from the event loop that the spy's wait
    // runs, so this lambda does see it.
    connect(window.get(), &MainWindow::update, this, [&] { hiddenAtUpdate = browser->isHidden(); });
    // Waits at most 10 seconds for the update to start.
    QVERIFY(updates.wait(10000));
    // Exactly one update start, also for the rows with no notice to show.
    QCOMPARE(updates.count(), 1);
    // The view was still hidden when the update started, whatever the notice.
    QVERIFY(hiddenAtUpdate);
    // Shown only now; the layout process may still run, so the test waits for it to end.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Warnings about the notice come once its layout has ended, so the log is read only after
    // this.
    QVERIFY(waitForNoticeLayout(*window));

    // Copies the captured lines, which are then filtered for the notice warnings.
    const QStringList lines = log.lines();
    QStringList warnings;
    // Keeps only lines starting with "Notice too", which takes in both the size and the layout
    // warning.
    std::copy_if(lines.cbegin(), lines.cend(), std::back_inserter(warnings),
                 [](const QString &line) { return line.startsWith(QLatin1String("Notice too")); });
    // None for the rows that show a notice, exactly one for the refused ones.
    QCOMPARE(warnings.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(warnings.first().startsWith(warning), qPrintable(warnings.first()));

    // Visible only for the rows that have something to show.
    QCOMPARE(browser->isVisible(), shown);
    if (!shown) {
        // A refused or empty notice leaves nothing in the document, not only a hidden view.
        QVERIFY(browser->document()->isEmpty());
        return;
    }
    // The plain text shows the line-end rules and, for the large file, that no paragraph was lost.
    QCOMPARE(browser->toPlainText(), plainText);
}

namespace {

// Selects from the cell's first to its last cursor position; selectedText gives paragraph breaks
// inside a cell as U+2029, so two lines in one cell stay two lines in the result.
QString cellText(const QTextTableCell &cell)
{
    // Starts at the cell's first position; the selection then runs to its last.
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// Every table of the document in order: its rows and columns, and each
// cell where it starts, with its spans and text.
QStringList tableGrids(const QTextDocument &document)
{
    // Each table gives "<rows>x<columns>" followed by " [row,column rowSpanxcolumnSpan text]" for
    // each cell where it starts.
    QStringList grids;
    // A std::function and not a bare lambda, because the lambda calls itself for the child frames.
    const std::function<void(QTextFrame *)> visit = [&](QTextFrame *frame) {
        // Only frames that are tables add a grid; other frames are still searched for nested
        // tables.
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            QString grid = QStringLiteral("%1x%2").arg(table->rows()).arg(table->columns());
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    // For a position covered by a span, cellAt returns the spanning cell, whose
                    // own row or column differs; such positions are skipped, so each merged cell
                    // is listed once, at its top-left position.
                    const QTextTableCell cell = table->cellAt(row, column);
                    // In the event table, "Samstag" spans rows 1 and 2 of column 0; at row 2
                    // cellAt returns the cell starting at row 1, which the check skips.
                    if (cell.row() == row && cell.column() == column)
                        grid += QStringLiteral(" [%1,%2 %3x%4 %5]").arg(row).arg(column).arg(cell.rowSpan())
                                    .arg(cell.columnSpan()).arg(cellText(cell));
                }
            }
            // One string per table, in the order the frames are visited.
            grids.append(grid);
        }
        // Children are visited after their parent, so a nested table comes after the table that
        // holds it.
        for (QTextFrame *child : frame->childFrames())
            visit(child);
    };
    // Starts at the root frame, which holds every other frame of the document.
    visit(document.rootFrame());
    // Empty for a document without tables.
    return grids;
}

} // namespace

// Ordinary notices: entities, inline styles, a table with spans, centred font markup and text
// pasted from a web page with a remote picture.
void MainWindowTest::ordinaryNoticeShownAsQtRendersIt_data()
{
    QTest::addColumn<QByteArray>("notice");

    // Entities, colours in both notations, struck and sub- and superscript text and a rule.
    QTest::newRow("news with entities and style colours")
        << QByteArray("<h2 style=\"color:#8a6d00\">Neuigkeiten</h2>\n"
                      "<p>Preis &frac12; &ndash; nur &pound;5 statt <s>&pound;10</s> <del>12 &euro;</del>, "
                      "&hearts; &sect; 3, &Eacute;t&eacute; &agrave; la carte</p>\n"
                      "<p style=\"color: rgb(200, 0, 0); font-size: 14pt\">Wartung heute ab 18 Uhr</p>\n"
                      "<p>Stufe 2<sup>10</sup>, H<sub>2</sub>O</p><hr>\n"
                      "<p><a href=\"https://morvale.test/termine\">Alle Termine &rarr;</a></p>\n");
    // A header row, a cell spanning two rows, a cell spanning two columns and background colours.
    QTest::newRow("a table of events with rowspan")
        << QByteArray("<h3>Termine</h3>\n<table border=1 cellpadding=3 bgcolor=\"#202020\">\n"
                      "<tr><th>Tag</th><th>Zeit</th><th>Ereignis</th></tr>\n"
                      "<tr><td rowspan=2>Samstag</td><td>18:00</td><td>Turnier</td></tr>\n"
                      "<tr><td>20:00</td><td style=\"background-color:#400000\">Raid</td></tr>\n"
                      "<tr><td>Sonntag</td><td colspan=2 align=center>Ruhetag</td></tr>\n</table>\n");
    // Old font and center markup with size, colour and face.
    QTest::newRow("a centred notice with font and center")
        << QByteArray("<center><font size=5 color=\"#ffd700\" face=\"Georgia\">Willkommen zur\xc3\xbc" "ck!</font>"
                      "<br>\n<font size=2>Die Server sind wieder online.</font></center>\n"
                      "<p align=right><i>Euer Team</i></p>\n");
    // A div with class and styles, a list, a link with a blank and a bar, and a picture with width
    // and height.
    QTest::newRow("text pasted from a web page")
        << QByteArray("<div class=\"post\" style=\"font-family: Arial, sans-serif; line-height: 1.5\">"
                      "<span style=\"font-weight: 700; color: rgb(51, 51, 51)\">Patch&nbsp;3.2</span>\n"
                      "<ul style=\"margin-left: 20px\"><li><span style=\"text-decoration: line-through\">Alter "
                      "Fehler</span> behoben</li>\n<li>Neue <em>Quests</em> im "
                      "<a href=\"https://morvale.test/wiki/Neue Quests|Liste\">Wiki</a></li></ul>\n"
                      "<img src=\"https://morvale.test/banner.png\" width=\"300\" height=\"80\">"
                      "<p>&copy; 2026 Morvale &#8211; <span style=\"font-size:8pt\">Impressum</span></p></div>\n");
}

// Fetched from the tests' nginx as at a start: the view shows the notice as
// Qt's rich text renders what its author wrote.
void MainWindowTest::ordinaryNoticeShownAsQtRendersIt()
{
    // The notice is served by a real server here, unlike in the other tests.
    QFETCH(QByteArray, notice);

    // One entry, selected, as in an ordinary start.
    writeSettings(clientEntries(1), 1);
    // The server's document root, which holds the "alert" page.
    QTemporaryDir serverRoot;
    QVERIFY(writeFile(serverRoot.filePath(QStringLiteral("alert")), notice));
    // Lives for the whole test, so it still serves when the window's request comes.
    TestSupport::Nginx nginx(serverRoot.path());
    QVERIFY(nginx.start());

    // startWindow waits until the notice has been downloaded and laid out.
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // The downloaded notice is written unchanged into the notice file.
    QCOMPARE(readFile(noticeFile()), notice);
    auto *browser = widget<QTextBrowser>(*window, "textBrowser_launcherInfo");
    QVERIFY(browser->isVisible());

    // A document built directly by Qt, with the view's default font, is the reference for what Qt
    // itself renders from this notice.
    QTextDocument qtRendering;
    // Without the same default font, the HTML export of the two documents would differ in its font
    // settings.
    qtRendering.setDefaultFont(browser->document()->defaultFont());
    // Line ends are removed before parsing, matching the view, which drops them as the line-end
    // rows show.
    qtRendering.setHtml(QString::fromUtf8(notice).remove(QLatin1Char('\n')));
    // Plain text first, then the table structure, then the full HTML export; each comparison is
    // stricter than the one before.
    QCOMPARE(browser->toPlainText(), qtRendering.toPlainText());
    // Compares the tables' shape and spans, which plain text alone would not show.
    QCOMPARE(tableGrids(*browser->document()), tableGrids(qtRendering));
    // The whole exported HTML must match, so no formatting is lost or added.
    QCOMPARE(browser->document()->toHtml(), qtRendering.toHtml());
}

// Every source points at something local: an endless device, relative names resolved against the
// working directory, a file URL and the launcher's own resources.
void MainWindowTest::noticeReadsNoLocalFile_data()
{
    QTest::addColumn<QString>("source");

    // A picture that lies in the application folder, which is also the
    // working directory.
    const QString picture = appDir() + QStringLiteral("/picture.png");
    // An endless device, which a reader going by the file would never finish.
    QTest::newRow("an endless device") << "file:///dev/zero";
    // Resolved against the working directory, which is the application folder where the picture
    // lies.
    QTest::newRow("a relative name") << "picture.png";
    // Goes into a folder and back out to the same picture.
    QTest::newRow("a relative name into a folder") << "./Settings/../picture.png";
    // The absolute file URL of the same picture.
    QTest::newRow("a file URL") << QUrl::fromLocalFile(picture).toString();
    // The launcher's own background picture from its resources.
    QTest::newRow("the launcher's own picture") << "qrc:/images/ressources/background.jpg";
}

// The same source is used for a picture and a style sheet; neither may be loaded.
void MainWindowTest::noticeReadsNoLocalFile()
{
    QFETCH(QString, source);

    writeSettings(clientEntries(1), 1);
    // A real 8x8 picture, so a view that did load it would hold an image wider than one pixel.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Saved in the application folder, where the relative names and the file URL point.
    QVERIFY(picture.save(appDir() + QStringLiteral("/picture.png")));
    // Confirms that a relative name would reach the picture, so the test does not pass only
    // because the file could not be found.
    QCOMPARE(QDir::currentPath(), appDir());
    // The notice names the source both as a picture and as a linked style sheet.
    QVERIFY(writeFile(noticeFile(), "<p>Bild:</p><img src=\"" + source.toUtf8() + "\" width=\"8\" height=\"8\">"
                                    "<link rel=\"stylesheet\" href=\"" + source.toUtf8() + "\">"));

    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    auto *browser = widget<QTextBrowser>(*window, "textBrowser_launcherInfo");
    QVERIFY(browser->isVisible());
    // The notice itself is shown; only its local resources stay unloaded.
    QCOMPARE(browser->toPlainText().left(5), QStringLiteral("Bild:"));
    // With no search paths, the view has no folder to resolve relative names against.
    QVERIFY(browser->searchPaths().isEmpty());
    // What the view holds for the name is what its layout got.
    QVERIFY(!holdsPicture(browser->document()->resource(QTextDocument::ImageResource, QUrl(source))));
    // No style sheet text was loaded for the same source either.
    QVERIFY(browser->document()->resource(QTextDocument::StyleSheetResource, QUrl(source)).toByteArray().isEmpty());
}

// Only http and https links with a host are opened; every other row opens nothing.
void MainWindowTest::noticeLinks_data()
{
    QTest::addColumn<QString>("href");
    // What the desktop is asked to open; empty for nothing.
    QTest::addColumn<QString>("opened");

    QTest::newRow("a web page") << "https://morvale.test/news" << "https://morvale.test/news";
    // QUrl turns the scheme and the host into lower case; the path keeps its capitals.
    QTest::newRow("plain http, written in capitals") << "HTTP://morvale.test/Alt" << "http://morvale.test/Alt";
    // The HTML parser turns "&amp;" into "&" before the link is opened.
    QTest::newRow("a query") << "https://morvale.test/a?b=1&amp;c=2" << "https://morvale.test/a?b=1&c=2";
    // A blank in the path is kept in the opened URL.
    QTest::newRow("a blank in the path") << "https://morvale.test/termine/Juli 2026"
                                         << "https://morvale.test/termine/Juli 2026";
    // A bar in the path is also kept as it stands.
    QTest::newRow("a bar in the path") << "https://morvale.test/wiki/Quests|Liste"
                                       << "https://morvale.test/wiki/Quests|Liste";
    // An https scheme without a host opens nothing.
    QTest::newRow("web without a host") << "https:news.html" << QString();
    // A relative name opens nothing.
    QTest::newRow("a relative name") << "Settings/realms.ini" << QString();
    // A local file opens nothing.
    QTest::newRow("a local file") << "file:///etc/hostname" << QString();
    // The launcher's own resources open nothing.
    QTest::newRow("the launcher's resources") << "qrc:/images/ressources/background.jpg" << QString();
    // A system settings scheme opens nothing.
    QTest::newRow("system settings") << "ms-settings:" << QString();
    // A search scheme opens nothing.
    QTest::newRow("a search") << "search-ms:query=x" << QString();
    // A diagnosis scheme opens nothing.
    QTest::newRow("a diagnosis") << "ms-msdt:/id PCWDiagnostic" << QString();
    // A network share opens nothing.
    QTest::newRow("a network share") << "smb://host/share" << QString();
    // A script scheme opens nothing.
    QTest::newRow("a script") << "javascript:alert(1)" << QString();
    // A mail link opens nothing.
    QTest::newRow("mail") << "mailto:team@morvale.test" << QString();
    // A file server link opens nothing.
    QTest::newRow("a file server") << "ftp://morvale.test/patch" << QString();
    // An anchor inside the notice, whose target is the second paragraph; it opens nothing, and the
    // view does not move to it or load anything.
    QTest::newRow("an anchor of the notice") << "#unten" << QString();
}

// Only web pages leave the launcher, in the desktop's browser; every other
// link is followed neither in the view nor outside.
void MainWindowTest::noticeLinks()
{
    // Each row clicks one link in a notice that also holds an anchor target.
    QFETCH(QString, href);
    QFETCH(QString, opened);

    writeSettings(clientEntries(1), 1);
    // Two paragraphs: the link under test and a named anchor that "#unten" would lead to.
    QVERIFY(writeFile(noticeFile(), "<p><a href=\"" + href.toUtf8() + "\">Verweis</a></p>"
                                    "<p><a name=\"unten\">Unten</a></p>"));
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Handlers for every scheme the rows use, so any link handed to the desktop is recorded here
    // and never reaches the real desktop.
    const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                 QStringLiteral("qrc"), QStringLiteral("ms-settings"), QStringLiteral("search-ms"),
                                 QStringLiteral("ms-msdt"), QStringLiteral("smb"), QStringLiteral("javascript"),
                                 QStringLiteral("mailto"), QStringLiteral("ftp")};
    // Installed only after the window has started, so nothing during the start can be recorded.
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, this, "recordOpenedUrl");
    auto *browser = widget<QTextBrowser>(*window, "textBrowser_launcherInfo");
    QVERIFY(browser->isVisible());
    // The text before the click, to show afterwards that the view did not follow the link itself.
    const QString shown = browser->toPlainText();

    // Clicks the middle of the link's text, in the viewport's coordinates.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, pointOfText(browser, "Verweis"));
    // Removed right after the click, so the handlers do not outlast this test.
    for (const QString &scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
    // Exactly one URL for the web rows, none for the others.
    QCOMPARE(m_openedUrls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>({QUrl(opened)}));
    // The view still shows the same notice, so it did not follow the link itself.
    QCOMPARE(browser->toPlainText(), shown);
}

// The rows expect the truncated percentage of sent against total, a floor of 2 when nothing has
// been sent yet, and no change when the total is unknown or zero.
void MainWindowTest::progressBar_data()
{
    QTest::addColumn<qlonglong>("bytesSent");
    QTest::addColumn<qlonglong>("bytesTotal");
    QTest::addColumn<int>("value");

    // 2 to the power of 30.
    const qlonglong gib = qlonglong(1) << 30;
    // The value the test sets before the call, so a call that leaves the bar alone shows as 7.
    const int unchanged = 7;
    // 0 of 50 shows 2, not 0.
    QTest::newRow("nothing yet shows a sliver") << 0LL << 50LL << 2;
    QTest::newRow("half") << 25LL << 50LL << 50;
    // 2 of 3 gives 66.67, shown as 66.
    QTest::newRow("truncated") << 2LL << 3LL << 66;
    QTest::newRow("complete") << 50LL << 50LL << 100;
    // A total of -1 leaves the bar at 7.
    QTest::newRow("length unknown") << 10LL << -1LL << unchanged;
    // A total of 0 also leaves the bar at 7.
    QTest::newRow("length zero") << 10LL << 0LL << unchanged;
    QTest::newRow("2 GiB of 4 GiB") << 2 * gib << 4 * gib << 50;
    // 3 GiB times 100 does not fit in 32 bits, so the row needs a 64-bit computation to give 75.
    QTest::newRow("beyond the 32-bit range") << 3 * gib << 4 * gib << 75;
}

// No entries, so only the bar is exercised.
void MainWindowTest::progressBar()
{
    QFETCH(qlonglong, bytesSent);
    QFETCH(qlonglong, bytesTotal);
    QFETCH(int, value);

    writeSettings({}, 0);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);

    auto *bar = widget<QProgressBar>(*window, "progressBar_Downloads");
    // Preset so that a call that changes nothing can be told apart from one that sets a value.
    bar->setValue(7);
    window->updateProgressBar(bytesSent, bytesTotal);
    QCOMPARE(bar->value(), value);
}

// The two methods are reached by name through invokeMethod, as the window's update code would call
// them.
void MainWindowTest::downloadLabelShowsAndHides()
{
    writeSettings({}, 0);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);

    auto *label = widget<QLabel>(*window, "label_Download");
    auto *bar = widget<QProgressBar>(*window, "progressBar_Downloads");
    // A value set beforehand shows that neither showing nor hiding the bar touches it.
    bar->setValue(42);
    // Called by name; QVERIFY fails if the window has no invokable method of that name and
    // signature.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setDownloadLabelAndProgressBar",
                                      Q_ARG(QString, QStringLiteral("patch.ini"))));
    // The label reads "Current Download: " followed by the file name.
    QCOMPARE(label->text(), QStringLiteral("Current Download: patch.ini"));
    QVERIFY(label->isVisible());
    QVERIFY(bar->isVisible());
    // Showing the bar does not reset it.
    QCOMPARE(bar->value(), 42);

    // Hides both widgets and leaves the bar's value as it was.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "hideDownloadLabelAndProgressBar"));
    QVERIFY(!label->isVisible());
    QVERIFY(!bar->isVisible());
    // Hiding does not reset the bar either.
    QCOMPARE(bar->value(), 42);
}

// The file is written only when the user picks an entry, not at start or on a refresh.
void MainWindowTest::realmlistWrittenOnlyWhenPicked()
{
    // Two entries, the second with a port in its host.
    const QList<Entry> entries = {
        {QStringLiteral("Live"), QStringLiteral("logon.live.test"), makeClient("live")},
        {QStringLiteral("PTR"), QStringLiteral("ptr.realm.test:3725"), makeClient("ptr")},
    };
    // The first entry is selected.
    writeSettings(entries, 1);
    // The live realmlist path.
    const QString liveRealmlist = realmlistOf(entries[0].path);
    // The PTR realmlist path.
    const QString ptrRealmlist = realmlistOf(entries[1].path);
    // An older file with a longer host and a second line, so the later exact comparison shows the
    // old content is replaced and not overwritten in place.
    QVERIFY(writeFile(liveRealmlist, "set realmlist an.older.and.much.longer.host.example\r\n"
                                     "set patchlist old.example\r\n"));

    // Starts with entry 1 selected.
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Forces a refresh, which must write nothing either.
    setUpdating(*window, false, false);
    // Starting and refreshing the window writes nothing.
    QVERIFY(!QFile::exists(ptrRealmlist));
    // The old content is untouched by the start and the refresh.
    QVERIFY(readFile(liveRealmlist).startsWith("set realmlist an.older"));

    // The selector.
    auto *selector = widget<QComboBox>(*window, "comboBox_RealmSelector");
    // Down picks the next entry, which selects id 2 and writes its file.
    QTest::keyClick(selector, Qt::Key_Down);
    // The pick also stores the new selection.
    QCOMPARE(RealmSettings::selectedRealmId(), 2);
    // Exactly one line without a line end; the port is kept.
    QCOMPARE(readFile(ptrRealmlist), QByteArray("set realmlist ptr.realm.test:3725"));

    // Up picks entry 1 again.
    QTest::keyClick(selector, Qt::Key_Up);
    // The selection returns to id 1.
    QCOMPARE(RealmSettings::selectedRealmId(), 1);
    // The longer old content and its second line are gone.
    QCOMPARE(readFile(liveRealmlist), QByteArray("set realmlist logon.live.test"));

    // Picking the entry that is already selected writes its file again.
    QVERIFY(QFile::remove(liveRealmlist));
    // Emitted directly, since index 0 is already current; the pick of an unchanged entry still
    // writes the file.
    emit selector->activated(0);
    // Rewritten after its removal.
    QCOMPARE(readFile(liveRealmlist), QByteArray("set realmlist logon.live.test"));
    // The other entry's file is untouched.
    QCOMPARE(readFile(ptrRealmlist), QByteArray("set realmlist ptr.realm.test:3725"));
}

// Adding, editing and removing entries through their dialogs writes no realmlist file in any
// client folder.
void MainWindowTest::realmlistNotWrittenByEntryDialogs()
{
    // Two entries, the second selected.
    QList<Entry> entries = clientEntries(2);
    // Settings file written.
    writeSettings(entries, 2);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Refreshes so the entry buttons are enabled.
    setUpdating(*window, false, false);
    // The selector, to check the list after each dialog.
    auto *selector = widget<QComboBox>(*window, "comboBox_RealmSelector");

    // The client folder the dialogs will use.
    const QString third = makeClient(QStringLiteral("client3"));
    {
        // Each handler lives in its own block, so it only answers the dialog opened by the click
        // in that block.
        ModalDialogHandler entryDialog("AddClientDialog", ModalDialogHandler::acceptEntryWithFolder(third));
        // Clicks the add button.
        QTest::mouseClick(widget<QPushButton>(*window, "pushButton_AddClient"), Qt::LeftButton);
        // Confirms the dialog opened and was answered.
        QVERIFY(entryDialog.handled());
    }
    // The new entry becomes id 3, with the organisation's name and domain as its name and host.
    QCOMPARE(RealmSettings::clientCount(), 3);
    QCOMPARE(RealmSettings::clientPath(3), third);
    QCOMPARE(RealmSettings::realmName(3), organisationName);
    QCOMPARE(RealmSettings::realmHost(3), organisationDomain);
    // The selector is refilled at once.
    QCOMPARE(selector->count(), 3);

    {
        // Picks index 0 in the selection dialog, that is entry 1, then answers the entry dialog
        // with the third folder.
        ModalDialogHandler selection("editClientSelectDialog", ModalDialogHandler::acceptSelection(0));
        // The entry dialog answered with the new folder.
        ModalDialogHandler entryDialog("AddClientDialog", ModalDialogHandler::acceptEntryWithFolder(third));
        // Clicks edit.
        QTest::mouseClick(widget<QPushButton>(*window, "pushButton_EditClient"), Qt::LeftButton);
        // The selection dialog was answered.
        QVERIFY(selection.handled());
        // The entry dialog was answered.
        QVERIFY(entryDialog.handled());
    }
    // Entry 1 now points at the third folder.
    QCOMPARE(RealmSettings::clientPath(1), third);

    {
        // Picks index 1, so the second entry is removed and the added one moves up to the second
        // place.
        ModalDialogHandler selection("RemoveClientDialog", ModalDialogHandler::acceptSelection(1));
        // Clicks remove.
        QTest::mouseClick(widget<QPushButton>(*window, "pushButton_RemoveClient"), Qt::LeftButton);
        // The dialog was answered.
        QVERIFY(selection.handled());
    }
    // Two entries are left.
    QCOMPARE(RealmSettings::clientCount(), 2);
    // The list after the removal.
    QCOMPARE(itemTexts(selector), QStringList({QStringLiteral("Realm 1"), organisationName}));

    // None of the three client folders got a realmlist file.
    for (const QString &client : {entries[0].path, entries[1].path, third})
        QVERIFY2(!QFile::exists(realmlistOf(client)), qPrintable(client));
}

// A cancelled removal neither changes the file nor refreshes the selector.
void MainWindowTest::removeDialogCancelledChangesNothing()
{
    // Two entries, the first selected.
    writeSettings(clientEntries(2), 1);
    const std::unique_ptr<MainWindow> window = startWindow();
    // Started.
    QVERIFY(window);
    // The update's completion refreshes the window too; let it end first (no
    // server answers, so it ends soon) and go away.
    QTRY_VERIFY_WITH_TIMEOUT(window->updatingProcedures.isNull(), 20000);
    // The launcher part is over, so the remove button is enabled.
    QVERIFY(!window->launcherUpdating->getState());
    // The selector.
    auto *selector = widget<QComboBox>(*window, "comboBox_RealmSelector");

    // An entry the window has not listed yet shows whether it refreshed.
    RealmSettings::addClient(QStringLiteral("Unlisted"), QStringLiteral("u.test"), QString(), false);
    {
        // The handler rejects the dialog instead of picking an entry.
        ModalDialogHandler selection("RemoveClientDialog", &ModalDialogHandler::reject);
        // Clicks remove.
        QTest::mouseClick(widget<QPushButton>(*window, "pushButton_RemoveClient"), Qt::LeftButton);
        // The dialog was answered.
        QVERIFY(selection.handled());
    }
    // The file still holds all three entries, the unlisted one included.
    QCOMPARE(RealmSettings::clientCount(), 3);
    // The selector still lists two, so it did not refill.
    QCOMPARE(selector->count(), 2);

    {
        // Picks index 0, removing "Realm 1".
        ModalDialogHandler selection("RemoveClientDialog", ModalDialogHandler::acceptSelection(0));
        // Clicks remove.
        QTest::mouseClick(widget<QPushButton>(*window, "pushButton_RemoveClient"), Qt::LeftButton);
        // The dialog was answered.
        QVERIFY(selection.handled());
    }
    // After a confirmed removal the selector refills from the file and now lists the unlisted
    // entry too.
    QCOMPARE(itemTexts(selector), QStringList({QStringLiteral("Realm 2"), QStringLiteral("Unlisted")}));
}

// Each row gives the button, the mode needed to show it, and the program name the start is
// expected to record.
void MainWindowTest::gameStartedDetached_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("devMode");
    QTest::addColumn<QString>("executable");

    // The ordinary start runs the patched program.
    QTest::newRow("Start WoW") << "pushButton_StartWoW" << false << "patched_wow.exe";
    // The patchless start needs developer mode and runs the unpatched program.
    QTest::newRow("Start patchless WoW.exe") << "pushButton_Start_patchless_WoW" << true << "wow.exe";
}

// Only the selected entry's client is started, and the folder's blank does not split the program
// path.
void MainWindowTest::gameStartedDetached()
{
    QFETCH(QString, button);
    QFETCH(bool, devMode);
    QFETCH(QString, executable);

    // The second entry is the selected one; a blank in its folder must not
    // split the program path.
    const QList<Entry> entries = {
        {QStringLiteral("One"), QStringLiteral("one.test"), makeClient("one")},
        {QStringLiteral("Two"), QStringLiteral("two.test"), makeClient("Zwei Client")},
    };
    // The second entry is selected, with the mode as the row gives it.
    writeSettings(entries, 2, devMode);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Refreshes so the start button is enabled.
    setUpdating(*window, false, false);

    // findChild is used directly since the button's name comes from the row.
    QTest::mouseClick(window->findChild<QPushButton *>(button), Qt::LeftButton);
    // Where the test expects the started program to record its name and working directory.
    const QString startLog = entries[1].path + QStringLiteral("/started.log");
    // The start runs detached, so the file shows up only after a while.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(startLog), 10000);
    // The game inherits the launcher's working directory.
    QTRY_COMPARE(QString::fromUtf8(readFile(startLog)),
                 executable + QLatin1Char(' ') + QDir::currentPath() + QLatin1Char('\n'));
    // The first entry's client was not started.
    QVERIFY(!QFile::exists(entries[0].path + QStringLiteral("/started.log")));
}

// Names with a blank, a hash and a percent sign, a question mark and a colon, characters that have
// a meaning of their own inside a URL.
void MainWindowTest::folderButtonsOpenLocalFileUrls_data()
{
    QTest::addColumn<QString>("folderName");
    // A name with no special characters.
    QTest::newRow("plain") << "Client";
    // A blank in the name.
    QTest::newRow("blank") << "Game Client";
    // A hash and a percent sign.
    QTest::newRow("hash and percent") << "WoW #2 100%";
    // A question mark and a colon.
    QTest::newRow("question mark and colon") << "C:WoW?7.2";
}

// Both folder buttons open file URLs whose local path is the folder exactly.
void MainWindowTest::folderButtonsOpenLocalFileUrls()
{
    QFETCH(QString, folderName);

    // The client folder under the row's name.
    const QString client = makeClient(folderName);
    // One entry using it, selected.
    writeSettings({{QStringLiteral("Realm"), QStringLiteral("realm.test"), client}}, 1);
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Installed after the start, so only the button clicks are recorded; cleanup removes it again.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedUrl");

    QTest::mouseClick(widget<QPushButton>(*window, "pushButton_Open_Client"), Qt::LeftButton);
    // One click opens one URL.
    QCOMPARE(m_openedUrls.size(), 1);
    // The URL equals the one QUrl::fromLocalFile builds for the folder.
    QCOMPARE(m_openedUrls[0], QUrl::fromLocalFile(client));
    // Turned back into a path it gives the folder unchanged, special characters included.
    QCOMPARE(m_openedUrls[0].toLocalFile(), client);

    // Captures the log from here, for the line the settings button writes.
    TestSupport::LogCapture log;
    QTest::mouseClick(widget<QPushButton>(*window, "pushButton_Open_SettingsFolder"), Qt::LeftButton);
    const QString settingsFolder = RealmSettings::settingsFolderPath();
    // The settings button adds a second URL.
    QCOMPARE(m_openedUrls.size(), 2);
    // The settings folder as a file URL.
    QCOMPARE(m_openedUrls[1], QUrl::fromLocalFile(settingsFolder));
    // The button also logs the folder in quotes after "test".
    QVERIFY2(log.contains(QStringLiteral("test \"%1\"").arg(settingsFolder)),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// One row cancels the first-start dialog, the other confirms it with a client folder.
void MainWindowTest::firstStartRunsEntryDialog_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancelled") << false;
    QTest::newRow("confirmed") << true;
}

// With no settings file the constructor runs the entry dialog before the window is shown.
void MainWindowTest::firstStartRunsEntryDialog()
{
    QFETCH(bool, confirm);

    // The client folder offered in the dialog.
    const QString client = makeClient(QStringLiteral("first"));
    // init removed the Settings folder, so the file cannot be left from another test.
    QVERIFY(!QFile::exists(settingsFile()));
    // Both branches of the conditional must have one type, so reject is wrapped in
    // ModalDialogHandler::Action.
    ModalDialogHandler entryDialog("AddClientDialog",
                                   confirm ? ModalDialogHandler::acceptEntryWithFolder(client)
                                           : ModalDialogHandler::Action(&ModalDialogHandler::reject));

    // The dialog runs inside the constructor, before the window is shown.
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
    // The dialog was answered before the constructor returned.
    QVERIFY(entryDialog.handled());
    // The window is not shown yet.
    QVERIFY(!window->isVisible());
    // The Settings folder exists after the first start, whether the dialog was confirmed or
    // cancelled.
    QVERIFY(QDir(appDir() + QStringLiteral("/Settings")).exists());

    // Shown only now.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Waits only for the notice download, not for the layout process.
    QTRY_VERIFY_WITH_TIMEOUT(window->infoDownloaded->getState(), 10000);
    // Refreshes the widgets with both flags off.
    setUpdating(*window, false, false);

    // The start button, whose visibility tells whether an entry exists.
    auto *start = widget<QPushButton>(*window, "pushButton_StartWoW");
    if (!confirm) {
        // A cancelled dialog leaves no settings file and no start button.
        QVERIFY(!QFile::exists(settingsFile()));
        QVERIFY(!start->isVisible());
        return;
    }
    // A confirmed dialog adds one entry with id 1 and selects it, named after the organisation,
    // with the chosen folder.
    QCOMPARE(RealmSettings::clientCount(), 1);
    QCOMPARE(RealmSettings::selectedRealmId(), 1);
    QCOMPARE(RealmSettings::realmName(1), organisationName);
    QCOMPARE(RealmSettings::realmHost(1), organisationDomain);
    QCOMPARE(RealmSettings::clientPath(1), client);
    // One entry: the start button shows and the selector stays hidden.
    QVERIFY(start->isVisible());
    QVERIFY(!widget<QComboBox>(*window, "comboBox_RealmSelector")->isVisible());
    // Adding the entry writes no realmlist file.
    QVERIFY(!QFile::exists(realmlistOf(client)));
}

// Saves the window with a notice, two entries, a download under way and the bar at 40 percent into
// the build folder, then checks a few of its pixels.
void MainWindowTest::screenshot()
{
    // Two entries, the first selected.
    writeSettings(clientEntries(2), 1);
    // A short notice with a heading, bold text and a link.
    QVERIFY(writeFile(noticeFile(),
                      "<h2 style=\"color:#8a6d00\">Willkommen auf Morvale</h2>\n"
                      "<p>Die Server sind <b>online</b>. Wartung am Mittwoch ab 06:00 Uhr.</p>\n"
                      "<p><a href=\"https://morvale.test/news\">Alle Neuigkeiten</a></p>\n"));
    // Started.
    const std::unique_ptr<MainWindow> window = startWindow();
    QVERIFY(window);
    // Refreshes so the controls are enabled.
    setUpdating(*window, false, false);
    // Shows the download label with a file name.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setDownloadLabelAndProgressBar",
                                      Q_ARG(QString, QStringLiteral("patch-4.KPK"))));
    // Sets the bar to 40 of 100.
    window->updateProgressBar(40, 100);

    // grab draws the window and its children into a picture.
    const QImage image = window->grab().toImage();
    // The window's size, which the picture is compared with exactly.
    QCOMPARE(image.size(), QSize(1178, 707));
    // The screenshots folder under the build folder.
    const QString folder = QStringLiteral(KYV_BUILD_DIR "/screenshots");
    // Made if it does not exist.
    QVERIFY(QDir().mkpath(folder));
    // Saved for inspection.
    QVERIFY(image.save(folder + QStringLiteral("/mainwindow.png")));

    // The picture behind the widgets is the dark background, not the style's
    // plain window colour.
    const QColor sky = image.pixelColor(600, 100);
    // A grey value below 90 with blue at least as strong as red counts as the dark background.
    QVERIFY2(qGray(sky.rgb()) < 90 && sky.blue() >= sky.red(), qPrintable(sky.name()));
    // The version text is drawn in gold.
    const QRect versionRect = widget<QLabel>(*window, "label_Version")->geometry();
    bool gold = false;
    // Scans the label's area column by column and stops at the first pixel that counts as gold.
    for (int x = versionRect.left(); x <= versionRect.right() && !gold; ++x) {
        for (int y = versionRect.top(); y <= versionRect.bottom() && !gold; ++y) {
            const QColor pixel = image.pixelColor(x, y);
            // Gold here is red above 220, green above 180 and blue below 80.
            gold = pixel.red() > 220 && pixel.green() > 180 && pixel.blue() < 80;
        }
    }
    // At least one gold pixel was found in the label's area.
    QVERIFY(gold);
}

KYV_TEST_MAIN_WITH_NOTICE_LAYOUT(MainWindowTest)
#include "tst_mainwindow.moc"
