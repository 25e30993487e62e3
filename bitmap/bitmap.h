// TQXBitmap: one raster image (size, pixel format, rows, palette, separate
// alpha channel) stored in memory, in a memory-mapped temporary file, or in a
// drawable surface the platform layer paints on without copying.
//
// Rows are addressed from the top: GetScanLine(0) is the top row. Every
// location keeps the pixels in one contiguous 64-byte aligned block, so row
// pointers stay valid until the image is reallocated or freed, whatever the
// location, and several rows may be held at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/pixel_types.h"

class TQXFileBuffer;
namespace qx {
class TQXStream;
}

enum TQXDataAccessFlag : uint8_t { qxdRead = 1, qxdWrite = 2 };
using TQXDataAccess = uint8_t;  // a set of TQXDataAccessFlag

enum TQXBitmapOrigin : uint8_t { qxboBOTTOMLEFT = 0, qxboTOPLEFT = 1 };
enum TQXLocation : uint8_t { qxMemory = 0, qxFile = 1, qxTBitmap = 2 };
enum TQXDitherMethod : uint8_t { qxOrdered = 0, qxThreshold = 1, qxDithering = 2 };
enum TQXMemoryAllocator : uint8_t { qxmaVCL = 0, qxmaSystem = 1, qxmaAuto = 2 };

// Limits on what Allocate accepts: a side may not exceed kQXMaxSide pixels
// and the whole image may not exceed kQXMaxImageBytes bytes.
constexpr int64_t kQXMaxSide = int64_t(1) << 30;
constexpr int64_t kQXMaxImageBytes = int64_t(1) << 40;

// Row length in bytes of a row of `width` pixels of `bitsPerPixel`, padded to
// `bitAlignment` bits (32: rows padded to 4 bytes). -1 when it cannot be
// represented.
int64_t QXRowLength(int64_t width, int bitsPerPixel, int bitAlignment = 32);

// The drawable surface of a qxTBitmap bitmap, for the platform layer: line i
// (at Bits + i * Stride) is ScanLine i, i.e. lines run top-down. Layouts:
// qx24RGB = b,g,r bytes; qx32RGB = b,g,r,a; qx8g = gray bytes; qx8p = indexes
// into the bitmap's palette; qx1g = 1 bit per pixel, most significant first.
struct TQXSurface {
  uint8_t* Bits = nullptr;
  int64_t Stride = 0;
  int Width = 0;
  int Height = 0;
  TQXPixelFormat PixelFormat = qxnull;
};

// Input/output parameters a bitmap may carry (ParamsEnabled). The io layer
// derives its parameter object from this and installs the factory, so the
// container does not depend on it.
class TQXBitmapParams {
 public:
  virtual ~TQXBitmapParams() = default;
  virtual void AssignFrom(const TQXBitmapParams& source) = 0;
};
using TQXBitmapParamsFactory = std::function<std::unique_ptr<TQXBitmapParams>()>;
void SetBitmapParamsFactory(TQXBitmapParamsFactory factory);

class TQXBitmap;
using TNotifyEvent = std::function<void(TQXBitmap* sender)>;

// The operations every bitmap implementation provides.
class TQXBaseBitmap {
 public:
  virtual ~TQXBaseBitmap() = default;

  virtual void* GetScanLine(int row) = 0;
  virtual int GetBitCount() = 0;
  virtual int GetHeight() = 0;
  virtual int GetWidth() = 0;
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;
  virtual TQXPixelFormat GetPixelFormat() = 0;
  virtual int64_t GetRowLen() = 0;
  virtual TRGB* GetPaletteBuffer() = 0;
  virtual TRGB GetPalette(int index) = 0;
  virtual void SetPalette(int index, TRGB value) = 0;
  virtual int GetPaletteLength() = 0;
  virtual int GetPaletteUsed() = 0;
  virtual void SetPaletteUsed(int value) = 0;
  virtual bool Allocate(int imageWidth, int imageHeight, TQXPixelFormat imagePixelFormat) = 0;
  virtual bool Allocate(int imageWidth, int imageHeight, TColor fillColor, int alpha = 255) = 0;
  virtual void AssignImage(TQXBaseBitmap& source) = 0;
  virtual void CopyPaletteTo(TQXBaseBitmap& dest) = 0;

  TQXDataAccess GetAccess() const { return fAccess; }
  void SetAccess(TQXDataAccess value) { fAccess = value; }

 protected:
  TQXDataAccess fAccess = qxdRead | qxdWrite;
};

class TQXBitmap : public TQXBaseBitmap {
 public:
  TQXBitmap();
  // Create + Allocate; Modified stays false.
  TQXBitmap(int imageWidth, int imageHeight, TQXPixelFormat imagePixelFormat);
  // Create + Assign.
  explicit TQXBitmap(TQXBitmap& image);
  // Copies rectangle (inclusive bounds) of another bitmap.
  TQXBitmap(TQXBitmap& image, int left, int top, int right, int bottom);
  ~TQXBitmap() override;
  TQXBitmap(const TQXBitmap&) = delete;
  TQXBitmap& operator=(const TQXBitmap&) = delete;

