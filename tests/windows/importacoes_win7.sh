#!/usr/bin/env bash
# Windows 7 is the oldest system the stations run: the program and the DLLs shipped beside it may import only
# system DLLs Windows 7 has, and none of the functions that came with Windows 8 or later (the ones the compiler's
# runtime, the libraries or the seams could reach for). Usage: tests/windows/importacoes_win7.sh BUILD_WINDOWS
set -uo pipefail
BUILD="${1:?pasta do build do Windows}"
OBJDUMP=x86_64-w64-mingw32-objdump

# System DLLs of Windows 7 the program may use, and the DLLs shipped beside it.
PERMITIDAS='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|crypt32|bcrypt|winspool\.drv|msvcrt|'
PERMITIDAS+='shlwapi|comctl32|comdlg32|version|dbghelp|uxtheme|userenv|iphlpapi|secur32|normaliz|wldap32|'
PERMITIDAS+='libqrencode|libzbar-0)(\.dll)?$'
# Functions Windows 8 and later brought (or Windows 7 only with an optional update).
NOVAS='^(GetSystemTimePreciseAsFileTime|CreateFile2|CopyFile2|GetCurrentThreadStackLimits|SetThreadDescription|'
NOVAS+='GetThreadDescription|WaitOnAddress|WakeByAddressSingle|WakeByAddressAll|GetOverlappedResultEx|'
NOVAS+='PrefetchVirtualMemory|SetDefaultDllDirectories|AddDllDirectory|RemoveDllDirectory|GetPackageFamilyName|'
NOVAS+='GetCurrentPackageId|GetCurrentPackageFullName|PathCch[A-Za-z]*|CreateFileMappingFromApp|'
NOVAS+='GetProcessMitigationPolicy|SetProcessMitigationPolicy|GetDpiForWindow|GetDpiForSystem|GetDpiForMonitor|'
NOVAS+='SetProcessDpiAwarenessContext|SetThreadDpiAwarenessContext|GetSystemMetricsForDpi|AdjustWindowRectExForDpi|'
NOVAS+='EnableNonClientDpiScaling|SetProcessDpiAwareness|BCryptHash|BCryptKeyDerivation|GetFileInformationByName|'
NOVAS+='VirtualAlloc2|MapViewOfFile3|DiscardVirtualMemory|OfferVirtualMemory|ReclaimVirtualMemory|GetFirmwareType|'
NOVAS+='CreateThreadpoolWaitEx|GetSystemCpuSetInformation|SetThreadInformation|GetThreadInformation|'
NOVAS+='GetProcessInformation|SetProcessInformation|GetMemoryErrorHandlingCapabilities|IsWow64Process2)$'

falhas=0
for arquivo in "$BUILD/etiqueta.exe" "$BUILD"/libqrencode.dll "$BUILD"/libzbar-0.dll; do
  [ -f "$arquivo" ] || { echo "FALTA $arquivo"; falhas=$((falhas + 1)); continue; }
  importacoes="$("$OBJDUMP" -p "$arquivo" | awk -F'\t' '
    /DLL Name/ { split($2, a, ": "); dll = a[2]; next }
    dll && NF >= 3 && $3 ~ /^ *[0-9]+  [A-Za-z_]/ { f = $3; sub(/^ *[0-9]+  /, "", f); print dll, f }')"
  dlls="$("$OBJDUMP" -p "$arquivo" | sed -n 's/^\tDLL Name: //p' | sort -u)"
  while read -r dll; do
    [ -z "$dll" ] && continue
    if ! grep -qiE "$PERMITIDAS" <<<"$dll"; then
      echo "$(basename "$arquivo"): importa $dll, que o Windows 7 nao tem (ou nao e do sistema)"
      falhas=$((falhas + 1))
    fi
  done <<<"$dlls"
  while read -r dll funcao; do
    [ -z "$funcao" ] && continue
    if grep -qE "$NOVAS" <<<"$funcao"; then
      echo "$(basename "$arquivo"): importa $dll!$funcao, do Windows 8 ou posterior"
      falhas=$((falhas + 1))
    fi
  done <<<"$importacoes"
  echo "$(basename "$arquivo"): $(wc -l <<<"$importacoes") funcoes de $(wc -l <<<"$dlls") DLLs conferidas"
done
[ "$falhas" -eq 0 ] && echo "nada alem do Windows 7"
exit $(( falhas > 0 ))
