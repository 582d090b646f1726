// The interface's screens, in menu order: the one list that the menu, the settings screen, the configuration's
// defaults and the settings check read. A new screen is one entry here and one file ui/telas/<id>.js.
#pragma once

#include <string>

namespace telas {

struct Tela {
  const char* id;      // also the screen's file name under ui/telas/
  const char* rotulo;  // the menu's text
  bool alternavel;     // the operator may hide it from the menu: configuration key "aba_<id>", true by default
};

inline constexpr Tela TODAS[] = {
    {"etiqueta", "Etiqueta", true},   {"apontamento", "Apontamento", true}, {"estoque", "Estoque", true},
    {"historico", "Historico", true}, {"relatorios", "Relatorios", true},   {"ajustes", "Configuracoes", false},
    {"suporte", "Suporte", false},
};

// The configuration key of a screen's menu switch.
inline std::string chave_menu(const Tela& tela) { return std::string("aba_") + tela.id; }

}  // namespace telas
