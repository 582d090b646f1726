// Byte encodings shared by every module: hexadecimal, standard Base64 and UTF-8 decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace codificacao {

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);
// Hexadecimal of either case back to bytes; nothing on an odd length or any other character.
std::optional<std::string> de_hex(std::string_view texto);

// Standard Base64 with "=" padding.
std::string base64(std::span<const std::uint8_t> bytes);
std::string base64(std::string_view bytes);
// Strict standard Base64: a length that is a multiple of 4, only the alphabet, at most two "=" and only at the
// end, no blanks; nothing otherwise.
std::optional<std::string> de_base64(std::string_view texto);

// The code point that starts at byte `i` of a UTF-8 text, advancing `i` past it. A byte that does not start a
// well-formed sequence (shortest form, no surrogates, at most U+10FFFF) gives nothing and advances `i` by one.
std::optional<char32_t> proximo_utf8(std::string_view texto, std::size_t& i);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string utf8_seguro(std::string_view texto);

}  // namespace codificacao
