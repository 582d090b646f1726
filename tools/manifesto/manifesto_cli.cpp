// Publisher's tool for update manifests: sign a content file, open a manifest, verify one signature.
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>

#include "atualizacao/ed25519.hpp"
#include "atualizacao/manifesto.hpp"
#include "base/json_profundidade.hpp"
#include "base/codificacao.hpp"

namespace {

constexpr int SAIDA_INVALIDA = 1;
constexpr int SAIDA_USO = 2;
constexpr std::size_t MAX_SEMENTE_HEX = 64;  // a 32-byte seed in hexadecimal

const char* USO =
    "uso:\n"
    "  etiqueta-manifesto fechar CONTEUDO.json SEMENTE_HEX   (SEMENTE_HEX '-' le a semente da entrada padrao)\n"
    "  etiqueta-manifesto abrir MANIFESTO CHAVE_PUBLICA_HEX\n"
    "  etiqueta-manifesto verificar CHAVE_PUBLICA_HEX MENSAGEM_HEX ASSINATURA_HEX\n";

// At most `limite` + 1 bytes: enough for the reader to see that a file is too big, without reading an endless one
// (a device such as /dev/zero) into memory.
std::string ler_arquivo(const std::string& caminho, std::size_t limite = manifesto::MAX_MANIFESTO) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("nao consegui ler " + caminho);
  std::string dados(limite + 1, '\0');
  f.read(dados.data(), static_cast<std::streamsize>(dados.size()));
  dados.resize(static_cast<std::size_t>(f.gcount()));
  return dados;
}

// Hexadecimal of either case; anything else ends the command with the reason.
std::string de_hex(const std::string& texto) {
  auto bytes = codificacao::de_hex(texto);
  if (!bytes) throw std::invalid_argument("hexadecimal invalido (numero impar de digitos ou caractere fora de 0-9a-f)");
  return std::move(*bytes);
}

ed25519::Bytes como_bytes(const std::string& s) {
  return ed25519::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// One line of standard input, at most `limite` characters (a longer one is no seed and is refused).
std::string ler_linha_da_entrada(std::size_t limite) {
  std::string linha;
  for (int c; (c = std::cin.get()) != EOF && c != '\n';) {
    if (linha.size() == limite) throw std::runtime_error("semente longa demais na entrada padrao");
    linha.push_back(static_cast<char>(c));
  }
  return linha;
}

// The seed may come from standard input so that it never shows in the process list.
int fechar(const std::string& conteudo_json, std::string semente_hex) {
  if (semente_hex == "-") semente_hex = ler_linha_da_entrada(MAX_SEMENTE_HEX);
  std::string semente = de_hex(semente_hex);
  OPENSSL_cleanse(semente_hex.data(), semente_hex.size());
  const std::string texto = ler_arquivo(conteudo_json);
  if (texto.size() > manifesto::MAX_MANIFESTO) {
    throw std::runtime_error(conteudo_json + " passa de " + std::to_string(manifesto::MAX_MANIFESTO) + " bytes");
  }
  if (json_profundidade::excede(texto))
    throw std::runtime_error(conteudo_json + ": listas ou objetos aninhados demais");
  const auto conteudo = manifesto::Json::parse(texto);
  const std::string arquivo = manifesto::fechar(conteudo, como_bytes(semente));
  OPENSSL_cleanse(semente.data(), semente.size());
  std::cout << arquivo;
  return 0;
}

int abrir(const std::string& caminho, const std::string& chave_hex) {
  try {
    std::cout << manifesto::abrir(ler_arquivo(caminho), chave_hex).dump() << "\n";
    return 0;
  } catch (const ManifestoInvalido& e) {
    std::cout << "ManifestoInvalido: " << e.what() << "\n";
    return SAIDA_INVALIDA;
  }
}

int verificar(const std::string& chave, const std::string& mensagem, const std::string& assinatura) {
  const bool ok =
      ed25519::verificar(como_bytes(de_hex(chave)), como_bytes(de_hex(mensagem)), como_bytes(de_hex(assinatura)));
  std::cout << (ok ? "valida" : "invalida") << "\n";
  return ok ? 0 : SAIDA_INVALIDA;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string comando = argc > 1 ? argv[1] : "";
  try {
    if (comando == "fechar" && argc == 4) return fechar(argv[2], argv[3]);
    if (comando == "abrir" && argc == 4) return abrir(argv[2], argv[3]);
    if (comando == "verificar" && argc == 5) return verificar(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "etiqueta-manifesto: " << e.what() << "\n";
    return SAIDA_USO;
  }
  std::cerr << USO;
  return SAIDA_USO;
}
