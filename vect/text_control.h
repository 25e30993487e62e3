// TQXTextControl: rich text with one character format per character, laid
// out with word wrap, margins, line spacing and per-line alignment, and
// painted onto any canvas at any zoom. Memo objects are drawn through it:
// the layer hands it a memo's text, format list and format indexes, paints,
// and takes them back (SetContent / ReleaseContent).
//
// Layout, in unzoomed pixels of a box W x H:
//   - the text area starts at ml = trunc(W * MarginLeft / 100) + 1,
//     mt = trunc(H * MarginTop / 100) + 1 and is
//     trunc(W - W * MarginRight / 100 - W * MarginLeft / 100) - 2 wide
//     (its height likewise);
//   - a line ends at a line feed, or before the character whose right edge
//     plus 2 would reach the usable width: the break goes back to the last
//     space after the line's start (that space is then skipped), or stays
//     at that character when there is none. A line always takes at least
//     one character (a surrogate pair counts as one), however narrow the
//     area;
//   - a line is as high as its highest character (FixedHeight when set,
//     else the font's cell height); the next line starts LineSpace lower;
//   - the alignment of a line is that of the character before its end
//     (the line feed or skipped space included; the inserting format for
//     the empty line after a final line feed; the default alignment when
//     the font is locked): right puts the last non-space character's right
//     edge 1 pixel inside the area, centre halves the room left, justify
//     spreads the positions over the area except on the last line, on a
//     line ended by a line feed and on a line with nothing but spaces.
// Characters below 31 and 127 are measured (and drawn) as spaces. Painting
// at zoom z draws each character at z times its position with its font
// height times z (|height| <= 2000 pixels); only lines that fit in the box
// height are drawn, and the same characters make the formatted string.
//
// Metrics come through the platform's text measuring, so the layout can be
// checked with its fixed fake font. Widths and heights are cached per
// character and per font; a change invalidates from the changed character on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/geometry.h"
#include "core/input_types.h"
#include "core/logfont.h"
#include "platform/canvas.h"
#include "platform/text_metrics.h"
#include "vect/char_info.h"

// Metrics of the fonts text is laid out with, measured once per font and
// character. One cache serves every control that uses the same kind of
// measuring (user-interface thread only).
class TQXFontMetricsCache {
 public:
  using TMeasurerFactory = std::function<std::unique_ptr<qx::TQXTextMeasurer>()>;
  explicit TQXFontMetricsCache(TMeasurerFactory factory);
  // The cache of the platform's own fonts.
  static std::shared_ptr<TQXFontMetricsCache> Platform();

  class TFace {
   public:
    TFace(std::unique_ptr<qx::TQXTextMeasurer> m, const qx::LogFont& font);
    const qx::LogFont& Font() const { return fFont; }
    const qx::TQXFontMetrics& Metrics() const { return fMetrics; }
    double Advance(char16_t c);
    double AdvanceOf(std::u16string_view units) { return fMeasurer->AdvanceOf(units); }

   private:
    std::unique_ptr<qx::TQXTextMeasurer> fMeasurer;
    qx::LogFont fFont;
    qx::TQXFontMetrics fMetrics;
    std::array<double, 128> fAscii;  // NaN until measured
    std::unordered_map<char16_t, double> fOther;
  };
  // Faces stay alive while a caller holds them, even when the cache lets
  // them go to bound its size.
  std::shared_ptr<TFace> Get(const qx::LogFont& font);

 private:
  struct Hash {
    size_t operator()(const qx::LogFont& f) const noexcept;
  };
  TMeasurerFactory fFactory;
  std::unordered_map<qx::LogFont, std::shared_ptr<TFace>, Hash> fFaces;
};

// One laid-out line; positions in unzoomed pixels from the box's top-left.
struct TQXTextLine {
  int32_t start = 0;     // first character
  int32_t drawEnd = 0;   // characters [start, drawEnd) are placed on the line
  int32_t end = 0;       // past the line feed or skipped space that ends it
  double top = 0;
  int32_t height = 0;
  int32_t descent = 0;   // the largest descent: the baseline is top + height - descent
  double offset = 0;     // alignment offset from the area's left edge
  double stretch = 1.0;  // justification factor of the positions
  bool endedByLineFeed = false;
  double Baseline() const { return top + height - descent; }
};

