// Catalogue answers read with the SAX interface of nlohmann::json: a stack of open containers, items handed out as
// soon as each one closes.
#include "erp/leitura_itens.hpp"

#include <string>
#include <vector>

namespace leitura_itens {
namespace {

class Montador : public nlohmann::json_sax<Json> {
 public:
  explicit Montador(const std::function<void(Json&&)>& por_item) : por_item_(por_item) {}

  Resumo resumo() {
    Resumo r;
    r.tinha_lista = tinha_lista_;
    r.itens = itens_;
    if (raiz_.is_object()) r.resto = std::move(raiz_);
    return r;
  }
  bool raiz_valida() const { return raiz_.is_object() || tinha_lista_; }

  bool null() override { return valor(Json(nullptr)); }
  bool boolean(bool v) override { return valor(Json(v)); }
  bool number_integer(number_integer_t v) override { return valor(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return valor(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return valor(Json(v)); }
  bool string(string_t& v) override { return valor(Json(std::move(v))); }
  bool binary(binary_t&) override { return valor(Json(nullptr)); }

  bool start_object(std::size_t) override { return abrir(Json::object()); }
  bool end_object() override { return fechar(); }
  bool start_array(std::size_t) override { return abrir(Json::array()); }
  bool end_array() override { return fechar(); }
  bool key(string_t& k) override {
    pilha_.back().chave = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    throw RespostaInvalida("resposta nao e JSON");
  }

 private:
  struct Nivel {
    Json valor;
    std::string chave;  // key of the value being read, in an object
    bool lista_itens = false;
  };

  const std::function<void(Json&&)>& por_item_;
  std::vector<Nivel> pilha_;
  Json raiz_;
  bool tinha_lista_ = false;
  std::size_t itens_ = 0;
  std::size_t fora_da_lista_ = 0;
  std::size_t nivel_itens_ = 0;  // depth of the item list in the stack plus one; 0 while it is not open

  bool dentro_de_item() const { return nivel_itens_ > 0 && pilha_.size() > nivel_itens_; }

  // The item list is a bare list at the top, or the `itens` member of the top object.
  bool eh_lista_itens(const Json& novo) const {
    if (!novo.is_array() || tinha_lista_ || nivel_itens_ > 0) return false;
    if (pilha_.empty()) return true;
    return pilha_.size() == 1 && pilha_[0].valor.is_object() && pilha_[0].chave == "itens";
  }

  bool abrir(Json novo) {
    if (pilha_.size() == 1 && pilha_[0].valor.is_object() && pilha_[0].chave == "itens" && !novo.is_array())
      throw RespostaInvalida("itens nao e uma lista");
    const bool itens = eh_lista_itens(novo);
    pilha_.push_back({std::move(novo), {}, itens});
    if (itens) nivel_itens_ = pilha_.size();
    return true;
  }

  bool fechar() {
    Nivel n = std::move(pilha_.back());
    pilha_.pop_back();
    if (n.lista_itens) {
      nivel_itens_ = 0;
      tinha_lista_ = true;
      return true;  // its elements went to the caller; the object keeps no `itens`
    }
    return valor(std::move(n.valor));
  }

  // A finished value: an item goes to the caller, anything else into its container (or becomes the root).
  bool valor(Json v) {
    if (pilha_.empty()) {
      raiz_ = std::move(v);
      return true;
    }
    Nivel& topo = pilha_.back();
    if (topo.lista_itens) {
      ++itens_;
      por_item_(std::move(v));
      return true;
    }
    if (!dentro_de_item() && ++fora_da_lista_ > MAX_VALORES_FORA_DA_LISTA)
      throw RespostaInvalida("resposta grande demais fora da lista de itens");
    if (pilha_.size() == 1 && topo.valor.is_object() && topo.chave == "itens" && !v.is_null())
      throw RespostaInvalida("itens nao e uma lista");
    if (topo.valor.is_array())
      topo.valor.push_back(std::move(v));
    else
      topo.valor[topo.chave] = std::move(v);
    return true;
  }
};

}  // namespace

Resumo ler(std::string_view corpo, const std::function<void(Json&&)>& por_item) {
  Montador m(por_item);
  Json::sax_parse(corpo.begin(), corpo.end(), &m);
  if (!m.raiz_valida()) throw RespostaInvalida("resposta nao e um objeto nem uma lista");
  return m.resumo();
}

}  // namespace leitura_itens
