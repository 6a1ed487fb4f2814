// A message from the local relay service through the reply frame reader and
// both reply decoders, for one request ("req-1" written against revision 7).
// Any input gives a reply; a commit is only ever of revision 8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "control/cloud_relay_frame.h"
#include "control/cloud_relay_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rudodivo;
    const auto frame = CloudRelayFrame::reply(std::span<const uint8_t>(data, size));
    if (!frame)
        return 0;
    if (frame->status == 0 || frame->body.size() > CloudRelayFrame::maxBodyBytes ||
        size != CloudRelayFrame::replyHeaderBytes + frame->body.size()) {
        std::abort();
    }
    const CloudRelayRequest request{"req-1", "{}", 7};
    const CloudAdminReply admin = cloudAdminReply(request, frame->body, frame->status);
    if (admin.kind == CloudAdminReply::Kind::committed && admin.revision != 8)
        std::abort();
    (void)cloudPushReply(request, frame->body, frame->status);
    return 0;
}
