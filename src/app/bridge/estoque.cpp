// Bridge operations of the estoque screen.
#include "bridge/api.hpp"

void registrar_estoque(Api&) {}
