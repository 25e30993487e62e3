// The "QUORVEX VECT" clipboard block on arbitrary bytes, as any program may
// offer it. What the reader accepts is written again and must read back
// object for object with the same PNG bytes; the PNGs go through the PNG
// reader.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/png/png_io.h"
#include "vect/clipboard_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<TQXVClipboardObject> objects;
  std::string reason;
  if (!QXVReadClipboardBlock(data, size, objects, reason)) {
    if (reason.empty()) __builtin_trap();  // every failure says why
    return 0;
  }
  for (const TQXVClipboardObject& o : objects) {
    if (o.Record.HasPlugin || o.Record.Kind > kQXVKindExtended) __builtin_trap();
    if (o.Png.empty()) continue;
    qx::TQXMemoryStream in(o.Png.data(), o.Png.size());
    TQXBitmap bmp;
    TIOParams params;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TQXPNGReadOptions opt;
    opt.MaxPixels = int64_t(1) << 20;
    opt.IgnoreCRC = true;
    ReadPNGStream(in, bmp, params, progress, opt);
  }
  std::vector<uint8_t> again;
  std::vector<TQXVClipboardObject> copy = objects;
  QXVWriteClipboardBlock(copy, again);
  std::vector<TQXVClipboardObject> back;
  if (!QXVReadClipboardBlock(again.data(), again.size(), back, reason)) __builtin_trap();
  if (back.size() != objects.size()) __builtin_trap();
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i].Png != objects[i].Png || back[i].Record.Kind != objects[i].Record.Kind ||
        back[i].Record.UserData != objects[i].Record.UserData)
      __builtin_trap();
  return 0;
}
