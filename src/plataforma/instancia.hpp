// Machine-wide single instance: held for the life of the process, released by the system when it dies.
#pragma once

namespace plataforma {

// True when this process now holds the instance (or the check could not be made: only a name already held by a
// running copy counts as "another copy"). Never throws. The hold lasts until the process ends.
bool instancia_unica();

}  // namespace plataforma
