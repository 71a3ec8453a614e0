#ifndef EDITCLIENTSELECTDIALOG_H
#define EDITCLIENTSELECTDIALOG_H

#include "clientselectdialog.h"

QT_BEGIN_NAMESPACE
namespace Ui { class editClientSelectDialog; }
QT_END_NAMESPACE

// Picks the client entry to edit.
class editClientSelectDialog : public ClientSelectDialog
{
    Q_OBJECT

public:
    explicit editClientSelectDialog(QWidget *parent = nullptr);
    ~editClientSelectDialog() override;

private:
    Ui::editClientSelectDialog *ui;
};

// The edit flow: pick an entry, edit it in the client entry dialog, store it.
void runEditClientDialogs();

#endif
