/*
 * Tests the dialog for adding a game client, both as a widget built directly and through
 * runAddClientDialog, where a ModalDriver answers its exec() loop. Every test starts with the
 * settings folder removed, and initTestCase makes two shared folders once: one with wow.exe and
 * Data, one empty. Data-driven cases pass field choices and keys as plain ints, run the dialog,
 * then check the accessors, which error label shows, the finished signal and what ended up in
 * realms.ini.
 */
#include "foundationfixtures.h"

#include "addclientdialog.h"
#include "realmsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Fixtures;

namespace {

// Searches all descendants by object name and yields null when none matches; the type defaults to
// QWidget for checks on geometry, text and font alone.
template<typename T = QWidget>
T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

QLabel *generalError(QWidget *dialog)
{
    return child<QLabel>(dialog, "label_UserInteractionError_general");
}

QLabel *pathError(QWidget *dialog)
{
    return child<QLabel>(dialog, "label_UserInteractionError_path");
}

// Key input needs an active window, so the test waits for activation, not just for show().
void showActive(QWidget *dialog)
{
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
}

enum Field { Name, Host, Folder };

// Any field other than Name or Host, Folder included, reads clientPath().
QString fieldValue(const AddClientDialog &dialog, int field)
{
    switch (field) {
    case Name: return dialog.realmName();
    case Host: return dialog.realmHost();
    default: return dialog.clientPath();
    }
}

} // namespace

class AddClientDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { removeSettingsFolder(); }

    void formAsTheUserSeesIt();
    void typedTextCountsOnceEditingFinishes_data();
    void typedTextCountsOnceEditingFinishes();
    void okCheck_data();
    void okCheck();
    void failedOkKeepsTheMessageUntilCorrected();
    void clientFolderCheck_data();
    void clientFolderCheck();
    void testRealmBox_data();
    void testRealmBox();
    void cancelAddsNothing_data();
    void cancelAddsNothing();
    void folderPicker_data();
    void folderPicker();
    void typedFolderIsCheckedOnlyByOk();

private:
    // The shared client folders live here for the whole run and go away when the test object is
    // destroyed.
    QTemporaryDir m_clients;
    QString m_validClient;
    QString m_noClient;
};

void AddClientDialogTest::initTestCase()
{
    QVERIFY(m_clients.isValid());
    // m_validClient gets wow.exe and Data/deDE; m_noClient gets neither.
    m_validClient = makeClientFolder(m_clients.path(), QStringLiteral("client"));
    m_noClient = makeClientFolder(m_clients.path(), QStringLiteral("empty"), false, false);
}

void AddClientDialogTest::formAsTheUserSeesIt()
{
    AddClientDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("AddClientDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Kyv Launcher Client hinzufügen"));
    // A fixed size and no layout mean every widget sits at the absolute geometry listed below.
    QCOMPARE(dialog.size(), QSize(428, 407));
    QVERIFY(!dialog.layout());

    struct Expected { const char *name; QRect geometry; const char *text; };
    const Expected widgets[] = {
        {"buttonBox", {50, 350, 341, 32}, nullptr},
        {"label_RealmName", {50, 40, 100, 50}, "Realm Name :"},
        {"label_RealmURL", {50, 110, 100, 50}, "Realm URL :"},
        {"lineEdit_RealmName", {170, 40, 200, 50}, ""},
        {"lineEdit_RealmURL", {170, 110, 200, 50}, ""},
        {"label_ClientPath", {50, 180, 100, 50}, "Client Pfad: "},
        {"pushButton_SelectPath", {170, 229, 200, 31}, "Wähle Pfad"},
        {"label_UserInteractionError_general", {50, 320, 341, 31},
         "Bitte überprüfen Sie, dass sie alle Felder ausgefüllt haben"},
        {"checkBox_TestRealm", {170, 260, 201, 17}, "TestRealm"},
        {"label_UserInteractionError_path", {50, 290, 341, 31},
         "Bitte wählen Sie einen WoW Order aus!"},
        {"lineEdit_RealmPath", {170, 179, 200, 41}, ""},
    };

    // Creation order decides the keyboard focus order.
    QStringList expectedOrder, focusOrder;
    // The table is in creation order, so each name is collected as the expected focus order while
    // its geometry, text and font are checked.
    for (const Expected &e : widgets) {
        expectedOrder << QLatin1String(e.name);
        QWidget *widget = child(&dialog, e.name);
        QVERIFY2(widget, e.name);
        QCOMPARE(widget->geometry(), e.geometry);
        if (e.text)
            QCOMPARE(widget->property("text").toString(), QString::fromUtf8(e.text));
        // Only the three field labels use point size 12: label_RealmName and label_RealmURL match
        // the "label_R" prefix, label_ClientPath is named; the error labels begin with "label_U"
        // and keep the default.
        const bool fieldLabel = QByteArray(e.name).startsWith("label_R")
            || QByteArray(e.name) == "label_ClientPath";
        QCOMPARE(widget->font().pointSize(), fieldLabel ? 12 : QFont().pointSize());
    }
    // Walks the focus chain once round back to the dialog, keeping only direct children so the
    // buttons inside the button box are skipped.
    for (QWidget *w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
        if (w->parentWidget() == &dialog)
            focusOrder << w->objectName();
    }
    QCOMPARE(focusOrder, expectedOrder);

    QCOMPARE(child<QDialogButtonBox>(&dialog, "buttonBox")->standardButtons(),
             QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(child(&dialog, "checkBox_TestRealm")->toolTip(),
             QStringLiteral("<html><head/><body><p>Diese Funktion ermöglicht es einen Realm als "
                            "TestRealm zu flaggen.<br/>Der über den Client Pfad hinterlegte Client "
                            "wird dann mit TestRealmUpdates versorgt. ACHTUNG: niemals einen Client "
                            "für einen  TestRealm und NormalenRealm hinterlegen.</p></body></html>"));

    // The error labels exist on a fresh form but are hidden once it is shown.
    dialog.show();
    QVERIFY(!generalError(&dialog)->isVisible());
    QVERIFY(!pathError(&dialog)->isVisible());
}

