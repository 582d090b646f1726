// Production record operations that other parts of the bridge call: the queue flush (run after a sync) and the
// production date rule.
#pragma once

#include <string>

#include "bridge/api.hpp"

// Posts up to 100 queued production records, oldest first, with the bridge's ERP client. A failure of the ERP
// client marks that record and ends the pass; any other failure marks it and goes on. Answers {ok, enviados, fila}.
Resultado flush_apontamentos(Api& api);

// Production date of a record argument as YYYYMMDD: `dtfab` (dd/mm/aaaa, AAAAMMDD or AAAA-MM-DD), today when empty.
// Throws ErroValidacao (field `dtfab`) for an unreadable or future date.
std::string _dt_apont(const Json& arg);

// Variety cards of the manual groups for the screen: {cod, desc, tamanhos}.
Json _list_variedades();
