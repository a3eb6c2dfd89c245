#pragma once

#include <QString>

// The signed-in VK account as the status workflow sees it. Each kind of account brings its own
// implementation, so the workflow never needs to know which kind it holds.
class IVkClient
{
public:
    virtual ~IVkClient() = default;

    // The account as acc.lst stores it: its login line and its (unscrambled) password line. A
    // sign-in may change both (a corrected login, renewed tokens); the caller saves them back.
    virtual QString Login() const = 0;
    virtual QString Password() const = 0;
    virtual void SetCredentials(const QString& login, const QString& password) = 0;

    // True once signed in. Throws EVKError when VK refused the credentials (the user may correct
    // them and try again) and any other exception for a failure of the exchange.
    virtual bool SignIn() = 0;
    virtual QString CurrentStatus() = 0;
    // Throws when the status was not set: it is never reported as sent when it was not.
    virtual void SetStatus(const QString& text) = 0;
    // "First Last" of the signed-in account, empty when VK gave none.
    virtual QString DisplayName() = 0;
    // True when a refused account signs in again in the browser rather than with a password.
    virtual bool SignsInInBrowser() const { return false; }
};
