#include "clientselectdialog.h"
ClientSelectDialog::ClientSelectDialog(QWidget *parent) : QDialog(parent) {}
int ClientSelectDialog::selectedId() const { return m_selectedId; }
void ClientSelectDialog::listClientEntries(QComboBox *) {}
void ClientSelectDialog::on_buttonBox_accepted() {}
void ClientSelectDialog::on_buttonBox_rejected() {}
void ClientSelectDialog::comboBoxActivated(int) {}
