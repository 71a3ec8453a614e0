#include "removeclientdialog.h"
#include "ui_removeclientdialog.h"
RemoveClientDialog::RemoveClientDialog(QWidget *parent) : ClientSelectDialog(parent), ui(new Ui::RemoveClientDialog) { ui->setupUi(this); }
RemoveClientDialog::~RemoveClientDialog() { delete ui; }
