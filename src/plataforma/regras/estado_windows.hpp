// A Windows queue's state from what the spooler keeps for it (PRINTER_INFO_2 Status and Attributes), in the words
// the program uses for every spooler: situation, whether jobs are taken and IPP-style reason keywords.
#pragma once

#include <cstdint>

#include "plataforma/impressao.hpp"

namespace regras_windows {

// The PRINTER_STATUS_* and PRINTER_ATTRIBUTE_* bits read here (values of the Windows headers, repeated so that the
// rule builds and is tested on any system).
namespace status {
inline constexpr std::uint32_t PAUSADA = 0x1;
inline constexpr std::uint32_t ERRO = 0x2;
inline constexpr std::uint32_t SENDO_REMOVIDA = 0x4;
inline constexpr std::uint32_t PAPEL_PRESO = 0x8;
inline constexpr std::uint32_t SEM_PAPEL = 0x10;
inline constexpr std::uint32_t PROBLEMA_PAPEL = 0x40;
inline constexpr std::uint32_t DESLIGADA = 0x80;
inline constexpr std::uint32_t ES_ATIVA = 0x100;
inline constexpr std::uint32_t OCUPADA = 0x200;
inline constexpr std::uint32_t IMPRIMINDO = 0x400;
inline constexpr std::uint32_t SAIDA_CHEIA = 0x800;
inline constexpr std::uint32_t INDISPONIVEL = 0x1000;
inline constexpr std::uint32_t PROCESSANDO = 0x4000;
inline constexpr std::uint32_t TONER_BAIXO = 0x20000;
inline constexpr std::uint32_t SEM_TONER = 0x40000;
inline constexpr std::uint32_t INTERVENCAO = 0x100000;
inline constexpr std::uint32_t PORTA_ABERTA = 0x400000;
}  // namespace status

// The JOB_STATUS_* bits of a job (JOB_INFO_1 Status).
namespace trabalho {
inline constexpr std::uint32_t PAUSADO = 0x1;
inline constexpr std::uint32_t ERRO = 0x2;
inline constexpr std::uint32_t APAGANDO = 0x4;
inline constexpr std::uint32_t SPOOLING = 0x8;
inline constexpr std::uint32_t IMPRIMINDO = 0x10;
inline constexpr std::uint32_t DESLIGADA = 0x20;
inline constexpr std::uint32_t SEM_PAPEL = 0x40;
inline constexpr std::uint32_t IMPRESSO = 0x80;
inline constexpr std::uint32_t APAGADO = 0x100;
inline constexpr std::uint32_t BLOQUEADO = 0x200;
inline constexpr std::uint32_t INTERVENCAO = 0x400;
inline constexpr std::uint32_t REINICIAR = 0x800;
inline constexpr std::uint32_t COMPLETO = 0x1000;
}  // namespace trabalho

namespace atributo {
inline constexpr std::uint32_t TRABALHAR_DESLIGADA = 0x400;  // "Use printer offline": jobs wait in the queue
}  // namespace atributo

// Paused is the only stop Windows keeps on the queue itself: the queue then reads as stopped with "paused". A
// queue being deleted takes no new jobs. Device faults become reason keywords in bit order, each once; the
// situation is printing while the spooler or the device is busy, else idle.
plataforma::EstadoFila estado_de_status(std::uint32_t status, std::uint32_t atributos);

// A job's state from its Status bits (`existe` false when GetJob no longer finds it: Windows drops a job from the
// queue once the device has it, unless the queue keeps printed documents, so a vanished job reads as unknown and the
// follower counts it printed). Printed or complete is done; deleting or deleted is cancelled; a job the device is
// taking is processing, with the faults that hold it as reason keywords (offline, paper out, error, intervention);
// anything else waits.
plataforma::EstadoTrabalho estado_de_trabalho(bool existe, std::uint32_t status);

}  // namespace regras_windows
