// Signed manifest: the order of checks and their messages, safe names, field rules and the publisher's format.
#include "atualizacao/manifesto.hpp"

#include "base/codificacao.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using manifesto::Json;

// Fixed 32-byte seeds make the keys and Ed25519 signatures repeat identically on every run. The
// second seed gives a key that must not verify.
const std::vector<std::uint8_t> SEMENTE(32, 0x42);
const std::vector<std::uint8_t> OUTRA_SEMENTE(32, 0x43);

// Lower-case hex, high nibble first, two characters per byte.
std::string hex(ed25519::Bytes b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) { s += d[c >> 4]; s += d[c & 15]; }
  return s;
}

// The public key that falha uses by default.
const std::string CHAVE = hex(ed25519::chave_publica(SEMENTE));

ed25519::Bytes bytes(const std::string& s) {
  // Presents the string's characters as unsigned bytes for the signing calls.
  return ed25519::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// An envelope around any content text, signed as given (the content need not be valid JSON).
std::string envelope_de_texto(const std::string& texto) {
  const auto sig = ed25519::assinar(SEMENTE, bytes(texto));
  return Json{{"conteudo", texto}, {"assinatura", codificacao::base64(sig)}}.dump();
}

// Smallest content that abrir accepts: a version, one file with a 64-character lower-case hex
// sha256 and a positive size, and a news list.
Json conteudo_valido() {
  return Json{{"versao", "2.5.0"},
              {"arquivos", Json::array({{{"nome", "win/Setup.exe"}, {"sha256", std::string(64, 'a')}, {"tamanho", 10}}})},
              {"novidades", Json::array({"Etiqueta mais rapida"})}};
}

// The message of the ManifestoInvalido raised by abrir, or "" when it opens.
std::string falha(const std::string& arquivo, const std::string& chave = CHAVE) {
  // Only ManifestoInvalido is caught, so other exceptions fail the test.
  try {
    manifesto::abrir(arquivo, chave);
    return "";
  } catch (const ManifestoInvalido& e) {
    return e.what();
  }
}

std::string falha_conteudo(const Json& conteudo) {
  // Signing with the matching seed means any failure comes from the content rules, not from the
  // signature.
  return falha(manifesto::fechar(conteudo, SEMENTE));
}

}  // namespace

TEST(Manifesto, FecharEAbrirComAChaveCerta) {
  const Json c = conteudo_valido();
  const std::string arquivo = manifesto::fechar(c, SEMENTE);
  const Json aberto = manifesto::abrir(arquivo, CHAVE);
  EXPECT_EQ(aberto["versao"], "2.5.0");
  EXPECT_EQ(aberto["arquivos"][0]["nome"], "win/Setup.exe");
  // A key from another seed fails the check even on an intact file.
  EXPECT_EQ(falha(arquivo, hex(ed25519::chave_publica(OUTRA_SEMENTE))), "assinatura nao confere");
}

// Golden form: content with sorted keys and no blanks, non-ASCII as itself; envelope with blanks, content first.
TEST(Manifesto, FormatoDoArquivoFechado) {
  const Json c = {{"versao", "2.5.0"},
                  {"novidades", Json::array({"Correção"})},
                  {"arquivos", Json::array({{{"tamanho", 3}, {"nome", "S.exe"}, {"sha256", std::string(64, '0')}}})}};
  // The keys are given out of order on purpose: the expected text has them sorted, with "Correção"
  // written as itself rather than escaped.
  const std::string arquivo = manifesto::fechar(c, SEMENTE);
  const std::string texto =
      "{\"arquivos\":[{\"nome\":\"S.exe\",\"sha256\":\"" + std::string(64, '0') +
      "\",\"tamanho\":3}],\"novidades\":[\"Correção\"],\"versao\":\"2.5.0\"}";
  // The content is embedded as a JSON string. The envelope uses ": " and ", " separators with
  // conteudo first.
  const std::string esperado = "{\"conteudo\": " + Json(texto).dump() + ", \"assinatura\": \"" +
                               codificacao::base64(ed25519::assinar(SEMENTE, bytes(texto))) + "\"}";
  EXPECT_EQ(arquivo, esperado);
}

TEST(Manifesto, ConteudoAlteradoNaoConfere) {
  const std::string texto = nlohmann::json(conteudo_valido()).dump();
  const auto sig = codificacao::base64(ed25519::assinar(SEMENTE, bytes(texto)));
  // Same JSON with other spacing, and one changed character.
  const std::string reespacado = Json::parse(texto).dump(1);
  std::string trocado = texto;
  // Changes the leading '2' of the version to '3'.
  trocado[trocado.find("2.5.0")] = '3';
  for (const auto& t : {reespacado, trocado}) {
    EXPECT_EQ(falha(Json{{"conteudo", t}, {"assinatura", sig}}.dump()), "assinatura nao confere") << t;
  }
}

