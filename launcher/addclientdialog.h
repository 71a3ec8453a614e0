#ifndef ADDCLIENTDIALOG_H
#define ADDCLIENTDIALOG_H

#include <QDialog>
#include <QString>

QT_BEGIN_NAMESPACE
namespace Ui { class AddClientDialog; }
QT_END_NAMESPACE

// Collects the fields of one client entry. The dialog never writes the
// settings store; its runner does, after exec() returned Accepted.
class AddClientDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddClientDialog(QString realmName = QString(), QString realmHost = QString(),
                             QString clientPath = QString(), bool testRealm = false,
                             QWidget *parent = nullptr);
    ~AddClientDialog() override;

    QString realmName() const;
    QString realmHost() const;
    QString clientPath() const;
    bool testRealm() const;

    bool checkClientPath(QString path);

private slots:
    void on_buttonBox_rejected();
    void on_buttonBox_accepted();
    void on_pushButton_SelectPath_clicked();
    void on_lineEdit_RealmName_editingFinished();
    void on_lineEdit_RealmURL_editingFinished();
    void on_checkBox_TestRealm_stateChanged(int arg1);
    void on_lineEdit_RealmPath_editingFinished();

private:
    Ui::AddClientDialog *ui;
    QString m_realmName;
    QString m_realmHost;
    QString m_clientPath;
    bool m_testRealm;
};

// Runs the dialog for a new entry, pre-filled with the two texts, and adds
// the entry to the store when the user confirms it.
void runAddClientDialog(QString realmName, QString realmHost);

#endif
