// Network address of a Windows printer from its port: URL host, standard TCP/IP port names, port monitor values
// and WSD device locations. The registry is injected, so the rules run and are tested on any system.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regras_windows {

// Values read for one port: "HostName", "IPAddress", "LocationInformation" (only those found).
using ValoresPorta = std::map<std::string, std::string>;

// Looks up the values of one port name (the registry reader `_reg_porta` in production, a fake in tests).
using ConsultaPorta = std::function<ValoresPorta(const std::string& porta)>;

// Read-only registry under HKEY_LOCAL_MACHINE. `subchaves` answers nullopt when the key cannot be opened;
// `valor` answers nullopt when the key or the value is missing.
struct LeitorRegistro {
  std::function<std::optional<std::vector<std::string>>(const std::string& chave)> subchaves;
  std::function<std::optional<std::string>(const std::string& chave, const std::string& nome)> valor;
};

inline constexpr const char* CHAVE_MONITORES = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
inline constexpr const char* CHAVE_WSD = "SYSTEM\\CurrentControlSet\\Enum\\SWD\\DAFWSDProvider\\urn:uuid:";

// Host part of a URL ("ipp://10.0.0.5:631/x" -> "10.0.0.5", "http://[fe80::1]:80/" -> "fe80::1"); "" without "://".
std::string host_de_url(std::string_view url);

// Host or address of a printer port: the address itself for a standard TCP/IP port name ("IP_10.1.2.3",
// "10.1.2.3") without any lookup; else HostName, then IPAddress, then the host of LocationInformation from
// `consulta`. "" when nothing is found.
std::string host_da_porta(std::string_view porta, const ConsultaPorta& consulta);

// Registry values of a port across every installed port monitor (a later monitor's value wins); for a WSD port
// that stores only a printer UUID, the device's LocationInformation (its URL) is added.
ValoresPorta _reg_porta(const std::string& porta, const LeitorRegistro& registro);

}  // namespace regras_windows
