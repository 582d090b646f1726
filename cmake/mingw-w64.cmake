# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model: std::thread and std::mutex need it).
# The program runs on Windows 7 and later: _WIN32_WINNT names that floor, and the C++ and C runtimes are linked
# statically so that nothing but system DLLs (and the LGPL libraries shipped beside the program) is needed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLA x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLA}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLA}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLA}-windres)
set(CMAKE_AR ${MINGW_TRIPLA}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLA}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries come from the mingw sysroot and from the prefix of cross-built libraries (ETIQUETA_MINGW_PREFIXO), never
# from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLA} ${ETIQUETA_MINGW_PREFIXO})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ETIQUETA_MINGW_PREFIXO)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 floor for the system headers.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
# Static libgcc, libstdc++ and winpthread (-static): no MinGW runtime DLL beside the program. LGPL libraries are
# linked by their import library, named in full, and shipped as DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

# Tests and programs built here run under Wine.
find_program(WINE_PROGRAMA NAMES wine64 wine)
if(WINE_PROGRAMA)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAMA})
endif()