  // An alpha bitmap: qx8g, filled with 255 (opaque), IsAlpha set. qxTBitmap
  // is served from memory.
  static std::unique_ptr<TQXBitmap> CreateAsAlphaChannel(int imageWidth, int imageHeight,
                                                         TQXLocation imageLocation);

  // ---- size, format, rows -------------------------------------------------
  // Pixels are not initialised. False (and a 0 x 0 image) for a bad size or
  // format, a size past the limits, or when no storage can be obtained.
  bool Allocate(int imageWidth, int imageHeight, TQXPixelFormat imagePixelFormat) override;
  // qx24RGB filled with fillColor; alpha < 255 creates the alpha channel
  // filled with alpha.
  bool Allocate(int imageWidth, int imageHeight, TColor fillColor, int alpha = 255) override;
  // Why the last allocation failed (empty after a success).
  const std::string& GetAllocateError() const { return fAllocateError; }

  // Row `row` counted from the top. Valid until the image is reallocated or
  // freed (in every location).
  void* GetScanLine(int row) override;
  void* ScanLine(int row) { return GetScanLine(row); }
  // Like GetScanLine; kept for callers that pair rows with FreeRow.
  void* GetRow(int row);
  void FreeRow(int row);
  // Address of pixel `col` of row `row` (whole bytes; for qx1g the byte that
  // holds the pixel).
  void* GetSegment(int row, int col, int width);

  int GetWidth() override { return fWidth; }
  int GetHeight() override { return fHeight; }
  // Resizing keeps the overlapping pixels; new pixels are not initialised.
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  // Both at once (one reallocation).
  void Resize(int newWidth, int newHeight);
  void Clear();
  bool IsEmpty() const;
  bool IsVirtual() const { return false; }

  TQXPixelFormat GetPixelFormat() override { return fPixelFormat; }
  // Converts the pixels in place (an empty bitmap just takes the format).
  void SetPixelFormat(TQXPixelFormat value);
  int GetBitCount() override { return fBitCount; }
  int GetChannelCount() const { return fChannelCount; }
  int64_t GetRowLen() override { return fRowLen; }
  // RowLen x Height.
  int64_t GetImageSize() const { return fRowLen * fHeight; }

  int GetBitAlignment() const { return fBitAlignment; }
  // 8, 16, 32 or 64; applies to the next allocation.
  void SetBitAlignment(int value);

  TQXBitmapOrigin GetOrigin() const { return fOrigin; }
  // The image keeps its content: only the storage order of the rows changes.
  void SetOrigin(TQXBitmapOrigin value);

  // ---- location -----------------------------------------------------------
  TQXLocation GetLocation() const { return fLocation; }
  // Moves the image to another location, keeping its pixels.
  void SetLocation(TQXLocation value);
  // Size in bytes above which images go to a temporary file. Until set, it
  // follows the process-wide DefMinFileSize, or (when that is -1) half of the
  // memory really available.
  int64_t GetMinFileSize() const;
  void SetMinFileSize(int64_t value) { fMinFileSize = value; }
  // Path of the temporary file of a qxFile image (empty otherwise).
  std::string GetTempFileName() const;
  TQXMemoryAllocator GetMemoryAllocator() const { return fMemoryAllocator; }
  void SetMemoryAllocator(TQXMemoryAllocator value) { fMemoryAllocator = value; }

  // The surface the platform layer draws on. Asking for it moves the image to
  // qxTBitmap (formats a surface cannot hold are converted to qx24RGB first;
  // an image without format takes qx24RGB). Bits is null for an empty image.
  TQXSurface GetSurface();
  // Opaque per-bitmap slot where the platform layer keeps its canvas over the
  // surface; the bitmap drops it whenever the storage changes.
  std::shared_ptr<void> GetCanvasCache() const { return fCanvasCache; }
  void SetCanvasCache(std::shared_ptr<void> cache) { fCanvasCache = std::move(cache); }
  int GetCanvasCurrentAlpha() const { return fCanvasCurrentAlpha; }
  void SetCanvasCurrentAlpha(int value) { fCanvasCurrentAlpha = value; }

  // ---- palette ------------------------------------------------------------
  TRGB* GetPaletteBuffer() override { return fRGBPalette.empty() ? nullptr : fRGBPalette.data(); }
  // Out-of-range indexes read as black.
  TRGB GetPalette(int index) override;
  // Out-of-range indexes are ignored.
  void SetPalette(int index, TRGB value) override;
  int GetPaletteLength() override { return int(fRGBPalette.size()); }
  int GetPaletteUsed() override { return fPaletteUsed; }
  void SetPaletteUsed(int value) override;
  void CopyPaletteTo(TQXBaseBitmap& dest) override;

