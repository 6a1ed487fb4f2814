/*
 * Reduces whatever the store's load yields to one AdminConfig and makes sure it carries an
 * identity seed before returning it.
 */
#include "headless_config.h"

#include <type_traits>
#include <variant>

#include "config/admin_config_store.h"
#include "control_messages/engine_identity.h"
#include "platform/log.h"

namespace rudodivo {

AdminConfig loadHeadlessConfig(const std::filesystem::path& dataDirectory)
{
    const AdminConfigStore store(dataDirectory);
    AdminConfig config = std::visit(
        [](auto&& result) -> AdminConfig {
            // Decided by type: a load outcome without a config member falls to the factory
            // defaults.
            if constexpr (requires { result.config; }) {
                return result.config;
            } else {
                return AdminConfig::factoryDefault();
            }
        },
        store.load());
    if (!config.engineIdentitySeed) {
        config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
        // A failed save is only logged, so this run keeps a seed that the next start will not
        // find.
        try {
            store.save(config);
        } catch (const std::exception& error) {
            logLine(LogLevel::error, "journal", std::string("the new engine identity was not saved: ") + error.what());
        }
    }
    return config;
}

}  // namespace rudodivo
