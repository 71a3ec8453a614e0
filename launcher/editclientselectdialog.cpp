/*
 * Runs the edit flow: a selection dialog lists the client entries, the chosen id pre-fills the
 * client entry dialog, and the confirmed fields are written back under that id.
 */
#include "editclientselectdialog.h"
#include "ui_editclientselectdialog.h"

#include "addclientdialog.h"
#include "realmsettings.h"

editClientSelectDialog::editClientSelectDialog(QWidget *parent)
    : ClientSelectDialog(parent)
    , ui(new Ui::editClientSelectDialog)
{
    ui->setupUi(this);
    // Called after setupUi, since the combo box exists only once the form is built.
    listClientEntries(ui->comboBox_RemoveClient);
}

editClientSelectDialog::~editClientSelectDialog()
{
    delete ui;
}

void runEditClientDialogs()
{
    editClientSelectDialog selectDialog(nullptr);
    // Cancelling either dialog returns before anything is written.
    if (selectDialog.exec() != QDialog::Accepted)
        return;

    const int id = selectDialog.selectedId();
    AddClientDialog entryDialog(RealmSettings::realmName(id), RealmSettings::realmHost(id),
                                RealmSettings::clientPath(id), RealmSettings::isTestRealm(id),
                                nullptr);
    if (entryDialog.exec() != QDialog::Accepted)
        return;

    RealmSettings::writeClient(id, entryDialog.realmName(), entryDialog.realmHost(),
                               entryDialog.clientPath(), entryDialog.testRealm(),
                               QStringLiteral("deDE"));
}
