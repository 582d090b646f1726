// JSON values from the interface, the ERP and stored records read as numbers and truth values, one rule each.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace valores {

using Json = nlohmann::ordered_json;

// A finite number as it is, or a text holding one (blanks around allowed, decimal point, read whatever the process
// locale); nothing for anything else, blank text included.
std::optional<double> real_de(const Json& v);

// Truth value: a boolean as it is; a number when it is not 0; a text only when it says yes ("true", "1", "s",
// "sim", "t", "y", "yes", in any case, blanks around allowed), so "false", "0", "nao" and "" are false; null, lists
// and objects are false.
bool verdadeiro(const Json& v);

// A value as text: a text as it is, null as "", anything else (a number, a truth value, a list) as its JSON text.
std::string texto(const Json& v);

// Field `chave` of `obj` as texto() gives it; "" when `obj` is not an object or has no such field.
std::string texto_de(const Json& obj, const char* chave);

}  // namespace valores
