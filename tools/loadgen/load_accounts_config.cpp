#include "load_accounts_config.h"

#include <fstream>
#include <stdexcept>

#include "config/admin_config.h"

namespace rudodivo {

void writeLoadAccountsConfig(const std::string& path, const LoadOptions& options)
{
    AdminConfig config = AdminConfig::factoryDefault();
    for (int i = 1; i <= options.consoles; ++i) {
        UserAccount user;
        user.id = Uuid::random();
        user.username = options.userName(i);
        user.password = options.password;
        user.enabled = true;
        config.users.push_back(std::move(user));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << config.encode();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace rudodivo
