/*
 * Turns a service failure into its name by using the enum value as a table index.
 */
#include "quorel/core/services/live.hpp"

#include <array>

namespace quorel::core {

namespace {

// The order must match ServiceFailure, or a failure would get another's name.
constexpr std::array<std::string_view, kServiceFailureCount> kNames = {
    "Inactivity",
    "Deadline",
    "KeyMissing",
    "KeyRejected",
    "VerificationRequired",
    "BillingStopped",
    "Quota",
    "Configuration",
    "Network",
    "Offline",
    "ServiceUnavailable",
    "RegionUnsupported",
    "ModelUnavailable",
    "Protocol",
    "Local",
};

}  // namespace

std::string_view service_failure_name(ServiceFailure failure) { return kNames[to_byte(failure)]; }

}  // namespace quorel::core
