// libFuzzer target: any bytes as a printer's answer must parse without reading past the end or crashing.
#include <cstddef>
#include <cstdint>

#include "impressao/ipp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const ipp::Bytes resposta(dados, dados + tamanho);
  const auto attrs = ipp::parse_attrs(resposta);
  std::size_t total = 0;
  for (const auto& [nome, valores] : attrs) total += nome.size() + valores.size();
  (void)total;
  (void)ipp::ipp_status(resposta);
  return 0;
}
