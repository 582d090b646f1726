// What the start-up prerequisite rules (plataforma/regras/preflight.hpp) read from this machine.
#pragma once

#include "plataforma/regras/preflight.hpp"

namespace plataforma {

// On Windows: the system's real version, registry values in the 64- and 32-bit views, file versions, the
// environment and the version of the WebView2 runtime the window's loader finds. Elsewhere an empty Sistema: there
// is no Windows to check, and the rules let every start through.
preflight::Sistema sistema_preflight();

}  // namespace plataforma