  // ---- alpha channel ------------------------------------------------------
  // Created on first read (opaque), except for an alpha bitmap (null).
  TQXBitmap* GetAlphaChannel();
  TQXBitmap* GetAlphaChannelOpt() const { return fAlphaChannel.get(); }
  bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
  // With merge, a qx24RGB image is first blended toward backgroundColor.
  void RemoveAlphaChannel(bool merge = false, TColor backgroundColor = clWhite);
  // Adopts value (may be null) as the alpha channel.
  void ReplaceAlphaChannel(std::unique_ptr<TQXBitmap> value);
  std::unique_ptr<TQXBitmap> DetachAlphaChannel(bool createIfNotExists);
  // Makes the channel qx8g at the image size (nearest-neighbour resampling).
  void SyncAlphaChannel(bool antiAlias = false);
  void AlphaFill(uint8_t value);
  // Full = every byte of every row is 255.
  void SyncFull();
  bool GetIsAlpha() const { return fIsAlpha; }
  void SetIsAlpha(bool value) { fIsAlpha = value; }
  bool GetFull() const { return fFull; }
  void SetFull(bool value) { fFull = value; }

  // ---- pixel accessors (no coordinate checks) ------------------------------
  bool GetPixels_qx1g(int x, int y);
  void SetPixels_qx1g(int x, int y, bool value);
  uint8_t GetPixels_qx8(int x, int y);
  void SetPixels_qx8(int x, int y, uint8_t value);
  uint16_t GetPixels_qx16g(int x, int y);
  void SetPixels_qx16g(int x, int y, uint16_t value);
  float GetPixels_qx32f(int x, int y);
  void SetPixels_qx32f(int x, int y, float value);
  TCMYK GetPixels_qxCMYK(int x, int y);
  void SetPixels_qxCMYK(int x, int y, TCMYK value);
  TCIELab GetPixels_qxCIELab(int x, int y);
  void SetPixels_qxCIELab(int x, int y, TCIELab value);
  TRGB GetPixels_qx24RGB(int x, int y);
  void SetPixels_qx24RGB(int x, int y, TRGB value);
  TRGBA GetPixels_qx32RGB(int x, int y);
  void SetPixels_qx32RGB(int x, int y, TRGBA value);
  TRGB48 GetPixels_qx48RGB(int x, int y);
  void SetPixels_qx48RGB(int x, int y, TRGB48 value);
  TRGB* PPixels_qx24RGB(int x, int y) { return static_cast<TRGB*>(GetScanLine(y)) + x; }
  TRGBA* PPixels_qx32RGB(int x, int y) { return static_cast<TRGBA*>(GetScanLine(y)) + x; }
  TRGB48* PPixels_qx48RGB(int x, int y) { return static_cast<TRGB48*>(GetScanLine(y)) + x; }
  // Any format, read as / written from RGB by the conversion rules.
  TRGB GetPixels(int x, int y);
  void SetPixels(int x, int y, TRGB value);
  // The alpha channel (created on first use); writes fire Changed.
  uint8_t GetAlpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t value);

  // ---- fill, copy ---------------------------------------------------------
  // A gray level (or a TColor for RGB formats); qx32f takes the value as is.
  void Fill(double value);
  void Fill(TRGBA value);
  // Inclusive rectangle, clipped to the image.
  void FillRect(int x1, int y1, int x2, int y2, double value);

  void Assign(TQXBitmap& source) { AssignEx(source, true); }
  void AssignEx(TQXBitmap& source, bool assignParams);
  void AssignImage(TQXBaseBitmap& source) override;
  // Inclusive source rectangle; the alpha channel follows.
  void AssignRect(TQXBitmap& source, int left, int top, int right, int bottom, bool assignParams = false);
  // Same-format copy of a rectangle into dest (clipped to both images).
  void CopyRectTo(TQXBitmap& dest, int srcX, int srcY, int dstX, int dstY, int rectWidth,
                  int rectHeight, bool copyAlpha = false);

  // Borrows a caller's block of rows (RowLen by the usual rule) without
  // copying; the block must outlive the bitmap's use of it.
  void EncapsulateMemory(void* mem, int bmpWidth, int bmpHeight, TQXPixelFormat bmpPixelFormat,
                         bool doFreeImage, TQXBitmapOrigin origin);
  // Copies a caller's rows (srcRowLen bytes apart, stored per srcOrigin)
  // into a freshly allocated image. srcRowLen 0 = the usual rule.
  bool CopyFromMemory(const void* srcBuffer, int srcWidth, int srcHeight, TQXPixelFormat srcPixelFormat,
                      TQXBitmapOrigin srcOrigin, int64_t srcRowLen = 0);

  // ---- conversion ---------------------------------------------------------
  // Converts source's pixels into this bitmap's format (both allocated, same
  // size; otherwise nothing happens). Source is left unchanged.
  void CopyAndConvertFormat(TQXBitmap& source);
  // True when allowedFormats is empty or holds the format; otherwise, with
  // autoConvert, converts to the preferred allowed format.
  bool CheckFormat(TQXPixelFormatSet allowedFormats, bool autoConvert);
  TQXDitherMethod GetDefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TQXDitherMethod value) { fDefaultDitherMethod = value; }
  // Gray window used when gray images become colour (no window unless
  // White > Black).
  double GetBlackValue() const { return fBlackValue; }
  void SetBlackValue(double value) { fBlackValue = value; }
  double GetWhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double value) { fWhiteValue = value; }

  // ---- change notification, state ----------------------------------------
  void Changed();
  bool GetModified() const { return fModified; }
  void SetModified(bool value);
  TNotifyEvent OnChanged;

  // ---- raw block (bitmap_raw.cpp) ------------------------------------------
  // The bitmap as the "TQXBITMAPRAW" block: header, palette, the fields
  // above, the rows from the top and the alpha channel. False when a write
  // failed.
  bool SaveRAWToBufferOrStream(qx::TQXStream& stream);
  // Reads a block written by SaveRAWToBufferOrStream. `maxBytes` bounds what
  // the stream can still give for the block (-1: its Remaining()); a block
  // claiming more rows than that is refused before anything is allocated.
  // Every field is checked; on failure (the reason in `reason`) the bitmap
  // is left as it was. The bitmap ends unmodified.
  bool LoadRAWFromBufferOrStream(qx::TQXStream& stream, int64_t maxBytes = -1, std::string* reason = nullptr);

  void FreeImage(bool freeAlpha = true);
  // Moves the storage (rows, palette, alpha channel) to target; this bitmap
  // is left empty.
  void SwitchTo(TQXBitmap& target);
  void SaveState();
  void RestoreState();

  const std::string& GetFilename() const { return fFilename; }
  void SetFilename(const std::string& value) { fFilename = value; }
  int GetFileType() const { return fFileType; }
  void SetFileType(int value) { fFileType = value; }

  bool GetParamsEnabled() const { return fParamsEnabled; }
  void SetParamsEnabled(bool value);
  TQXBitmapParams* GetParams() const { return fIOParams.get(); }

  void* GetOwner() const { return fOwner; }
  void SetOwner(void* owner) { fOwner = owner; }

 private:
  bool AllocateStorage(int w, int h, TQXPixelFormat pf);
  bool AllocateMemoryBlock(int64_t size);
  bool AllocateFileBlock(int64_t size);
  void ReleaseStorage();
  void SetDerived(TQXPixelFormat pf);
  uint8_t* RowAddress(int row) const;
  void CopyPixelsFrom(TQXBitmap& source);
  void ConvertInto(TQXBitmap& source);  // bitmap_convert.cpp
  void FillRows(const uint8_t* pattern);
  void ReorderForLocation(TQXLocation from);
  void SwapStorage(TQXBitmap& other);

  std::unique_ptr<TQXFileBuffer> fmemmap;
  std::vector<TRGB> fRGBPalette;
  int fPaletteUsed = 256;
  std::unique_ptr<TQXBitmap> fAlphaChannel;
  uint8_t* fMemory = nullptr;      // the row block (64-byte aligned)
  void* fRealMemory = nullptr;     // the block as allocated (owned), or null
  TQXBitmapOrigin fOrigin = qxboBOTTOMLEFT;
  std::string fFilename;
  int fFileType = 0;
  int fWidth = 0, fHeight = 0, fBitCount = 0, fChannelCount = 0;
  int64_t fRowLen = 0;
  TQXPixelFormat fPixelFormat = qxnull;
  bool fIsAlpha = false;
  TQXLocation fLocation = qxFile;
  bool fFull = false;
  bool fEncapsulatedFromMemory = false;
  int64_t fMinFileSize = -1;  // -1: follow the process-wide default
  TQXDitherMethod fDefaultDitherMethod = qxThreshold;
  double fBlackValue = 0, fWhiteValue = 0;
  int fBitAlignment = 32;
  TQXMemoryAllocator fMemoryAllocator = qxmaAuto;
  bool fFullReallocate = true;
  int fCanvasCurrentAlpha = -1;
  std::shared_ptr<void> fCanvasCache;
  bool fModified = false;
  std::vector<std::unique_ptr<TQXBitmap>> fSavedBitmaps;
  bool fParamsEnabled = false;
  std::unique_ptr<TQXBitmapParams> fIOParams;
  void* fOwner = nullptr;
  std::string fAllocateError;
};
