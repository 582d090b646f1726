// Production record operations that other parts of the bridge call: the queue flush (run after a sync) and the
// production date rule.
#pragma once

#include <string>

#include "bridge/api.hpp"

// Flushes the production queue with the bridge's ERP client under the shared resend rule (filas/apontamentos.hpp).
// Answers {ok, enviados, falhas, travados, fila, trava_total}, {ok, enviados:0, fila:0} when nothing waits.
Resultado flush_apontamentos(Api& api);

// Production date of a record argument as YYYYMMDD: `dtfab` (dd/mm/aaaa, AAAAMMDD or AAAA-MM-DD), today when empty.
// Throws ErroValidacao (field `dtfab`) for an unreadable or future date, or one more than a year back.
std::string _dt_apont(const Json& arg);

// Variety cards of the manual groups for the screen: {cod, desc, tamanhos}.
Json _list_variedades();
