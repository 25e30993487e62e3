// CCITT bilevel codecs of TIFF: Modified Huffman (compression 2), Group 3
// one- and two-dimensional (compression 3, T4Options bit 0) and Group 4
// (compression 4).
//
// Rows are bit rows of the image width, most significant bit first. The two
// directions use the conventions of the TIFF code around them: a decoded row
// starts all ones (white) and black runs clear bits; a row handed to the
// encoder has its black pixels set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/codecs/codec.h"

namespace qx {
class TQXStream;
}

enum class TQXFaxMode : uint8_t { ModifiedHuffman, Group3_1D, Group3_2D, Group4 };

// The mode of a TIFF compression number and T4Options value.
TQXFaxMode QXFaxModeOf(uint16_t compression, uint32_t t4Options);

class TQXFaxDecoder {
 public:
  TQXFaxDecoder(int32_t width, TQXFaxMode mode, int fillOrder);
  // Starts a strip: bit position 0, the reference row all white.
  void Begin(const uint8_t* data, size_t size);
  // Decodes the next row into (width + 7) / 8 bytes. Bad codes are skipped
  // bit by bit; once the strip's bytes are used up, rows come out white. A
  // row cut short by the end of the data, or a one-dimensional row cut short
  // by an end-of-line, is white from there on; a two-dimensional row cut by
  // an end-of-line runs on in its current colour (both as libtiff reads
  // them). False when the row uses the uncompressed-mode extension, which
  // is not supported: the row stops there and the strip cannot go on.
  bool DecodeRow(uint8_t* row);
  int64_t BitPosition() const { return fPos; }
  bool AtEnd() const { return fPos >= fTotalBits; }

 private:
  uint32_t Peek(int n);
  void Skip(int n) { fPos += n; }
  int DecodeRun(bool black);
  bool SkipEOL();
  void Decode1D();
  void Decode2D();
  void PushChange(int32_t x);
  void Render(uint8_t* row) const;

  int32_t fWidth;
  TQXFaxMode fMode;
  bool fFillOrder2 = false;
  std::vector<uint8_t> fReversed;
  const uint8_t* fData = nullptr;
  size_t fSize = 0;
  int64_t fTotalBits = 0;
  int64_t fPos = 0;
  bool fFirstRow = true;
  bool fStop = false;  // end of facsimile block seen (Group 4)
  bool fUncompressed = false;  // the uncompressed-mode extension was met
  std::vector<int32_t> fRef;  // changes of the reference row, then sentinels
  std::vector<int32_t> fCur;
};

// How the encoder lays out what lies between rows and at the end of a
// strip. The defaults are what the writer stores; the others are the
// variants other producers write, which the decoder must read.
struct TQXFaxLayout {
  // Group 3: an end-of-line code before every row (without them rows simply
  // follow each other, as some fax software writes one-dimensional pages).
  bool RowEOL = true;
  // Group 3: zero bits before each end-of-line so that it ends on a byte
  // boundary (T4Options bit 2).
  bool FillBits = false;
  // Group 3: end-of-line codes after the last row (1; 6 is the return to
  // control of a fax transmission; 0 none). With several, two-dimensional
  // coding follows each with a tag bit 1, as the return to control is sent.
  int EndEOLs = 1;
  // Group 3 two-dimensional: every Kth row is coded one-dimensionally (the
  // first of a strip always is); 0 = only the first.
  int K = 0;
  // Group 4: the end-of-facsimile-block after the last row.
  bool EndOfBlock = true;
};

class TQXFaxEncoder {
 public:
  TQXFaxEncoder(int32_t width, TQXFaxMode mode, int fillOrder);
  void SetLayout(const TQXFaxLayout& layout) { fLayout = layout; }
  // Starts a strip: the reference row all white.
  void Begin(qx::TQXStream& out);
  // Encodes a row of (width + 7) / 8 bytes in which set bits are black.
  bool EncodeRow(const uint8_t* row);
  // Ends the strip (end-of-line or end-of-block codes, zero padding to a
  // byte) and writes what is pending.
  bool Finish();

 private:
  void PutBits(uint32_t code, int len);
  void PutCode(const struct TQXFaxCode& c);
  void PutRun(int32_t run, bool black);
  void Align();
  void PutEOL();
  void Code1D();
  void Code2D();
  bool Drain(bool all);

  int32_t fWidth;
  TQXFaxMode fMode;
  int fFillOrder;
  qx::TQXStream* fOut = nullptr;
  std::vector<uint8_t> fBuf;
  uint64_t fAcc = 0;
  int fAccBits = 0;
  bool fFirstRow = true;
  bool fFailed = false;
  int32_t fRowInStrip = 0;
  TQXFaxLayout fLayout;
  std::vector<int32_t> fRef;
  std::vector<int32_t> fCur;
};

// Positions (< width) where a bit row changes colour, starting from white;
// `black` is the value of a set bit. Appends four sentinels equal to width.
void QXFaxFindChanges(const uint8_t* row, int32_t width, bool setIsBlack, std::vector<int32_t>& out);

std::unique_ptr<TQXRowDecoder> QXNewFaxDecoder(const TQXCodecSetup& setup, TQXFaxMode mode);
std::unique_ptr<TQXRowEncoder> QXNewFaxEncoder(const TQXCodecSetup& setup, TQXFaxMode mode);