// Step 1: every defect of the envelope, the Base64 or the key hex is a "formato: ..." failure.
TEST(Manifesto, EnvelopeDefeituosoEFormato) {
  const std::string bom = "\xEF\xBB\xBF" + manifesto::fechar(conteudo_valido(), SEMENTE);
  const std::string valido = manifesto::fechar(conteudo_valido(), SEMENTE);
  // The real signature is reused so that each case below fails on the envelope, not on the
  // signature.
  const std::string sig = Json::parse(valido)["assinatura"];
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"BOM", bom},
      {"nao UTF-8", "{\"conteudo\": \"\xff\xfe\", \"assinatura\": \"" + sig + "\"}"},
      {"nao JSON", "versao 2.5.0"},
      {"vazio", ""},
      {"lista", "[1, 2]"},
      {"sem conteudo", "{\"assinatura\": \"" + sig + "\"}"},
      {"sem assinatura", "{\"conteudo\": \"{}\"}"},
      {"assinatura numero", "{\"conteudo\": \"{}\", \"assinatura\": 5}"},
      {"Base64 com caractere", "{\"conteudo\": \"{}\", \"assinatura\": \"" + sig.substr(0, 84) + "*===\"}"},
      {"Base64 sem preenchimento", "{\"conteudo\": \"{}\", \"assinatura\": \"" + sig.substr(0, 86) + "\"}"},
      {"maior que o limite", "{\"conteudo\": \"" + std::string(manifesto::MAX_MANIFESTO, ' ') + "\"}"},
      {"Base64 com espaco", "{\"conteudo\": \"{}\", \"assinatura\": \" " + sig.substr(1) + "\"}"},
  };
  // A 64-byte signature is 88 Base64 characters ending in "==". The cases replace the tail with
  // '*', drop the padding, or put a space in front, and each must fail on format, not on the
  // signature.
  for (const auto& [nome, arquivo] : casos) {
    const std::string msg = falha(arquivo);
    // rfind at position 0 tests for the prefix, and the next check requires some detail after it.
    EXPECT_EQ(msg.rfind("formato: ", 0), 0u) << nome << " -> " << msg;
    EXPECT_GT(msg.size(), std::string("formato: ").size()) << nome;
  }
  // Non-hex characters and an odd digit count are format errors.
  for (const char* chave : {"zz", "abc", "0g"}) {
    EXPECT_EQ(falha(valido, chave).rfind("formato: ", 0), 0u) << chave;
  }
  // A key of the wrong length is well-formed hex: the signature simply does not match.
  EXPECT_EQ(falha(valido, CHAVE.substr(2)), "assinatura nao confere");
  EXPECT_EQ(falha(valido, ""), "assinatura nao confere");
}

TEST(Manifesto, ConteudoQueNaoETexto) {
  const std::string sig = Json::parse(manifesto::fechar(conteudo_valido(), SEMENTE))["assinatura"];
  // Giving conteudo as a JSON object instead of the signed text is refused with its own message.
  EXPECT_EQ(falha(Json{{"conteudo", conteudo_valido()}, {"assinatura", sig}}.dump()), "conteudo nao e' texto");
}

// The signature is checked before the content is read: a broken content with a wrong signature says so.
TEST(Manifesto, AssinaturaAntesDoConteudo) {
  // A default-constructed signature with content that is not JSON: the answer is the signature
  // mismatch, so the content is never parsed.
  const Json env = {{"conteudo", "[nao json"}, {"assinatura", codificacao::base64(ed25519::Assinatura{})}};
  EXPECT_EQ(falha(env.dump()), "assinatura nao confere");
}

