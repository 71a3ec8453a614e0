/*
 * Declares the dialog that picks a client entry to remove, built on ClientSelectDialog; the dialog
 * owns its generated form through ui and deletes it.
 */
#ifndef REMOVECLIENTDIALOG_H
#define REMOVECLIENTDIALOG_H

#include "clientselectdialog.h"

QT_BEGIN_NAMESPACE
namespace Ui { class RemoveClientDialog; }
QT_END_NAMESPACE

// Picks the client entry to remove.
class RemoveClientDialog : public ClientSelectDialog
{
    Q_OBJECT

public:
    explicit RemoveClientDialog(QWidget *parent = nullptr);
    ~RemoveClientDialog() override;

private:
    Ui::RemoveClientDialog *ui;
};

#endif
