/*
 * Installs the default LZW codecs into empty settings slots and registers TIOParams as the
 * bitmaps' parameter type, once per process through std::call_once; codecs installed earlier are
 * kept.
 */
#include "io/io_init.h"

#include <mutex>

#include "core/global_settings.h"
#include "io/codecs/lzw.h"
#include "io/io_params.h"
#include "bitmap/bitmap.h"

void QXIOInitialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& gs = QXGlobalSettings();
    if (!gs.DefTIFF_LZWDECOMPFUNC) gs.DefTIFF_LZWDECOMPFUNC = &TIFFLZWDecompress;
    if (!gs.DefTIFF_LZWCOMPFUNC) gs.DefTIFF_LZWCOMPFUNC = &TIFFLZWCompress;
    // Bitmaps that carry parameters carry ours.
    SetBitmapParamsFactory([] { return std::make_unique<TIOParams>(); });
  });
}