TEST(Manifesto, ConteudoAssinadoMasInvalido) {
  // Unparsable signed content, including a leading byte-order mark, fails with the "conteudo: "
  // prefix.
  EXPECT_EQ(falha(envelope_de_texto("[nao json")).rfind("conteudo: ", 0), 0u);
  EXPECT_EQ(falha(envelope_de_texto("\xEF\xBB\xBF{}")).rfind("conteudo: ", 0), 0u);
  EXPECT_EQ(falha(envelope_de_texto("[1,2]")), "conteudo nao e' objeto JSON");
  EXPECT_EQ(falha(envelope_de_texto("\"texto\"")), "conteudo nao e' objeto JSON");

  Json c = conteudo_valido();
  const std::vector<std::pair<const char*, Json>> sem = {
      {"arquivos vazio", Json::array()}, {"arquivos objeto", Json::object()}, {"arquivos texto", "S.exe"}};
  // arquivos must be a non-empty array.
  for (const auto& [nome, arquivos] : sem) {
    c["arquivos"] = arquivos;
    EXPECT_EQ(falha_conteudo(c), "sem versao ou sem arquivos") << nome;
  }
  // versao must be a non-blank string.
  for (const Json& versao : {Json(""), Json("   "), Json(nullptr), Json(2)}) {
    Json v = conteudo_valido();
    v["versao"] = versao;
    EXPECT_EQ(falha_conteudo(v), "sem versao ou sem arquivos") << versao.dump();
  }
  Json sem_versao = conteudo_valido();
  sem_versao.erase("versao");
  EXPECT_EQ(falha_conteudo(sem_versao), "sem versao ou sem arquivos");
  // The version is a plain version text, taken as it is: anything but digits and dots is refused, never trimmed.
  const std::vector<std::pair<std::string, bool>> versoes = {
      {"2.4.0", true},      {"10", true},      {"2.4.0.17", true}, {"2.4.0 ", false}, {" 2.4.0", false},
      {"2.4.0\n", false},   {"2.4\n0", false}, {"2.4.", false},    {".2.4", false},   {"2..4", false},
      {"2.4.0-rc1", false}, {"v2.4.0", false}, {"\u0662.4", false}};
  // Only digit groups joined by single dots pass, with nothing trimmed. A non-ASCII digit is
  // refused, and the message quotes the value through citar.
  for (const auto& [versao, valida] : versoes) {
    Json v = conteudo_valido();
    v["versao"] = versao;
    EXPECT_EQ(falha_conteudo(v), valida ? "" : "versao invalida: " + manifesto::citar(versao)) << Json(versao).dump();
  }
  // Extra fields are allowed and ignored.
  Json extra = conteudo_valido();
  extra["canal"] = "piloto";
  EXPECT_EQ(falha_conteudo(extra), "");
}

TEST(Manifesto, NomesSeguros) {
  const std::vector<std::pair<Json, bool>> casos = {
      {"win/Setup.exe", true}, {"Setup.exe", true}, {"a.b/c d.exe", true}, {"win\\Setup.exe", true},
      {"../Setup.exe", false}, {"a..b.exe", false}, {"/Setup.exe", false}, {"\\Setup.exe", false},
      {"C:Setup.exe", false}, {"C:\\Windows\\Setup.exe", false}, {"..\\Setup.exe", false},
      {"\\\\servidor\\share\\Setup.exe", false}, {"win/../../Setup.exe", false}, {"", false}, {"   ", false},
      {"\t\n", false}, {nullptr, false}, {5, false}, {Json::array({"Setup.exe"}), false},
      // Control characters, and parts that Windows would strip or fold into another name.
      {std::string("Setup.exe\0.txt", 14), false}, {"Setup.exe\n", false}, {"win/Set\rup.exe", false},
      {"Setup.exe.", false}, {"Setup.exe ", false}, {"win./Setup.exe", false}, {"win /Setup.exe", false},
      {".", false}, {"./Setup.exe", false}, {"win/./Setup.exe", false}, {"win//Setup.exe", false}, {"win/", false},
      {".config/Setup.exe", true}, {" Setup.exe", true},
  };
  for (const auto& [nome, seguro] : casos) EXPECT_EQ(manifesto::nome_seguro(nome), seguro) << nome.dump();
}

