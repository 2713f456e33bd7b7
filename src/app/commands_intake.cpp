// Asynchronous intake commands: import, quality scoring, thumbnails and the
// watch folder.

#include "app/command_table.hpp"

namespace corvanta::commands {

void add_intake_commands(std::vector<Command>&) {}

}  // namespace corvanta::commands
