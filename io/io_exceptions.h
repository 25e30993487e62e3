// Exceptions of the io module.
#pragma once

#include "core/qx_exception.h"

// A graphic that cannot be produced (a library refused to write it).
class EInvalidGraphic : public EQXException {
 public:
  using EQXException::EQXException;
};
