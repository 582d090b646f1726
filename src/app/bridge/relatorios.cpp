// Bridge operations of the relatorios screen.
#include "bridge/api.hpp"

void registrar_relatorios(Api&) {}
