// Signed update manifest: opening and checking one (signature first, then every field), and producing one.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "atualizacao/ed25519.hpp"

// A manifest that fails a check; the message is the operator-facing reason ("assinatura nao confere", ...).
class ManifestoInvalido : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace manifesto {

using Json = nlohmann::ordered_json;

// A manifest file larger than this is refused before parsing.
inline constexpr std::size_t MAX_MANIFESTO = 1 << 20;

// Opens a manifest file's bytes: verifies the Ed25519 signature of `conteudo` with the public key (hexadecimal;
// the built-in deployment key when absent) before reading anything in it, then checks `versao` and every entry of
// `arquivos`. Returns the content object; throws ManifestoInvalido with the first failed check's message.
Json abrir(std::string_view bytes, std::optional<std::string_view> chave_hex = std::nullopt);

// True when `nome` is text with a non-blank character and contains no "..", no ":" and does not begin with "/" or
// "\" (no parent folders, absolute paths or drive letters); has no control character (NUL, line breaks); and
// every part of its path is non-empty, not "." and does not end in a dot or a space (Windows strips those, so two
// names could meet on disk). `abrir` also refuses two entries that name one file (letter case and separators aside).
bool nome_seguro(const Json& nome);

// The bytes of a signed manifest: the content written with sorted keys and no blanks, signed with the 32-byte seed,
// in the envelope {"conteudo": ..., "assinatura": ...} (blank after "," and ":", non-ASCII as itself).
std::string fechar(const Json& conteudo, ed25519::Bytes semente);

// Python-style quoted form of a value, as the messages show names: 'win/Setup.exe', None, 5.
std::string citar(const Json& valor);

}  // namespace manifesto
