// Classification and delivery of received datagrams.
#include "link_transport/native_direct_transport.h"

namespace rudodivo::link {

void NativeDirectTransport::handleIncoming(std::span<const uint8_t>, const std::optional<EndpointKey>&) {}

}  // namespace rudodivo::link
