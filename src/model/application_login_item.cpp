/*
 * Maps the login item's operations onto one autostart entry; no registration state is kept beside
 * it, so each status call asks the entry again.
 */
#include "model/application_login_item.h"

#include <system_error>
#include <utility>

namespace rudodivo {

ApplicationLoginItem::ApplicationLoginItem(std::filesystem::path autostartDirectory, std::vector<std::string> command)
    : entry_(std::move(autostartDirectory), identifier), command_(std::move(command))
{
}

std::vector<std::string> ApplicationLoginItem::thisProgram()
{
    std::error_code error;
    // The error_code overload reports a failed read instead of throwing; the bare program name is
    // then returned, so the list has one element either way.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return {error ? std::string("rudodivo-server") : self.string()};
}

LoginItem::Status ApplicationLoginItem::status() const
{
    switch (entry_.status()) {
    case AutostartStatus::enabled:
        return Status::enabled;
    // Reported apart from notRegistered, so a caller can tell an entry switched off from a missing
    // one.
    case AutostartStatus::disabledByUser:
        return Status::notFound;
    case AutostartStatus::notRegistered:
        break;
    }
    return Status::notRegistered;
}

void ApplicationLoginItem::registerItem()
{
    entry_.write({"Korvel Rudodivo Server", "The party-line talkback server", command_});
}

void ApplicationLoginItem::unregisterItem()
{
    entry_.remove();
}

}  // namespace rudodivo
