/*
 * Exercises the two client-choice dialogs, the edit and the remove variant, which share the
 * ClientSelectDialog base and fill their list from the realms file. Each test first writes a
 * realms file through the fixtures. It then either builds one dialog through makeSelectDialog, or
 * runs the whole edit flow with runEditClientDialogs while a ModalDriver answers each modal dialog
 * in turn with one scripted step. The checks cover the form's fixed geometry and texts, which id a
 * keyboard pick yields, that leaving the edit flow at any point changes nothing on disk, and what
 * a full edit stores. init calls removeSettingsFolder before each test, so no realms file from an
 * earlier test is read.
 */
#include "foundationfixtures.h"

#include "constants.h"
#include "editclientselectdialog.h"
#include "realmsettings.h"
#include "removeclientdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Fixtures;

namespace {

// Any kind other than "edit" yields the remove dialog, so the data rows use only "edit" and
// "remove". The dialog has no parent, and the unique_ptr deletes it when the test function
// returns.
std::unique_ptr<ClientSelectDialog> makeSelectDialog(const QString &kind)
{
    if (kind == QLatin1String("edit"))
        return std::make_unique<editClientSelectDialog>();
    return std::make_unique<RemoveClientDialog>();
}

// Both dialogs give their list the same object name, so one lookup serves either kind; findChild
// returns nullptr when no such child exists.
QComboBox *entryList(QWidget *dialog)
{
    return dialog->findChild<QComboBox *>(QStringLiteral("comboBox_RemoveClient"));
}

// Picks an item as a user does with the keyboard: "E" End, "H" Home, "D" Down.
void pickWithKeys(QWidget *dialog, const QByteArray &keys)
{
    QComboBox *list = entryList(dialog);
    for (char key : keys) {
        // Any character other than 'E' or 'H' becomes Down, so "D" is only a convention. For
        // example, "EH" moves to the last item and then back to the first.
        const Qt::Key qtKey = key == 'E' ? Qt::Key_End : key == 'H' ? Qt::Key_Home : Qt::Key_Down;
        // A non-editable QComboBox moves its current index on these keys without opening its
        // popup, so the pick takes effect at once.
        QTest::keyClick(list, qtKey);
    }
}

} // namespace

// Qt Test runs each private slot as a test function, and each slot ending in _data supplies the
// rows for the slot of the same name.
class ClientSelectDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before every test function and before every data row of it.
    void init() { removeSettingsFolder(); }

    void formOfBothDialogs_data();
    void formOfBothDialogs();
    void listOnlyTheEntriesThere_data();
    void listOnlyTheEntriesThere();
    void pickedId_data();
    void pickedId();
    void editFlowLeftWritesNothing_data();
    void editFlowLeftWritesNothing();
    void fullEdit_data();
    void fullEdit();
    void editWithoutEntries();

private:
    // Lives as long as the test object, so the folder made in initTestCase stays on disk through
    // every test and is deleted at the end.
    QTemporaryDir m_clients;
    // Path of a client folder typed into the path field by the edit tests, and expected back in
    // the clientPath key afterwards.
    QString m_client;
};

void ClientSelectDialogsTest::initTestCase()
{
    // A failed check in initTestCase stops the whole run, because every edit test needs this
    // folder.
    QVERIFY(m_clients.isValid());
    m_client = makeClientFolder(m_clients.path(), QStringLiteral("edited"));
}

void ClientSelectDialogsTest::formOfBothDialogs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("prompt");

    // The titles and prompts are the exact texts the forms show, so any change to a form's wording
    // must be made here too.
    QTest::newRow("edit") << "edit" << "editClientSelectDialog"
                          << "Kyv Launcher Wähle Client zum Editieren"
                          << "Wähle den Client aus der editiert werden soll";
    QTest::newRow("remove") << "remove" << "RemoveClientDialog" << "Kyv Launcher Entferne Client"
                            << "Wähle den Client aus der Entfernt werden soll";
}

