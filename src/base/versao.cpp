// The running version and package of this build: the version is the project's, set once in CMakeLists.txt.
#include "base/versao.hpp"

#include "implantacao.hpp"

namespace versao {

const char* const VERSAO = implantacao::VERSAO;
const char* const PACOTE = "gerador";

}  // namespace versao
