/*
 * Lays the probe members of a JSON file over a configuration and returns the result as a new
 * AdminConfig. The merge works on the encoded JSON, so the combined text has to pass
 * AdminConfig::decode() as a whole.
 */
#include "probe_authorization_file.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace rudodivo {
namespace {

// The configuration members a probe authorization is checked against.
constexpr const char* probeConfigurationMembers[] = {"probeAuthorization", "productionID", "cloudCommandBoxID",
                                                     "fleetDelivery"};

}  // namespace

AdminConfig withProbeAuthorizationFile(const AdminConfig& config, const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read the probe authorization " + path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // With exceptions turned off, malformed JSON gives a discarded value, which is no object, so
    // the check below catches syntax errors too.
    const nlohmann::json probe = nlohmann::json::parse(text, nullptr, false);
    if (!probe.is_object() || !probe.contains("probeAuthorization"))
        throw std::runtime_error(path + " is not a JSON object with a \"probeAuthorization\"");
    nlohmann::json merged = nlohmann::json::parse(config.encode());
    for (const char* member : probeConfigurationMembers) {
        // A member present in the file replaces the old one whole, even with null; nested objects
        // are not merged.
        if (probe.contains(member))
            merged[member] = probe[member];
    }
    try {
        return AdminConfig::decode(merged.dump());
    } catch (const std::exception& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

}  // namespace rudodivo
