// Ed25519: published vectors, every refusal of the verifier, and agreement with OpenSSL on random keys.
#include "atualizacao/ed25519.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace {

using Vetor = std::vector<std::uint8_t>;
// The vectors kept in the repository; ETIQUETA_DADOS_TESTE points elsewhere (the test of a missing fixture).
const std::string PASTA = [] {
  const char* outra = std::getenv("ETIQUETA_DADOS_TESTE");
  return std::string(outra && *outra ? outra : ETIQUETA_FONTES "/tests/dados") + "/ed25519/";
}();

Vetor hex(const std::string& h) {
  Vetor v;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

std::string para_hex(ed25519::Bytes b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) { s += d[c >> 4]; s += d[c & 15]; }
  return s;
}

// A fixture file's bytes; a missing one fails the test with its path (never an empty text to index into).
std::string ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("arquivo de vetores ausente: " + caminho);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct VetorRfc {
  std::string nome;
  Vetor semente, publica, mensagem, assinatura;
};

// The five Ed25519 vectors of section 7.1, read from the RFC text: hex lines under each label, page breaks skipped.
std::vector<VetorRfc> vetores_rfc() {
  std::istringstream texto(ler(PASTA + "rfc8032-7.1.txt"));
  std::vector<VetorRfc> vetores;
  std::string linha, campo;
  bool dentro = false;
  const std::regex so_hex(R"(^\s*([0-9a-f]+)\s*$)");
  std::smatch m;
  while (std::getline(texto, linha)) {
    // Section headings start the line; the table of contents indents them.
    if (linha.rfind("7.1.  Test Vectors for Ed25519", 0) == 0) dentro = true;
    if (linha.rfind("7.2.  Test Vectors for Ed25519ctx", 0) == 0) break;
    if (!dentro) continue;
    if (linha.find("-----TEST") != std::string::npos) {
      vetores.push_back({linha.substr(linha.find("TEST")), {}, {}, {}, {}});
      campo.clear();
    } else if (linha.find("SECRET KEY:") != std::string::npos) campo = "s";
    else if (linha.find("PUBLIC KEY:") != std::string::npos) campo = "p";
    else if (linha.find("MESSAGE") != std::string::npos) campo = "m";
    else if (linha.find("SIGNATURE:") != std::string::npos) campo = "a";
    else if (linha.find("ALGORITHM:") != std::string::npos) campo.clear();
    else if (!vetores.empty() && !campo.empty() && std::regex_match(linha, m, so_hex)) {
      Vetor b = hex(m[1]);
      Vetor& alvo = campo == "s" ? vetores.back().semente
                    : campo == "p" ? vetores.back().publica
                    : campo == "m" ? vetores.back().mensagem
                                   : vetores.back().assinatura;
      alvo.insert(alvo.end(), b.begin(), b.end());
    }
  }
  if (vetores.size() != 5) {
    throw std::runtime_error("esperados 5 vetores na secao 7.1 de " + PASTA + "rfc8032-7.1.txt, lidos " +
                             std::to_string(vetores.size()));
  }
  return vetores;
}

}  // namespace

TEST(Ed25519, VetoresDaRfc8032) {
  const auto vetores = vetores_rfc();
  ASSERT_EQ(vetores.size(), 5u);
  for (const auto& v : vetores) {
    SCOPED_TRACE(v.nome);
    ASSERT_EQ(v.semente.size(), 32u);
    ASSERT_EQ(v.assinatura.size(), 64u);
    EXPECT_EQ(para_hex(ed25519::chave_publica(v.semente)), para_hex(v.publica));
    EXPECT_EQ(para_hex(ed25519::assinar(v.semente, v.mensagem)), para_hex(v.assinatura));
    EXPECT_TRUE(ed25519::verificar(v.publica, v.mensagem, v.assinatura));
  }
  EXPECT_EQ(vetores[3].mensagem.size(), 1023u);  // TEST 1024 spans page breaks
}

