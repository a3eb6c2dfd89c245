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
    SignIn(first->Login, first->Password);
    // A login or password corrected in a retry dialog is kept for this account.
    if (Accounts->IndexOf(first) >= 0) {
        first->Login = Client()->Login();
        first->Password = Client()->Password();
    }
}

bool TStatusWorkflow::SignIn(const QString& login, const QString& password)
{
    m_client = m_clientFactory(login);
    m_client->SetCredentials(login, password);

    m_view.SetBusy(true);
    const auto restore = qScopeGuard([this] { m_view.SetBusy(false); });
    bool result = false;
    try {
        m_view.AddLog(u"Авторизация "_s + Client()->Login() + u"..."_s, LogKind::Normal);
        if (Client()->SignIn()) {
            result = true;
            m_view.AddLog(u"Авторизация пройдена."_s, LogKind::Normal);
            m_view.SignedIn();
            LoadCurrentStatus();
        }
    } catch (const EVKError& e) {
        m_view.AddLog(e.Message(), LogKind::Error);
        RetryLogin(Client()->Login(), Client()->Password());
    } catch (const std::exception& e) {
        m_view.AddLog(QString::fromUtf8(e.what()), LogKind::Error);
    }
    return result;
}

void TStatusWorkflow::RetryLogin(const QString& login, const QString& password)
{
    if (m_view.IsClosing())
        return;
    QString newLogin = login;
    QString newPassword = password;
    if (!m_view.AskLogin(newLogin, newPassword))
        return;
    SignIn(newLogin, newPassword);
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
    if (!m_view.AskLogin(login, password))
        return;
    if (!SignIn(login, password))
        return;
    const QString displayName = Client()->DisplayName();
    if (!displayName.isEmpty())
        m_view.SetAccountCaption(displayName + u':');
    TAccount* account = AddAccount(Client()->Login(), Client()->Password());
    account->DisplayName = displayName;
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
        if (SignIn(chosen->Login, chosen->Password)) {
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
    m_view.SetSendEnabled(false);
    try {
        m_view.AddLog(u"Отправка статуса..."_s, LogKind::Normal);
        Client()->SetStatus(m_view.StatusText());
        m_view.AddLog(u"Статус отправлен. Проверка статуса..."_s, LogKind::Normal);
        // Shown as VK returns it: character references stay literal here.
        m_view.SetStatusText(Client()->CurrentStatus());
        m_view.AddLog(kStatusRead, LogKind::Normal);
    } catch (...) {
        // Reported first, then the user may retry.
        m_view.ReportError(MessageOf(std::current_exception()));
    }
    m_view.SetSendEnabled(true);
}
