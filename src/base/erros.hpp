// Typed failures shared by every module: a validation failure carries the operator's message and the field to point at.
#pragma once

#include <stdexcept>
#include <string>

// A refusal of operator input. The bridge turns it into the failure result {ok:false, erro, campo}.
class ErroValidacao : public std::runtime_error {
 public:
  explicit ErroValidacao(const std::string& mensagem, std::string campo = "")
      : std::runtime_error(mensagem), campo_(std::move(campo)) {}
  const std::string& campo() const noexcept { return campo_; }

 private:
  std::string campo_;
};
