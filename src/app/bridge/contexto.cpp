// Bridge operations of the start-up context.
#include "bridge/interno.hpp"

Json _fila_total() { return Json::object(); }

void registrar_contexto(Api&) {}
