// Stock operations that other parts of the bridge call: the queue flush (run after a sync).
#pragma once

#include "bridge/api.hpp"

// Posts the stock queue through the flush of the stock module with a freshly loaded configuration. Answers the
// flush's counts with ok true, or the failure form "Falha ao enviar o estoque: ...".
Resultado flush_estoque(Api& api);
