// Following spooler jobs to their end: job states to outcomes, the delivery and progress deadlines, cancellation.
#include "impressao/printing_acompanhamento.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/diagnostics.hpp"
#include "impressao/estado_impressora.hpp"
#include "plataforma/impressao.hpp"

namespace printing {

namespace {

using plataforma::FaseTrabalho;

constexpr const char* NAO_RECEBEU = "a impressora nao recebeu as etiquetas";
constexpr const char* SEM_CONEXAO = "desligada ou sem conexao";

// Reason keywords (any suffix) that say the device is not being reached.
constexpr std::array<std::string_view, 4> SINAIS_SEM_CONEXAO = {"offline", "connecting-to-device", "timed-out",
                                                                "shutdown"};

// A prefix test (rfind at position 0), so keywords with suffixes such as "offline-report" or
// "timed-out-error" also count as no connection.
bool sem_conexao(const std::vector<std::string>& motivos) {
  return std::any_of(motivos.begin(), motivos.end(), [](const std::string& m) {
    return std::any_of(SINAIS_SEM_CONEXAO.begin(), SINAIS_SEM_CONEXAO.end(),
                       [&](std::string_view s) { return m.rfind(s, 0) == 0; });
  });
}

}  // namespace

// Falls back to the no-connection wording in three cases: the list is empty, any keyword signals
// no connection, or no translated text survives the filter. Otherwise each keyword goes through
// motivo_pt, and the translations are joined in first-seen order.
std::string motivo_nao_recebeu(const std::vector<std::string>& motivos) {
  if (motivos.empty() || sem_conexao(motivos)) return fmt::format("{}: {}", NAO_RECEBEU, SEM_CONEXAO);
  std::vector<std::string> textos;
  for (const auto& m : motivos) {
    const std::string t = motivo_pt(m);
    // Job reasons such as "job-printing" or "aborted-by-system" tell the operator nothing about the printer.
    if (t.empty() || t.rfind("job-", 0) == 0 || t.rfind("aborted-", 0) == 0 || t.rfind("processing-", 0) == 0) {
      continue;
    }
    // Deduplicates: two keywords that translate to the same text appear once.
    if (std::find(textos.begin(), textos.end(), t) == textos.end()) textos.push_back(t);
  }
  if (textos.empty()) return fmt::format("{}: {}", NAO_RECEBEU, SEM_CONEXAO);
  return fmt::format("{}: {}", NAO_RECEBEU, fmt::join(textos, ", "));
}

// ultimo_progresso_ is initialised by calling relogio_. This works only because relogio_ is
// declared before ultimo_progresso_, so it is constructed first; do not reorder the fields.
Acompanhamento::Acompanhamento(std::string printer, Relogio relogio)
    : printer_(std::move(printer)), relogio_(std::move(relogio)), ultimo_progresso_(relogio_()) {}

Fim Acompanhamento::encerrar(Seguido& s, Desfecho d, std::string motivo) {
  s.fim = true;
  // Only a printed job counts as progress and restarts the no-progress deadline; failures and
  // cancellations leave it running.
  if (d == Desfecho::impresso) ultimo_progresso_ = relogio_();
  return Fim{s.job, d, std::move(motivo)};
}

std::vector<Fim> Acompanhamento::incluir(int job) {
  // Waiting starts now when nothing of ours was waiting: the time the previous jobs took is not held against it.
  if (terminado()) ultimo_progresso_ = relogio_();
  seguidos_.push_back(Seguido{job});
  // Any non-positive job number, not only 0, is ended at once as printed.
  if (job > 0) return {};
  return {encerrar(seguidos_.back(), Desfecho::impresso, "")};
}

bool Acompanhamento::terminado() const {
  return std::all_of(seguidos_.begin(), seguidos_.end(), [](const Seguido& s) { return s.fim; });
}

// Polls each unended job in inclusion order. A delivery failure stops the loop and fails every
// remaining job with the same reason. Only when no delivery failure occurred is the overall
// no-progress deadline checked.
std::vector<Fim> Acompanhamento::consultar() {
  std::vector<Fim> fins;
  auto spooler = plataforma::impressao();
  std::string sem_entrega;  // set when a job did not reach the device: the rest will not either
  for (Seguido& s : seguidos_) {
    if (s.fim) continue;
    const plataforma::EstadoTrabalho e = spooler->estado_trabalho(printer_, s.job);
    if (!e.responde) continue;  // no news; the progress deadline still runs
    const auto agora = relogio_();
    switch (e.fase) {
      case FaseTrabalho::concluido:
        fins.push_back(encerrar(s, Desfecho::impresso, ""));
        break;
      // A spooler that keeps no history (Windows by default) forgets a job once the device has it.
      case FaseTrabalho::desconhecida:
        fins.push_back(encerrar(s, Desfecho::impresso, ""));
        break;
      case FaseTrabalho::cancelado:
        // A cancellation we asked for ends as cancelado; one made by anyone else is a failure.
        fins.push_back(s.cancelado_por_nos ? encerrar(s, Desfecho::cancelado, "")
                                           : encerrar(s, Desfecho::falhou, "o trabalho foi cancelado no sistema"));
        break;
      case FaseTrabalho::abortado:
        LOG->warn("Trabalho {} em '{}' abortado pelo spooler: [{}] {}", s.job, printer_, fmt::join(e.motivos, ", "),
                  e.mensagem);
        fins.push_back(encerrar(s, Desfecho::falhou, motivo_nao_recebeu(e.motivos)));
        break;
      case FaseTrabalho::processando: {
        // The delivery clock starts the first time the job is seen being sent, not when it was
        // included. Time spent queued behind other jobs is not counted.
        if (!s.visto_enviando) {
          s.visto_enviando = true;
          s.desde_envio = agora;
        }
        // The deadline is chosen again on every poll from the current reasons. For example, a job
        // first seen sending at t=0 that reports offline at t=16 fails, because 16 ≥ 15.
        const auto prazo = sem_conexao(e.motivos) ? PRAZO_SEM_CONEXAO : PRAZO_ENTREGA;
        if (agora - s.desde_envio >= prazo) {
          LOG->warn("Trabalho {} em '{}' nao chegou a impressora em {} s: [{}] {}", s.job, printer_,
                    std::chrono::duration_cast<std::chrono::seconds>(prazo).count(), fmt::join(e.motivos, ", "),
                    e.mensagem);
          plataforma::impressao()->cancelar(printer_, s.job);
          sem_entrega = motivo_nao_recebeu(e.motivos);
          fins.push_back(encerrar(s, Desfecho::falhou, sem_entrega));
        }
        break;
      }
      case FaseTrabalho::pendente:
        break;
    }
    // Later jobs are not queried: they would not reach the device either, and abandonar below
    // cancels them.
    if (!sem_entrega.empty()) break;
  }
  if (!sem_entrega.empty()) {
    for (auto& f : abandonar(sem_entrega)) fins.push_back(std::move(f));
  } else if (!terminado() && relogio_() - ultimo_progresso_ >= PRAZO_SEM_PROGRESSO) {
    const auto estado = estado_impressora(printer_);
    LOG->warn("Etiquetas em '{}' sem progresso em {} s; situacao {}", printer_, PRAZO_SEM_PROGRESSO.count(),
              estado.situacao);
    const std::string motivo =
        estado.motivos.empty()
            ? fmt::format("a impressora nao terminou as etiquetas em {} s", PRAZO_SEM_PROGRESSO.count())
            : fmt::format("a impressora nao terminou as etiquetas em {} s: {}", PRAZO_SEM_PROGRESSO.count(),
                          fmt::join(estado.motivos, ", "));
    for (auto& f : abandonar(motivo)) fins.push_back(std::move(f));
  }
  return fins;
}

// Jobs whose state the spooler did not report are cancelled as well; only jobs confirmed to be in
// the processando phase are left to finish.
std::vector<Fim> Acompanhamento::cancelar_pendentes() {
  std::vector<Fim> fins;
  auto spooler = plataforma::impressao();
  for (Seguido& s : seguidos_) {
    if (s.fim) continue;
    const auto e = spooler->estado_trabalho(printer_, s.job);
    if (e.responde && e.fase == FaseTrabalho::processando) continue;
    // A concluded or forgotten job ends as printed, matching how consultar reads these phases.
    if (e.responde && (e.fase == FaseTrabalho::concluido || e.fase == FaseTrabalho::desconhecida)) {
      fins.push_back(encerrar(s, Desfecho::impresso, ""));
      continue;
    }
    s.cancelado_por_nos = true;
    spooler->cancelar(printer_, s.job);
    fins.push_back(encerrar(s, Desfecho::cancelado, ""));
  }
  return fins;
}

std::vector<Fim> Acompanhamento::abandonar(const std::string& motivo) {
  std::vector<Fim> fins;
  auto spooler = plataforma::impressao();
  for (Seguido& s : seguidos_) {
    if (s.fim) continue;
    // Marked as cancelled by us, although it ends as falhou here rather than cancelado.
    s.cancelado_por_nos = true;
    spooler->cancelar(printer_, s.job);
    fins.push_back(encerrar(s, Desfecho::falhou, motivo));
  }
  return fins;
}

}  // namespace printing