void ClientSelectDialogsTest::formOfBothDialogs()
{
    QFETCH(QString, kind);
    QFETCH(QString, objectName);
    QFETCH(QString, title);
    QFETCH(QString, prompt);

    // Three entries with entry 2 selected; the check at the end shows that the list still opens on
    // the first entry.
    writeRealmsIni(seededStore(3, 2));
    const auto dialog = makeSelectDialog(kind);

    QCOMPARE(dialog->objectName(), objectName);
    QCOMPARE(dialog->windowTitle(), title);
    // The form has a fixed size and no layout, so its widgets sit at absolute positions; this is
    // why their geometry is compared as exact rectangles.
    QCOMPARE(dialog->size(), QSize(400, 300));
    QVERIFY(!dialog->layout());

    auto *label = dialog->findChild<QLabel *>(QStringLiteral("label_RemoveClient"));
    QVERIFY(label);
    QCOMPARE(label->text(), prompt);
    QCOMPARE(label->geometry(), QRect(0, 0, 400, 50));
    QCOMPARE(label->font().pointSize(), 12);
    QCOMPARE(label->font().weight(), QFont::Bold);
    QCOMPARE(label->alignment(), Qt::AlignCenter);

    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    QCOMPARE(box->geometry(), QRect(30, 240, 341, 32));
    QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    QComboBox *list = entryList(dialog.get());
    QVERIFY(list);
    QCOMPARE(list->geometry(), QRect(100, 100, 200, 50));
    QCOMPARE(list->font().pointSize(), 12);
    QCOMPARE(list->font().weight(), QFont::Normal);
    // One item for each seeded entry, in id order.
    QCOMPARE(list->count(), 3);
    for (int index = 0; index < 3; ++index)
        QCOMPARE(list->itemText(index), seededName(index + 1));
    // The first entry shows, not the selected one.
    QCOMPARE(list->currentIndex(), 0);
    // selectedId follows the list's current index plus one, so index 0 gives id 1.
    QCOMPARE(dialog->selectedId(), 1);
}

void ClientSelectDialogsTest::listOnlyTheEntriesThere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("edit") << "edit";
    QTest::newRow("remove") << "remove";
}

void ClientSelectDialogsTest::listOnlyTheEntriesThere()
{
    QFETCH(QString, kind);
    // Raises size to the largest int while only entry 1 exists; the dialog must still list just
    // the one entry that is present.
    writeRealmsIni(seededStore(1, 1).replace("size=1\n", "size=2147483647\n"));
    const auto dialog = makeSelectDialog(kind);
    QComboBox *list = entryList(dialog.get());
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->itemText(0), seededName(1));
}

void ClientSelectDialogsTest::pickedId_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("id");

    // result 1 is QDialog::Accepted and 0 is Rejected. id is selectedId afterwards, so the "third,
    // Cancel" row shows that a rejected dialog still reports its pick: "DD" moves from index 0 to
    // 2, which gives id 3 with result 0.
    QTest::newRow("edit, untouched, OK") << "edit" << QByteArray() << "ok" << 1 << 1;
    QTest::newRow("remove, untouched, OK") << "remove" << QByteArray() << "ok" << 1 << 1;
    QTest::newRow("remove, third, OK") << "remove" << QByteArray("E") << "ok" << 1 << 3;
    QTest::newRow("remove, third then first") << "remove" << QByteArray("EH") << "ok" << 1 << 1;
    QTest::newRow("edit, second, OK") << "edit" << QByteArray("D") << "ok" << 1 << 2;
    QTest::newRow("edit, third, Cancel") << "edit" << QByteArray("DD") << "cancel" << 0 << 3;
    QTest::newRow("remove, Escape") << "remove" << QByteArray() << "escape" << 0 << 1;
}

void ClientSelectDialogsTest::pickedId()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, keys);
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(int, id);

    writeRealmsIni(seededStore(3, 2));
    const auto dialog = makeSelectDialog(kind);
    // Shown so that the check for hidden after the button proves that the dialog was closed.
    dialog->show();
    // The spies are attached before any key or button, so that every emission is counted.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    pickWithKeys(dialog.get(), keys);
    if (button == QLatin1String("ok"))
        clickButton(dialog.get(), QDialogButtonBox::Ok);
    else
        dismiss(dialog.get(), button);

    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), result);
    // A button ends the dialog twice, through the form's accept()/reject() and
    // then through the slot bound by name; Escape only once.
    QCOMPARE(finished.size(), button == QLatin1String("escape") ? 1 : 2);
    for (const QList<QVariant> &emission : finished)
        QCOMPARE(emission.at(0).toInt(), result);
    QCOMPARE(accepted.size(), result == QDialog::Accepted ? 2 : 0);
    QCOMPARE(dialog->selectedId(), id);
    // Ties the reported id to the list position: id 3 means index 2.
    QCOMPARE(entryList(dialog.get())->currentIndex(), id - 1);
}

