/*
 * Plugs libjpeg into our error handling, memory limits, streams and memory blocks. The error
 * manager's error_exit stores the formatted message and longjmps to the caller's jmp_buf. The
 * progress monitor ends decodes with too many scans. Sources feed the decoder from a memory block
 * or from a stream through a caller buffer, and destinations grow a vector or flush a buffer to a
 * stream. Each setup function fills the libjpeg struct held as Pub in our struct and stores its
 * address in cinfo, and every callback casts that pointer back, so Pub must stay the first member.
 */
#include "io/jpeg/jpeg_support.h"

#include <cstring>
#include <new>

#include <jerror.h>

namespace {

// The message is formatted into Message before the jump because the caller reads it only after
// setjmp returns. longjmp abandons libjpeg's frames without unwinding them.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TQXJpegErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

// Level -1 marks corrupt-data warnings: our counter and libjpeg's num_warnings both go up, and
// LastWarning keeps the latest code. Trace levels are dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<TQXJpegErrorMgr*>(cinfo->err);
  if (level < 0) {
    ++err->Warnings;
    ++err->Pub.num_warnings;
    err->LastWarning = err->Pub.msg_code;
  }
  // Trace messages and the text of warnings are of no use to a library.
}

void OutputMessage(j_common_ptr) {}

// Compressions pass through untouched. Scan numbers start at 1, so with MaxScans 1000 the 1001st
// scan ends the decode through error_exit.
void ProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* limits = reinterpret_cast<TQXJpegLimits*>(cinfo->progress);
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > limits->MaxScans) ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
}

// An end-of-image marker for sources that run dry.
const JOCTET kFakeEOI[2] = {0xFF, JPEG_EOI};

void MemInitSource(j_decompress_ptr) {}

// Called when the buffer is used up. It warns and serves a two-byte EOI, so a truncated image ends
// with what was decoded. Each later call serves the marker again.
boolean MemFillInput(j_decompress_ptr cinfo) {
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kFakeEOI;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

// Skips across refills: a count of 100 with 30 buffered drops those 30, refills, then skips 70
// more. Once the fake EOI is being served, refilling cannot advance, so the loop stops short of
// skipping the marker.
void SkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = cinfo->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    (void)(*src->fill_input_buffer)(cinfo);
    // Past the end there is nothing left to skip: leave the inserted EOI.
    if (src->next_input_byte == kFakeEOI) return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// StartOfFile is set again here, so an empty first fill is an error rather than a truncated image.
void StreamInitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<TQXJpegStreamSource*>(cinfo->src)->StartOfFile = true;
}

boolean StreamFillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TQXJpegStreamSource*>(cinfo->src);
  size_t n = 0;
  try {
    n = src->Stream->Read(src->Buffer, src->BufferSize);
  } catch (...) {
    n = 0;  // a failing stream reads as its end
  }
  if (n == 0) {
    // Zero bytes on the very first read means there is no JPEG data at all.
    if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // From now on the source serves inserted end markers; nothing of them
    // came from the stream, so nothing is given back.
    src->AtEnd = true;
    // With fill_input_buffer swapped, later refills serve the EOI without touching the stream.
    src->Pub.fill_input_buffer = MemFillInput;
    return MemFillInput(cinfo);
  }
  src->Pub.next_input_byte = src->Buffer;
  src->Pub.bytes_in_buffer = n;
  src->StartOfFile = false;
  return TRUE;
}

// Appends after what Out already holds: Start keeps the existing size and 64 KiB of room is added
// past it. A failed resize becomes libjpeg's out-of-memory error, because exceptions must not
// cross libjpeg's frames.
void MemInitDest(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TQXJpegMemoryDest*>(cinfo->dest);
  d->Start = d->Out->size();
  try {
    d->Out->resize(d->Start + 65536);
  } catch (...) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  }
  d->Pub.next_output_byte = d->Out->data() + d->Start;
  d->Pub.free_in_buffer = 65536;
}

// Doubling the whole size keeps reallocations few. For example, with Start 0 a full 65536-byte
// buffer grows to 131072, leaving 65536 free.
boolean MemEmptyOutput(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TQXJpegMemoryDest*>(cinfo->dest);
  // libjpeg calls this only when the whole buffer is full.
  const size_t used = d->Out->size();
  try {
    d->Out->resize(used * 2);
  } catch (...) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  }
  d->Pub.next_output_byte = d->Out->data() + used;
  d->Pub.free_in_buffer = d->Out->size() - used;
  return TRUE;
}

void MemTermDest(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TQXJpegMemoryDest*>(cinfo->dest);
  // Trims the unused tail so that Out ends at the last compressed byte.
  d->Out->resize(d->Out->size() - d->Pub.free_in_buffer);
}

bool StreamWriteAll(TQXJpegStreamDest* d, size_t n) {
  if (n == 0) return true;
  try {
    return d->Stream->Write(d->Buffer, n) == n;
  } catch (...) {
    return false;
  }
}

void StreamInitDest(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TQXJpegStreamDest*>(cinfo->dest);
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = d->BufferSize;
}

