/*
 * Builds the removal dialog's form first, since its combo box exists only after setupUi, then
 * lists the client entries into it.
 */
#include "removeclientdialog.h"
#include "ui_removeclientdialog.h"

RemoveClientDialog::RemoveClientDialog(QWidget *parent)
    : ClientSelectDialog(parent)
    , ui(new Ui::RemoveClientDialog)
{
    ui->setupUi(this);
    listClientEntries(ui->comboBox_RemoveClient);
}

RemoveClientDialog::~RemoveClientDialog()
{
    delete ui;
}
