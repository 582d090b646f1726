// The running version and the portal package whose manifest this build follows.
#pragma once

namespace versao {

// Compared as text with a manifest's `versao`.
extern const char* const VERSAO;
// Portal folder of this build's releases: "gerador" ("gerador-win7" in the Windows 7 build).
extern const char* const PACOTE;

}  // namespace versao