TEST(Manifesto, ItensDeArquivos) {
  auto com_item = [](const Json& item) {
    Json c = conteudo_valido();
    c["arquivos"] = Json::array({item});
    return falha_conteudo(c);
  };
  const std::string sha(64, 'a');
  // Each entry must be an object.
  EXPECT_EQ(com_item("Setup.exe"), "item de arquivos nao e' objeto");
  EXPECT_EQ(com_item({{"nome", "../Setup.exe"}, {"sha256", sha}, {"tamanho", 1}}), "nome perigoso: '../Setup.exe'");
  // A missing name is quoted as None.
  EXPECT_EQ(com_item({{"sha256", sha}, {"tamanho", 1}}), "nome perigoso: None");
  // The name is quoted through citar, so one containing an apostrophe is shown in double quotes.
  EXPECT_EQ(com_item({{"nome", "it's.exe"}, {"sha256", "A"}, {"tamanho", 1}}),
            "arquivo sem sha256/tamanho: \"it's.exe\"");

  const std::vector<std::pair<Json, bool>> tamanhos = {
      {1, true}, {10, true}, {Json(18446744073709551615ULL), true}, {true, false}, {0, false}, {-5, false},
      {10.5, false}, {1.0, false}, {"10", false}, {nullptr, false},
  };
  // Only a positive integer up to 2^64−1 passes. Booleans, zero, negatives, fractions (even 1.0),
  // strings and null are refused.
  for (const auto& [tamanho, aceito] : tamanhos) {
    const std::string msg = com_item({{"nome", "S.exe"}, {"sha256", sha}, {"tamanho", tamanho}});
    EXPECT_EQ(msg, aceito ? "" : "arquivo sem sha256/tamanho: 'S.exe'") << tamanho.dump();
  }
  // An integer beyond 64 bits, written as such in the signed text.
  const std::string enorme = "{\"arquivos\":[{\"nome\":\"S.exe\",\"sha256\":\"" + sha +
                             "\",\"tamanho\":184467440737095516160}],\"versao\":\"2.5.0\"}";
  // The value is written straight into the signed text because a JSON value cannot hold it. It too
  // is refused.
  EXPECT_EQ(falha(envelope_de_texto(enorme)), "arquivo sem sha256/tamanho: 'S.exe'");

  const std::vector<Json> shas_ruins = {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                        std::string(63, 'a') + "g", 123, nullptr};
  // sha256 must be exactly 64 lower-case hex characters.
  for (const auto& s : shas_ruins) {
    EXPECT_EQ(com_item({{"nome", "S.exe"}, {"sha256", s}, {"tamanho", 1}}), "arquivo sem sha256/tamanho: 'S.exe'")
        << s.dump();
  }
  // Entries are checked in order: the first bad one is reported.
  Json c = conteudo_valido();
  c["arquivos"].push_back({{"nome", "C:x.exe"}, {"sha256", sha}, {"tamanho", 1}});
  c["arquivos"].push_back("x");
  // The bad name is reported before the non-object entry that follows it.
  EXPECT_EQ(falha_conteudo(c), "nome perigoso: 'C:x.exe'");
}

TEST(Manifesto, CitacaoDeNomes) {
  const std::vector<std::pair<Json, std::string>> casos = {
      {"a", "'a'"}, {"it's", "\"it's\""}, {"a'\"b", "'a\\'\"b'"}, {"a\\b", "'a\\\\b'"}, {"l\n", "'l\\n'"},
      {"\x01", "'\\x01'"}, {"ção", "'ção'"}, {nullptr, "None"}, {true, "True"}, {5, "5"},
  };
  // Single quotes are used unless the text has an apostrophe and no double quote. Backslash,
  // newline and other control characters are escaped, while non-ASCII characters are kept. null,
  // true and numbers are written as None, True and digits.
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(manifesto::citar(valor), esperado) << valor.dump();
}

TEST(Manifesto, Base64Estrito) {
  EXPECT_EQ(codificacao::de_base64(""), "");
  EXPECT_EQ(codificacao::de_base64("YQ=="), "a");
  EXPECT_EQ(codificacao::de_base64("YWI="), "ab");
  EXPECT_EQ(codificacao::de_base64("YWJj"), "abc");
  EXPECT_EQ(codificacao::base64(bytes("ab")), "YWI=");
  // Decoding requires padding, accepts only the standard alphabet, and refuses whitespace, padding
  // in the middle, and groups that are all or nearly all padding.
  for (const char* ruim : {"YQ", "YQ=", "Y===", "====", "YW=j", "YW\nI=", "YW-_"}) {
    EXPECT_EQ(codificacao::de_base64(ruim), std::nullopt) << ruim;
  }
}

TEST(Manifesto, DoisItensNoMesmoArquivo) {
  Json c = conteudo_valido();
  c["arquivos"].push_back({{"nome", "WIN\\setup.EXE"}, {"sha256", std::string(64, 'b')}, {"tamanho", 1}});
  // This entry differs from the first only in letter case and separator, so it is refused. The
  // message shows citar's doubled backslash.
  EXPECT_EQ(falha_conteudo(c), "nome perigoso: 'WIN\\\\setup.EXE'");
  c["arquivos"][1]["nome"] = "win/Setup2.exe";
  EXPECT_EQ(falha_conteudo(c), "");
}

// A deeply nested file is refused as a format failure before any tree is built, signed or not.
TEST(Manifesto, AninhamentoFundoRecusadoSemQuebrar) {
  // 100,000 nested brackets, far deeper than a document needs.
  const std::string fundo = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(falha(fundo).rfind("formato: ", 0), 0u);
  EXPECT_EQ(falha("{\"conteudo\": \"x\", \"assinatura\": " + fundo + "}").rfind("formato: ", 0), 0u);
  // The same depth inside signed content fails as content, after the signature has been verified.
  EXPECT_EQ(falha(envelope_de_texto("{\"versao\": " + fundo + "}")).rfind("conteudo: ", 0), 0u);
}