void AddClientDialogTest::typedTextCountsOnceEditingFinishes_data()
{
    QTest::addColumn<QByteArray>("lineEdit");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("finishKey");

    // The finish key is stored as an int; the test treats every key but Tab, here Return and
    // keypad Enter, as confirming the dialog.
    QTest::newRow("name, Return") << QByteArray("lineEdit_RealmName") << int(Name) << int(Qt::Key_Return);
    QTest::newRow("name, Tab") << QByteArray("lineEdit_RealmName") << int(Name) << int(Qt::Key_Tab);
    QTest::newRow("host, Enter") << QByteArray("lineEdit_RealmURL") << int(Host) << int(Qt::Key_Enter);
    QTest::newRow("host, Tab") << QByteArray("lineEdit_RealmURL") << int(Host) << int(Qt::Key_Tab);
    QTest::newRow("folder, Return") << QByteArray("lineEdit_RealmPath") << int(Folder) << int(Qt::Key_Return);
    QTest::newRow("folder, Tab") << QByteArray("lineEdit_RealmPath") << int(Folder) << int(Qt::Key_Tab);
}

void AddClientDialogTest::typedTextCountsOnceEditingFinishes()
{
    QFETCH(QByteArray, lineEdit);
    QFETCH(int, field);
    QFETCH(int, finishKey);

    AddClientDialog dialog(QStringLiteral("Old"), QStringLiteral("old.host"),
                           QStringLiteral("/old"));
    showActive(&dialog);
    const QString before = fieldValue(dialog, field);
    auto *edit = child<QLineEdit>(&dialog, lineEdit.constData());

    // Text set by code does not reach the accessor; only user editing does.
    edit->setText(QStringLiteral("set by code"));
    QCOMPARE(fieldValue(dialog, field), before);

    // Typing without ending the edit still leaves the old value.
    retype(edit, QStringLiteral("typed"), Finish::KeepTyping);
    QCOMPARE(fieldValue(dialog, field), before);

    QTest::keyClick(edit, Qt::Key(finishKey));
    QCOMPARE(fieldValue(dialog, field), QStringLiteral("typed"));
    // Tab moves on; Return also confirms, and "/old" is no client folder.
    const bool returnPressed = finishKey != Qt::Key_Tab;
    // Return also triggers OK, which fails on "/old", so focus stays in the edit and the general
    // message appears; Tab moves focus on and shows nothing.
    QCOMPARE(edit->hasFocus(), returnPressed);
    QCOMPARE(generalError(&dialog)->isVisible(), returnPressed);
    QVERIFY(dialog.isVisible());
}

