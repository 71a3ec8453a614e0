/*
 * Tests RealmSettings' static readers and writers of the realms ini file. Each entry is stored
 * under keys made by realmsKey from its id and a suffix. A realms group holds size, and a
 * selected_realm group holds realmid and dev. Each test writes raw file content through the
 * fixtures, calls RealmSettings, and then checks the result through RealmSettings and through the
 * raw key values. The cases cover defaults for unusable files, adding, removing with later entries
 * moving down and the selection following them, counts bounded by the entries present, the dev
 * flag, folder paths, and the first-start dialog that ensureSettingsFile opens, driven by a
 * ModalDriver.
 */
#include "foundationfixtures.h"

#include "constants.h"
#include "realmsettings.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace Fixtures;

namespace {

// The five key suffixes of one entry; removeClient checks that none of them is left for the old
// last id.
const char *const suffixes[] = {"-realmName", "-realmHost", "-clientPath", "-testRealm",
                                "-language"};

} // namespace

class RealmSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { removeSettingsFolder(); }

    void defaultsWithoutUsableFile_data();
    void defaultsWithoutUsableFile();
    void addClient_data();
    void addClient();
    void removeClient_data();
    void removeClient();
    void removeClientMovesMissingHostAsEmptyText();
    void removeClientIgnoresIdsWithoutEntry_data();
    void removeClientIgnoresIdsWithoutEntry();
    void countIsBoundedByTheEntries_data();
    void countIsBoundedByTheEntries();
    void devModeFlag_data();
    void devModeFlag();
    void folderPaths();
    void ensureSettingsFile_data();
    void ensureSettingsFile();
    void firstStartDialogCreatesTheFirstEntry();
};

void RealmSettingsTest::defaultsWithoutUsableFile_data()
{
    QTest::addColumn<bool>("writeFile");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("no file") << false << QByteArray();
    // The explicit length of 24 is needed because the literal holds a NUL byte, at which a plain
    // char-pointer constructor would stop.
    QTest::newRow("garbage") << true << QByteArray("\x00\xff\xfe[realms\n==\n%%%\n\x01size", 24);
    // A size and a realmid that do not parse as numbers are read as 0.
    QTest::newRow("numbers that are not numbers")
        << true << QByteArray("[realms]\nsize=three\n[selected_realm]\nrealmid=first\n");
}

void RealmSettingsTest::defaultsWithoutUsableFile()
{
    QFETCH(bool, writeFile);
    QFETCH(QByteArray, content);
    if (writeFile)
        writeRealmsIni(content);

    QCOMPARE(RealmSettings::clientCount(), 0);
    QCOMPARE(RealmSettings::selectedRealmId(), 0);
    QCOMPARE(RealmSettings::isDevMode(), false);
    QCOMPARE(RealmSettings::realmName(1), QString());
    QCOMPARE(RealmSettings::clientPath(1), QString());
    // An entry that is not there still reads a default host and language deDE, not empty text.
    QCOMPARE(RealmSettings::realmHost(1), defaultRealmHost);
    QCOMPARE(RealmSettings::language(1), QStringLiteral("deDE"));
    QCOMPARE(RealmSettings::isTestRealm(1), false);

    // Reading never writes.
    QCOMPARE(QFileInfo::exists(realmsIniPath()), writeFile);
    if (writeFile)
        QCOMPARE(readRealmsIni(), content);
}

void RealmSettingsTest::addClient_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<bool>("testRealm");
    QTest::addColumn<int>("selectedAfter");

    // A row with existing -1 stands for a file left empty by removeClient. The selection becomes
    // the new id 1 when it was 0, and a selection of 2 stays 2.
    QTest::newRow("empty store") << 0 << 0 << false << 1;
    QTest::newRow("three entries") << 3 << 2 << true << 2;
    QTest::newRow("emptied store") << -1 << 0 << false << 1;
}

