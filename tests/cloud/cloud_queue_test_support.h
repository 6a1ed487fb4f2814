#pragma once

// What a command queue's next() returned, as text a test can compare:
// "send <id>", "finished: <message>" or "none".

#include <optional>
#include <string>
#include <variant>

#include "cloud/cloud_command_finished.h"

namespace rudodivo::testing {

template <class Request, class Action>
std::string queueStep(const std::optional<Action>& action)
{
    if (!action)
        return "none";
    if (const auto* finished = std::get_if<CloudCommandFinished>(&*action))
        return "finished: " + finished->message;
    return "send " + std::get<Request>(*action).id;
}

}  // namespace rudodivo::testing
