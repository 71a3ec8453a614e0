#ifndef MODALDIALOGHANDLER_H
#define MODALDIALOGHANDLER_H

#include <QObject>
#include <QTimer>

#include <functional>

class QDialog;

// Answers a modal dialog that the code under test runs with exec(): polls for
// the application's active modal widget and, once it is a dialog of the given
// class, runs the action on it (once). A dialog that never gets its answer is
// rejected after the timeout, so that a failing test cannot hang in exec().
class ModalDialogHandler : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void(QDialog *)>;

    ModalDialogHandler(const char *className, Action action, int timeoutMs = 10000);

    bool handled() const { return m_handled; }

    // Actions for the common answers.
    static void reject(QDialog *dialog);
    // Types the folder into the entry dialog's folder field and presses OK.
    static Action acceptEntryWithFolder(const QString &clientPath);
    // Picks the item at index in a selection dialog and presses OK.
    static Action acceptSelection(int index);

private:
    void poll();

    const char *m_className;
    Action m_action;
    QTimer m_timer;
    int m_pollsLeft;
    bool m_handled = false;
};

#endif
