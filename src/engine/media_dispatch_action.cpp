/*
 * Turns a dispatch action into the one-line text that logs and test printers show. describe()
 * hands the variant to Describer, where the overload for the held type starts a Line with the
 * action's name, adds its fields and closes it with done(), which yields the string. Actions that
 * carry just a user and a session go through the shared session() helper. Nothing here keeps state
 * between calls, so the text depends on the action alone.
 */
#include "engine/media_dispatch_action.h"

#include "engine/describe_line.h"

namespace rudodivo {
namespace {

using namespace DispatchAction;

using Line = DescribeLine;

// Joins the trims with commas inside brackets: {-3, 0, 4} gives "[-3,0,4]" and an empty vector
// gives "[]". std::to_string promotes each int8_t to int, so a trim prints as a number and not as
// a character.
std::string halfDBList(const std::vector<int8_t>& values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out + "]";
}

// std::visit needs a call operator for every alternative, so an action added to the variant
// without an overload here fails to compile.
struct Describer {
    std::string operator()(const Send& a) const
    {
        return Line("send").bytes("datagram", a.datagram).text("to", a.to).done();
    }
    std::string operator()(const FecUplinkParity& a) const
    {
        return Line("fecUplinkParity")
            .text("user", a.user)
            .number("sessionID", a.sessionID)
            .bytes("payload", a.payload)
            .number("arrivalSeconds", a.arrivalSeconds)
            .done();
    }
    std::string operator()(const EnqueueAudio& a) const
    {
        return Line("enqueueAudio")
            .text("user", a.user)
            .number("sessionID", a.sessionID)
            .bytes("opus", a.opus)
            .number("position", a.position)
            .number("arrivalSeconds", a.arrivalSeconds)
            .flag("keyed", a.keyed)
            .done();
    }
    // session() is declared further down; a member function body may use it because the whole
    // struct is visible there.
    std::string operator()(const SessionStarted& a) const { return session("sessionStarted", a.user, a.sessionID); }
    std::string operator()(const SessionEnded& a) const { return session("sessionEnded", a.user, a.sessionID); }
    std::string operator()(const SessionEnteredAlertStandby& a) const
    {
        return session("sessionEnteredAlertStandby", a.user, a.sessionID);
    }
    std::string operator()(const AlertStandbyEnded& a) const
    {
        return session("alertStandbyEnded", a.user, a.sessionID);
    }
    std::string operator()(const SetTalk& a) const
    {
        return Line("setTalk")
            .text("user", a.user)
            .flag("enabled", a.enabled)
            .number("configEpoch", a.configEpoch)
            .done();
    }
    std::string operator()(const SetEchoBack& a) const
    {
        return Line("setEchoBack").text("user", a.user).flag("enabled", a.enabled).done();
    }
    std::string operator()(const SetTalkSlots& a) const
    {
        return Line("setTalkSlots")
            .text("user", a.user)
            .number("mask", a.mask)
            .number("configEpoch", a.configEpoch)
            .done();
    }
    std::string operator()(const SetListenSlots& a) const
    {
        return Line("setListenSlots")
            .text("user", a.user)
            .number("mask", a.mask)
            .number("configEpoch", a.configEpoch)
            .done();
    }
    std::string operator()(const SetSlotTrims& a) const
    {
        // The line is a named local so that the chain can be split over two statements. The trims
        // are formatted first and enter as one text value, because the line has no list field of
        // its own in use here.
        Line line("setSlotTrims");
        line.text("user", a.user).text("halfDB", halfDBList(a.halfDB));
        return line.number("configEpoch", a.configEpoch).done();
    }
    std::string operator()(const SetGroup& a) const
    {
        return Line("setGroup")
            .text("user", a.user)
            .number("index", a.index)
            .number("configEpoch", a.configEpoch)
            .done();
    }
    std::string operator()(const SetPrivateTalk& a) const
    {
        // optionalText() receives the optional itself, which keeps "no target" apart from a target
        // whose name is empty.
        return Line("setPrivateTalk").text("user", a.user).optionalText("target", a.target).done();
    }
    std::string operator()(const SetPrivateDuck& a) const
    {
        return Line("setPrivateDuck").text("user", a.user).number("depthDB", a.depthDB).done();
    }
    std::string operator()(const SetFeed& a) const
    {
        Line line("setFeed");
        line.text("user", a.user).number("sessionID", a.sessionID);
        // This tests whether an index is present, not its value, so feed 0 takes this branch and
        // prints as a number.
        if (a.index)
            return line.number("index", *a.index).done();
        // No feed still writes the "index" field, as an absent value, so a subscription to none
        // stays visible in the text.
        return line.optionalText("index", std::nullopt).done();
    }
    std::string operator()(const AdminUnlatchAll& a) const
    {
        return Line("adminUnlatchAll").origin(a.origin.username, a.origin.sessionID).done();
    }
    std::string operator()(const AdminAlertAll& a) const
    {
        return Line("adminAlertAll").origin(a.origin.username, a.origin.sessionID).done();
    }
    std::string operator()(const AdminUserCommand& a) const
    {
        // The command is an enum, so rawValue() turns it into the number that number() prints.
        return Line("adminUserCommand")
            .origin(a.origin.username, a.origin.sessionID)
            .text("target", a.target)
            .number("command", MediaDispatcher::rawValue(a.command))
            .number("param", a.param)
            .done();
    }
    std::string operator()(const AdminSetPassword& a) const
    {
        // Only the field name is passed to redacted(); the password itself does not reach the
        // line. Keep it so when fields are added, since logs and printers both use this text.
        return Line("adminSetPassword")
            .origin(a.origin.username, a.origin.sessionID)
            .text("target", a.target)
            .redacted("password")
            .done();
    }
    std::string operator()(const RegisterPushToken& a) const
    {
        return Line("registerPushToken")
            .origin(a.origin.username, a.origin.sessionID)
            .number("platform", MediaDispatcher::rawValue(a.platform))
            .text("token", a.token)
            .done();
    }
    std::string operator()(const AlertUser& a) const
    {
        return Line("alertUser").origin(a.origin.username, a.origin.sessionID).text("target", a.target).done();
    }
    std::string operator()(const AdminCommandRefused& a) const
    {
        return Line("adminCommandRefused").text("user", a.user).done();
    }
    std::string operator()(const LoginRejected& a) const
    {
        return Line("loginRejected").text("username", a.username).text("reason", a.reason).done();
    }

    // Builds the text shared by the four session life-cycle actions. For "sessionStarted", "anna"
    // and 1 it yields sessionStarted(user: "anna", sessionID: 1).
    static std::string session(const char* name, const std::string& user, uint64_t sessionID)
    {
        return Line(name).text("user", user).number("sessionID", sessionID).done();
    }
};

}  // namespace

// PrintTo() in the header prints through this function too, so a change of wording here also
// changes what test failures show.
std::string describe(const MediaDispatchAction& action)
{
    return std::visit(Describer{}, action);
}

}  // namespace rudodivo
