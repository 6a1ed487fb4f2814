#include "control/sealed_body.h"

#include <algorithm>
#include <utility>

#include "base/base64.h"
#include "crypto/crypto_error.h"

namespace rudodivo {

std::optional<OpenedBody> SealedBodyOpener::openSealed(const HttpRequest& request, std::span<const uint8_t> ciphertext,
                                                       std::span<const uint8_t> aad) const
{
    const auto header = request.header(clientKeyHeader);
    if (!header) {
        return std::nullopt;
    }
    const auto decoded = base64Decode(*header);
    SpentClientKeys::ClientKey clientKey{};
    if (!decoded || decoded->size() != clientKey.size()) {
        return std::nullopt;
    }
    std::copy(decoded->begin(), decoded->end(), clientKey.begin());
    // Claimed before any key is tried: a body that fails to open spends its
    // client key all the same.
    if (!spentKeys_.claim(clientKey, clock_())) {
        return std::nullopt;
    }
    for (const auto& candidate : keyRing_.candidates(clock_())) {
        try {
            ControlSeal::ServerSession session(*candidate, clientKey);
            std::vector<uint8_t> plaintext = session.open(ciphertext, aad);
            return OpenedBody{std::move(session), std::move(plaintext)};
        } catch (const CryptoError&) {
            // A key the agreement refuses or a body that does not open with
            // this candidate: try the next one.
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> SealedBodyOpener::aad(std::string_view path)
{
    return std::vector<uint8_t>(path.begin(), path.end());
}

}  // namespace rudodivo
