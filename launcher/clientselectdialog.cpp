/*
 * Base for the dialogs that pick a client entry: a subclass fills its combo box through
 * listClientEntries, and the user's choice becomes a 1-based id read with selectedId() after
 * exec().
 */
#include "clientselectdialog.h"

#include "realmsettings.h"

#include <QComboBox>

ClientSelectDialog::ClientSelectDialog(QWidget *parent)
    : QDialog(parent)
{
}

int ClientSelectDialog::selectedId() const
{
    return m_selectedId;
}

void ClientSelectDialog::listClientEntries(QComboBox *comboBox)
{
    // One item per entry in id order, so an item's index is its id minus 1.
    comboBox->clear();
    const QList<RealmSettings::ClientEntry> clients = RealmSettings::readContents().clients;
    for (const RealmSettings::ClientEntry &client : clients)
        comboBox->addItem(client.realmName);

    connect(comboBox, &QComboBox::activated, this, &ClientSelectDialog::comboBoxActivated);
}

void ClientSelectDialog::on_buttonBox_accepted()
{
    done(QDialog::Accepted);
}

void ClientSelectDialog::on_buttonBox_rejected()
{
    done(QDialog::Rejected);
}

void ClientSelectDialog::comboBoxActivated(int input)
{
    // Item index 0 gives id 1; with no choice made, the id stays 1, the first item shown.
    m_selectedId = input + 1;
}
