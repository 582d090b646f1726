// Bridge operations: diagnostico.
#include "bridge/api.hpp"

void registrar_diagnostico(Api&) {}
