/* Test-only: what libtiff's RGBA interface makes of one page of a TIFF.
 *
 *   tiff_rgba_oracle IN.tif OUT.rgba [page]
 *
 * OUT.rgba: "width height\n" then width x height RGBA bytes, top row first
 * (libtiff's colours are premultiplied by alpha). Exit 1 when libtiff cannot
 * read the page. Never linked into the product. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

static void Quiet(const char* module, const char* fmt, va_list ap) {
  (void)module;
  (void)fmt;
  (void)ap;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: tiff_rgba_oracle IN.tif OUT.rgba [page]\n");
    return 2;
  }
  TIFFSetWarningHandler(Quiet);
  TIFFSetErrorHandler(Quiet);
  TIFF* tif = TIFFOpen(argv[1], "r");
  if (!tif) return 1;
  if (argc > 3 && !TIFFSetDirectory(tif, (tdir_t)atoi(argv[3]))) return 1;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if (w == 0 || h == 0 || (uint64_t)w * h > (1u << 26)) return 1;
  uint32_t* raster = (uint32_t*)_TIFFmalloc((tmsize_t)w * h * sizeof(uint32_t));
  if (!raster || !TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 1)) return 1;
  FILE* f = fopen(argv[2], "wb");
  if (!f) return 1;
  fprintf(f, "%u %u\n", w, h);
  for (uint64_t i = 0; i < (uint64_t)w * h; ++i) {
    const uint32_t p = raster[i];
    const unsigned char px[4] = {(unsigned char)TIFFGetR(p), (unsigned char)TIFFGetG(p), (unsigned char)TIFFGetB(p),
                                 (unsigned char)TIFFGetA(p)};
    fwrite(px, 1, 4, f);
  }
  fclose(f);
  _TIFFfree(raster);
  TIFFClose(tif);
  return 0;
}
