#include "vk/VkClientFactory.h"

#include "vk/VKApiClient.h"
#include "vk/VkIdClient.h"

namespace {

// A VK ID account signs in again through the browser, never with a password.
class VkIdAccountClient : public VkIdClient
{
public:
    bool SignsInInBrowser() const override { return true; }
};

} // namespace

std::unique_ptr<IVkClient> CreateVkClient(const QString& login)
{
    if (VkIdClient::IsVkIdLogin(login))
        return std::make_unique<VkIdAccountClient>();
    return std::make_unique<TVKApiClient>();
}