enum TQXGradientDir : uint8_t { gdHorizontal = 0, gdVertical = 1 };

// The clipboard format of memo text with its character formats: the text
// as UTF-16 (little-endian) with a terminating NUL, then one 280-byte
// character format record per unit of the text.
inline constexpr char kQXTextMemoFormat[] = "QUORVEX TEXTMEMO";
std::vector<uint8_t> QXEncodeTextMemo(std::u16string_view text, const std::vector<TQXCharInfo>& formats);
// A block from the clipboard, which any program may have put there: false
// (and nothing written) unless it holds a NUL and, after it, a whole record
// for every unit before it. Records are made sound; carriage returns go
// with their records.
bool QXDecodeTextMemo(const std::vector<uint8_t>& block, std::u16string& text, std::vector<TQXCharInfo>& formats);
enum TQXDrawTextMode : uint8_t { qxdWindowsTextOut = 0, qxdGDIPlus = 1 };

class TQXTextControl {
 public:
  TQXTextControl();  // the platform's fonts
  explicit TQXTextControl(std::shared_ptr<TQXFontMetricsCache> fonts);

  // ---- the text and its formats -------------------------------------------
  // Takes over a text with its format list and one format index per
  // character (both may be empty); Init then makes them sound.
  void SetContent(std::u16string text, std::vector<TQXCharInfo> formats, std::vector<int32_t> refs);
  struct TContent {
    std::u16string text;
    std::vector<TQXCharInfo> formats;
    std::vector<int32_t> refs;
  };
  // Gives them back and is left empty.
  TContent ReleaseContent();
  // Selection and caret to 0; one index per character, bad ones (outside
  // the list) on record 0, records sanitised and their counts recounted; a
  // non-empty text without formats gets one record made of the default
  // font, brush and alignment; caches sized to the text and emptied; the
  // inserting format made like that record.
  void Init();
  const std::u16string& Text() const { return fTextWide; }
  int32_t TextLength() const { return int32_t(fTextWide.size()); }
  const std::vector<TQXCharInfo>& CharInfo() const { return fFormats.formats; }
  const std::vector<int32_t>& CharRef() const { return fFormats.refs; }
  const TQXCharInfo& InsertingCharInfo() const { return fInsertingCharInfo; }
  void SetInsertingCharInfo(const TQXCharInfo& c) { fInsertingCharInfo = c; }
  // Deletes the records no character uses and renumbers the indexes.
  void RemoveUnreferenced();
  // The record a default character has: the default font, its colour, the
  // default brush and alignment.
  TQXCharInfo DefaultCharInfo() const;
  // Forget every cached measure (all characters, or from i on).
  void Update() { InvalidateFrom(0); }
  void InvalidateFrom(int32_t i);

