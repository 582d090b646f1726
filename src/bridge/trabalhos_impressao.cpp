// Table of label jobs followed by the page: phases, progress, the spooler's job numbers and the result sentence.
#include "bridge/trabalhos_impressao.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/uuid.hpp"

namespace trabalhos {

namespace {

std::string lista_jobs(const std::vector<int>& jobs) {
  std::vector<int> conhecidos;
  std::copy_if(jobs.begin(), jobs.end(), std::back_inserter(conhecidos), [](int j) { return j > 0; });
  if (conhecidos.empty()) return "";
  if (conhecidos.size() == 1) return fmt::format(", trabalho {}", conhecidos.front());
  return fmt::format(", trabalhos {} a {}", conhecidos.front(), conhecidos.back());
}

const char* nome_fase(Fase f) {
  switch (f) {
    case Fase::na_fila:
      return "na_fila";
    case Fase::imprimindo:
      return "imprimindo";
    case Fase::enviado:
      return "enviado";
    case Fase::recusado:
      return "recusado";
  }
  return "na_fila";
}

bool terminado(const Trabalho& t) { return t.fase == Fase::enviado || t.fase == Fase::recusado; }

}  // namespace

std::string Registro::novo(int total, const std::string& impressora, const std::string& seriais) {
  Trabalho t;
  t.chave = uuid::novo_ref();
  t.total = total;
  t.impressora = impressora;
  t.seriais = seriais;
  std::lock_guard<std::mutex> trava(trava_);
  itens_.push_back(t);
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
    t->enviadas = std::min(t->total, t->enviadas + etiquetas);
    t->jobs.push_back(job);
  }
}

void Registro::concluir(const std::string& chave) {
  std::lock_guard<std::mutex> trava(trava_);
  if (Trabalho* t = achar_sem_trava(chave)) {
    t->fase = Fase::enviado;
    podar_sem_trava();
  }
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
  return *it;
}

Trabalho* Registro::achar_sem_trava(const std::string& chave) {
  const auto it = std::find_if(itens_.begin(), itens_.end(), [&](const Trabalho& t) { return t.chave == chave; });
  return it == itens_.end() ? nullptr : &*it;
}

void Registro::podar_sem_trava() {
  // Jobs still waiting or printing are never dropped: the worker's queue bounds them.
  while (itens_.size() > TRABALHOS_GUARDADOS) {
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
  return fmt::format("{} - {} ({})", seriais.front(), seriais.back(), seriais.size());
}

Json para_json(const Trabalho& t) {
  std::string msg;
  switch (t.fase) {
    case Fase::na_fila:
      msg = fmt::format("Aguardando a impressora '{}'...", t.impressora);
      break;
    case Fase::imprimindo:
      msg = fmt::format("Imprimindo {} de {} etiqueta(s) em '{}'...", t.enviadas, t.total, t.impressora);
      break;
    case Fase::enviado:
      msg = fmt::format("Enviado a impressora '{}': {} etiqueta(s){}.", t.impressora, t.enviadas, lista_jobs(t.jobs));
      if (!t.aviso.empty()) msg += " " + t.aviso;
      break;
    case Fase::recusado:
      msg = t.enviadas > 0 ? fmt::format("Enviadas so {} de {} etiqueta(s){}; as demais nao. {}", t.enviadas, t.total,
                                         lista_jobs(t.jobs), t.erro)
                           : fmt::format("Nada foi impresso. {}", t.erro);
      break;
  }
  return Json{{"trabalho", t.chave}, {"fase", nome_fase(t.fase)},  {"total", t.total},     {"enviadas", t.enviadas},
              {"jobs", t.jobs},      {"impressora", t.impressora}, {"seriais", t.seriais}, {"msg", msg}};
}

}  // namespace trabalhos
