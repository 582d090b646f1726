// Bridge operations: sincronizacao.
#include "bridge/api.hpp"

void registrar_sincronizacao(Api&) {}
