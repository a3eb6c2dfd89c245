#include "vk/VKApiClient.h"

#include "vk/VKapi.h"

TVKApiClient::TVKApiClient() : m_api(std::make_unique<TVKApi>()) {}

TVKApiClient::~TVKApiClient() = default;

QString TVKApiClient::Login() const
{
    return m_api->Login;
}

QString TVKApiClient::Password() const
{
    return m_api->Password;
}

void TVKApiClient::SetCredentials(const QString& login, const QString& password)
{
    m_api->Login = login;
    m_api->Password = password;
}

bool TVKApiClient::SignIn()
{
    return m_api->Authorize();
}

QString TVKApiClient::CurrentStatus()
{
    return m_api->GetActivity();
}

void TVKApiClient::SetStatus(const QString& text)
{
    m_api->SetActivity(text);
}

QString TVKApiClient::DisplayName()
{
    m_api->GetProfiles(0);
    const TVKProfile* me = m_api->Profiles.Find(0);
    return me ? me->FirstName + u' ' + me->LastName : QString();
}
