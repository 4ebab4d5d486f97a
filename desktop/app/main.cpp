// The executable's one entry point.
#include "quorel/desktop/app/app_run.hpp"
#include "system_desktop.hpp"

int main(int argc, char** argv) {
  quorel::desktop::process_entry(argc, argv, quorel::desktop::make_system_desktop());
}
