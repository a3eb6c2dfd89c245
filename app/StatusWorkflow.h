#pragma once

#include <memory>

#include <QString>

#include "app/LogKind.h"
#include "vk/VkClientFactory.h"

class TAccount;

// What the status workflow needs of the main window.
class IStatusView
{
public:
    virtual ~IStatusView() = default;

    // While busy the indicator shows and the input panel takes no input.
    virtual void SetBusy(bool busy) = 0;
    virtual void AddLog(const QString& text, LogKind kind) = 0;
    // The account in use; shown in place of the button's picture.
    virtual void SetAccountCaption(const QString& caption) = 0;
    virtual QString StatusText() const = 0;
    virtual void SetStatusText(const QString& text) = 0;
    // A sign-in went through: sending and editing are possible from now on.
    virtual void SignedIn() = 0;
    virtual void SetSendEnabled(bool enabled) = 0;
    // No account is saved: the user is to add one.
    virtual void FocusAccountButton() = 0;
    // The login dialog filled with login and password. On Password both hold the answer; VkId means
    // the user chose the browser sign-in instead.
    enum class LoginAnswer { Cancelled, Password, VkId };
    virtual LoginAnswer AskLogin(QString& login, QString& password) = 0;
    // The browser sign-in with its waiting window. True with the new account's login line and
    // renewal data in both; false when cancelled or failed, after telling the user why.
    virtual bool SignInInBrowser(QString& login, QString& password) = 0;
    // The account chooser; nullptr when cancelled.
    virtual TAccount* ChooseAccount() = 0;
    // The top-level report of an error the user is to see.
    virtual void ReportError(const QString& message) = 0;
    // Once the program is ending no dialog may open: it would close again at once.
    virtual bool IsClosing() const = 0;
};

// The status workflow: sign in with a saved or a new account, show its status, send a new one.
// Every request blocks the caller while the view keeps its events going.
class TStatusWorkflow
{
public:
    TStatusWorkflow(IStatusView& view, VkClientFactory clientFactory);
    ~TStatusWorkflow();

    // The first saved account at the first activation, or the prompt to add one.
    void AutoSignIn();
    // A new account, saved once it has signed in; also the chooser's add button.
    void AddUser();
    // The account button: the chooser until a chosen account signs in or the user cancels.
    void ChooseAccount();
    // The send button: the editor's text as it is, then the status read back.
    void SendStatus();

private:
    // True when this call's sign-in went through; a retry after a refusal does not count.
    // account: the saved account these credentials came from, kept up to date with renewed ones.
    bool SignIn(const QString& login, const QString& password, TAccount* account);
    void RetryLogin(const IVkClient& failed, TAccount* account);
    // The dialog, and the browser sign-in when the user chose it there.
    bool AskCredentials(QString& login, QString& password);
    bool BrowserSignIn(QString& login, QString& password);
    // A renewal may have replaced the client's credentials: the saved account keeps the latest, or
    // it would hold a refresh token VK no longer accepts.
    void KeepCredentials(const IVkClient& client, TAccount* account);
    void LoadCurrentStatus();

    // The account of the latest sign-in, whether it went through or not. A request keeps events
    // going, so another sign-in may replace the client while it waits: each call holds it alive.
    std::shared_ptr<IVkClient> Client() const { return m_client; }

    IStatusView& m_view;
    VkClientFactory m_clientFactory;
    std::shared_ptr<IVkClient> m_client;
    // The saved account m_client speaks for, if any.
    TAccount* m_account = nullptr;
};
