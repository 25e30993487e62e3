// libjpeg plumbing shared by the JPEG file reader and writer and by the JPEG
// compressions of TIFF: an error manager that hands control back to us, and
// source and destination managers over memory blocks and streams.
//
// libjpeg's own error_exit ends the process. Ours formats the message and
// longjmps to the jmp_buf the caller armed with setjmp. The function that
// calls setjmp must keep only plain data (pointers, integers, structs of
// them) live across the jump: no object with a destructor may be created
// between setjmp and a libjpeg call, and none of the callbacks below lets a
// C++ exception out into libjpeg's frames.
//
// Typical use:
//   TQXJpegErrorMgr err;
//   cinfo.err = QXJpegInitErrorMgr(err);
//   if (setjmp(err.Jump)) { jpeg_destroy_decompress(&cinfo); return false; }
//   jpeg_create_decompress(&cinfo);
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "core/stream.h"

struct TQXJpegErrorMgr {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  int Warnings = 0;     // corrupt-data warnings (message level -1)
  int LastWarning = 0;  // libjpeg message code of the last warning
  char Message[JMSG_LENGTH_MAX] = {};
};

// Sets up err (standard tables, our error_exit and emit_message) and returns
// the pointer to store in cinfo.err.
jpeg_error_mgr* QXJpegInitErrorMgr(TQXJpegErrorMgr& err);

// Bounds a decompression: libjpeg's memory manager refuses to allocate more
// than maxMemory bytes in all, and a progressive or multi-scan file with more
// than maxScans scans is refused (a few hundred bytes could otherwise keep the
// decoder busy for minutes). Call after jpeg_create_decompress.
struct TQXJpegLimits {
  jpeg_progress_mgr Pub;
  int MaxScans = 1000;
};
void QXJpegSetLimits(j_decompress_ptr cinfo, TQXJpegLimits& limits, long maxMemory);

// ---- sources -------------------------------------------------------------

// Reads a block of memory the caller keeps alive. A block that ends before
// the image does gets an end-of-image marker (and a warning), as libjpeg's
// own sources do.
struct TQXJpegMemorySource {
  jpeg_source_mgr Pub;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};
void QXJpegMemorySource(j_decompress_ptr cinfo, TQXJpegMemorySource& src, const uint8_t* data,
                        size_t size);

// Reads a stream through a buffer the caller provides. After the image,
// QXJpegStreamSourceGiveBack seeks the stream back over the bytes that were
// buffered but not used, so the stream stands right after the image.
struct TQXJpegStreamSource {
  jpeg_source_mgr Pub;
  qx::TQXStream* Stream = nullptr;
  JOCTET* Buffer = nullptr;
  size_t BufferSize = 0;
  bool StartOfFile = true;
  bool AtEnd = false;
};
void QXJpegStreamSource(j_decompress_ptr cinfo, TQXJpegStreamSource& src, qx::TQXStream& stream,
                        JOCTET* buffer, size_t bufferSize);
void QXJpegStreamSourceGiveBack(TQXJpegStreamSource& src);

// ---- destinations ----------------------------------------------------------

// Appends the compressed bytes to a vector (grown geometrically).
struct TQXJpegMemoryDest {
  jpeg_destination_mgr Pub;
  std::vector<uint8_t>* Out = nullptr;
  size_t Start = 0;
};
void QXJpegMemoryDest(j_compress_ptr cinfo, TQXJpegMemoryDest& dest, std::vector<uint8_t>& out);

// Writes to a stream through a buffer the caller provides. A short write sets
// WriteFailed and ends the compression through error_exit.
struct TQXJpegStreamDest {
  jpeg_destination_mgr Pub;
  qx::TQXStream* Stream = nullptr;
  JOCTET* Buffer = nullptr;
  size_t BufferSize = 0;
  bool WriteFailed = false;
};
void QXJpegStreamDest(j_compress_ptr cinfo, TQXJpegStreamDest& dest, qx::TQXStream& stream,
                      JOCTET* buffer, size_t bufferSize);