  // ---- settings -------------------------------------------------------------
  // The font of characters when the font is locked and of new formats:
  // face, height, weight, italic, underline, strike-out and quality.
  void SetDefaultFont(const qx::LogFont& font, TColor color);
  const qx::LogFont& GetDefaultFont() const { return fDefaultFont; }
  TColor GetDefaultFontColor() const { return fDefaultFontColor; }
  void SetDefaultFontBrush(TColor color, TBrushStyle style);
  void SetDefaultAlign(TQXAlignment a) { fDefaultAlign = a; }
  TQXAlignment GetDefaultAlign() const { return fDefaultAlign; }
  // Background of the box, and its border (clear when the colour is clNone,
  // the width 0 or less, or the style psClear).
  void SetBrush(TColor color, TBrushStyle style);
  void SetBorderPen(TColor color, TPenStyle style, double width);
  // A second background colour (clNone: none) makes the background a
  // gradient from the first to it.
  void SetFillColor2(TColor c) { fFillColor2 = c; }
  void SetGradientDir(TQXGradientDir d) { fGradientDir = d; }
  void SetDrawTextMode(TQXDrawTextMode m) { fDrawTextMode = m; }
  double GetZoom() const { return fZoom; }
  void SetZoom(double z);
  void SetMargins(double left, double top, double right, double bottom);
  void SetForceDefaultColors(bool v) { fForceDefaultColors = v; }
  void SetFontLocked(bool v);
  bool GetFontLocked() const { return fFontLocked; }
  void SetAutoSize(bool v) { fAutoSize = v; }
  bool GetAutoSize() const { return fAutoSize; }
  void SetLineSpace(int32_t v) { fLineSpace = v; }
  void SetFixedHeight(int32_t v);
  void SetMaxLength(int32_t v) { fMaxLength = v; }
  int32_t GetMaxLength() const { return fMaxLength; }
  // Selected characters [start, stop) are drawn with inverted colours.
  void SetSelection(int32_t start, int32_t stop);
  int32_t GetSelStart() const { return fSelStart; }
  int32_t GetSelStop() const { return fSelStop; }
  void SetInsertPos(int32_t pos);
  int32_t GetInsertPos() const { return fInsertPos; }

  // ---- layout and painting --------------------------------------------------
  // Lays the text out in a box of W x H unzoomed pixels (nothing for a box
  // of 1 pixel or less in either direction).
  void Layout(int32_t W, int32_t H);
  // Lays out, then paints at (destX, destY): the border and background in
  // the box zoomed, then the lines that fit. With drawingAlpha the text is
  // white and the border keeps its own colour.
  void PaintTo(qx::TQXCanvas& canvas, int32_t destX, int32_t destY, int32_t W, int32_t H, bool drawingAlpha);
  // The same without laying out again: the last layout is painted (an
  // editor lays out once per change and may paint many times). With a clip
  // (zoomed, relative to destX, destY) only lines reaching into it are drawn.
  void PaintLaidOut(qx::TQXCanvas& canvas, int32_t destX, int32_t destY, int32_t W, int32_t H, bool drawingAlpha,
                    const qx::TRect* clip = nullptr);
  const std::vector<TQXTextLine>& Lines() const { return fLines; }
  // Where the last layout put character i (unzoomed; x of its origin, y the
  // top of its line), -1 when it has not been laid out.
  double PosX(int32_t i) const { return i >= 0 && size_t(i) < fPosX.size() ? fPosX[size_t(i)] : -1.0; }
  double PosY(int32_t i) const { return i >= 0 && size_t(i) < fPosY.size() ? fPosY[size_t(i)] : -1.0; }
  double CharWidth(int32_t i) const { return i >= 0 && size_t(i) < fWidth.size() ? fWidth[size_t(i)] : 0.0; }
  int32_t LineOf(int32_t i) const;
  // The text area of the last layout: left and top, usable width and height.
  double AreaLeft() const { return fMl; }
  double AreaTop() const { return fMt; }
  double UsableWidth() const { return fUsableW; }
  double UsableHeight() const { return fUsableH; }
  // The lowest character bottom of the last layout (unzoomed).
  int32_t GetIdealHeight() const { return fIdealHeight; }
  // The caret of the last layout, zoomed: at the character at the insert
  // position, after the last character of its line at a line end.
  double CaretX() const { return fCaretX; }
  double CaretY() const { return fCaretY; }
  int32_t CaretH() const { return fCaretH; }
  // While on, every layout records the characters that fit in the box
  // height in layout order, with CR LF at each line end.
  void SetWriteFormattedString(bool on) { fWriteFormattedString = on; }
  const std::u16string& FormattedString() const { return fFormattedString; }

