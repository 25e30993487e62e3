// The system clipboard behind a small interface: blocks of bytes under named
// formats ("QUORVEX VECT", "QUORVEX TEXTMEMO"), plain text and images.
// Whatever comes from the clipboard is untrusted: callers bound every length
// they read from a block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// A top-down 32-bit image, bytes b, g, r, a per pixel, rows packed.
struct TQXClipboardImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;
  friend bool operator==(const TQXClipboardImage&, const TQXClipboardImage&) = default;
};

// Everything put on the clipboard by one copy; it replaces what was there.
struct TQXClipboardData {
  std::map<std::string, std::vector<uint8_t>, std::less<>> Formats;
  std::optional<std::u16string> Text;
  std::optional<TQXClipboardImage> Image;
};

class TQXClipboard {
 public:
  virtual ~TQXClipboard() = default;
  virtual bool SetData(const TQXClipboardData& data) = 0;
  virtual void Clear() = 0;
  // Availability is cached when the clipboard changes, so these are cheap
  // enough for hover and paint code (which must not ask the system).
  virtual bool HasFormat(std::string_view name) const = 0;
  virtual bool HasText() const = 0;
  virtual bool HasImage() const = 0;
  virtual std::optional<std::vector<uint8_t>> GetBytes(std::string_view name) = 0;
  virtual std::optional<std::u16string> GetText() = 0;
  virtual std::optional<TQXClipboardImage> GetImage() = 0;
};

// In memory, for tests: a process-local clipboard.
class TQXFakeClipboard : public TQXClipboard {
 public:
  bool SetData(const TQXClipboardData& data) override;
  void Clear() override { fData = {}; ++fChanges; }
  bool HasFormat(std::string_view name) const override { return fData.Formats.count(name) != 0; }
  bool HasText() const override { return fData.Text.has_value(); }
  bool HasImage() const override { return fData.Image.has_value(); }
  std::optional<std::vector<uint8_t>> GetBytes(std::string_view name) override;
  std::optional<std::u16string> GetText() override { return fData.Text; }
  std::optional<TQXClipboardImage> GetImage() override { return fData.Image; }
  int Changes() const { return fChanges; }
  // A clipboard held by another program: every operation fails.
  void SetLocked(bool locked) { fLocked = locked; }

 private:
  TQXClipboardData fData;
  int fChanges = 0;
  bool fLocked = false;
};

// The platform clipboard; named formats travel as MIME types
// application/x-qt-windows-mime;value="NAME", which other programs built on
// the same toolkit see under the same names on every platform.
class TQXQtClipboard : public TQXClipboard {
 public:
  TQXQtClipboard();
  ~TQXQtClipboard() override;
  bool SetData(const TQXClipboardData& data) override;
  void Clear() override;
  bool HasFormat(std::string_view name) const override;
  bool HasText() const override { return fHasText; }
  bool HasImage() const override { return fHasImage; }
  std::optional<std::vector<uint8_t>> GetBytes(std::string_view name) override;
  std::optional<std::u16string> GetText() override;
  std::optional<TQXClipboardImage> GetImage() override;
  // Re-reads what the clipboard offers (done on every change notice).
  void Refresh();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
  std::set<std::string, std::less<>> fFormats;
  bool fHasText = false;
  bool fHasImage = false;
};

std::string ClipboardMimeType(std::string_view formatName);

// The clipboard the library uses: the platform's once a GUI application
// exists, unless a test installed another.
TQXClipboard& Clipboard();
void SetClipboard(std::unique_ptr<TQXClipboard> c);

}  // namespace qx
