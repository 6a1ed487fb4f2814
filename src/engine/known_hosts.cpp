#include "engine/known_hosts.h"

#include "net/host_key.h"

namespace rudodivo {

void KnownHosts::note(std::string_view host, double now)
{
    hosts_.note(host, now);
    networks_.note(networkKeyText(host), now);
}

}  // namespace rudodivo
