#include "editclientselectdialog.h"
#include "ui_editclientselectdialog.h"
editClientSelectDialog::editClientSelectDialog(QWidget *parent) : ClientSelectDialog(parent), ui(new Ui::editClientSelectDialog) { ui->setupUi(this); }
editClientSelectDialog::~editClientSelectDialog() { delete ui; }
void runEditClientDialogs() {}
