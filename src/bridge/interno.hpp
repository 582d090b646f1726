// Internals shared by the bridge's screen files; not part of the bridge's public contract.
#pragma once

#include "bridge/api.hpp"

// Reinstall check, run while the bridge is built: backs up the configuration when the installation id changed.
void _checar_reinstalacao(Api& api);

// Queue totals shown to the operator as `fila`: stock-queue counts plus the production queue.
Json _fila_total();