  // ---- editing (vect/text_editor.cpp) ---------------------------------------
  // Positions are UTF-16 indexes; a surrogate pair is stepped over, deleted
  // and measured as one character. Points are in the editor's (zoomed)
  // pixels from the box's top-left.
  //
  // Keys as the editor's window gets them: KeyDown for every key (a key it
  // acts on is set to 0, so it types nothing more), then KeyPress for the
  // character the key types. Backspace, Enter (a line feed), Home/End (with
  // Ctrl the text's ends), Left/Right (with Ctrl by word), Up/Down, Insert
  // (insert or overwrite), Delete, Shift+F1/F2 (the selection's and the
  // inserting format's height a step smaller or larger), and the shortcuts
  // of the process-wide MemoShortCuts. Moves with Shift extend the
  // selection from where the caret was; every move takes the format of the
  // character before the caret as the inserting format.
  void KeyDown(uint16_t& key, qx::TShiftState shift);
  void KeyPress(char16_t& key);
  // A press places the caret at the character under the point (Shift
  // extends the selection, a double click selects the word there); a drag
  // selects from the press.
  void MouseDown(qx::TShiftState shift, double x, double y);
  void MouseDrag(double x, double y);
  // The position a point falls on: the line at its height (the first or
  // the last beyond them), then the last position on it whose x - 1 is not
  // right of the point.
  int32_t HitTest(double x, double y);
  // One printable character typed (32 and above, not 127): it replaces the
  // selection, or in overwrite mode the character at the caret (never a
  // line break), and takes the inserting format. False, with a beep, when
  // MaxLength leaves no room.
  bool AddChar(char16_t c);
  // Text at the caret over the selection, each unit with its own format
  // (or the inserting one): as much as MaxLength leaves room for (never
  // half a pair), with a beep when some did not fit. Returns the units
  // inserted.
  int32_t InsertText(std::u16string_view text, const std::vector<TQXCharInfo>* formats = nullptr);
  void DeleteSelection();
  bool GetInsMode() const { return fInsMode; }
  void SetInsMode(bool insert) { fInsMode = insert; }
  // The alignment of every character of the caret's line, and of the
  // inserting format.
  void InsertAlign(TQXAlignment align);
  // Face, height, style and colour for the selection and the inserting format.
  void SetXFont(const qx::LogFont& font, TColor color);
  // The background colour (made solid) for the selection and the inserting format.
  void SetXBackColor(TColor color);
  // Height one step larger or smaller (away from or towards zero), never 0.
  void StepFontHeight(bool larger);
  // Bold, italic or underline on or off for the selection (from the first
  // selected character's state), or for the inserting format.
  void ToggleStyle(TFontStyles style);
  // Plain text (CR LF line ends) and "QUORVEX TEXTMEMO"; nothing without a
  // selection. Paste prefers the formatted block, and otherwise inserts
  // plain text without carriage returns and NUL characters.
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  // The word around a position [start, stop).
  std::pair<int32_t, int32_t> WordAt(int32_t pos) const;

  // Laying out again after a change, in the box of the last layout.
  void MarkLayoutDirty() { fLayoutDirty = true; }
  bool LayoutDirty() const { return fLayoutDirty; }
  void EnsureLayout();
  // Goes up with every change a repaint must show (text, formats, selection).
  uint64_t Version() const { return fVersion; }
  // The characters changed (inserted, or given another format) since the
  // last ClearChanges, [from, to) in the text as it is now; a deletion
  // leaves an empty range where it was. From > to: nothing changed.
  int32_t ChangedFrom() const { return fChangedFrom; }
  int32_t ChangedTo() const { return fChangedTo; }
  void ClearChanges() {
    fChangedFrom = INT32_MAX;
    fChangedTo = 0;
  }
  // After every press and every drag step.
  std::function<void()> OnCursorMoved;

