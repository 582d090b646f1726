// Bridge operations of the etiqueta screen.
#include "bridge/api.hpp"

void registrar_etiqueta(Api&) {}
