// The shared resend rule and one pass over a queue's selection.
#include "filas/politica.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/diagnostics.hpp"
#include "erp/api_client.hpp"
#include "filas/conectividade.hpp"

namespace filas {

Decisao decidir(Falha falha, std::int64_t tentativa) {
  switch (falha) {
    case Falha::negocio:
      return {tentativa >= LIMITE_TRAVA_NEG, false};
    case Falha::http:
      return {tentativa >= LIMITE_TRAVA_HTTP, false};
    case Falha::conexao:
      return {false, true};
    case Falha::inesperada:
      return {false, false};
  }
  return {};
}

Falha classificar(const std::exception& e) {
  if (dynamic_cast<const ApiBusinessError*>(&e)) return Falha::negocio;
  if (dynamic_cast<const ApiHttpError*>(&e)) return Falha::http;
  if (dynamic_cast<const ApiError*>(&e)) return Falha::conexao;
  return Falha::inesperada;
}

namespace {

void registrar(Falha falha, const Decisao& d, const std::string& ref, const std::string& msg) {
  switch (falha) {
    case Falha::negocio:
      if (d.travar)
        LOG->warn("Negocio permanente -> TRAVADO ref={}: {}", ref, msg);
      else
        LOG->warn("Rejeicao de negocio ref={}: {} (pula e segue)", ref, msg);
      break;
    case Falha::http:
      if (d.travar)
        LOG->warn("HTTP falhou {}x -> TRAVADO ref={}: {}", LIMITE_TRAVA_HTTP, ref, msg);
      else
        LOG->warn("HTTP falha no item ref={}: {} (segue a fila)", ref, msg);
      break;
    case Falha::conexao:
      LOG->warn("Sem conexao (interrompe o ciclo) ref={}: {}", ref, msg);
      break;
    case Falha::inesperada:
      break;  // logged with its details where it was caught
  }
}

}  // namespace

Contagem passada(const std::vector<Item>& itens, const Operacoes& ops) {
  Contagem n;
  for (std::size_t i = 0; i < itens.size(); ++i) {
    const Item& item = itens[i];
    std::string doc, msg;
    Falha falha = Falha::inesperada;
    bool aceito = false;
    try {
      doc = ops.enviar(i);
      aceito = true;
    } catch (const std::exception& e) {
      falha = classificar(e);
      msg = e.what();
      if (falha == Falha::inesperada) {
        diagnostics::erro_com_detalhes(fmt::format("Erro inesperado ao enviar ref={}", item.ref), e);
      }
    }
    if (aceito) {
      n.respondeu = true;
      conectividade().registrar(true);
      ops.enviado(i, doc);
      ++n.enviados;
      continue;
    }
    if (falha == Falha::negocio || falha == Falha::http) {
      n.respondeu = true;
      conectividade().registrar(true);
    } else if (falha == Falha::conexao) {
      conectividade().registrar(false);
    }
    const Decisao d = decidir(falha, item.tentativas + 1);
    registrar(falha, d, item.ref, msg);
    if (d.travar) {
      ops.travado(i, msg);
      ++n.travados;
    } else {
      ops.erro(i, msg);
      ++n.falhas;
    }
    if (d.interromper) {
      n.sem_conexao = true;
      break;
    }
  }
  return n;
}

}  // namespace filas
