// Single flight of a queue's flush with coalesced follow-up passes.
#include "filas/voo_unico.hpp"

namespace filas {

namespace {

// Merges one follow-up pass into the running total. enviados, falhas, travados and recusados are
// added when both sides hold integers. Any other key, or a counter that is missing from total or
// is not an integer, takes the pass's value. Example: {enviados:3, fila:5} merged with
// {enviados:2, fila:0} gives {enviados:5, fila:0}.
void somar(nlohmann::ordered_json& total, const nlohmann::ordered_json& passada) {
  for (const auto& [chave, valor] : passada.items()) {
    const bool soma = chave == "enviados" || chave == "falhas" || chave == "travados" || chave == "recusados";
    if (soma && total.contains(chave) && total[chave].is_number_integer() && valor.is_number_integer()) {
      total[chave] = total[chave].get<long long>() + valor.get<long long>();
    } else {
      total[chave] = valor;
    }
  }
}

}  // namespace

// A single pass function serves as both the first pass and every follow-up pass.
std::optional<VooUnico::Json> VooUnico::executar(const Passada& passada) { return executar(passada, passada); }

std::optional<VooUnico::Json> VooUnico::executar(const Passada& primeira, const Passada& seguinte) {
  {
    std::lock_guard<std::mutex> trava(trava_);
    if (rodando_) {
      pedido_ = true;
      return std::nullopt;
    }
    rodando_ = true;
    pedido_ = false;
  }
  // Clears rodando_ on every exit. Without it, a pass that throws would leave the queue marked
  // busy, and every later caller would answer nothing.
  struct Fim {
    VooUnico& v;
    ~Fim() {
      std::lock_guard<std::mutex> trava(v.trava_);
      v.rodando_ = false;
    }
  } fim{*this};

  Json total = primeira();
  for (;;) {
    {
      std::lock_guard<std::mutex> trava(trava_);
      if (!pedido_) {
        rodando_ = false;  // cleared under the same lock that saw no request: a later caller runs its own flush
        return total;
      }
      // pedido_ is cleared before the pass runs, so requests made during that pass set it again
      // and earn exactly one more pass, however many there were.
      pedido_ = false;
    }
    somar(total, seguinte());
  }
}

bool VooUnico::ocupado() const {
  std::lock_guard<std::mutex> trava(trava_);
  return rodando_;
}

VooUnico& voo_estoque() {
  static VooUnico v;
  return v;
}

VooUnico& voo_apontamentos() {
  static VooUnico v;
  return v;
}

}  // namespace filas
