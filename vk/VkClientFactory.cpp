#include "vk/VkClientFactory.h"

#include "vk/VKApiClient.h"

std::unique_ptr<IVkClient> CreateVkClient(const QString& login)
{
    // Every saved account is a web-login account so far.
    Q_UNUSED(login);
    return std::make_unique<TVKApiClient>();
}
