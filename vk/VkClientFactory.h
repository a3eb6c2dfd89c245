#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "vk/VkClient.h"

// Picks the kind of client an account needs from its login line as acc.lst stores it.
using VkClientFactory = std::function<std::unique_ptr<IVkClient>(const QString& login)>;

std::unique_ptr<IVkClient> CreateVkClient(const QString& login);
