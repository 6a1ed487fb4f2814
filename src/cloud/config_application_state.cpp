/*
 * Remembers the last applied delivery and turns it into a report that can be encoded, decoded or
 * written to a file. didApply() replaces the record and report() copies it, both under the lock,
 * while encoding and writing work on the copy.
 */
#include "cloud/config_application_state.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "config/admin_config_store.h"
#include "config/config_json.h"

namespace rudodivo {
namespace {

// Whole microseconds first: exact in a double, so times the clock gives in
// round fractions (…0.25 s) read back exactly.
double applicationStateSeconds(std::chrono::system_clock::time_point time)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return static_cast<double>(micros) / 1e6;
}

double readApplicationStateSeconds(const nlohmann::json& value, const std::string& path)
{
    // Tested first so that a wrong type raises the mismatch error with its path instead of the
    // JSON library's own exception. Integers pass and are converted.
    if (!value.is_number())
        json_members::throwTypeMismatch(value, path, "number");
    return value.get<double>();
}

}  // namespace

std::string ConfigApplicationState::Report::encoded() const
{
    nlohmann::ordered_json report;
    report["at"] = at;
    report["startedAt"] = startedAt;
    if (applied) {
        // Each inner pair starts with a string, so the library builds an object here, not an
        // array.
        report["applied"] = {{"revision", applied->revision}, {"id", applied->id}};
    }
    // Malformed UTF-8 in the id becomes a replacement character, where the default handler would
    // throw and no report would come out. The indent of -1 selects compact output.
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ConfigApplicationState::Report ConfigApplicationState::Report::decode(std::string_view json)
{
    using namespace json_members;
    const nlohmann::json document = parse(json);
    requireObject(document, "");
    Report report;
    report.at = readRequired(document, "at", "", readApplicationStateSeconds);
    report.startedAt = readRequired(document, "startedAt", "", readApplicationStateSeconds);
    report.applied = readOptional(document, "applied", "", config_json::readFleetConfigDelivery);
    return report;
}

ConfigApplicationState::ConfigApplicationState(const AdminConfig& initial, double startedAt, WallClock clock)
    : startedAt_(startedAt), clock_(std::move(clock)), applied_(initial.fleetDelivery)
{
}

void ConfigApplicationState::didApply(const AdminConfig& config)
{
    std::lock_guard guard(lock_);
    // A configuration without a delivery clears the earlier record.
    applied_ = config.fleetDelivery;
}

ConfigApplicationState::Report ConfigApplicationState::report(double at) const
{
    std::lock_guard guard(lock_);
    return Report{at, startedAt_, applied_};
}

void ConfigApplicationState::publish(const std::filesystem::path& file) const
{
    // The lock is already released when the file is written, so a slow disk does not hold up
    // didApply().
    const std::string bytes = report(applicationStateSeconds(clock_())).encoded();
    AdminConfigStore::writeOwnerOnly(bytes, file);
}

}  // namespace rudodivo
