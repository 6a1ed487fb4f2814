#include "inbound/inbound_media_work.h"

#include <utility>

#include "packet/payload_buffer_pool.h"

namespace rudodivo {

InboundMediaWork::InboundMediaWork(Audio audio)
    : kind_(Kind::audio),
      session_(std::move(audio.session)),
      bytes_(std::move(audio.opus)),
      position_(audio.position),
      arrivalSeconds_(audio.arrivalSeconds),
      keyed_(audio.keyed)
{
}

InboundMediaWork::InboundMediaWork(Parity parity)
    : kind_(Kind::parity),
      session_(std::move(parity.session)),
      bytes_(std::move(parity.payload)),
      arrivalSeconds_(parity.arrivalSeconds)
{
}

InboundMediaWork::InboundMediaWork(Flush flush)
    : kind_(Kind::flush), session_(std::move(flush.session)), arrivalSeconds_(flush.arrivalSeconds)
{
}

InboundMediaWork::~InboundMediaWork()
{
    // Flush work and moved-from work hold no storage, and leave the pool of
    // their thread (a lane's, for flushes) unmade.
    if (bytes_.capacity() != 0)
        PayloadBufferPool::local().give(std::move(bytes_));
}

void InboundMediaWork::perform()
{
    // Work queued before its session was detached does nothing.
    if (!session_ || !session_->isActive()) {
        return;
    }
    switch (kind_) {
    case Kind::audio:
        session_->accept(bytes_, position_, arrivalSeconds_, keyed_);
        break;
    case Kind::parity:
        session_->acceptParity(bytes_, arrivalSeconds_);
        break;
    case Kind::flush:
        session_->flushExpired(arrivalSeconds_);
        break;
    }
}

}  // namespace rudodivo