void AddClientDialogTest::okCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("clientFolder");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("all given") << "Morvale" << "morvale.test" << true << true;
    // Whitespace-only name and host pass, so the check looks for empty text, not trimmed text.
    QTest::newRow("blanks count as text") << " " << "  " << true << true;
    QTest::newRow("no name") << "" << "morvale.test" << true << false;
    QTest::newRow("no host") << "Morvale" << "" << true << false;
    QTest::newRow("nothing") << "" << "" << false << false;
    QTest::newRow("not a client folder") << "Morvale" << "morvale.test" << false << false;
}

void AddClientDialogTest::okCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(bool, clientFolder);
    QFETCH(bool, accepted);

    AddClientDialog dialog(name, host, clientFolder ? m_validClient : m_noClient);
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    // A refused OK leaves the dialog open with result Rejected, the value of a dialog that never
    // finished, and emits no finished signal.
    clickButton(&dialog, QDialogButtonBox::Ok);

    QCOMPARE(finished.size(), accepted ? 1 : 0);

    QCOMPARE(dialog.isVisible(), !accepted);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(generalError(&dialog)->isVisible(), !accepted);
    // The path label stays hidden even for a bad folder; a failed OK only shows the general
    // message.
    QVERIFY(!pathError(&dialog)->isVisible());
    // Name and host keep the given values whether or not OK succeeded.
    QCOMPARE(dialog.realmName(), name);
    QCOMPARE(dialog.realmHost(), host);
}

void AddClientDialogTest::failedOkKeepsTheMessageUntilCorrected()
{
    bool shownAfterFirstOk = false;
    bool stillShownBeforeSecondOk = false;
    bool openAfterFirstOk = false;
    // The driver must exist before runAddClientDialog blocks in exec(); its single step does both
    // OK presses in the same dialog.
    ModalDriver driver({[&](QWidget *dialog) {
        // The folder is typed in as the valid client so that only the cleared name makes the first
        // OK fail.
        retype(child<QLineEdit>(dialog, "lineEdit_RealmName"), QString());
        retype(child<QLineEdit>(dialog, "lineEdit_RealmPath"), m_validClient);
        clickButton(dialog, QDialogButtonBox::Ok);
        openAfterFirstOk = dialog->isVisible();
        shownAfterFirstOk = generalError(dialog)->isVisible();

        retype(child<QLineEdit>(dialog, "lineEdit_RealmName"), QStringLiteral("Neuer Realm"));
        // Correcting the name does not hide the message; only a passing OK ends it.
        stillShownBeforeSecondOk = generalError(dialog)->isVisible();
        clickButton(dialog, QDialogButtonBox::Ok);
    }});
    runAddClientDialog(QStringLiteral("Morvale"), QStringLiteral("morvale.test"));

    QCOMPARE(driver.stepsRun(), 1);
    QCOMPARE(driver.unexpectedDialogs(), 0);
    QVERIFY(openAfterFirstOk);
    QVERIFY(shownAfterFirstOk);
    QVERIFY(stillShownBeforeSecondOk);
    // Exactly one entry is saved, under id 1, with the corrected name, the given host and the
    // typed folder; the untouched box gives testRealm=false in the raw file.
    QCOMPARE(RealmSettings::clientCount(), 1);
    QCOMPARE(RealmSettings::realmName(1), QStringLiteral("Neuer Realm"));
    QCOMPARE(RealmSettings::realmHost(1), QStringLiteral("morvale.test"));
    QCOMPARE(RealmSettings::clientPath(1), m_validClient);
    QCOMPARE(realmsIniValue(realmsKey(1, "-testRealm")), QStringLiteral("false"));
}

void AddClientDialogTest::clientFolderCheck_data()
{
    QTest::addColumn<bool>("wowExe");
    QTest::addColumn<QString>("data"); // "folder", "file" or "none"
    QTest::addColumn<QString>("pathSuffix");
    QTest::addColumn<bool>("valid");

    QTest::newRow("client folder") << true << "folder" << "" << true;
    // A trailing separator on a good folder is still accepted.
    QTest::newRow("trailing separator") << true << "folder" << "/" << true;
    QTest::newRow("wow.exe without Data") << true << "none" << "" << false;
    QTest::newRow("Data without wow.exe") << false << "folder" << "" << false;
    QTest::newRow("Data is a file") << true << "file" << "" << false;
    QTest::newRow("empty folder") << false << "none" << "" << false;
    // The "/missing" suffix points below the made folder at a path that was never created.
    QTest::newRow("missing folder") << false << "none" << "/missing" << false;
}

