#pragma once

#include <memory>

#include "vk/VkClient.h"

class TVKApi;

// An account signed in through the VK web login and the desktop application's session.
class TVKApiClient : public IVkClient
{
public:
    TVKApiClient();
    ~TVKApiClient() override;

    QString Login() const override;
    QString Password() const override;
    void SetCredentials(const QString& login, const QString& password) override;

    bool SignIn() override;
    QString CurrentStatus() override;
    void SetStatus(const QString& text) override;
    QString DisplayName() override;

private:
    std::unique_ptr<TVKApi> m_api;
};
