// The running version and package of this build.
#include "versao.hpp"

namespace versao {

const char* const VERSAO = "2.4.0";
const char* const PACOTE = "gerador";

}  // namespace versao
