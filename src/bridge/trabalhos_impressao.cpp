// Table of label jobs followed by the page: phases, progress, the spooler's job numbers and the result sentence.
#include "bridge/trabalhos_impressao.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/uuid.hpp"

namespace trabalhos {

namespace {

// Job numbers of 0 or below (the spooler gave none) are dropped, and several known numbers are
// named as a range by the first and last only: jobs {0, 12, 13, 15} give ", trabalhos 12 a 15",
// while {0} gives "" so the sentence simply closes.
std::string lista_jobs(const std::vector<int>& jobs) {
  std::vector<int> conhecidos;
  std::copy_if(jobs.begin(), jobs.end(), std::back_inserter(conhecidos), [](int j) { return j > 0; });
  if (conhecidos.empty()) return "";
  if (conhecidos.size() == 1) return fmt::format(", trabalho {}", conhecidos.front());
  return fmt::format(", trabalhos {} a {}", conhecidos.front(), conhecidos.back());
}

// The return after the switch is reached only for a value outside the enumeration.
const char* nome_fase(Fase f) {
  switch (f) {
    case Fase::na_fila:
      return "na_fila";
    case Fase::imprimindo:
      return "imprimindo";
    case Fase::enviado:
      return "enviado";
    case Fase::impresso:
      return "impresso";
    case Fase::falhou:
      return "falhou";
    case Fase::parado:
      return "parado";
    case Fase::recusado:
      return "recusado";
    case Fase::interrompido:
      return "interrompido";
  }
  return "na_fila";
}

// The five end phases count as finished; pruning, the operator's stop, enviado() and the notice in
// para_json all depend on this test.
bool terminado(const Trabalho& t) {
  return t.fase != Fase::na_fila && t.fase != Fase::imprimindo && t.fase != Fase::enviado;
}

// Exactly 32 characters of 0-9 or a-f; upper-case hexadecimal is refused, so such a proposal gets
// a fresh key.
bool chave_valida(const std::string& c) {
  return c.size() == 32 &&
         std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

}  // namespace

std::string Registro::novo(int total, const std::string& impressora, const std::string& seriais,
                           const std::string& proposta) {
  Trabalho t;
  t.total = total;
  t.impressora = impressora;
  t.seriais = seriais;
  std::lock_guard<std::mutex> trava(trava_);
  // The lookup for a key in use runs under the same lock as the push, so two calls proposing one
  // key cannot both receive it; the second gets a fresh key.
  t.chave = chave_valida(proposta) && !achar_sem_trava(proposta) ? proposta : uuid::novo_ref();
  itens_.push_back(t);
  // Pruning on every new job keeps the table near TRABALHOS_GUARDADOS, removing only finished
  // jobs.
  podar_sem_trava();
  return t.chave;
}

void Registro::iniciar(const std::string& chave) {
  std::lock_guard<std::mutex> trava(trava_);
  if (Trabalho* t = achar_sem_trava(chave)) t->fase = Fase::imprimindo;
}

void Registro::avancar(const std::string& chave, int etiquetas, int job) {
  std::lock_guard<std::mutex> trava(trava_);
  if (Trabalho* t = achar_sem_trava(chave)) {
    t->fase = Fase::imprimindo;
    // Capped at the job's size: 8 accepted of 10 plus a block of 5 shows 10. The job number is
    // stored even when it is 0, and lista_jobs filters it out later.
    t->enviadas = std::min(t->total, t->enviadas + etiquetas);
    t->jobs.push_back(job);
  }
}

void Registro::terminar(const std::string& chave, const std::vector<std::string>& seriais, const std::string& situacao,
                        const std::string& motivo) {
  std::lock_guard<std::mutex> trava(trava_);
  Trabalho* t = achar_sem_trava(chave);
  if (!t) return;
  const int n = static_cast<int>(seriais.size());
  // Printed labels only raise the count; they never join nao_sairam.
  if (situacao == "impressa") {
    t->impressas += n;
    return;
  }
  if (situacao == "falhou") {
    t->falharam += n;
    // Only the first failure's reason is kept; later failures add to the count without replacing
    // it.
    if (t->motivo.empty()) t->motivo = motivo;
  }
  if (situacao == "cancelada") t->canceladas += n;
  // Failed, cancelled and any other situation, such as "interrompida", all land here;
  // "interrompida" adds serials without raising any counter.
  t->nao_sairam.insert(t->nao_sairam.end(), seriais.begin(), seriais.end());
}

void Registro::enviado(const std::string& chave) {
  std::lock_guard<std::mutex> trava(trava_);
  // A job that already reached an end, such as a refused one, is not moved back to enviado by a
  // late call.
  if (Trabalho* t = achar_sem_trava(chave); t && !terminado(*t)) t->fase = Fase::enviado;
}

void Registro::concluir(const std::string& chave, bool parado, bool interrompido) {
  std::lock_guard<std::mutex> trava(trava_);
  if (Trabalho* t = achar_sem_trava(chave)) {
    // Precedence: interrompido over parado over the label counts; a single failed label makes the
    // job falhou even when the rest printed.
    if (interrompido) {
      t->fase = Fase::interrompido;
    } else if (parado) {
      t->fase = Fase::parado;
    } else {
      t->fase = t->falharam > 0 ? Fase::falhou : Fase::impresso;
    }
    podar_sem_trava();
  }
}

bool Registro::pedir_parada(const std::string& chave) {
  std::lock_guard<std::mutex> trava(trava_);
  Trabalho* t = achar_sem_trava(chave);
  // Only sets the flag that parada_pedida reads; the phase changes later, when the worker calls
  // concluir with `parado`.
  if (!t || terminado(*t)) return false;
  t->parar = true;
  return true;
}

bool Registro::parada_pedida(const std::string& chave) const {
  std::lock_guard<std::mutex> trava(trava_);
  // Searches directly because achar_sem_trava is not const.
  const auto it = std::find_if(itens_.begin(), itens_.end(), [&](const Trabalho& t) { return t.chave == chave; });
  return it != itens_.end() && it->parar;
}

void Registro::recusar(const std::string& chave, const std::string& erro) {
  std::lock_guard<std::mutex> trava(trava_);
  if (Trabalho* t = achar_sem_trava(chave)) {
    t->fase = Fase::recusado;
    t->erro = erro;
    podar_sem_trava();
  }
}

void Registro::avisar(const std::string& chave, const std::string& aviso) {
  std::lock_guard<std::mutex> trava(trava_);
  if (Trabalho* t = achar_sem_trava(chave)) t->aviso = aviso;
}

void Registro::resumir(const std::string& chave, const std::string& seriais) {
  std::lock_guard<std::mutex> trava(trava_);
  if (Trabalho* t = achar_sem_trava(chave)) t->seriais = seriais;
}

std::optional<Trabalho> Registro::consultar(const std::string& chave) const {
  std::lock_guard<std::mutex> trava(trava_);
  const auto it = std::find_if(itens_.begin(), itens_.end(), [&](const Trabalho& t) { return t.chave == chave; });
  if (it == itens_.end()) return std::nullopt;
  // A copy, so the caller may read it after the lock is released and after the job is pruned.
  return *it;
}

// The pointer is valid only while trava_ is held, and an erase from the deque invalidates it;
// every caller already holds the lock.
Trabalho* Registro::achar_sem_trava(const std::string& chave) {
  const auto it = std::find_if(itens_.begin(), itens_.end(), [&](const Trabalho& t) { return t.chave == chave; });
  return it == itens_.end() ? nullptr : &*it;
}

void Registro::podar_sem_trava() {
  // Jobs still waiting or printing are never dropped: the worker's queue bounds them.
  while (itens_.size() > TRABALHOS_GUARDADOS) {
    // The deque is in creation order, so the oldest finished job goes first; when no job has
    // ended, the loop stops and the table may stay above the limit.
    const auto it = std::find_if(itens_.begin(), itens_.end(), terminado);
    if (it == itens_.end()) return;
    itens_.erase(it);
  }
}

Registro& registro() {
  static Registro r;
  return r;
}

std::string resumo_seriais(const std::vector<std::string>& seriais) {
  if (seriais.empty()) return "";
  if (seriais.size() == 1) return seriais.front();
  // First and last serials as given, not sorted: {"T1ABC", "T1ABD", "T1ABE"} gives "T1ABC - T1ABE
  // (3)".
  return fmt::format("{} - {} ({})", seriais.front(), seriais.back(), seriais.size());
}

Json para_json(const Trabalho& t) {
  std::string msg;
  const std::string faltam = resumo_seriais(t.nao_sairam);
  switch (t.fase) {
    case Fase::na_fila:
      msg = fmt::format("Preparando {} etiqueta(s)...", t.total);
      break;
    case Fase::imprimindo:
      msg = fmt::format("Imprimindo em '{}': {} enviada(s), {} impressa(s) de {}...", t.impressora, t.enviadas,
                        t.impressas, t.total);
      break;
    case Fase::enviado:
      msg = fmt::format("Enviadas {} etiqueta(s) a '{}'{}; aguardando a impressora ({} impressa(s))...", t.enviadas,
                        t.impressora, lista_jobs(t.jobs), t.impressas);
      break;
    case Fase::impresso:
      msg = fmt::format("Impressas {} etiqueta(s) em '{}'{}.", t.impressas, t.impressora, lista_jobs(t.jobs));
      break;
    case Fase::falhou:
      // A partial failure names how many came out of the total; with none printed, the sentence
      // says nothing was printed, in both cases followed by the reason and the serials that did
      // not come out.
      msg = t.impressas > 0 ? fmt::format("Sairam {} de {} etiqueta(s) em '{}'; {}. Nao sairam: {}.", t.impressas,
                                          t.total, t.impressora, t.motivo, faltam)
                            : fmt::format("Nada foi impresso: {}. Nao sairam: {}.", t.motivo, faltam);
      break;
    case Fase::parado:
      msg = faltam.empty()
                ? fmt::format("Impressao parada: {} etiqueta(s) sairam.", t.impressas)
                : fmt::format("Impressao parada: {} etiqueta(s) sairam. Nao sairam: {}.", t.impressas, faltam);
      break;
    case Fase::recusado:
      // A refusal after some blocks were accepted reports the accepted part and its job numbers
      // before the error.
      msg = t.enviadas > 0 ? fmt::format("Enviadas so {} de {} etiqueta(s){}; as demais nao. {}", t.enviadas, t.total,
                                         lista_jobs(t.jobs), t.erro)
                           : fmt::format("Nada foi impresso. {}", t.erro);
      break;
    case Fase::interrompido:
      msg = "Impressao interrompida: o programa foi fechado.";
      break;
  }
  // The notice is appended only once the job has ended, so it never shows on a progress sentence.
  if (!t.aviso.empty() && terminado(t)) msg += " " + t.aviso;
  return Json{{"trabalho", t.chave},
              {"fase", nome_fase(t.fase)},
              {"fim", terminado(t)},
              {"total", t.total},
              {"enviadas", t.enviadas},
              {"impressas", t.impressas},
              {"falharam", t.falharam},
              {"canceladas", t.canceladas},
              {"nao_sairam", faltam},
              {"jobs", t.jobs},
              {"impressora", t.impressora},
              {"seriais", t.seriais},
              {"msg", msg}};
}

}  // namespace trabalhos
