/*
 * Answers a modal dialog from inside the nested event loop of exec(): a 10 ms timer, started in
 * the constructor, polls the active modal widget. The handler must therefore exist before exec()
 * is entered. Once a visible dialog of the named class appears, the action runs on it one time. If
 * none appears within the timeout, any other active modal dialog is rejected.
 */
#include "modaldialoghandler.h"

#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
const int pollIntervalMs = 10;

void pressOk(QDialog *dialog)
{
    TestSupport::clickButton(dialog, QDialogButtonBox::Ok);
}
} // namespace

ModalDialogHandler::ModalDialogHandler(const char *className, Action action, int timeoutMs)
    : m_className(className)
    , m_action(std::move(action))
    , m_pollsLeft(timeoutMs / pollIntervalMs)
{
    m_timer.setInterval(pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ModalDialogHandler::poll);
    m_timer.start();
}

void ModalDialogHandler::poll()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    // inherits() compares class names, so subclasses of the named class match as well.
    if (dialog && dialog->inherits(m_className) && dialog->isVisible()) {
        // The timer stops before the action runs, so a dialog the action opens or a nested loop
        // cannot trigger the action a second time.
        m_timer.stop();
        m_handled = true;
        m_action(dialog);
        return;
    }
    if (--m_pollsLeft > 0)
        return;
    m_timer.stop();
    // When the time runs out with no modal dialog open, polling just stops.
    if (dialog) {
        qWarning("No answer for a modal %s; rejecting it", dialog->metaObject()->className());
        dialog->reject();
    }
}

void ModalDialogHandler::reject(QDialog *dialog)
{
    TestSupport::clickButton(dialog, QDialogButtonBox::Cancel);
}

ModalDialogHandler::Action ModalDialogHandler::acceptEntryWithFolder(const QString &clientPath)
{
    return [clientPath](QDialog *dialog) {
        auto *folder = dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit_RealmPath"));
        QVERIFY(folder);
        folder->clear();
        QTest::keyClicks(folder, clientPath);
        // What leaving the field does; Return would already press OK.
        emit folder->editingFinished();
        pressOk(dialog);
    };
}

ModalDialogHandler::Action ModalDialogHandler::acceptSelection(int index)
{
    return [index](QDialog *dialog) {
        auto *entries = dialog->findChild<QComboBox *>();
        QVERIFY(entries);
        // Each Down moves one item on from the current one, so starting on the first item, index 2
        // needs two presses.
        for (int step = 0; step < index; ++step)
            QTest::keyClick(entries, Qt::Key_Down);
        pressOk(dialog);
    };
}