// Any single changed bit of the message, the key or the signature breaks verification.
TEST(Ed25519, QualquerBitTrocadoInvalida) {
  const auto v = vetores_rfc()[2];  // TEST 3: two-byte message
  auto trocar_cada_bit = [](Vetor base, const std::function<bool(const Vetor&)>& valida) {
    for (std::size_t i = 0; i < base.size() * 8; ++i) {
      Vetor x = base;
      x[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
      EXPECT_FALSE(valida(x)) << "bit " << i;
    }
  };
  trocar_cada_bit(v.mensagem, [&](const Vetor& x) { return ed25519::verificar(v.publica, x, v.assinatura); });
  trocar_cada_bit(v.publica, [&](const Vetor& x) { return ed25519::verificar(x, v.mensagem, v.assinatura); });
  trocar_cada_bit(v.assinatura, [&](const Vetor& x) { return ed25519::verificar(v.publica, v.mensagem, x); });
}

TEST(Ed25519, Wycheproof) {
  for (const char* arquivo : {"wycheproof_v1_ed25519_test.json", "wycheproof_eddsa_test.json"}) {
    const auto dados = nlohmann::json::parse(ler(PASTA + arquivo));
    int casos = 0;
    for (const auto& grupo : dados["testGroups"]) {
      const Vetor chave = hex(grupo.contains("publicKey") ? grupo["publicKey"]["pk"].get<std::string>()
                                                          : grupo["key"]["pk"].get<std::string>());
      for (const auto& t : grupo["tests"]) {
        const bool esperado = t["result"] == "valid";
        EXPECT_EQ(ed25519::verificar(chave, hex(t["msg"]), hex(t["sig"])), esperado)
            << arquivo << " tcId " << t["tcId"] << " " << t["comment"];
        ++casos;
      }
    }
    EXPECT_GE(casos, 145) << arquivo;
  }
}

// Edge cases of small-order points and non-canonical encodings. Verdicts under this verifier's rules: a
// small-order R is accepted, a small-order key is not, the equation has no cofactor, encodings must be canonical.
TEST(Ed25519, CasosDeBorda) {
  const std::vector<std::pair<const char*, std::vector<bool>>> tabelas = {
      // 0 small A and R; 1 small A; 2 small R, mixed A; 3 mixed A and R; 4-5 pass only with the cofactor;
      // 6-7 S not below L; 8-9 non-canonical R; 10-11 non-canonical A.
      {"speccheck_cases.json", {false, false, true, true, false, false, false, false, false, false, false, false}},
      {"speccheck_scripts_cases.json",
       {false, false, false, false, false, true, false, true, false, false, false, false, false, false, false}},
  };
  for (const auto& [arquivo, veredictos] : tabelas) {
    const auto casos = nlohmann::json::parse(ler(PASTA + arquivo));
    ASSERT_EQ(casos.size(), veredictos.size()) << arquivo;
    for (std::size_t i = 0; i < casos.size(); ++i) {
      const auto& c = casos[i];
      EXPECT_EQ(ed25519::verificar(hex(c["pub_key"]), hex(c["message"]), hex(c["signature"])), veredictos[i])
          << arquivo << " caso " << i;
    }
  }
}

TEST(Ed25519, TamanhosErradosDaoFalsoSemErro) {
  const auto v = vetores_rfc()[0];
  const Vetor curta(v.publica.begin(), v.publica.end() - 1);
  Vetor longa = v.publica;
  longa.push_back(0);
  const Vetor sig_curta(v.assinatura.begin(), v.assinatura.end() - 1);
  Vetor sig_longa = v.assinatura;
  sig_longa.push_back(0);
  EXPECT_FALSE(ed25519::verificar(curta, v.mensagem, v.assinatura));
  EXPECT_FALSE(ed25519::verificar(longa, v.mensagem, v.assinatura));
  EXPECT_FALSE(ed25519::verificar(v.publica, v.mensagem, sig_curta));
  EXPECT_FALSE(ed25519::verificar(v.publica, v.mensagem, sig_longa));
  EXPECT_FALSE(ed25519::verificar({}, {}, {}));
  EXPECT_THROW(ed25519::chave_publica(Vetor(31)), std::invalid_argument);
  EXPECT_THROW(ed25519::assinar(Vetor(33), {}), std::invalid_argument);
}

// Every point of order 1, 2, 4 or 8 is refused as a key. With R the neutral element and S = 0 the equation
// [0]B = R + [k]A holds for the neutral key, so only the small-order rule refuses it.
TEST(Ed25519, ChaveDePequenaOrdemRecusada) {
  const std::string neutro = "0100000000000000000000000000000000000000000000000000000000000000";
  for (const char* chave : {
           "0100000000000000000000000000000000000000000000000000000000000000",  // order 1
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
           "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
           "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
           "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
           "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
           "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
           "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
       }) {
    const Vetor assinatura = hex(neutro + std::string(64, '0'));
    for (const std::string msg : {"", "versao.json", "x"}) {
      EXPECT_FALSE(ed25519::verificar(hex(chave), Vetor(msg.begin(), msg.end()), assinatura)) << chave;
    }
  }
}

namespace {

// Independent arithmetic for forged signatures: OpenSSL's bignums, not the code under test.
struct Bn {
  BIGNUM* b = BN_new();
  ~Bn() { BN_free(b); }
};

void le_para_bn(const std::uint8_t* p, int n, BIGNUM* b) { BN_lebin2bn(p, n, b); }

const char* ORDEM_HEX = "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed";

// A signature with the given R bytes that satisfies [S]B = R + [k]A when R decodes to the neutral element:
// S = k·a mod L. Lets a test show that a lenient decoder of R would accept it.
Vetor assinatura_com_r_neutro(const Vetor& semente, const Vetor& r_bytes, const Vetor& mensagem) {
  std::uint8_t h[64];
  SHA512(semente.data(), semente.size(), h);
  h[0] &= 248; h[31] &= 127; h[31] |= 64;
  const auto publica = ed25519::chave_publica(semente);
  Vetor entrada = r_bytes;
  entrada.insert(entrada.end(), publica.begin(), publica.end());
  entrada.insert(entrada.end(), mensagem.begin(), mensagem.end());
  std::uint8_t kh[64];
  SHA512(entrada.data(), entrada.size(), kh);
  Bn a, k, l, s;
  BN_CTX* ctx = BN_CTX_new();
  le_para_bn(h, 32, a.b);
  le_para_bn(kh, 64, k.b);
  BN_hex2bn(&l.b, ORDEM_HEX);
  BN_mod_mul(s.b, k.b, a.b, l.b, ctx);
  BN_CTX_free(ctx);
  Vetor sig = r_bytes;
  sig.resize(64);
  BN_bn2lebinpad(s.b, sig.data() + 32, 32);
  return sig;
}

}  // namespace

// R encodings that a lenient decoder would read as the neutral element must not verify.
TEST(Ed25519, CodificacaoDeRNaoCanonicaRecusada) {
  const Vetor semente = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const auto publica = ed25519::chave_publica(semente);
  const Vetor msg = {'o', 'i'};
  // The canonical neutral element as R verifies: the construction itself is right.
  const Vetor canonico = hex("0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_TRUE(ed25519::verificar(publica, msg, assinatura_com_r_neutro(semente, canonico, msg)));
  for (const char* r : {
           "0100000000000000000000000000000000000000000000000000000000000080",  // x = 0 with sign bit 1
           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
       }) {
    EXPECT_FALSE(ed25519::verificar(publica, msg, assinatura_com_r_neutro(semente, hex(r), msg))) << r;
  }
}

TEST(Ed25519, ChaveQueNaoDecodificaRecusada) {
  const auto v = vetores_rfc()[0];
  for (const char* chave : {
           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
           "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = 2^255 - 1
           "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2: no square root
           "0700000000000000000000000000000000000000000000000000000000000000",  // y = 7: no square root
       }) {
    EXPECT_FALSE(ed25519::verificar(hex(chave), v.mensagem, v.assinatura)) << chave;
  }
}

TEST(Ed25519, SMaisLRecusado) {
  const auto v = vetores_rfc()[1];
  Bn s, l;
  le_para_bn(v.assinatura.data() + 32, 32, s.b);
  BN_hex2bn(&l.b, ORDEM_HEX);
  BN_add(s.b, s.b, l.b);
  Vetor sig = v.assinatura;
  ASSERT_EQ(BN_bn2lebinpad(s.b, sig.data() + 32, 32), 32);
  EXPECT_FALSE(ed25519::verificar(v.publica, v.mensagem, sig));
  EXPECT_TRUE(ed25519::verificar(v.publica, v.mensagem, v.assinatura));
}

namespace {

ed25519::ChavePublica publica_openssl(EVP_PKEY* k) {
  ed25519::ChavePublica p{};
  std::size_t n = p.size();
  EVP_PKEY_get_raw_public_key(k, p.data(), &n);
  return p;
}

ed25519::Assinatura assinar_openssl(EVP_PKEY* k, const Vetor& msg) {
  ed25519::Assinatura s{};
  std::size_t n = s.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k);
  EVP_DigestSign(ctx, s.data(), &n, msg.data(), msg.size());
  EVP_MD_CTX_free(ctx);
  return s;
}

bool verificar_openssl(ed25519::Bytes chave, const Vetor& msg, ed25519::Bytes sig) {
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, chave.data(), chave.size());
  if (!k) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  return ok;
}

}  // namespace

