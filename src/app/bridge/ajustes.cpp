// Bridge operations of the settings screen.
#include "bridge/interno.hpp"

void _checar_reinstalacao(Api&) {}

void registrar_ajustes(Api&) {}