void RealmSettingsTest::addClient()
{
    QFETCH(int, existing);
    QFETCH(int, selectedBefore);
    QFETCH(bool, testRealm);
    QFETCH(int, selectedAfter);

    if (existing > 0)
        writeRealmsIni(seededStore(existing, selectedBefore));
    if (existing < 0) { // a file left by removing the only entry
        writeRealmsIni(seededStore(1, 1));
        RealmSettings::removeClient(1);
        existing = 0;
    }

    // Backslashes, spaces, parentheses and non-ASCII letters must come back unchanged.
    const QString folder = QStringLiteral("C:\\Games\\WoW Morvale (äöü)");
    RealmSettings::addClient(QStringLiteral("New Realm"), QStringLiteral("logon.new.test"),
                             folder, testRealm);

    // The new entry takes the next id after the existing ones and raises size to it.
    const int id = existing + 1;
    QCOMPARE(realmsIniValue(QStringLiteral("realms/size")), QString::number(id));
    QCOMPARE(RealmSettings::clientCount(), id);
    QCOMPARE(RealmSettings::realmName(id), QStringLiteral("New Realm"));
    QCOMPARE(RealmSettings::realmHost(id), QStringLiteral("logon.new.test"));
    QCOMPARE(RealmSettings::clientPath(id), folder);
    QCOMPARE(realmsIniValue(realmsKey(id, "-testRealm")),
             testRealm ? QStringLiteral("true") : QStringLiteral("false"));
    // A new entry gets deDE, while the seeded older entries keep enUS, as the loop below checks.
    QCOMPARE(realmsIniValue(realmsKey(id, "-language")), QStringLiteral("deDE"));
    QCOMPARE(RealmSettings::selectedRealmId(), selectedAfter);

    for (int older = 1; older < id; ++older) {
        QCOMPARE(RealmSettings::realmName(older), seededName(older));
        QCOMPARE(RealmSettings::language(older), QStringLiteral("enUS"));
    }
}

void RealmSettingsTest::removeClient_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("removedId");
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<QString>("namesAfter");
    QTest::addColumn<int>("selectedAfter");

    // In namesAfter, letter A stands for old id 1, B for 2, and so on. For example, removing id 2
    // of four moves C and D to ids 2 and 3, so a selection of 4 becomes 3. Removing the selected
    // entry, or the only one, sets the selection to 1 or to 0.
    QTest::newRow("last of three") << 3 << 3 << 1 << "AB" << 1;
    QTest::newRow("last of three, selected") << 3 << 3 << 3 << "AB" << 1;
    QTest::newRow("middle of four, 1 selected") << 4 << 2 << 1 << "ACD" << 1;
    QTest::newRow("middle of four, 2 selected") << 4 << 2 << 2 << "ACD" << 1;
    QTest::newRow("middle of four, 4 selected") << 4 << 2 << 4 << "ACD" << 3;
    QTest::newRow("first of three, 3 selected") << 3 << 1 << 3 << "BC" << 2;
    QTest::newRow("only entry, selected") << 1 << 1 << 1 << "" << 0;
}

void RealmSettingsTest::removeClient()
{
    QFETCH(int, count);
    QFETCH(int, removedId);
    QFETCH(int, selectedBefore);
    QFETCH(QString, namesAfter);
    QFETCH(int, selectedAfter);

    writeRealmsIni(seededStore(count, selectedBefore));
    RealmSettings::removeClient(removedId);

    QCOMPARE(realmsIniValue(QStringLiteral("realms/size")), QString::number(count - 1));
    QCOMPARE(realmsIniValue(QStringLiteral("selected_realm/realmid")),
             QString::number(selectedAfter));
    QCOMPARE(RealmSettings::clientCount(), namesAfter.size());

    for (int id = 1; id <= namesAfter.size(); ++id) {
        // Maps a letter back to its old id: 'C' gives 3.
        const int oldId = namesAfter.at(id - 1).unicode() - 'A' + 1;
        QCOMPARE(RealmSettings::realmName(id), seededName(oldId));
        QCOMPARE(RealmSettings::realmHost(id), seededHost(oldId));
        QCOMPARE(RealmSettings::clientPath(id), seededPath(oldId));
        QCOMPARE(RealmSettings::isTestRealm(id), seededTestMark(oldId));
        const bool moved = oldId != id;
        // Moved entries are rewritten with deDE, not with the enUS they had; the entries below the
        // removed one keep enUS.
        QCOMPARE(RealmSettings::language(id),
                 moved ? QStringLiteral("deDE") : QStringLiteral("enUS"));
    }
    // After the shift, the old last id has no keys left at all.
    for (const char *suffix : suffixes)
        QVERIFY2(!realmsIniHasKey(realmsKey(count, suffix)), suffix);
}

