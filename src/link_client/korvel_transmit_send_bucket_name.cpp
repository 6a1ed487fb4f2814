/*
 * Maps each send bucket to its text name and back; the reverse lookup searches the list of buckets
 * rather than keeping a second table.
 */
#include "link_client/korvel_transmit_send_bucket_name.h"

#include "link/raw_text_enum.h"

namespace rudodivo::link {

std::string_view rawValue(KorvelTransmitSendBucketName bucket) noexcept
{
    switch (bucket) {
    case KorvelTransmitSendBucketName::send2_5:
        return "send2_5";
    case KorvelTransmitSendBucketName::send5:
        return "send5";
    case KorvelTransmitSendBucketName::send10:
        return "send10";
    case KorvelTransmitSendBucketName::send20:
        return "send20";
    }
    // Reached only by a value outside the four enumerators, which takes the longest interval's
    // name.
    return "send20";
}

std::optional<KorvelTransmitSendBucketName> transmitSendBucketFromRawValue(std::string_view text) noexcept
{
    return enumFromRawValue(text, allTransmitSendBuckets);
}

}  // namespace rudodivo::link
