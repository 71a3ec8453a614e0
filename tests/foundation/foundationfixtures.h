#ifndef FOUNDATIONFIXTURES_H
#define FOUNDATIONFIXTURES_H

#include "testsupport.h"

#include <QByteArray>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QLineEdit;
class QWidget;

namespace Fixtures {

QString realmsIniPath();

// Removes the "Settings" folder, so that a test starts without any store.
void removeSettingsFolder();

// Writes "realms.ini" as a user would edit it by hand.
void writeRealmsIni(const QByteArray &content);
QByteArray readRealmsIni();

// A raw look at the file, without the store's read defaults.
bool realmsIniHasKey(const QString &key);
QString realmsIniValue(const QString &key);

// A store of `count` entries as a user might have edited it: entry n is
// named "A", "B", ..., with host "a.host", folder "/clients/A" and the
// language "enUS" (so that a rewrite to "deDE" shows); every even id is a
// test realm.
QByteArray seededStore(int count, int selected, bool devMode = false);
QString seededName(int id);
QString seededHost(int id);
QString seededPath(int id);
bool seededTestMark(int id);
// The full key of an entry's field, e.g. "realms/2-realmName".
QString realmsKey(int id, const char *suffix);

// Makes a game client folder below `root`; returns its path.
QString makeClientFolder(const QString &root, const QString &name, bool withWowExe = true,
                         bool withDataFolder = true);

using TestSupport::clickButton;

// Leaves a dialog without confirming it, the way `how` names: "cancel"
// (the Cancel button), "escape" (the Escape key) or "close" (the window's
// close button).
void dismiss(QWidget *dialog, const QString &how);

// How the user ends typing into a line edit. Return also presses the
// dialog's default button (OK), as it does for a user.
enum class Finish { TabAway, Return, KeepTyping };

// Replaces a line edit's text as a user does: focus it, select all, type,
// then end the editing.
void retype(QLineEdit *edit, const QString &text, Finish finish = Finish::TabAway);

} // namespace Fixtures

// Answers the modal dialogs that code under test opens with exec(): each step
// runs once on the next modal widget that appears, in order. A step must not
// block; to open a nested dialog it queues the click (QTimer::singleShot(0, ...)).
// A dialog beyond the steps, or one that a step left open, is rejected and
// counted, so that a fault shows as a failed check instead of a hanging test.
class ModalDriver : public QObject
{
    Q_OBJECT

public:
    using Step = std::function<void(QWidget *dialog)>;

    explicit ModalDriver(QList<Step> steps);

    int stepsRun() const { return m_stepsRun; }
    int unexpectedDialogs() const { return m_unexpected; }
    // Title of every modal widget handed to a step, in order.
    QStringList seenTitles() const { return m_seenTitles; }

private:
    void poll();
    void rejectUnexpected(QWidget *dialog);

    QTimer m_timer;
    QList<Step> m_steps;
    QPointer<QWidget> m_lastHandled;
    QElapsedTimer m_sinceStep;
    int m_stepsRun = 0;
    int m_unexpected = 0;
    QStringList m_seenTitles;
};

#endif
