// libFuzzer target: any bytes as a printer's answer, read whole and in pieces of any size, must give the same
// verdict and attributes, never read past the end, crash, or keep more than the bound on kept text.
#include <cstddef>
#include <cstdint>

#include "impressao/ipp.hpp"

namespace {

std::size_t guardado(const ipp::Atributos& attrs) {
  std::size_t total = 0;
  for (const auto& [nome, valores] : attrs) {
    total += nome.size();
    for (const auto& v : valores) total += v.size();
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho == 0) return 0;
  const std::size_t pedaco = 1 + dados[0] % 64;  // the first byte chooses the size of the pieces
  ++dados;
  --tamanho;
  ipp::LeitorResposta inteiro({}, true), em_pedacos({}, true);
  inteiro.ler(dados, tamanho);
  inteiro.encerrar();
  for (std::size_t i = 0; i < tamanho; i += pedaco)
    if (!em_pedacos.ler(dados + i, std::min(pedaco, tamanho - i))) break;
  em_pedacos.encerrar();
  if (inteiro.completa() != em_pedacos.completa() || inteiro.erro() != em_pedacos.erro() ||
      inteiro.status() != em_pedacos.status() || inteiro.atributos() != em_pedacos.atributos())
    __builtin_trap();
  if (guardado(inteiro.atributos()) > ipp::MAX_GUARDADO) __builtin_trap();
  (void)ipp::ipp_status(ipp::Bytes(dados, dados + tamanho));
  return 0;
}
