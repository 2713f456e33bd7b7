// Sort commands.

#include "app/command_table.hpp"

namespace corvanta::commands {

void add_sort_commands(std::vector<Command>&) {}

}  // namespace corvanta::commands