// The buffer is full here, so exactly BufferSize bytes go out. WriteFailed lets the caller tell a
// short write from other libjpeg errors after the jump.
boolean StreamEmptyOutput(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TQXJpegStreamDest*>(cinfo->dest);
  if (!StreamWriteAll(d, d->BufferSize)) {
    d->WriteFailed = true;
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = d->BufferSize;
  return TRUE;
}

void StreamTermDest(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TQXJpegStreamDest*>(cinfo->dest);
  // Flushes the partly filled buffer when the compression finishes.
  if (!StreamWriteAll(d, d->BufferSize - d->Pub.free_in_buffer)) {
    d->WriteFailed = true;
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
}

}  // namespace

// jpeg_std_error fills in the message tables and the default handlers. The three overrides then
// replace the defaults that print or exit.
jpeg_error_mgr* QXJpegInitErrorMgr(TQXJpegErrorMgr& err) {
  jpeg_std_error(&err.Pub);
  err.Pub.error_exit = ErrorExit;
  err.Pub.emit_message = EmitMessage;
  err.Pub.output_message = OutputMessage;
  err.Warnings = 0;
  err.LastWarning = 0;
  err.Message[0] = 0;
  return &err.Pub;
}

void QXJpegSetLimits(j_decompress_ptr cinfo, TQXJpegLimits& limits, long maxMemory) {
  limits.Pub.progress_monitor = ProgressMonitor;
  // The counters start at zero, and libjpeg updates them as it works.
  limits.Pub.pass_counter = limits.Pub.pass_limit = 0;
  limits.Pub.completed_passes = limits.Pub.total_passes = 0;
  cinfo->progress = &limits.Pub;
  // A zero or negative maxMemory leaves libjpeg's default. cinfo->mem exists only after
  // jpeg_create_decompress.
  if (maxMemory > 0) cinfo->mem->max_memory_to_use = maxMemory;
}

void QXJpegMemorySource(j_decompress_ptr cinfo, TQXJpegMemorySource& src, const uint8_t* data,
                        size_t size) {
  src.Data = data;
  src.Size = size;
  src.Pub.init_source = MemInitSource;
  src.Pub.fill_input_buffer = MemFillInput;
  src.Pub.skip_input_data = SkipInput;
  src.Pub.resync_to_restart = jpeg_resync_to_restart;
  src.Pub.term_source = TermSource;
  src.Pub.next_input_byte = data;
  // The whole block is one buffer. A null pointer gives an empty buffer, whose first refill serves
  // the fake EOI.
  src.Pub.bytes_in_buffer = data ? size : 0;
  cinfo->src = &src.Pub;
}

void QXJpegStreamSource(j_decompress_ptr cinfo, TQXJpegStreamSource& src, qx::TQXStream& stream,
                        JOCTET* buffer, size_t bufferSize) {
  src.Stream = &stream;
  src.Buffer = buffer;
  src.BufferSize = bufferSize;
  src.StartOfFile = true;
  src.AtEnd = false;
  src.Pub.init_source = StreamInitSource;
  src.Pub.fill_input_buffer = StreamFillInput;
  src.Pub.skip_input_data = SkipInput;
  src.Pub.resync_to_restart = jpeg_resync_to_restart;
  src.Pub.term_source = TermSource;
  src.Pub.next_input_byte = nullptr;
  // The buffer starts empty, so libjpeg's first read goes through StreamFillInput.
  src.Pub.bytes_in_buffer = 0;
  cinfo->src = &src.Pub;
}

void QXJpegStreamSourceGiveBack(TQXJpegStreamSource& src) {
  // After the data ran out, the buffer holds only the fake EOI, which no stream supplied, so
  // nothing is rewound.
  if (src.AtEnd || src.Pub.bytes_in_buffer == 0) return;
  try {
    // Moves back by the unused bytes: if 4096 bytes were read and 1000 remain, the stream moves
    // 1000 back. A failing seek is ignored.
    src.Stream->Seek(src.Stream->Position() - static_cast<int64_t>(src.Pub.bytes_in_buffer));
  } catch (...) {
  }
  // Cleared so that a second call does nothing.
  src.Pub.bytes_in_buffer = 0;
}

void QXJpegMemoryDest(j_compress_ptr cinfo, TQXJpegMemoryDest& dest, std::vector<uint8_t>& out) {
  dest.Out = &out;
  dest.Pub.init_destination = MemInitDest;
  dest.Pub.empty_output_buffer = MemEmptyOutput;
  dest.Pub.term_destination = MemTermDest;
  cinfo->dest = &dest.Pub;
}

void QXJpegStreamDest(j_compress_ptr cinfo, TQXJpegStreamDest& dest, qx::TQXStream& stream,
                      JOCTET* buffer, size_t bufferSize) {
  dest.Stream = &stream;
  dest.Buffer = buffer;
  dest.BufferSize = bufferSize;
  dest.WriteFailed = false;
  dest.Pub.init_destination = StreamInitDest;
  dest.Pub.empty_output_buffer = StreamEmptyOutput;
  dest.Pub.term_destination = StreamTermDest;
  cinfo->dest = &dest.Pub;
}