void ClientSelectDialogsTest::editFlowLeftWritesNothing_data()
{
    QTest::addColumn<bool>("atChoice");
    QTest::addColumn<QString>("how");

    // Rows with atChoice true leave the flow at the first dialog. The other rows pick entry 2,
    // confirm it, retype its name and path in the entry dialog, and then leave that dialog in the
    // same three ways.
    QTest::newRow("Cancel at the choice") << true << "cancel";
    QTest::newRow("Escape at the choice") << true << "escape";
    QTest::newRow("choice closed") << true << "close";
    QTest::newRow("Cancel at the entry") << false << "cancel";
    QTest::newRow("Escape at the entry") << false << "escape";
    QTest::newRow("entry closed") << false << "close";
}

void ClientSelectDialogsTest::editFlowLeftWritesNothing()
{
    QFETCH(bool, atChoice);
    QFETCH(QString, how);

    // Snapshot of the bytes written; the end compares the file byte for byte, so any rewrite that
    // changes the file fails.
    const QByteArray before = seededStore(3, 1);
    writeRealmsIni(before);

    QList<ModalDriver::Step> steps;
    // The steps capture locals by reference; this holds because runEditClientDialogs returns
    // before these locals go out of scope.
    steps << [&](QWidget *choice) {
        pickWithKeys(choice, "D");
        if (atChoice)
            dismiss(choice, how);
        else
            clickButton(choice, QDialogButtonBox::Ok);
    };
    if (!atChoice) {
        steps << [&](QWidget *entry) {
            retype(entry->findChild<QLineEdit *>("lineEdit_RealmName"), "Changed");
            retype(entry->findChild<QLineEdit *>("lineEdit_RealmPath"), m_client);
            dismiss(entry, how);
        };
    }
    ModalDriver driver(steps);
    runEditClientDialogs();

    // One step run shows that the entry dialog never opened after the choice was left.
    QCOMPARE(driver.stepsRun(), atChoice ? 1 : 2);
    QCOMPARE(driver.unexpectedDialogs(), 0);
    QCOMPARE(readRealmsIni(), before);
}

void ClientSelectDialogsTest::fullEdit_data()
{
    QTest::addColumn<bool>("devMode");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("clickTestBox");
    QTest::addColumn<bool>("testRealmAfter");

    // Entry 2 is stored as a test realm, entry 3 as a live one.
    QTest::newRow("live mode drops the test mark") << false << 2 << false << false;
    // In live mode the stored test mark of entry 2 is gone after saving; in developer mode it
    // stays. In the last row, entry 3 starts live and the user's click on the box marks it.
    QTest::newRow("developer mode keeps the test mark") << true << 2 << false << true;
    QTest::newRow("developer mode, mark set by the user") << true << 3 << true << true;
}

