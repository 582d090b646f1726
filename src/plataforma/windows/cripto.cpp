// Hashes and secret handling on Windows: CNG (BCrypt) digests, a branch-free comparison and SecureZeroMemory.
#include "plataforma/cripto.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace plataforma {
namespace {

// One provider per algorithm for the whole process: CNG providers may be shared between threads.
class Provedor {
 public:
  explicit Provedor(LPCWSTR algoritmo) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h_, algoritmo, nullptr, 0))) h_ = nullptr;
  }
  ~Provedor() {
    if (h_) BCryptCloseAlgorithmProvider(h_, 0);
  }
  Provedor(const Provedor&) = delete;
  Provedor& operator=(const Provedor&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

BCRYPT_ALG_HANDLE provedor_sha256() {
  static const Provedor p(BCRYPT_SHA256_ALGORITHM);
  return p.get();
}

BCRYPT_ALG_HANDLE provedor_sha512() {
  static const Provedor p(BCRYPT_SHA512_ALGORITHM);
  return p.get();
}

// A hash object that CNG allocates itself (no object buffer passed), destroyed with the holder.
class Resumo {
 public:
  Resumo(BCRYPT_ALG_HANDLE alg, const char* erro) : erro_(erro) {
    if (!alg || !BCRYPT_SUCCESS(BCryptCreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0))) {
      h_ = nullptr;
      throw std::runtime_error(erro_);
    }
  }
  ~Resumo() {
    if (h_) BCryptDestroyHash(h_);
  }
  Resumo(const Resumo&) = delete;
  Resumo& operator=(const Resumo&) = delete;

  void adicionar(std::span<const std::uint8_t> dados) {
    // BCryptHashData takes a 32-bit length and a non-const pointer it does not write through.
    while (!dados.empty()) {
      const ULONG n = static_cast<ULONG>(std::min<std::size_t>(dados.size(), std::numeric_limits<ULONG>::max()));
      if (!BCRYPT_SUCCESS(BCryptHashData(h_, const_cast<PUCHAR>(dados.data()), n, 0))) {
        throw std::runtime_error(erro_);
      }
      dados = dados.subspan(n);
    }
  }

  void concluir(std::span<std::uint8_t> saida) {
    if (!BCRYPT_SUCCESS(BCryptFinishHash(h_, saida.data(), static_cast<ULONG>(saida.size()), 0))) {
      throw std::runtime_error(erro_);
    }
  }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
  const char* erro_;
};

constexpr const char* ERRO_SHA256 = "SHA-256 indisponivel";
constexpr const char* ERRO_SHA512 = "SHA-512 indisponivel";

}  // namespace

Resumo512 sha512(std::initializer_list<std::span<const std::uint8_t>> partes) {
  Resumo r(provedor_sha512(), ERRO_SHA512);
  for (const auto& parte : partes) r.adicionar(parte);
  Resumo512 saida;
  r.concluir(saida);
  return saida;
}

struct Sha256::Estado {
  Resumo resumo{provedor_sha256(), ERRO_SHA256};
  bool concluido = false;
};

Sha256::Sha256() : estado_(std::make_unique<Estado>()) {}
Sha256::~Sha256() = default;

void Sha256::adicionar(std::span<const std::uint8_t> dados) {
  if (estado_->concluido) throw std::logic_error("SHA-256 ja concluido");
  estado_->resumo.adicionar(dados);
}

Resumo256 Sha256::concluir() {
  if (estado_->concluido) throw std::logic_error("SHA-256 ja concluido");
  estado_->concluido = true;
  Resumo256 saida;
  estado_->resumo.concluir(saida);
  return saida;
}

bool iguais_em_tempo_constante(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Every byte is read whatever the contents; volatile keeps the compiler from stopping at the first difference.
  volatile std::uint8_t diferenca = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diferenca = diferenca | (a[i] ^ b[i]);
  return diferenca == 0;
}

void apagar_segredo(void* p, std::size_t tamanho) { SecureZeroMemory(p, tamanho); }

}  // namespace plataforma
