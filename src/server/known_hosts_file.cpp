#include "server/known_hosts_file.h"

#include <algorithm>

#include "base/json_members.h"
#include "config/admin_config_store.h"

namespace rudodivo {
namespace {

bool isAddressLetter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':' ||
           c == '%' || c == '-' || c == '_';
}

std::string readHostText(const nlohmann::json& value, const std::string& path)
{
    std::string host = json_members::readString(value, path);
    if (!KnownHostsFile::isHostText(host))
        throw DecodingError(DecodingError::Kind::dataCorrupted, path, "not a host's address");
    return host;
}

int64_t readNoteTime(const nlohmann::json& value, const std::string& path)
{
    const int64_t at = json_members::readInteger(value, path);
    if (at < 0)
        throw DecodingError(DecodingError::Kind::dataCorrupted, path, "a time before 1970");
    return at;
}

}  // namespace

bool KnownHostsFile::isHostText(std::string_view host)
{
    return !host.empty() && host.size() <= maxHostBytes && std::all_of(host.begin(), host.end(), isAddressLetter);
}

std::string KnownHostsFile::encoded() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const Host& entry : hosts)
        list.push_back(nlohmann::json{{"at", entry.at}, {"host", entry.host}});
    return json_members::writeCompact(nlohmann::json{{"hosts", std::move(list)}});
}

KnownHostsFile KnownHostsFile::decode(std::string_view json)
{
    using namespace json_members;
    const nlohmann::json document = parse(json);
    requireObject(document, "");
    const nlohmann::json& list = requiredMember(document, "hosts", "");
    const std::string listPath = memberPath("", "hosts");
    requireArray(list, listPath);
    if (list.size() > maxHosts)
        throw DecodingError(DecodingError::Kind::dataCorrupted, listPath,
                            "more than " + std::to_string(maxHosts) + " hosts");
    KnownHostsFile file;
    file.hosts = readList<Host>(list, listPath, [](const nlohmann::json& value, const std::string& path) {
        requireObject(value, path);
        return Host{readRequired(value, "host", path, readHostText), readRequired(value, "at", path, readNoteTime)};
    });
    return file;
}

KnownHostsFile KnownHostsFile::read(const std::filesystem::path& file)
{
    return decode(AdminConfigStore::readBoundedData(file, maxFileBytes));
}

void KnownHostsFile::write(const std::filesystem::path& file) const
{
    AdminConfigStore::writeOwnerOnly(encoded(), file);
}

}  // namespace rudodivo
