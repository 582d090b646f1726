// Hashes and secret handling on Linux: OpenSSL's EVP digests, CRYPTO_memcmp and OPENSSL_cleanse.
#include "plataforma/cripto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace plataforma {
namespace {

using Contexto = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Creates a digest context set up for `md`; a failed allocation or init throws runtime_error with
// `erro`, and the unique_ptr frees the context on every path, including later throws by the
// caller.
Contexto iniciar(const EVP_MD* md, const char* erro) {
  Contexto ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::runtime_error(erro);
  return ctx;
}

}  // namespace

Resumo512 sha512(std::initializer_list<std::span<const std::uint8_t>> partes) {
  static constexpr const char* ERRO = "SHA-512 indisponivel";
  Contexto ctx = iniciar(EVP_sha512(), ERRO);
  for (const auto& parte : partes) {
    // Each part feeds the same context in list order, so the parts {"ab", "c"} hash exactly like
    // "abc".
    if (EVP_DigestUpdate(ctx.get(), parte.data(), parte.size()) != 1) throw std::runtime_error(ERRO);
  }
  Resumo512 saida;
  if (EVP_DigestFinal_ex(ctx.get(), saida.data(), nullptr) != 1) throw std::runtime_error(ERRO);
  return saida;
}

struct Sha256::Estado {
  // Initialised in the member's default initialiser, so constructing a Sha256 throws when SHA-256
  // cannot start.
  Contexto ctx = iniciar(EVP_sha256(), "SHA-256 indisponivel");
  bool concluido = false;
};

Sha256::Sha256() : estado_(std::make_unique<Estado>()) {}
Sha256::~Sha256() = default;

void Sha256::adicionar(std::span<const std::uint8_t> dados) {
  if (estado_->concluido) throw std::logic_error("SHA-256 ja concluido");
  if (EVP_DigestUpdate(estado_->ctx.get(), dados.data(), dados.size()) != 1) {
    throw std::runtime_error("SHA-256 indisponivel");
  }
}

Resumo256 Sha256::concluir() {
  if (estado_->concluido) throw std::logic_error("SHA-256 ja concluido");
  // Marked done before finalising, so even a failed EVP_DigestFinal_ex leaves the object spent: a
  // second concluir or a later adicionar throws logic_error.
  estado_->concluido = true;
  Resumo256 saida;
  if (EVP_DigestFinal_ex(estado_->ctx.get(), saida.data(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 indisponivel");
  }
  return saida;
}

bool iguais_em_tempo_constante(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The size check short-circuits first, so CRYPTO_memcmp only runs on equal lengths; two empty
  // spans compare equal.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void apagar_segredo(void* p, std::size_t tamanho) { OPENSSL_cleanse(p, tamanho); }

}  // namespace plataforma
