#include "app/StatusWorkflow.h"

#include <exception>

#include <QScopeGuard>

#include "accounts/Accounts.h"
#include "app/ErrorReporter.h"
#include "net/HtmlDecode.h"
#include "vk/VKapi.h"

using namespace Qt::StringLiterals;

namespace {

const QString kPrompt = u"Выберите пользователя для размещения статуса"_s;
const QString kStatusRead = u"Текущий статус получен."_s;

} // namespace

TStatusWorkflow::TStatusWorkflow(IStatusView& view, VkClientFactory clientFactory)
    : m_view(view), m_clientFactory(std::move(clientFactory))
{
}

TStatusWorkflow::~TStatusWorkflow() = default;

void TStatusWorkflow::AutoSignIn()
{
    if (Accounts->Count() == 0) {
        m_view.SetStatusText(kPrompt);
        m_view.FocusAccountButton();
        return;
    }
    TAccount* first = (*Accounts)[0];
    m_view.SetAccountCaption(first->DisplayName);
    SignIn(first->Login, first->Password, first);
    // A login or password corrected in a retry dialog is kept for this account.
    if (Accounts->IndexOf(first) >= 0) {
        first->Login = Client()->Login();
        first->Password = Client()->Password();
    }
}

bool TStatusWorkflow::SignIn(const QString& login, const QString& password, TAccount* account)
{
    const std::shared_ptr<IVkClient> client = m_clientFactory(login);
    m_client = client;
    m_account = account;
    client->SetCredentials(login, password);

    m_view.SetBusy(true);
    const auto restore = qScopeGuard([this] { m_view.SetBusy(false); });
    bool result = false;
    try {
        m_view.AddLog(u"Авторизация "_s + client->Login() + u"..."_s, LogKind::Normal);
        if (client->SignIn()) {
            result = true;
            KeepCredentials(*client, account);
            m_view.AddLog(u"Авторизация пройдена."_s, LogKind::Normal);
            m_view.SignedIn();
            LoadCurrentStatus();
        }
    } catch (const EVKError& e) {
        KeepCredentials(*client, account);
        m_view.AddLog(e.Message(), LogKind::Error);
        RetryLogin(*client, account);
        return result;
    } catch (const std::exception& e) {
        m_view.AddLog(QString::fromUtf8(e.what()), LogKind::Error);
    }
    KeepCredentials(*client, account);
    return result;
}

void TStatusWorkflow::KeepCredentials(const IVkClient& client, TAccount* account)
{
    if (!account || Accounts->IndexOf(account) < 0 || account->Login != client.Login())
        return;
    const QString password = client.Password();
    if (!password.isEmpty())
        account->Password = password;
}

bool TStatusWorkflow::AskCredentials(QString& login, QString& password)
{
    switch (m_view.AskLogin(login, password)) {
    case IStatusView::LoginAnswer::Password:
        return true;
    case IStatusView::LoginAnswer::VkId: {
        if (m_view.IsClosing())
            return false;
        return BrowserSignIn(login, password);
    }
    case IStatusView::LoginAnswer::Cancelled:
        break;
    }
    return false;
}

bool TStatusWorkflow::BrowserSignIn(QString& login, QString& password)
{
    // The indicator runs while the browser has the user.
    m_view.SetBusy(true);
    const bool signedIn = m_view.SignInInBrowser(login, password);
    m_view.SetBusy(false);
    return signedIn;
}

void TStatusWorkflow::RetryLogin(const IVkClient& failed, TAccount* account)
{
    if (m_view.IsClosing())
        return;
    QString login = failed.Login();
    QString password = failed.Password();
    if (failed.SignsInInBrowser()) {
        // A password would not help: the account signs in again where it first did.
        if (!BrowserSignIn(login, password))
            return;
        // The same VK user again: the saved account goes on with the new session.
        SignIn(login, password, login == failed.Login() ? account : nullptr);
        return;
    }
    if (!AskCredentials(login, password))
        return;
    SignIn(login, password, nullptr);
}

void TStatusWorkflow::LoadCurrentStatus()
{
    m_view.AddLog(u"Получение статуса..."_s, LogKind::Normal);
    const QString status = Client()->CurrentStatus();
    m_view.SetStatusText(HtmlDecode(status));
    m_view.AddLog(kStatusRead, LogKind::Normal);
}

void TStatusWorkflow::AddUser()
{
    if (m_view.IsClosing())
        return;
    QString login;
    QString password;
    if (!AskCredentials(login, password))
        return;
    if (!SignIn(login, password, nullptr))
        return;
    const std::shared_ptr<IVkClient> client = Client();
    const QString displayName = client->DisplayName();
    if (!displayName.isEmpty())
        m_view.SetAccountCaption(displayName + u':');
    TAccount* account = AddAccount(client->Login(), client->Password());
    account->DisplayName = displayName;
    if (m_client == client)
        m_account = account;
}

void TStatusWorkflow::ChooseAccount()
{
    for (;;) {
        if (Accounts->Count() == 0) {
            AddUser();
            return;
        }
        if (m_view.IsClosing())
            return;
        TAccount* chosen = m_view.ChooseAccount();
        if (!chosen)
            return;
        // The client works on copies: the stored login and password stay as they are, whatever a
        // retry dialog changes.
        const QString displayName = chosen->DisplayName;
        if (SignIn(chosen->Login, chosen->Password, chosen)) {
            m_view.SetAccountCaption(displayName + u':');
            return;
        }
        if (m_view.IsClosing())
            return;
    }
}

void TStatusWorkflow::SendStatus()
{
    // The send button only comes on with a signed-in account.
    if (!m_client)
        return;
    const std::shared_ptr<IVkClient> sending = Client();
    TAccount* const account = m_account;
    bool signInAgain = false;
    m_view.SetSendEnabled(false);
    try {
        m_view.AddLog(u"Отправка статуса..."_s, LogKind::Normal);
        Client()->SetStatus(m_view.StatusText());
        m_view.AddLog(u"Статус отправлен. Проверка статуса..."_s, LogKind::Normal);
        // Shown as VK returns it: character references stay literal here.
        m_view.SetStatusText(Client()->CurrentStatus());
        m_view.AddLog(kStatusRead, LogKind::Normal);
    } catch (const EVKError&) {
        m_view.ReportError(MessageOf(std::current_exception()));
        // A browser account whose session could not be renewed signs in again; a password account's
        // user corrects it through the account button.
        signInAgain = sending->SignsInInBrowser();
    } catch (...) {
        // Reported first, then the user may retry.
        m_view.ReportError(MessageOf(std::current_exception()));
    }
    KeepCredentials(*sending, account);
    m_view.SetSendEnabled(true);
    if (signInAgain && m_client == sending)
        RetryLogin(*sending, account);
}