void AddClientDialogTest::clientFolderCheck()
{
    QFETCH(bool, wowExe);
    QFETCH(QString, data);
    QFETCH(QString, pathSuffix);
    QFETCH(bool, valid);

    QTemporaryDir root;
    // Data is made as a folder only for "folder"; for "file" a plain file named Data takes its
    // place.
    const QString folder = makeClientFolder(root.path(), QStringLiteral("c"), wowExe,
                                            data == QLatin1String("folder"));
    if (data == QLatin1String("file")) {
        QFile file(folder + QStringLiteral("/Data"));
        // Opening for writing creates the empty file; it is closed when file goes out of scope.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    AddClientDialog dialog;
    QCOMPARE(dialog.checkClientPath(folder + pathSuffix), valid);
    // An empty path is never a client folder.
    QCOMPARE(dialog.checkClientPath(QString()), false);
}

void AddClientDialogTest::testRealmBox_data()
{
    QTest::addColumn<bool>("devMode");
    QTest::addColumn<bool>("given");
    QTest::addColumn<bool>("userClicks");
    QTest::addColumn<bool>("testRealm");

    QTest::newRow("live mode, given true") << false << true << false << false;
    QTest::newRow("live mode, given false") << false << false << false << false;
    QTest::newRow("developer mode, given true") << true << true << false << true;
    QTest::newRow("developer mode, given false") << true << false << false << false;
    QTest::newRow("developer mode, user checks") << true << false << true << true;
    QTest::newRow("developer mode, user unchecks") << true << true << true << false;
}

void AddClientDialogTest::testRealmBox()
{
    QFETCH(bool, devMode);
    QFETCH(bool, given);
    QFETCH(bool, userClicks);
    QFETCH(bool, testRealm);

    // Developer mode comes from the dev key of the store, so the store must be written before the
    // dialog is built.
    writeRealmsIni(seededStore(1, 1, devMode));
    AddClientDialog dialog(QStringLiteral("Morvale"), QStringLiteral("morvale.test"),
                           m_validClient, given);
    dialog.show();
    auto *box = child<QCheckBox>(&dialog, "checkBox_TestRealm");
    // In live mode the box stays hidden and testRealm() is false whatever was passed in.
    QCOMPARE(box->isVisible(), devMode);
    if (devMode)
        QCOMPARE(box->isChecked(), given);
    if (userClicks)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));

    QCOMPARE(dialog.testRealm(), testRealm);
    // Developer mode is read once: switching it off now changes nothing.
    writeRealmsIni(seededStore(1, 1, false));
    // OK passes because name, host and folder are all valid, so testRealm() is read from an
    // accepted dialog after the store changed.
    clickButton(&dialog, QDialogButtonBox::Ok);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.testRealm(), testRealm);
}

void AddClientDialogTest::cancelAddsNothing_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("window closed") << "close";
}

void AddClientDialogTest::cancelAddsNothing()
{
    QFETCH(QString, how);

    // The spy is created in the step because the dialog exists only while runAddClientDialog runs;
    // the unique_ptr keeps its records after the step returns.
    std::unique_ptr<QSignalSpy> finished;
    ModalDriver driver({[&](QWidget *dialog) {
        finished = std::make_unique<QSignalSpy>(static_cast<QDialog *>(dialog), &QDialog::finished);
        // A valid folder is typed in so that no failed check can be what closes the dialog.
        retype(child<QLineEdit>(dialog, "lineEdit_RealmPath"), m_validClient);
        dismiss(dialog, how);
    }});
    runAddClientDialog(QStringLiteral("Morvale"), QStringLiteral("morvale.test"));

    QCOMPARE(driver.stepsRun(), 1);
    QCOMPARE(driver.unexpectedDialogs(), 0);
    // No realms.ini at all: init removed the settings folder and dismissing saved nothing.
    QVERIFY(!QFileInfo::exists(realmsIniPath()));
    // Only the by-name slot ends it: the form adds no reject() of its own.
    QVERIFY(finished);
    // Exactly one finished signal carrying Rejected, whichever of the three ways was used.
    QCOMPARE(finished->size(), 1);
    QCOMPARE(finished->at(0).at(0).toInt(), int(QDialog::Rejected));
}

