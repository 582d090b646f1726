// Bridge operations of the atualizacao screen.
#include "bridge/api.hpp"

void registrar_atualizacao(Api&) {}