 private:
  // Characters [from, to) changed (an empty range: deleted at from).
  void Changed(int32_t from, int32_t to);
  // Deletes [a, b): the records of those characters lose their references.
  void RemoveRange(int32_t a, int32_t b);
  // Moves the caret, extending the selection from the anchor or dropping it.
  void MoveCaret(int32_t pos, bool extend);
  void AdoptFormatBefore(int32_t pos);
  // Gives the characters [a, b) the format `change` makes of each one's own.
  void ChangeFormats(int32_t a, int32_t b, const std::function<void(TQXCharInfo&)>& change);
  // Where the caret at position p stands: x and the line (unzoomed).
  double PositionX(int32_t p) const;
  int32_t LineStart(int32_t p) const;
  int32_t LineEnd(int32_t p) const;
  int32_t VerticalMove(int32_t p, int delta) const;
  int32_t NextChar(int32_t p) const;
  int32_t PrevChar(int32_t p) const;
  int32_t NextWord(int32_t p) const;
  int32_t PrevWord(int32_t p) const;
  bool RunShortCut(uint16_t key, qx::TShiftState shift);
  void Beep();

  bool fInsMode = true;
  int32_t fAnchor = 0;
  bool fLayoutDirty = true;
  int32_t fLastW = 0, fLastH = 0;
  uint64_t fVersion = 0;
  int32_t fChangedFrom = 0, fChangedTo = INT32_MAX;

 private:
  const TQXCharInfo& FormatOf(int32_t i) const;
  TQXFontMetricsCache::TFace& FaceOf(int32_t i);
  void Measure();
  void PaintBackground(qx::TQXCanvas& canvas, int32_t X, int32_t Y, int32_t W, int32_t H, bool drawingAlpha);
  void PaintLine(qx::TQXCanvas& canvas, const TQXTextLine& line, int32_t X, int32_t Y, bool drawingAlpha);

  std::shared_ptr<TQXFontMetricsCache> fFonts;

  std::u16string fTextWide;
  TQXFormatList fFormats;  // fCharInfo and fCharRef
  TQXCharInfo fInsertingCharInfo;
  int32_t fInsertPos = 0;
  int32_t fMaxLength = 0;
  int32_t fSelStart = 0, fSelStop = 0;

  qx::LogFont fDefaultFont;
  TColor fDefaultFontColor = clBlack;
  TColor fDefaultFontBrushColor = clWhite;
  TBrushStyle fDefaultFontBrushStyle = TBrushStyle::bsClear;
  TQXAlignment fDefaultAlign = qxjLeft;
  TColor fBorderColor = clNone;
  TPenStyle fBorderStyle = TPenStyle::psSolid;
  double fBorderWidth = 1;
  TColor fBrushColor = clWhite;
  TBrushStyle fBrushStyle = TBrushStyle::bsClear;
  double fZoom = 1.0;
  bool fForceDefaultColors = false;
  bool fFontLocked = false;
  bool fAutoSize = false;
  int32_t fLineSpace = 0;
  int32_t fFixedHeight = 0;
  double fMarginLeft = 0, fMarginTop = 0, fMarginRight = 0, fMarginBottom = 0;
  TColor fFillColor2 = clNone;
  TQXGradientDir fGradientDir = gdVertical;
  TQXDrawTextMode fDrawTextMode = qxdWindowsTextOut;
  bool fWriteFormattedString = false;
  std::u16string fFormattedString;
  int32_t fIdealHeight = 0;

  // Per character: width, cell height, descent, internal leading (valid
  // below fValidTo), and the position of the last layout.
  std::vector<double> fWidth;
  std::vector<int32_t> fHeight, fDescent, fLeading;
  size_t fValidTo = 0;
  std::vector<double> fPosX, fPosY;
  // Faces of the records (or of the default font), looked up once per measure.
  std::vector<std::shared_ptr<TQXFontMetricsCache::TFace>> fFormatFaces;
  std::shared_ptr<TQXFontMetricsCache::TFace> fDefaultFace;

  std::vector<TQXTextLine> fLines;
  double fMl = 0, fMt = 0, fUsableW = 0, fUsableH = 0;
  int32_t fBoxH = 0;
  double fCaretX = 0, fCaretY = 0;
  int32_t fCaretH = 0;
  std::vector<double> fRunXs;  // reused by painting
  std::u16string fRunText;
};

// The height a font is drawn with at zoom z: trunc(height * z), never 0
// for a non-zero height (0 stands for the platform's 12-pixel em), and
// within +-2000 pixels.
int32_t QXZoomedFontHeight(int32_t height, double z);
