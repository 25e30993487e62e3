// The functions that call libjpeg set a jump point first and hold no C++
// object with a destructor in their own frame: a jump back from the error
// handler then skips nothing that needs cleaning up. Buffers are owned by
// the callers, which are ordinary C++.
#include "io/codecs/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "core/stream.h"
#include "io/jpeg/jpeg_support.h"

namespace {

// Everything the decoding frame needs, prepared by the caller.
struct TDecodeJob {
  const uint8_t* tables;
  size_t tablesSize;
  const uint8_t* data;
  size_t size;
  bool toRGB;
  bool replicate;  // widen subsampled components by repetition
  uint64_t maxPixels;
  // Out: the header, then the pixels through `alloc`.
  int width, height, components;
  int rowsDone, warnings;
  uint8_t* (*alloc)(void* ctx, size_t bytes);
  void* allocCtx;
  char message[JMSG_LENGTH_MAX];
};

bool DecodeFrame(TDecodeJob* job) {
  jpeg_decompress_struct cinfo;
  TQXJpegErrorMgr err;
  TQXJpegLimits limits;
  cinfo.err = QXJpegInitErrorMgr(err);
  if (setjmp(err.Jump)) {
    std::memcpy(job->message, err.Message, sizeof err.Message);
    job->warnings = err.Warnings;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  if (job->tables && job->tablesSize > 0) {
    jpeg_mem_src(&cinfo, job->tables, static_cast<unsigned long>(job->tablesSize));
    jpeg_read_header(&cinfo, FALSE);  // tables only
  }
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The size is refused before libjpeg starts, which for a progressive
  // image sets aside the whole image's coefficients.
  const uint64_t declared = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
  if (declared == 0 || declared > job->maxPixels) {
    std::snprintf(job->message, sizeof job->message, "image too large");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // A bound on the scans a progressive stream may make libjpeg read.
  QXJpegSetLimits(&cinfo, limits, 0);
  if (job->toRGB && cinfo.num_components == 3) cinfo.out_color_space = JCS_RGB;
  else if (!job->toRGB) cinfo.out_color_space = cinfo.jpeg_color_space;
  cinfo.dct_method = JDCT_ISLOW;
  if (job->replicate) cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  const uint64_t pixels = static_cast<uint64_t>(cinfo.output_width) * cinfo.output_height;
  if (pixels == 0 || pixels > job->maxPixels) {
    std::snprintf(job->message, sizeof job->message, "image too large");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  job->width = static_cast<int>(cinfo.output_width);
  job->height = static_cast<int>(cinfo.output_height);
  job->components = cinfo.output_components;
  const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  uint8_t* px = job->alloc(job->allocCtx, rowBytes * cinfo.output_height);
  if (!px) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = px + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
    job->rowsDone = static_cast<int>(cinfo.output_scanline);
  }
  jpeg_finish_decompress(&cinfo);
  job->warnings = err.Warnings;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Compressed bytes go into a vector the caller owns (the shared memory
// destination), so whatever libjpeg does (a normal end, an error jump, a stop
// by the row source) the buffer is freed exactly once, by its owner.
struct TEncodeJob {
  const uint8_t* pixels;     // whole image, or
  TQXJPEGRowSource source;   // rows made on demand into rowBuf
  void* sourceCtx;
  uint8_t* rowBuf;
  int width, height, components, quality;
  bool ycbcr;
  std::vector<uint8_t>* out;  // owned by the caller; holds the file when done
  char message[JMSG_LENGTH_MAX];
};

bool EncodeFrame(TEncodeJob* job) {
  jpeg_compress_struct cinfo;
  TQXJpegErrorMgr err;
  cinfo.err = QXJpegInitErrorMgr(err);
  if (setjmp(err.Jump)) {
    std::memcpy(job->message, err.Message, sizeof err.Message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  TQXJpegMemoryDest dest;
  QXJpegMemoryDest(&cinfo, dest, *job->out);
  cinfo.image_width = static_cast<JDIMENSION>(job->width);
  cinfo.image_height = static_cast<JDIMENSION>(job->height);
  cinfo.input_components = job->components;
  cinfo.in_color_space = job->components == 4 ? JCS_CMYK : job->components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  if (job->components == 3 && !job->ycbcr) jpeg_set_colorspace(&cinfo, JCS_RGB);
  // Four components are ink amounts as a separated TIFF page holds them
  // (0 = no ink). The Adobe marker would tell JPEG readers the samples are
  // inverted, which they are not here.
  if (job->components == 4) cinfo.write_Adobe_marker = FALSE;
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t rowBytes = static_cast<size_t>(job->width) * job->components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row;
    if (job->source) {
      if (!job->source(job->sourceCtx, static_cast<int>(cinfo.next_scanline), job->rowBuf)) {
        std::strcpy(job->message, "stopped by the row source");
        jpeg_destroy_compress(&cinfo);
        return false;
      }
      row = job->rowBuf;
    } else {
      row = const_cast<JSAMPROW>(job->pixels + rowBytes * cinfo.next_scanline);
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

uint8_t* GrowVector(void* ctx, size_t bytes) {
  auto* v = static_cast<std::vector<uint8_t>*>(ctx);
  try {
    v->resize(bytes);
  } catch (...) {
    return nullptr;
  }
  return v->data();
}

}  // namespace

bool QXJPEGDecode(const uint8_t* tables, size_t tablesSize, const uint8_t* data, size_t size,
                  TQXJPEGOutput output, TQXJPEGImage& image, uint64_t maxPixels, std::string* error) {
  image = TQXJPEGImage{};
  if (!data || size == 0) return false;
  TDecodeJob job{};
  job.tables = tables;
  job.tablesSize = tablesSize;
  job.data = data;
  job.size = size;
  job.toRGB = output == TQXJPEGOutput::RGB;
  job.replicate = output == TQXJPEGOutput::StoredReplicated;
  job.maxPixels = maxPixels;
  job.alloc = &GrowVector;
  job.allocCtx = &image.Pixels;
  const bool ok = DecodeFrame(&job);
  if (error && !ok) *error = job.message;
  image.Warnings = job.warnings;
  image.RowsDone = job.rowsDone;
  if (image.RowsDone == 0) {
    image.Pixels.clear();
    return ok;
  }
  image.Width = job.width;
  image.Height = job.height;
  image.Components = job.components;
  return ok;
}

bool QXJPEGEncode(const uint8_t* pixels, int width, int height, int components, int quality, bool ycbcr,
                  qx::TQXStream& out) {
  if (!pixels || width < 1 || height < 1 || (components != 1 && components != 3 && components != 4)) return false;
  TEncodeJob job{};
  job.pixels = pixels;
  job.width = width;
  job.height = height;
  job.components = components;
  job.quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  job.ycbcr = ycbcr;
  std::vector<uint8_t> bytes;
  job.out = &bytes;
  const bool ok = EncodeFrame(&job);
  return ok && out.WriteExact(bytes.data(), bytes.size());
}

bool QXJPEGEncodeRows(int width, int height, int components, int quality, bool ycbcr, TQXJPEGRowSource source,
                      void* ctx, qx::TQXStream& out) {
  if (!source || width < 1 || height < 1 || (components != 1 && components != 3 && components != 4)) return false;
  // The row buffer lives here, outside the frame libjpeg may jump out of.
  std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(components));
  TEncodeJob job{};
  job.source = source;
  job.sourceCtx = ctx;
  job.rowBuf = row.data();
  job.width = width;
  job.height = height;
  job.components = components;
  job.quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  job.ycbcr = ycbcr;
  std::vector<uint8_t> bytes;
  job.out = &bytes;
  const bool ok = EncodeFrame(&job);
  return ok && out.WriteExact(bytes.data(), bytes.size());
}
