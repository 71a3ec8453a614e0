#include "addclientdialog.h"
#include "ui_addclientdialog.h"

AddClientDialog::AddClientDialog(QString realmName, QString realmHost, QString clientPath,
                                 bool, QWidget *parent)
    : QDialog(parent), ui(new Ui::AddClientDialog), m_realmName(realmName),
      m_realmHost(realmHost), m_clientPath(clientPath), m_testRealm(false)
{
    ui->setupUi(this);
}
AddClientDialog::~AddClientDialog() { delete ui; }
QString AddClientDialog::realmName() const { return m_realmName; }
QString AddClientDialog::realmHost() const { return m_realmHost; }
QString AddClientDialog::clientPath() const { return m_clientPath; }
bool AddClientDialog::testRealm() const { return m_testRealm; }
bool AddClientDialog::checkClientPath(QString) { return false; }
void AddClientDialog::on_buttonBox_rejected() {}
void AddClientDialog::on_buttonBox_accepted() {}
void AddClientDialog::on_pushButton_SelectPath_clicked() {}
void AddClientDialog::on_lineEdit_RealmName_editingFinished() {}
void AddClientDialog::on_lineEdit_RealmURL_editingFinished() {}
void AddClientDialog::on_checkBox_TestRealm_stateChanged(int) {}
void AddClientDialog::on_lineEdit_RealmPath_editingFinished() {}
void runAddClientDialog(QString, QString) {}