void RealmSettingsTest::removeClientMovesMissingHostAsEmptyText()
{
    QByteArray ini = seededStore(3, 1);
    // Drops entry 3's host key before entry 2 is removed.
    ini.replace("3-realmHost=c.host\n", "");
    writeRealmsIni(ini);

    RealmSettings::removeClient(2);

    // The move still writes a host key for id 2 with empty text, so it reads back empty instead of
    // defaultRealmHost.
    QVERIFY(realmsIniHasKey(realmsKey(2, "-realmHost")));
    QCOMPARE(RealmSettings::realmHost(2), QString());
    QCOMPARE(RealmSettings::realmName(2), seededName(3));
}

void RealmSettingsTest::removeClientIgnoresIdsWithoutEntry_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("removedId");

    // Ids outside 1 to count, including on an empty store; the file must stay byte for byte as it
    // was.
    QTest::newRow("id 0") << 3 << 0;
    QTest::newRow("negative id") << 3 << -1;
    QTest::newRow("id past the end") << 3 << 4;
    QTest::newRow("empty store") << 0 << 0;
}

void RealmSettingsTest::removeClientIgnoresIdsWithoutEntry()
{
    QFETCH(int, count);
    QFETCH(int, removedId);

    // Entry 2 is selected when entries exist, and nothing is selected otherwise.
    const QByteArray before = seededStore(count, count > 0 ? 2 : 0);
    writeRealmsIni(before);
    RealmSettings::removeClient(removedId);

    QCOMPARE(readRealmsIni(), before);
}

void RealmSettingsTest::countIsBoundedByTheEntries_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names"); // of ids 1 to clientCount()

    const QByteArray three = seededStore(3, 1);
    const QByteArray one = seededStore(1, 1);
    // A single entry with size raised to the largest int.
    const QByteArray huge = QByteArray(one).replace("size=1\n", "size=2147483647\n");
    // Takes the ini by value and drops every line that begins with the id and a dash, that is, all
    // keys of that entry.
    const auto without = [](QByteArray ini, const QByteArray &id) {
        QList<QByteArray> lines = ini.split('\n');
        lines.removeIf([&id](const QByteArray &line) { return line.startsWith(id + '-'); });
        return lines.join('\n');
    };
    QTest::newRow("as written") << three << QStringList{"A", "B", "C"};
    QTest::newRow("size far beyond the one entry") << huge << QStringList{"A"};
    QTest::newRow("size below the entries")
        << QByteArray(three).replace("size=3\n", "size=2\n") << QStringList{"A", "B"};
    QTest::newRow("negative size") << QByteArray(one).replace("size=1\n", "size=-1\n") << QStringList();
    // A missing middle entry still counts because entry 3 follows it; it reads as an empty name.
    QTest::newRow("gap below the last entry") << without(three, "2") << QStringList{"A", "", "C"};
    QTest::newRow("only the last entry") << without(without(three, "1"), "2") << QStringList{"", "", "C"};
    // A lone name key at the largest id does not raise the count above the one real entry.
    QTest::newRow("a key far beyond the entries")
        << QByteArray(huge).replace("[selected_realm]", "2147483647-realmName=Far\n[selected_realm]")
        << QStringList{"A"};
    // Keys that only resemble entry keys: a leading zero, an unknown suffix and an id that is not
    // a number. None of them raises the count above 1, even with size=5.
    QTest::newRow("keys of no entry")
        << QByteArray(one).replace("size=1\n", "size=5\n02-realmName=B\n3-notes=C\nsize-realmName=D\n")
        << QStringList{"A"};
}

