#ifndef CLIENTSELECTDIALOG_H
#define CLIENTSELECTDIALOG_H

#include <QDialog>

class QComboBox;

// What the edit and the remove selection dialogs share: a combo box of the
// client entries in id order and the id of the entry the user picked.
class ClientSelectDialog : public QDialog
{
    Q_OBJECT

public:
    int selectedId() const;

protected:
    explicit ClientSelectDialog(QWidget *parent = nullptr);

    // Called by a subclass once its form is set up.
    void listClientEntries(QComboBox *comboBox);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void comboBoxActivated(int input);

private:
    int m_selectedId = 1;
};

#endif
