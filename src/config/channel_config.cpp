#include "config/channel_config.h"

#include <utility>

#include "config/text_rules.h"

namespace rudodivo {

ChannelConfig::ChannelConfig(Uuid id_, std::string label_, std::string_view abbreviation_, ChannelColor color_,
                             ChannelMode mode_, std::optional<std::int64_t> inputNumber_, std::int64_t inputLevelDB_,
                             std::optional<std::int64_t> inputGateDB_, std::optional<std::int64_t> outputNumber_,
                             std::int64_t outputLevelDB_, std::optional<std::int64_t> ifbInput_,
                             std::optional<std::string> ifbSourceUser_, std::optional<Uuid> ifbSourceChannel_,
                             std::int64_t ifbLevelDB_, IFBDuck ifbDuck_, bool inDucks_)
    : id(id_),
      label(std::move(label_)),
      abbreviation(sanitizedAbbreviation(abbreviation_)),
      color(color_),
      mode(mode_),
      inputNumber(inputNumber_),
      inputLevelDB(inputLevelDB_),
      inputGateDB(inputGateDB_),
      outputNumber(outputNumber_),
      outputLevelDB(outputLevelDB_),
      ifbInput(ifbInput_),
      ifbSourceUser(std::move(ifbSourceUser_)),
      ifbSourceChannel(ifbSourceChannel_),
      ifbLevelDB(ifbLevelDB_),
      ifbDuck(ifbDuck_),
      inDucks(inDucks_)
{
}

std::string ChannelConfig::sanitizedAbbreviation(std::string_view abbreviation)
{
    // Trim before the cut, so an inner space within the first five stays;
    // upper-case before the cut, so a letter that maps to two counts as two.
    return text::prefix(text::upperCased(text::trimmingWhitespace(abbreviation)), maxAbbreviationLength);
}

}  // namespace rudodivo
