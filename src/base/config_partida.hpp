// Start-up housekeeping of the configuration store: what an interrupted save left in the data folder.
#pragma once

namespace config {

// Removes the temporary files that an interrupted save of config.json left in the data folder (only files named
// exactly as the save names them; nothing else is touched), logging each. Returns how many were removed.
int remover_temporarios();

}  // namespace config
