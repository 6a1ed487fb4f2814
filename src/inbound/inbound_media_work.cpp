#include "inbound/inbound_media_work.h"

namespace rudodivo {

namespace {

struct Performer {
    void operator()(InboundMediaWork::Audio& work) const
    {
        if (work.session && work.session->isActive()) {
            work.session->accept(work.opus, work.position, work.arrivalSeconds, work.keyed);
        }
    }
    void operator()(InboundMediaWork::Parity& work) const
    {
        if (work.session && work.session->isActive()) {
            work.session->acceptParity(work.payload, work.arrivalSeconds);
        }
    }
    void operator()(InboundMediaWork::Flush& work) const
    {
        if (work.session && work.session->isActive()) {
            work.session->flushExpired(work.arrivalSeconds);
        }
    }
};

}  // namespace

void InboundMediaWork::perform()
{
    std::visit(Performer{}, item_);
}

}  // namespace rudodivo
