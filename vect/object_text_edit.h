// What the vector layer keeps for editing texts and memos in place: the
// memo editor's text control (the layer's MemoEdit), the two editors'
// windows, made in the layer's window the first time they are needed and
// reused, and the state of the edit that is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vect/text_control.h"
#include "vect/vect_types.h"

class TQXMemoEditor;
class TQXViewHost;
namespace qx {
class TQXLineEdit;
}

struct TQXVTextEditState {
  TQXVTextEditState();
  ~TQXVTextEditState();

  TQXTextControl memo;
  std::unique_ptr<TQXMemoEditor> memoWindow;
  std::unique_ptr<qx::TQXLineEdit> textEdit;
  // The window the editors live in (none: kept in memory).
  TQXViewHost* madeFor = nullptr;
  bool made = false;
  int32_t maxTextLength = 0;
  // The open edit: the kind edited and the text Escape gives back.
  TQXVObjectKind kind = qxkNONE;
  std::u16string originalText;
  // The layer is going: nothing is resized and the focus stays where it is.
  bool destroying = false;
};
