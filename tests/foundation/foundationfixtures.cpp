/*
 * Helpers shared by the foundation tests: they build, read and remove realms.ini below the
 * settings folder, seed it with entries derived only from their id, create client folders on disk
 * and drive line edits and dialogs the way a user would. The seeded* functions and seededStore
 * agree, so a test can rebuild every expected name, host and path without reading the file back.
 * ModalDriver answers dialogs opened with exec() by polling every 5 ms for the active modal widget
 * and handing each new one to the next queued step.
 */
#include "foundationfixtures.h"

#include "realmsettings.h"
#include "testsupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QWidget>

namespace Fixtures {

QString realmsIniPath()
{
    return RealmSettings::settingsFolderPath() + QDir::separator() + QStringLiteral("realms.ini");
}

void removeSettingsFolder()
{
    QDir(RealmSettings::settingsFolderPath()).removeRecursively();
}

void writeRealmsIni(const QByteArray &content)
{
    QVERIFY(TestSupport::writeFile(realmsIniPath(), content));
}

QByteArray readRealmsIni()
{
    return TestSupport::readFile(realmsIniPath());
}

bool realmsIniHasKey(const QString &key)
{
    // Each call opens its own QSettings on the file, so it reports what is on disk at that moment,
    // without the store's defaults.
    return QSettings(realmsIniPath(), QSettings::IniFormat).contains(key);
}

QString realmsIniValue(const QString &key)
{
    return QSettings(realmsIniPath(), QSettings::IniFormat).value(key).toString();
}

QString seededName(int id)
{
    // Id 1 gives "A" and 2 gives "B"; nothing caps the id, so id 27 gives "[".
    return QString(QChar('A' + id - 1));
}

QString seededHost(int id)
{
    return seededName(id).toLower() + QStringLiteral(".host");
}

QString seededPath(int id)
{
    return QStringLiteral("/clients/") + seededName(id);
}

bool seededTestMark(int id)
{
    // Ids 2 and 4 are test realms, 1 and 3 are not.
    return id % 2 == 0;
}

QByteArray seededStore(int count, int selected, bool devMode)
{
    // Every entry writes keys "n-field" under [realms] with n counted from 1; seededStore(2, 1)
    // writes 1-realmName=A, 2-realmName=B and realmid=1.
    QByteArray ini = "[realms]\nsize=" + QByteArray::number(count) + '\n';
    for (int id = 1; id <= count; ++id) {
        const QByteArray n = QByteArray::number(id);
        ini += n + "-realmName=" + seededName(id).toUtf8() + '\n';
        ini += n + "-realmHost=" + seededHost(id).toUtf8() + '\n';
        ini += n + "-clientPath=" + seededPath(id).toUtf8() + '\n';
        ini += n + "-testRealm=" + (seededTestMark(id) ? "true" : "false") + '\n';
        ini += n + "-language=enUS\n";
    }
    ini += "[selected_realm]\nrealmid=" + QByteArray::number(selected) + '\n';
    // Without developer mode the dev key is left out entirely rather than written as false.
    if (devMode)
        ini += "dev=true\n";
    return ini;
}

QString realmsKey(int id, const char *suffix)
{
    return QStringLiteral("realms/") + QString::number(id) + QLatin1String(suffix);
}

QString makeClientFolder(const QString &root, const QString &name, bool withWowExe,
                         bool withDataFolder)
{
    const QString path = root + QLatin1Char('/') + name;
    QDir().mkpath(path);
    if (withWowExe) {
        // A failed open leaves no wow.exe behind and is not reported to the caller.
        QFile exe(path + QStringLiteral("/wow.exe"));
        if (exe.open(QIODevice::WriteOnly))
            exe.write("MZ");
    }
    if (withDataFolder)
        QDir().mkpath(path + QStringLiteral("/Data/deDE"));
    return path;
}

void dismiss(QWidget *dialog, const QString &how)
{
    // Any other value, "close" included, closes the window.
    if (how == QLatin1String("cancel"))
        clickButton(dialog, QDialogButtonBox::Cancel);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
}

void retype(QLineEdit *edit, const QString &text, Finish finish)
{
    QVERIFY(edit);
    // Focus only arrives once the window is active, so the check polls the event loop until the
    // edit has it; key clicks sent earlier could be lost.
    QApplication::setActiveWindow(edit->window());
    edit->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(edit->hasFocus());

    // Ctrl+A selects the old text so that typing replaces it; for empty text, Backspace deletes
    // the selection instead.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);

    switch (finish) {
    case Finish::TabAway:
        QTest::keyClick(edit, Qt::Key_Tab);
        // Moving focus away is what ends editing in the Tab case, so it is checked here.
        QVERIFY(!edit->hasFocus());
        break;
    case Finish::Return:
        QTest::keyClick(edit, Qt::Key_Return);
        break;
    case Finish::KeepTyping:
        break;
    }
}

} // namespace Fixtures

ModalDriver::ModalDriver(QList<Step> steps)
    : m_steps(std::move(steps))
{
    // The timer keeps firing inside the nested event loop of exec(), which is how steps run while
    // the code under test blocks.
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start();
}

void ModalDriver::poll()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible())
        return;
    // Seeing the same dialog again means a step left it open; after 3 seconds it is rejected and
    // counted. m_lastHandled is a QPointer, so a deleted dialog no longer matches.
    if (dialog == m_lastHandled) {
        if (m_sinceStep.elapsed() > 3000)
            rejectUnexpected(dialog);
        return;
    }
    if (m_steps.isEmpty()) {
        rejectUnexpected(dialog);
        return;
    }
    // The dialog is recorded before the step runs, because a step such as retype spins the event
    // loop and this slot can fire again during it.
    m_lastHandled = dialog;
    m_sinceStep.start();
    m_seenTitles.append(dialog->windowTitle());
    ++m_stepsRun;
    m_steps.takeFirst()(dialog);
}

void ModalDriver::rejectUnexpected(QWidget *dialog)
{
    ++m_unexpected;
    // Clearing m_lastHandled lets the next dialog be treated as new, even one at the same address.
    m_lastHandled = nullptr;
    if (auto *asDialog = qobject_cast<QDialog *>(dialog))
        asDialog->reject();
    else
        dialog->close();
}
