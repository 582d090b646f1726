// A Windows queue's state in the program's terms: the Status bits become reason keywords the operator texts know.
#include "plataforma/regras/estado_windows.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace regras_windows {

namespace {

// Status bit to reason keyword, in the order the reasons are listed.
constexpr std::pair<std::uint32_t, std::string_view> MOTIVOS[] = {
    {status::PAUSADA, "paused"},
    {status::DESLIGADA, "offline-report"},
    {status::INDISPONIVEL, "offline-report"},
    {status::SEM_PAPEL, "media-empty-error"},
    {status::PROBLEMA_PAPEL, "media-needed-error"},
    {status::PAPEL_PRESO, "media-jam-error"},
    {status::PORTA_ABERTA, "door-open-error"},
    {status::SEM_TONER, "toner-empty-error"},
    {status::TONER_BAIXO, "toner-low-warning"},
    {status::SAIDA_CHEIA, "output-area-full-error"},
    {status::ERRO, "other-error"},
    {status::INTERVENCAO, "other-error"},
};

void acrescentar(std::vector<std::string>& motivos, std::string_view m) {
  if (std::find(motivos.begin(), motivos.end(), m) == motivos.end()) motivos.emplace_back(m);
}

}  // namespace

plataforma::EstadoFila estado_de_status(std::uint32_t st, std::uint32_t atributos) {
  plataforma::EstadoFila e;
  constexpr std::uint32_t OCUPADA = status::IMPRIMINDO | status::PROCESSANDO | status::OCUPADA | status::ES_ATIVA;
  if (st & status::PAUSADA) {
    e.situacao = plataforma::SituacaoFila::parada;
  } else {
    e.situacao = (st & OCUPADA) ? plataforma::SituacaoFila::imprimindo : plataforma::SituacaoFila::ociosa;
  }
  e.aceitando = (st & status::SENDO_REMOVIDA) == 0;
  for (const auto& [bit, motivo] : MOTIVOS) {
    if (st & bit) acrescentar(e.motivos, motivo);
  }
  // A queue set to work offline keeps jobs instead of printing them: the operator must hear it is offline.
  if (atributos & atributo::TRABALHAR_DESLIGADA) acrescentar(e.motivos, "offline-report");
  return e;
}

plataforma::EstadoTrabalho estado_de_trabalho(bool existe, std::uint32_t st) {
  plataforma::EstadoTrabalho e;
  if (!existe) return e;
  using plataforma::FaseTrabalho;
  if (st & trabalho::DESLIGADA) acrescentar(e.motivos, "offline-report");
  if (st & trabalho::SEM_PAPEL) acrescentar(e.motivos, "media-empty-error");
  if (st & trabalho::BLOQUEADO) acrescentar(e.motivos, "other-error");
  if (st & (trabalho::ERRO | trabalho::INTERVENCAO)) acrescentar(e.motivos, "other-error");
  if (st & trabalho::PAUSADO) acrescentar(e.motivos, "job-paused");
  if (st & (trabalho::IMPRESSO | trabalho::COMPLETO)) {
    e.fase = FaseTrabalho::concluido;
  } else if (st & (trabalho::APAGANDO | trabalho::APAGADO)) {
    e.fase = FaseTrabalho::cancelado;
  } else if (st & (trabalho::IMPRIMINDO | trabalho::DESLIGADA | trabalho::SEM_PAPEL | trabalho::ERRO |
                   trabalho::INTERVENCAO | trabalho::BLOQUEADO)) {
    e.fase = FaseTrabalho::processando;
  } else {
    e.fase = FaseTrabalho::pendente;  // spooling, paused, restarting or waiting its turn
  }
  return e;
}

}  // namespace regras_windows
