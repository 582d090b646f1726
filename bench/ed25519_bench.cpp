// One Ed25519 verification: this program's verifier against OpenSSL's on the same key, message and signature.
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "atualizacao/ed25519.hpp"

namespace {

struct Caso {
  std::vector<std::uint8_t> semente = std::vector<std::uint8_t>(32, 7);
  std::vector<std::uint8_t> mensagem = std::vector<std::uint8_t>(600, 'm');  // about one manifest's content
  ed25519::ChavePublica publica = ed25519::chave_publica(semente);
  ed25519::Assinatura assinatura = ed25519::assinar(semente, mensagem);
};

const Caso& caso() {
  static const Caso c;
  return c;
}

void BM_VerificarEtiqueta(benchmark::State& estado) {
  const Caso& c = caso();
  for (auto _ : estado) benchmark::DoNotOptimize(ed25519::verificar(c.publica, c.mensagem, c.assinatura));
  if (!ed25519::verificar(c.publica, c.mensagem, c.assinatura)) estado.SkipWithError("assinatura invalida");
}
BENCHMARK(BM_VerificarEtiqueta);

// OpenSSL's verification, key object included per call as the verifier above decodes its key per call.
void BM_VerificarOpenSsl(benchmark::State& estado) {
  const Caso& c = caso();
  bool ok = false;
  for (auto _ : estado) {
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, c.publica.data(), c.publica.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
         EVP_DigestVerify(ctx, c.assinatura.data(), c.assinatura.size(), c.mensagem.data(), c.mensagem.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(k);
    benchmark::DoNotOptimize(ok);
  }
  if (!ok) estado.SkipWithError("OpenSSL recusou a assinatura");
}
BENCHMARK(BM_VerificarOpenSsl);

// OpenSSL with the key object made once, for comparison with its per-call cost above.
void BM_VerificarOpenSslChavePronta(benchmark::State& estado) {
  const Caso& c = caso();
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, c.publica.data(), c.publica.size());
  bool ok = false;
  for (auto _ : estado) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
         EVP_DigestVerify(ctx, c.assinatura.data(), c.assinatura.size(), c.mensagem.data(), c.mensagem.size()) == 1;
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(ok);
  }
  EVP_PKEY_free(k);
  if (!ok) estado.SkipWithError("OpenSSL recusou a assinatura");
}
BENCHMARK(BM_VerificarOpenSslChavePronta);

void BM_AssinarEtiqueta(benchmark::State& estado) {
  const Caso& c = caso();
  for (auto _ : estado) benchmark::DoNotOptimize(ed25519::assinar(c.semente, c.mensagem));
}
BENCHMARK(BM_AssinarEtiqueta);

}  // namespace
