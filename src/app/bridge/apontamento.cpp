// Bridge operations of the apontamento screen.
#include "bridge/api.hpp"

void registrar_apontamento(Api&) {}
