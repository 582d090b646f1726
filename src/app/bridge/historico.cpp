// Bridge operations of the historico screen.
#include "bridge/api.hpp"

void registrar_historico(Api&) {}
