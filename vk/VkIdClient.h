#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QJsonValue>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include "vk/VkClient.h"
#include "vk/VkId.h"

class LoopbackListener;

// An account signed in through VK ID, talking to the current method API over HTTPS.
//
// acc.lst keeps it as an ordinary record: the login line "vkid:<user id>" (a VK login is a phone
// number, which has no letters, or an e-mail address, which has an '@'), the password line the
// renewal data "v1;<refresh>;<device>;<access>;<expires at>;<user id>", each field percent-encoded,
// so the text is plain ASCII and survives the Windows-1251 file and its scrambler. A program that
// knows nothing of VK ID takes the record for an e-mail login that VK refuses.
class VkIdClient : public IVkClient
{
public:
    explicit VkIdClient(const QString& clientId = VkIdClientId());
    VkIdClient(const VkIdTokens& tokens, const QString& clientId = VkIdClientId());

    static bool IsVkIdLogin(const QString& login);
    static QString LoginOf(qint64 userId);
    static QString EncodeRenewal(const VkIdTokens& tokens);
    static std::optional<VkIdTokens> DecodeRenewal(const QString& password);

    QString Login() const override;
    QString Password() const override;
    void SetCredentials(const QString& login, const QString& password) override;

    bool SignIn() override;
    QString CurrentStatus() override;
    void SetStatus(const QString& text) override;
    QString DisplayName() override;

    const VkIdTokens& Tokens() const { return m_tokens; }

    using Params = QList<QPair<QString, QString>>;
    // One method call with the renewal, captcha and flood handling; gives the "response" member.
    QJsonValue Call(const QString& method, const Params& params);

private:
    bool TokenExpired() const;
    void Renew();

    QString m_clientId;
    QString m_login;
    VkIdTokens m_tokens;
    bool m_renewalReadable = false;
    QString m_unreadPassword; // a password line not of our form goes back as it came
    std::optional<QString> m_displayName;
};

// The browser sign-in: a loopback listener for the redirect, the authorisation address opened in
// the user's browser, and the code exchange once the browser comes back. The answer can also be
// given as the final address pasted from the browser (Accept). The caller keeps its event loop
// running (a modal window) and hears the end through the signals; after Cancel none comes. The code
// exchange waits in a local event loop: release the object with deleteLater, not delete.
class VkIdSignIn : public QObject
{
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit VkIdSignIn(const QString& clientId = VkIdClientId(), QObject* parent = nullptr);
    ~VkIdSignIn() override;

    // Opens the listener and the browser; false (with Error()) when neither could start.
    bool Start(const UrlOpener& openUrl);
    QString AuthorizeUrl() const;
    QString Error() const { return m_error; }
    // The final address from the browser's address bar, for when it could not reach the listener.
    void Accept(const QString& finalAddress);
    void Cancel();
    // The signed-in account after Succeeded.
    std::unique_ptr<VkIdClient> TakeClient();

    void SetListenerTimeout(int ms); // tests

signals:
    void Succeeded();
    void Failed(const QString& message);
    void Notice(const QString& message); // a stray request was turned away; still waiting

private:
    void Finish(const VkIdRedirect& redirect);

    QString m_clientId;
    LoopbackListener* m_listener = nullptr;
    std::unique_ptr<VkIdAuthorization> m_authorization;
    std::unique_ptr<VkIdClient> m_client;
    QString m_error;
    bool m_finished = false;
    bool m_cancelled = false;
};
