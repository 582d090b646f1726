// Bridge operations of the catalogo screen.
#include "bridge/api.hpp"

void registrar_catalogo(Api&) {}