// Random seeds and messages: same keys and signatures as OpenSSL, each side accepts the other's signatures and both
// refuse the same tampered ones.
TEST(Ed25519, ConcordaComOpenSsl) {
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 3000; ++i) {
    Vetor semente(32), msg(rng() % 300);
    for (auto& b : semente) b = static_cast<std::uint8_t>(rng());
    for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, semente.data(), semente.size());
    ASSERT_NE(k, nullptr);
    const auto publica = ed25519::chave_publica(semente);
    ASSERT_EQ(para_hex(publica), para_hex(publica_openssl(k))) << i;
    const auto nossa = ed25519::assinar(semente, msg);
    const auto deles = assinar_openssl(k, msg);
    EVP_PKEY_free(k);
    ASSERT_EQ(para_hex(nossa), para_hex(deles)) << i;
    ASSERT_TRUE(verificar_openssl(publica, msg, nossa)) << i;
    ASSERT_TRUE(ed25519::verificar(publica, msg, deles)) << i;

    auto adulterada = deles;
    adulterada[rng() % 64] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    ASSERT_EQ(ed25519::verificar(publica, msg, adulterada), verificar_openssl(publica, msg, adulterada)) << i;
    ASSERT_FALSE(ed25519::verificar(publica, msg, adulterada)) << i;
  }
}
