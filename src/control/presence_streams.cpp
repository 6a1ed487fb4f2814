/*
 * Keeps the open streams and, apart from them, a count per host. The caller asks admits() before
 * add(), which does not check the limits itself; closing takes remove() and later lowerHostCount()
 * with the host it returned. Until that second step the host's place stays taken.
 */
#include "control/presence_streams.h"

namespace rudodivo {

bool PresenceStreams::admits(const std::string& host) const
{
    return streams_.size() < maxStreams && countFor(host) < maxStreamsPerHost;
}

void PresenceStreams::add(std::shared_ptr<ControlConnection> connection, ControlSeal::ServerSession session,
                          std::string username, std::string host)
{
    // Taken before the connection is moved into the stream; likewise the host is counted before it
    // is moved.
    const Id id = connection.get();
    ++countByHost_[host];
    streams_.insert_or_assign(
        id, Stream{std::move(connection), std::move(username), std::move(host), std::move(session), PresenceOutbox{}});
}

std::optional<std::string> PresenceStreams::remove(Id id)
{
    const auto found = streams_.find(id);
    if (found == streams_.end())
        return std::nullopt;
    // Moved out first, since erasing destroys the stream that owns it.
    std::string host = std::move(found->second.host);
    streams_.erase(found);
    return host;
}

void PresenceStreams::lowerHostCount(const std::string& host)
{
    const auto found = countByHost_.find(host);
    if (found == countByHost_.end())
        return;
    // A host at zero is dropped, so the map does not grow with every host ever seen.
    if (--found->second < 1)
        countByHost_.erase(found);
}

std::vector<PresenceStreams::Stream> PresenceStreams::takeAll()
{
    std::vector<Stream> taken;
    for (auto& [id, stream] : streams_)
        taken.push_back(std::move(stream));
    streams_.clear();
    return taken;
}

int PresenceStreams::countFor(const std::string& host) const
{
    const auto found = countByHost_.find(host);
    return found != countByHost_.end() ? found->second : 0;
}

PresenceStreams::Stream* PresenceStreams::find(Id id)
{
    const auto found = streams_.find(id);
    return found != streams_.end() ? &found->second : nullptr;
}

}  // namespace rudodivo
