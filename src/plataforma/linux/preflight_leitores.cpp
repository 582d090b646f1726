// Linux has none of the Windows prerequisites: the rules see a system that is not Windows.
#include "plataforma/preflight_leitores.hpp"

namespace plataforma {

preflight::Sistema sistema_preflight() { return {}; }

}  // namespace plataforma
