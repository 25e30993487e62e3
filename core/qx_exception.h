// The exception raised for misuse of the library, with a fixed English message.
#pragma once

#include <stdexcept>
#include <string>

class EQXException : public std::runtime_error {
 public:
  explicit EQXException(const std::string& msg) : std::runtime_error(msg) {}
  explicit EQXException(const char* msg) : std::runtime_error(msg) {}
};
