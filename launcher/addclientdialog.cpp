/*
 * Lets the user fill in or change one client entry. The constructor pre-fills the form, each edit
 * handler copies its widget's text into a member, and the OK handler closes the dialog as accepted
 * only when the name and host are non-empty and the path holds a client. Callers read the four
 * getters after exec() returns Accepted.
 */
#include "addclientdialog.h"
#include "ui_addclientdialog.h"

#include "realmsettings.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <utility>

AddClientDialog::AddClientDialog(QString realmName, QString realmHost, QString clientPath,
                                 bool testRealm, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AddClientDialog)
    , m_realmName(std::move(realmName))
    , m_realmHost(std::move(realmHost))
    , m_clientPath(std::move(clientPath))
    , m_testRealm(false)
{
    // setupUi connects the on_<widget>_<signal> slots by name, so every widget change made below
    // already reaches those slots.
    ui->setupUi(this);

    ui->lineEdit_RealmName->setText(m_realmName);
    ui->lineEdit_RealmURL->setText(m_realmHost);
    ui->lineEdit_RealmPath->setText(m_clientPath);

    // Checking the box reaches m_testRealm through stateChanged, so outside
    // developer mode an entry always comes back as a live one.
    if (RealmSettings::isDevMode())
        ui->checkBox_TestRealm->setChecked(testRealm);
    else
        ui->checkBox_TestRealm->hide();

    // Both error labels start hidden; the OK handler and the folder picker show them when needed.
    ui->label_UserInteractionError_general->hide();
    ui->label_UserInteractionError_path->hide();
}

AddClientDialog::~AddClientDialog()
{
    delete ui;
}

QString AddClientDialog::realmName() const
{
    return m_realmName;
}

QString AddClientDialog::realmHost() const
{
    return m_realmHost;
}

QString AddClientDialog::clientPath() const
{
    return m_clientPath;
}

bool AddClientDialog::testRealm() const
{
    return m_testRealm;
}

// A folder counts as a client only when it holds a wow.exe and a Data folder; lacking either, the
// result is false.
bool AddClientDialog::checkClientPath(QString path)
{
    const QString separator = QDir::separator();
    if (!QFile::exists(path + separator + QStringLiteral("wow.exe")))
        return false;
    // The trailing separator makes a plain file called "Data" fail the test.
    return QFile::exists(path + separator + QStringLiteral("Data") + separator);
}

void AddClientDialog::on_buttonBox_rejected()
{
    done(QDialog::Rejected);
}

void AddClientDialog::on_buttonBox_accepted()
{
    // An invalid entry leaves the dialog open with the general error shown, so the user can
    // correct it and press OK again.
    const bool valid = !m_realmHost.isEmpty() && !m_realmName.isEmpty()
        && checkClientPath(m_clientPath);
    if (valid)
        done(QDialog::Accepted);
    else
        ui->label_UserInteractionError_general->show();
}

void AddClientDialog::on_pushButton_SelectPath_clicked()
{
    QFileDialog folderDialog(this, QString(), QString(), QString());
    folderDialog.setFileMode(QFileDialog::Directory);
    folderDialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // A cancelled picker or an empty selection leaves m_clientPath unchanged.
    if (folderDialog.exec() == QDialog::Accepted) {
        const QStringList chosen = folderDialog.selectedFiles();
        if (!chosen.isEmpty())
            m_clientPath = chosen.first();
    }

    // Runs in either case, so the path field shows the stored path and the path error tracks
    // whether that path passes checkClientPath.
    ui->lineEdit_RealmPath->setText(m_clientPath);
    ui->label_UserInteractionError_path->setVisible(!checkClientPath(m_clientPath));
}

void AddClientDialog::on_lineEdit_RealmName_editingFinished()
{
    m_realmName = ui->lineEdit_RealmName->text();
}

void AddClientDialog::on_lineEdit_RealmURL_editingFinished()
{
    m_realmHost = ui->lineEdit_RealmURL->text();
}

void AddClientDialog::on_checkBox_TestRealm_stateChanged(int arg1)
{
    m_testRealm = arg1 != 0;
}

void AddClientDialog::on_lineEdit_RealmPath_editingFinished()
{
    m_clientPath = ui->lineEdit_RealmPath->text();
}

void runAddClientDialog(QString realmName, QString realmHost)
{
    // A new entry starts without a client path and as a live one; the store is written only when
    // the dialog is accepted.
    AddClientDialog dialog(std::move(realmName), std::move(realmHost), QString(), false, nullptr);
    if (dialog.exec() == QDialog::Accepted)
        RealmSettings::addClient(dialog.realmName(), dialog.realmHost(), dialog.clientPath(),
                                 dialog.testRealm());
}
