#pragma once

// Writes a JSON value in the configuration's byte form: indented by two
// spaces, one member or element per line, members in ascending byte order
// of their keys, "key" : value, empty containers as [] and {}, the forward
// slash escaped as "\/", other control characters escaped, non-ASCII text
// written as UTF-8 (an ill-formed byte as U+FFFD), integers and whole
// floating-point numbers as plain digits without fraction or exponent, and
// other numbers in their shortest form that reads back to the same value.

#include <string>

#include <nlohmann/json.hpp>

namespace rudodivo {

std::string writeConfigJson(const nlohmann::json& value);

}  // namespace rudodivo
