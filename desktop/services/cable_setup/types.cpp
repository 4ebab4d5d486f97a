#include "quorel/desktop/cable_setup/types.hpp"

namespace quorel::desktop::cable_setup {

std::string_view presence_name(CablePresence p) {
  switch (p) {
    case CablePresence::Ready:
      return "ready";
    case CablePresence::Hidden:
      return "hidden";
    case CablePresence::Absent:
      return "absent";
    case CablePresence::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view presence_log_name(CablePresence p) {
  switch (p) {
    case CablePresence::Ready:
      return "Ready";
    case CablePresence::Hidden:
      return "Hidden";
    case CablePresence::Absent:
      return "Absent";
    case CablePresence::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::string_view cable_setup_error_code(CableSetupError e) {
  switch (e) {
    case CableSetupError::NotShipped:
      return "cable_not_shipped";
    case CableSetupError::Untrusted:
      return "cable_untrusted";
    case CableSetupError::Declined:
      return "cable_declined";
    case CableSetupError::NotInstalled:
      return "cable_not_installed";
    case CableSetupError::Busy:
      return "cable_busy";
    case CableSetupError::Closing:
      return "cable_closing";
    case CableSetupError::Failed:
      return "cable_failed";
  }
  return "cable_failed";
}

}  // namespace quorel::desktop::cable_setup
