#pragma once

// Checks an Ed25519 signature over a raw message with the openssl command-
// line tool (`openssl pkeyutl -verify -rawin`), given the raw 32-byte public
// key in standard Base64 (wrapped in its DER form): an outside oracle for
// what the engine identity signs.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/hex.h"
#include "support/scratch_directory.h"

namespace rudodivo::testing {

class OpensslVerifier {
public:
    explicit OpensslVerifier(const std::string& publicKeyBase64)
    {
        std::vector<uint8_t> der = fromHex("302a300506032b6570032100");
        const std::vector<uint8_t> raw = *base64Decode(publicKeyBase64);
        der.insert(der.end(), raw.begin(), raw.end());
        keyPath_ = scratch_.write("engine.der", der);
    }

    bool verifies(std::span<const uint8_t> message, std::span<const uint8_t> signature) const
    {
        const std::string messagePath = scratch_.write("message.bin", message);
        const std::string signaturePath = scratch_.write("signature.bin", signature);
        return runQuietly("openssl pkeyutl -verify -pubin -keyform DER -inkey " + quoted(keyPath_) + " -rawin -in " +
                          quoted(messagePath) + " -sigfile " + quoted(signaturePath)) == 0;
    }

private:
    ScratchDirectory scratch_;
    std::string keyPath_;
};

}  // namespace rudodivo::testing
