// The WebView2 header includes "EventToken.h" as the Windows SDK spells it; mingw-w64 ships the same declarations
// as <eventtoken.h>. This folder is on the include path of the Windows window host only.
#pragma once
#include <eventtoken.h>
