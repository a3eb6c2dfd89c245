#pragma once

#include <memory>

#include <QDialog>

#include "vk/VkIdClient.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The small window shown while the user signs in with VK ID in the browser. It runs modally, so the
// main window's events keep going; cancel stops waiting and nothing is kept.
class TfrmVkIdWait : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmVkIdWait(QWidget* parent = nullptr, const QString& clientId = VkIdClientId());
    ~TfrmVkIdWait() override;

    // The signed-in account, or nullptr with Error() saying why (empty when the user cancelled).
    std::unique_ptr<VkIdClient> Run(const VkIdSignIn::UrlOpener& openUrl);
    QString Error() const { return m_error; }

    // How long the browser may take before the sign-in is given up.
    static void SetTimeoutMs(int ms);

    QLabel* lblInfo;
    QLabel* lblNotice;
    QLineEdit* edtAddress;
    QPushButton* btnAccept;
    QPushButton* btnCancel;

    // Cancel, Escape and the frame's close: the sign-in stops, even in the middle of the exchange.
    void reject() override;

private:
    void Fail(const QString& message);

    QString m_clientId;
    VkIdSignIn* m_signIn = nullptr;
    QString m_error;
};
