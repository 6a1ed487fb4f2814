/*
 * Turns an error's kind into a full sentence, with the detail in brackets for the kinds whose
 * sentence takes one.
 */
#include "port_check/port_check_error.h"

namespace rudodivo {
namespace {

// `sentence` must end in a full stop, since its last character is removed unseen: "No reply." with
// "reset" becomes "No reply (reset).".
std::string withDetail(std::string sentence, const std::string& detail)
{
    if (detail.empty())
        return sentence;
    sentence.pop_back();  // the full stop
    return sentence + " (" + detail + ").";
}

}  // namespace

std::string PortCheckError::description() const
{
    switch (kind) {
    case Kind::badURL:
        return withDetail("The port check service's address is not a valid HTTPS URL.", detail);
    case Kind::transport:
        return withDetail("The port check service could not be reached.", detail);
    case Kind::timedOut:
        return "The port check service did not answer in time.";
    case Kind::cancelled:
        return "The port check was cancelled.";
    case Kind::badServerResponse:
        return withDetail("The port check service sent a bad response.", detail);
    case Kind::dataLengthExceedsMaximum:
        return "The port check service's response was too long.";
    case Kind::invalidJSON:
        return withDetail("The port check service's response could not be read.", detail);
    case Kind::incompleteResponse:
        return "The port check service did not return valid results for both TCP and UDP.";
    }
    // Reached only if `kind` holds a value with no case above; with no default label, compilers
    // can warn about an enumerator left out.
    return "The port check failed.";
}

}  // namespace rudodivo
