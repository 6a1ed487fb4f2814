/*
 * Turns the known hosts into compact JSON and back, strictly checking what it reads. decode() goes
 * from the document to its two lists and through readNotes to each entry, whose readers throw
 * DecodingError with the entry's path, so nothing partial is returned. encoded() makes no such
 * checks: texts, times and counts must fit the limits beforehand, or decode() refuses the result.
 * read() and write() add the file access through AdminConfigStore.
 */
#include "server/known_hosts_file.h"

#include <algorithm>

#include "base/json_members.h"
#include "config/admin_config_store.h"

namespace rudodivo {
namespace {

bool isAddressLetter(char c)
{
    // Plain ASCII ranges, so the answer does not depend on the locale as that of std::isalnum
    // would.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':' ||
           c == '%' || c == '-' || c == '_';
}

// Checks letters and length only, not the form: "1.2" passes too.
bool isAddressText(std::string_view text, size_t maxBytes)
{
    return !text.empty() && text.size() <= maxBytes && std::all_of(text.begin(), text.end(), isAddressLetter);
}

std::string readHostText(const nlohmann::json& value, const std::string& path)
{
    std::string host = json_members::readString(value, path);
    if (!KnownHostsFile::isHostText(host))
        throw DecodingError(DecodingError::Kind::dataCorrupted, path, "not a host's address");
    return host;
}

std::string readEndpointText(const nlohmann::json& value, const std::string& path)
{
    std::string endpoint = json_members::readString(value, path);
    if (!KnownHostsFile::isEndpointText(endpoint))
        throw DecodingError(DecodingError::Kind::dataCorrupted, path, "not an endpoint's address");
    return endpoint;
}

// The list at `path` of at most `most` objects (`what`: "hosts"), each read
// by `readEntry(object, its path)`.
template <class Entry, class ReadEntry>
std::vector<Entry> readNotes(const nlohmann::json& list, const std::string& path, size_t most, const char* what,
                             ReadEntry readEntry)
{
    using namespace json_members;
    // Comes before size(), which would count the members of a JSON object and give 1 for a number.
    requireArray(list, path);
    // Exactly `most` entries pass; a longer list is refused before any entry is read.
    if (list.size() > most)
        throw DecodingError(DecodingError::Kind::dataCorrupted, path, "more than " + std::to_string(most) + " " + what);
    return readList<Entry>(list, path, [&](const nlohmann::json& value, const std::string& at) {
        requireObject(value, at);
        return readEntry(value, at);
    });
}

int64_t readNoteTime(const nlohmann::json& value, const std::string& path)
{
    const int64_t at = json_members::readInteger(value, path);
    // 0 is valid: the keeper writes it for times that would come out negative.
    if (at < 0)
        throw DecodingError(DecodingError::Kind::dataCorrupted, path, "a time before 1970");
    return at;
}

}  // namespace

bool KnownHostsFile::isHostText(std::string_view host)
{
    return isAddressText(host, maxHostBytes);
}

bool KnownHostsFile::isEndpointText(std::string_view endpoint)
{
    return isAddressText(endpoint, maxEndpointBytes);
}

std::string KnownHostsFile::encoded() const
{
    // An explicit array, since a default json value is null and an empty list would then be
    // written as null instead of [].
    nlohmann::json hostList = nlohmann::json::array();
    for (const Host& entry : hosts)
        hostList.push_back(nlohmann::json{{"at", entry.at}, {"host", entry.host}});
    nlohmann::json endpointList = nlohmann::json::array();
    for (const Endpoint& entry : endpoints)
        endpointList.push_back(nlohmann::json{{"at", entry.at}, {"endpoint", entry.endpoint}});
    return json_members::writeCompact(
        nlohmann::json{{"endpoints", std::move(endpointList)}, {"hosts", std::move(hostList)}});
}

KnownHostsFile KnownHostsFile::decode(std::string_view json)
{
    using namespace json_members;
    const nlohmann::json document = parse(json);
    requireObject(document, "");
    KnownHostsFile file;
    file.hosts = readRequired(document, "hosts", "", [](const nlohmann::json& list, const std::string& path) {
        return readNotes<Host>(list, path, maxHosts, "hosts", [](const nlohmann::json& value, const std::string& at) {
            // Braces evaluate left to right, so a bad host is reported before a bad time.
            return Host{readRequired(value, "host", at, readHostText), readRequired(value, "at", at, readNoteTime)};
        });
    });
    std::optional<std::vector<Endpoint>> endpoints =
        readOptional(document, "endpoints", "", [](const nlohmann::json& list, const std::string& path) {
            return readNotes<Endpoint>(list, path, maxEndpoints, "endpoints",
                                       [](const nlohmann::json& value, const std::string& at) {
                                           return Endpoint{readRequired(value, "endpoint", at, readEndpointText),
                                                           readRequired(value, "at", at, readNoteTime)};
                                       });
        });
    // Without the key, the list stays empty.
    if (endpoints)
        file.endpoints = std::move(*endpoints);
    return file;
}

KnownHostsFile KnownHostsFile::read(const std::filesystem::path& file)
{
    return decode(AdminConfigStore::readBoundedData(file, maxFileBytes));
}

void KnownHostsFile::write(const std::filesystem::path& file) const
{
    // The whole text is built before the file is touched.
    AdminConfigStore::writeOwnerOnly(encoded(), file);
}

}  // namespace rudodivo
