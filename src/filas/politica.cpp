// The shared resend rule and one pass over a queue's selection.
#include "filas/politica.hpp"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "armazenamento/cache_estoque.hpp"
#include "base/diagnostics.hpp"
#include "erp/api_client.hpp"
#include "filas/conectividade.hpp"

namespace filas {

namespace st = cache::status_mov;

Decisao decidir(Falha falha, std::int64_t tentativa, bool talvez) {
  switch (falha) {
    case Falha::negocio:
      return {st::RECUSADO, false};
    case Falha::item:
      return {tentativa >= LIMITE_TRAVA_HTTP ? st::TRAVADO : st::PENDENTE, false};
    case Falha::caminho:
      return {talvez ? st::INCERTO : st::PENDENTE, true};
    case Falha::inesperada:
      return {st::INCERTO, false};
  }
  return {st::INCERTO, false};
}

Falha classificar(const std::exception& e) {
  if (dynamic_cast<const ApiBusinessError*>(&e)) return Falha::negocio;
  if (const auto* h = dynamic_cast<const ApiHttpError*>(&e)) return h->do_item() ? Falha::item : Falha::caminho;
  if (dynamic_cast<const ApiError*>(&e)) return Falha::caminho;
  return Falha::inesperada;
}

bool talvez_aplicado(const std::exception& e) {
  const auto* api = dynamic_cast<const ApiError*>(&e);
  return api ? api->talvez_aplicado() : true;  // a local failure mid-post: the ERP may have it
}

namespace {

void registrar(Falha falha, const Decisao& d, const std::string& ref, const std::string& msg) {
  switch (falha) {
    case Falha::negocio:
      LOG->warn("Recusado pelo ERP -> RECUSADO ref={}: {} (nao reenvia sem o supervisor)", ref, msg);
      break;
    case Falha::item:
      if (d.status == st::TRAVADO)
        LOG->warn("HTTP falhou {}x -> TRAVADO ref={}: {}", LIMITE_TRAVA_HTTP, ref, msg);
      else
        LOG->warn("HTTP falha no item ref={}: {} (segue a fila)", ref, msg);
      break;
    case Falha::caminho:
      LOG->warn("Sem conexao (interrompe o ciclo) ref={} -> {}: {}", ref, d.status, msg);
      break;
    case Falha::inesperada:
      break;  // logged with its details where it was caught
  }
}

std::mutex trava_ouvinte;
std::function<void()> ouvinte_filas;

// What the failure says about the ERP for the header: it answered (a refusal), it did not, or nothing is known (a
// call cancelled by the stop, a local failure).
void registrar_conectividade(const std::exception& e, Falha falha) {
  if (falha == Falha::negocio || falha == Falha::item) return conectividade().registrar(true);
  const auto* api = dynamic_cast<const ApiError*>(&e);
  if (falha == Falha::caminho && api && api->motivo() != ApiError::Motivo::cancelado) conectividade().registrar(false);
}

constexpr const char* RESULTADO_NAO_GRAVADO = "O resultado do envio nao foi gravado; sera reenviado.";

// Writes an outcome; when the store refuses it (a receipt that cannot be written), the claimed record goes back to
// incerto, so the next pass posts it again (its ref makes that safe) instead of leaving it claimed. A failure of
// that second write leaves the pass.
void concluir(const Operacoes& ops, std::size_t i, const std::string& ref, const std::string& status,
              const std::string& doc, const std::string& motivo) {
  try {
    ops.concluir(i, status, doc, motivo);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes(fmt::format("Resultado do envio nao gravado ref={} ({})", ref, status), e);
    ops.concluir(i, st::INCERTO, "", RESULTADO_NAO_GRAVADO);
  }
}

}  // namespace

Contagem passada(const std::vector<Item>& itens, const Operacoes& ops) {
  Contagem n;
  for (std::size_t i = 0; i < itens.size(); ++i) {
    if (ApiClient::encerrado()) {
      n.encerrado = true;
      break;
    }
    const Item& item = itens[i];
    if (!ops.reservar(i)) continue;  // another sender holds it, or it no longer waits
    std::string doc;
    try {
      doc = ops.enviar(i);
    } catch (const std::exception& e) {
      const Falha falha = classificar(e);
      const std::string msg = e.what();
      if (falha == Falha::inesperada) {
        diagnostics::erro_com_detalhes(fmt::format("Erro inesperado ao enviar ref={}", item.ref), e);
      }
      if (falha == Falha::negocio || falha == Falha::item) n.respondeu = true;
      registrar_conectividade(e, falha);
      const Decisao d = decidir(falha, item.tentativas + 1, talvez_aplicado(e));
      registrar(falha, d, item.ref, msg);
      concluir(ops, i, item.ref, d.status, "", palavras_para_operador(e));
      if (d.status == st::RECUSADO)
        ++n.recusados;
      else if (d.status == st::TRAVADO)
        ++n.travados;
      else
        ++n.falhas;
      if (d.interromper) {
        n.sem_conexao = true;
        break;
      }
      continue;
    }
    n.respondeu = true;
    conectividade().registrar(true);
    concluir(ops, i, item.ref, st::ENVIADO, doc, "");
    ++n.enviados;
  }
  if (n.mudados() > 0) avisar_mudanca_filas();
  return n;
}

void ao_mudar_filas(std::function<void()> ouvinte) {
  std::lock_guard<std::mutex> trava(trava_ouvinte);
  ouvinte_filas = std::move(ouvinte);
}

void avisar_mudanca_filas() {
  std::function<void()> ouvinte;
  {
    std::lock_guard<std::mutex> trava(trava_ouvinte);
    ouvinte = ouvinte_filas;
  }
  if (!ouvinte) return;
  try {
    ouvinte();
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("aviso de mudanca das filas", e);
  } catch (...) {
  }
}

}  // namespace filas