void AddClientDialogTest::folderPicker_data()
{
    QTest::addColumn<bool>("startWithClient");
    QTest::addColumn<QStringList>("picks"); // each "client", "other" or "cancel"
    QTest::addColumn<QString>("endsWith");  // "client", "other" or "" (empty)
    QTest::addColumn<bool>("pathErrorShown");

    // The path message follows the last pick: a non-client folder, or a cancel while the field is
    // empty, shows it; a cancel keeps an earlier client folder and hides it.
    QTest::newRow("client folder picked") << false << QStringList{"client"} << "client" << false;
    QTest::newRow("other folder picked") << true << QStringList{"other"} << "other" << true;
    QTest::newRow("cancelled while empty") << false << QStringList{"cancel"} << "" << true;
    QTest::newRow("cancelled with a client") << true << QStringList{"cancel"} << "client" << false;
    QTest::newRow("client picked after a wrong one")
        << false << QStringList{"other", "client"} << "client" << false;
}

void AddClientDialogTest::folderPicker()
{
    QFETCH(bool, startWithClient);
    QFETCH(QStringList, picks);
    QFETCH(QString, endsWith);
    QFETCH(bool, pathErrorShown);

    // Any name other than "client" or "other", including "cancel" and the empty string, maps to an
    // empty path.
    const auto folderFor = [this](const QString &which) {
        return which == QLatin1String("client") ? m_validClient
            : which == QLatin1String("other")   ? m_noClient
                                                : QString();
    };

    AddClientDialog dialog(QStringLiteral("Morvale"), QStringLiteral("morvale.test"),
                           startWithClient ? m_validClient : QString());
    dialog.show();
    QList<QFileDialog::FileMode> modes;
    QList<bool> nativeDialogs;
    QList<QWidget *> parents;
    QList<ModalDriver::Step> steps;
    for (const QString &pick : picks) {
        // Each pick becomes one step; pick is captured by value because the loop variable is gone
        // before the step runs, while the record lists are shared by reference.
        steps << [&, pick](QWidget *picker) {
            auto *fileDialog = qobject_cast<QFileDialog *>(picker);
            QVERIFY(fileDialog);
            modes << fileDialog->fileMode();
            nativeDialogs << !fileDialog->testOption(QFileDialog::DontUseNativeDialog);
            parents << fileDialog->parentWidget();
            if (pick == QLatin1String("cancel")) {
                fileDialog->reject();
                return;
            }
            // The test relies on accept() in Directory mode reporting the current directory as the
            // chosen folder.
            fileDialog->setDirectory(folderFor(pick));
            static_cast<QDialog *>(fileDialog)->accept();
        };
    }
    ModalDriver driver(steps);
    // Each click opens one picker with exec(), and the driver answers it before the click returns,
    // so picks run in order.
    for (int run = 0; run < picks.size(); ++run)
        QTest::mouseClick(child(&dialog, "pushButton_SelectPath"), Qt::LeftButton);

    QCOMPARE(driver.stepsRun(), picks.size());
    QCOMPARE(driver.unexpectedDialogs(), 0);
    for (int run = 0; run < picks.size(); ++run) {
        QCOMPARE(modes.at(run), QFileDialog::Directory);
        // Every picker must be the non-native widget dialog, in Directory mode and parented to the
        // form.
        QVERIFY(!nativeDialogs.at(run));
        QCOMPARE(parents.at(run), &dialog);
    }
    QCOMPARE(dialog.clientPath(), folderFor(endsWith));
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit_RealmPath")->text(), folderFor(endsWith));
    QCOMPARE(pathError(&dialog)->isVisible(), pathErrorShown);
    QVERIFY(!generalError(&dialog)->isVisible());
    QVERIFY(dialog.isVisible());
}

void AddClientDialogTest::typedFolderIsCheckedOnlyByOk()
{
    AddClientDialog dialog(QStringLiteral("Morvale"), QStringLiteral("morvale.test"),
                           m_validClient);
    dialog.show();
    // A typed non-client folder reaches clientPath() at once but shows no path message; only the
    // picker shows that message.
    retype(child<QLineEdit>(&dialog, "lineEdit_RealmPath"), m_noClient);
    QCOMPARE(dialog.clientPath(), m_noClient);
    QVERIFY(!pathError(&dialog)->isVisible());

    // OK then fails on the folder and shows the general message, still not the path one.
    clickButton(&dialog, QDialogButtonBox::Ok);
    QVERIFY(dialog.isVisible());
    QVERIFY(generalError(&dialog)->isVisible());
    QVERIFY(!pathError(&dialog)->isVisible());
}

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot as a test,
// calling init before each.
QTEST_MAIN(AddClientDialogTest)
#include "tst_addclientdialog.moc"