// Readers walk ids 1 to clientCount(), so a count is only as large as the
// entries that are there, and the next entry follows them, whatever "size"
// says.
void RealmSettingsTest::countIsBoundedByTheEntries()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    writeRealmsIni(content);

    const int count = int(names.size());
    QCOMPARE(RealmSettings::clientCount(), count);
    QStringList read;
    for (int id = 1; id <= RealmSettings::clientCount(); ++id)
        read << RealmSettings::realmName(id);
    QCOMPARE(read, names);
    // The one reading for the lists of entries agrees, defaults included.
    const RealmSettings::Contents contents = RealmSettings::readContents();
    QCOMPARE(contents.clients.size(), count);
    for (int id = 1; id <= count; ++id) {
        const RealmSettings::ClientEntry &entry = contents.clients.at(id - 1);
        QCOMPARE(entry.realmName, RealmSettings::realmName(id));
        QCOMPARE(entry.realmHost, RealmSettings::realmHost(id));
        QCOMPARE(entry.clientPath, RealmSettings::clientPath(id));
        QCOMPARE(entry.testRealm, RealmSettings::isTestRealm(id));
        QCOMPARE(entry.language, RealmSettings::language(id));
    }
    QCOMPARE(contents.selectedRealmId, RealmSettings::selectedRealmId());
    QCOMPARE(contents.devMode, RealmSettings::isDevMode());

    // The new entry goes right after the counted ones, whatever size said: in the row where size
    // is far beyond the one entry, it becomes id 2 and size becomes 2.
    RealmSettings::addClient(QStringLiteral("New"), QStringLiteral("new.host"), QString(), false);
    QCOMPARE(realmsIniValue(QStringLiteral("realms/size")), QString::number(count + 1));
    QCOMPARE(RealmSettings::clientCount(), count + 1);
    QCOMPARE(RealmSettings::realmName(count + 1), QStringLiteral("New"));

    // Removing id 1 moves every later entry down by one, so "New" ends at id count.
    RealmSettings::removeClient(1);
    QCOMPARE(realmsIniValue(QStringLiteral("realms/size")), QString::number(count));
    QCOMPARE(RealmSettings::clientCount(), count);
    // With no earlier entries, "New" was id 1 itself and is gone.
    if (count > 0)
        QCOMPARE(RealmSettings::realmName(count), QStringLiteral("New"));
}

void RealmSettingsTest::devModeFlag_data()
{
    QTest::addColumn<QByteArray>("selectionGroup");
    QTest::addColumn<bool>("devMode");

    // "true", "1" and "TRUE" read as set; "False", "0", an empty value and a missing key read as
    // unset.
    QTest::newRow("true") << QByteArray("dev=true\n") << true;
    QTest::newRow("1") << QByteArray("dev=1\n") << true;
    QTest::newRow("TRUE") << QByteArray("dev=TRUE\n") << true;
    QTest::newRow("false") << QByteArray("dev=false\n") << false;
    QTest::newRow("False") << QByteArray("dev=False\n") << false;
    QTest::newRow("0") << QByteArray("dev=0\n") << false;
    QTest::newRow("empty") << QByteArray("dev=\n") << false;
    QTest::newRow("missing") << QByteArray("realmid=1\n") << false;
}

void RealmSettingsTest::devModeFlag()
{
    QFETCH(QByteArray, selectionGroup);
    QFETCH(bool, devMode);

    // The dev key is read from the selected_realm group.
    writeRealmsIni("[realms]\nsize=0\n[selected_realm]\n" + selectionGroup);
    QCOMPARE(RealmSettings::isDevMode(), devMode);
}

