#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The login dialog: a login and a password, nothing validated. With offerVkId a button below them
// closes it with VkIdChosen set, for the browser sign-in instead.
class TfrmAccount : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAccount(QWidget* parent = nullptr, bool offerVkId = false);
    QLabel* Label1;
    QLineEdit* edtUsername;
    QLabel* Label2;
    QLineEdit* edtPassword;
    QPushButton* btnSend;
    QPushButton* btnVkId = nullptr; // only when offered
    bool VkIdChosen = false;
};