void ClientSelectDialogsTest::fullEdit()
{
    QFETCH(bool, devMode);
    QFETCH(int, id);
    QFETCH(bool, clickTestBox);
    QFETCH(bool, testRealmAfter);

    // Three entries with entry 3 selected, and the developer flag taken from the row; the checks
    // after the flow show that the selection is still 3.
    writeRealmsIni(seededStore(3, 3, devMode));
    QStringList shown;
    // Starts true so that the check after the flow passes only if the step ran and found the label
    // hidden.
    bool pathErrorShown = true;
    ModalDriver driver({
        [&](QWidget *choice) {
            // id - 1 Down presses from index 0; id 3 gives "DD" and lands on index 2.
            pickWithKeys(choice, QByteArray(id - 1, 'D'));
            clickButton(choice, QDialogButtonBox::Ok);
        },
        [&](QWidget *entry) {
            const char *edits[] = {"lineEdit_RealmName", "lineEdit_RealmURL", "lineEdit_RealmPath"};
            for (const char *name : edits)
                shown << entry->findChild<QLineEdit *>(name)->text();
            // Read before any retyping, so it reflects the entry as loaded from the file.
            pathErrorShown = entry->findChild<QLabel *>("label_UserInteractionError_path")->isVisible();

            retype(entry->findChild<QLineEdit *>(edits[0]), "Bearbeitet");
            retype(entry->findChild<QLineEdit *>(edits[1]), "edited.host");
            retype(entry->findChild<QLineEdit *>(edits[2]), m_client);
            if (clickTestBox) {
                auto *box = entry->findChild<QCheckBox *>("checkBox_TestRealm");
                // Clicks the box as a user would, near its left edge at mid-height, so that the
                // checkbox's own click handling toggles it.
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            }
            clickButton(entry, QDialogButtonBox::Ok);
        },
    });
    runEditClientDialogs();

    QCOMPARE(driver.stepsRun(), 2);
    QCOMPARE(driver.unexpectedDialogs(), 0);
    // The second title shows that the entry dialog opened for editing is the same form as for
    // adding a client.
    QCOMPARE(driver.seenTitles(), (QStringList{"Kyv Launcher Wähle Client zum Editieren",
                                               "Kyv Launcher Client hinzufügen"}));
    QCOMPARE(shown, (QStringList{seededName(id), seededHost(id), seededPath(id)}));
    QVERIFY(!pathErrorShown);

    QCOMPARE(realmsIniValue(realmsKey(id, "-realmName")), QStringLiteral("Bearbeitet"));
    QCOMPARE(realmsIniValue(realmsKey(id, "-realmHost")), QStringLiteral("edited.host"));
    QCOMPARE(realmsIniValue(realmsKey(id, "-clientPath")), m_client);
    QCOMPARE(realmsIniValue(realmsKey(id, "-testRealm")),
             testRealmAfter ? QStringLiteral("true") : QStringLiteral("false"));
    // The edited entry is saved with language deDE, while the other entries keep the enUS they
    // were seeded with.
    QCOMPARE(realmsIniValue(realmsKey(id, "-language")), QStringLiteral("deDE"));

    // The edit replaces the entry in place: the count stays 3 and the selection stays where the
    // seed put it.
    QCOMPARE(RealmSettings::clientCount(), 3);
    QCOMPARE(RealmSettings::selectedRealmId(), 3);
    for (int other = 1; other <= 3; ++other) {
        if (other == id)
            continue;
        QCOMPARE(RealmSettings::realmName(other), seededName(other));
        QCOMPARE(RealmSettings::language(other), QStringLiteral("enUS"));
    }
}

void ClientSelectDialogsTest::editWithoutEntries()
{
    // An empty store with nothing selected, so the choice dialog has nothing to list.
    writeRealmsIni("[realms]\nsize=0\n[selected_realm]\nrealmid=0\n");
    int listed = -1;
    QStringList shown;
    // Starts true for the same reason as pathErrorShown in fullEdit.
    bool testBoxShown = true;
    ModalDriver driver({
        [&](QWidget *choice) {
            listed = entryList(choice)->count();
            clickButton(choice, QDialogButtonBox::Ok);
        },
        [&](QWidget *entry) {
            for (const char *name : {"lineEdit_RealmName", "lineEdit_RealmURL", "lineEdit_RealmPath"})
                shown << entry->findChild<QLineEdit *>(name)->text();
            testBoxShown = entry->findChild<QCheckBox *>("checkBox_TestRealm")->isVisible();
            retype(entry->findChild<QLineEdit *>("lineEdit_RealmName"), "Erster");
            retype(entry->findChild<QLineEdit *>("lineEdit_RealmPath"), m_client);
            clickButton(entry, QDialogButtonBox::Ok);
        },
    });
    runEditClientDialogs();

    QCOMPARE(driver.stepsRun(), 2);
    QCOMPARE(driver.unexpectedDialogs(), 0);
    QCOMPARE(listed, 0);
    // With no entry to edit, the form opens with empty name and path and the default host filled
    // in.
    QCOMPARE(shown, (QStringList{QString(), defaultRealmHost, QString()}));
    QVERIFY(!testBoxShown);
    QCOMPARE(realmsIniValue(realmsKey(1, "-realmName")), QStringLiteral("Erster"));
    QCOMPARE(realmsIniValue(realmsKey(1, "-realmHost")), defaultRealmHost);
    QCOMPARE(realmsIniValue(realmsKey(1, "-clientPath")), m_client);
    QCOMPARE(realmsIniValue(realmsKey(1, "-language")), QStringLiteral("deDE"));
    // The keys for id 1 are written while size and selection stay 0, so clientCount and
    // selectedRealmId still report 0.
    QCOMPARE(RealmSettings::clientCount(), 0);
    QCOMPARE(RealmSettings::selectedRealmId(), 0);
}

// QTEST_MAIN creates a QApplication here, which the widget tests need.
QTEST_MAIN(ClientSelectDialogsTest)
#include "tst_clientselectdialogs.moc"
