// The one table of the interface's operations, and the bridge's start-up work. Start-up wires both into the frame.
#pragma once

#include "bridge/api.hpp"

namespace operacoes {

// Registers every operation the interface calls (one registration function per screen file) and gives the frame
// the ERP client factory. No configuration load, no store, no reinstall check.
void registrar_todas(Api& api);

// The bridge's start-up work, in order: loads the configuration, creates or migrates the local store, runs the
// reinstall check (which may back up config.json).
void preparar(Api& api);

}  // namespace operacoes

// One registration function per screen file.
void registrar_contexto(Api& api);
void registrar_ajustes(Api& api);
void registrar_catalogo(Api& api);
void registrar_etiqueta(Api& api);
void registrar_estoque(Api& api);
void registrar_apontamento(Api& api);
void registrar_historico(Api& api);
void registrar_relatorios(Api& api);
void registrar_atualizacao(Api& api);
void registrar_sincronizacao(Api& api);
void registrar_diagnostico(Api& api);