void RealmSettingsTest::folderPaths()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    // Both folders sit beside the executable; asking for the storage path does not create that
    // folder.
    QCOMPARE(RealmSettings::settingsFolderPath(), appDir + QDir::separator() + "Settings");
    QCOMPARE(RealmSettings::clientDataStoragePath(),
             appDir + QDir::separator() + "ClientDataStorage");
    QVERIFY(!QFileInfo::exists(RealmSettings::clientDataStoragePath()));
}

void RealmSettingsTest::ensureSettingsFile_data()
{
    QTest::addColumn<bool>("folderPresent");
    QTest::addColumn<bool>("filePresent");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("first start, no folder") << false << false << QByteArray();
    QTest::newRow("folder without file") << true << false << QByteArray();
    QTest::newRow("empty file") << true << true << QByteArray();
    QTest::newRow("file with entries") << true << true << seededStore(2, 1);
}

void RealmSettingsTest::ensureSettingsFile()
{
    QFETCH(bool, folderPresent);
    QFETCH(bool, filePresent);
    QFETCH(QByteArray, content);

    if (folderPresent)
        QVERIFY(QDir().mkpath(RealmSettings::settingsFolderPath()));
    if (filePresent)
        writeRealmsIni(content);

    // The only step presses Escape, which cancels the first-start dialog.
    ModalDriver driver({[](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }});
    RealmSettings::ensureSettingsFile();

    QVERIFY(QFileInfo(RealmSettings::settingsFolderPath()).isDir());
    // The dialog opens only when no file exists; an empty file counts as present.
    QCOMPARE(driver.stepsRun(), filePresent ? 0 : 1);
    QCOMPARE(driver.unexpectedDialogs(), 0);
    if (!filePresent)
        QCOMPARE(driver.seenTitles(), QStringList{"Kyv Launcher Client hinzufügen"});
    // A cancelled first-start dialog leaves no file behind, so it comes again.
    QCOMPARE(QFileInfo::exists(realmsIniPath()), filePresent);
    QCOMPARE(readRealmsIni(), content);
}

void RealmSettingsTest::firstStartDialogCreatesTheFirstEntry()
{
    QTemporaryDir clients;
    // A folder that exists, typed into the path field before confirming.
    const QString client = makeClientFolder(clients.path(), QStringLiteral("wow"));
    QString shownName, shownHost, shownPath;

    ModalDriver driver({[&](QWidget *dialog) {
        shownName = dialog->findChild<QLineEdit *>("lineEdit_RealmName")->text();
        shownHost = dialog->findChild<QLineEdit *>("lineEdit_RealmURL")->text();
        auto *pathEdit = dialog->findChild<QLineEdit *>("lineEdit_RealmPath");
        shownPath = pathEdit->text();
        retype(pathEdit, client);
        clickButton(dialog, QDialogButtonBox::Ok);
    }});
    RealmSettings::ensureSettingsFile();

    QCOMPARE(driver.stepsRun(), 1);
    QCOMPARE(driver.unexpectedDialogs(), 0);
    // The first-start form is prefilled with organisationName and organisationDomain and an empty
    // path.
    QCOMPARE(shownName, organisationName);
    QCOMPARE(shownHost, organisationDomain);
    QCOMPARE(shownPath, QString());

    QCOMPARE(realmsIniValue("realms/size"), QStringLiteral("1"));
    // Confirming writes one entry and selects it.
    QCOMPARE(realmsIniValue("selected_realm/realmid"), QStringLiteral("1"));
    QCOMPARE(realmsIniValue(realmsKey(1, "-realmName")), organisationName);
    QCOMPARE(realmsIniValue(realmsKey(1, "-realmHost")), organisationDomain);
    QCOMPARE(realmsIniValue(realmsKey(1, "-clientPath")), client);
    QCOMPARE(realmsIniValue(realmsKey(1, "-testRealm")), QStringLiteral("false"));
    QCOMPARE(realmsIniValue(realmsKey(1, "-language")), QStringLiteral("deDE"));
}

QTEST_MAIN(RealmSettingsTest)
#include "tst_realmsettings.moc"
