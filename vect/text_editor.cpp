// The rich text control as an editor: caret, selection, keys, mouse, the
// character formats typed and applied, and the clipboard.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/global_settings.h"
#include "core/stream.h"
#include "platform/clipboard.h"
#include "platform/services.h"
#include "vect/text_control.h"

using qx::TShiftState;

namespace {

// A UTF-16 high surrogate; followed by a low surrogate, the two units form one character beyond
// the basic plane, and the caret never stops between them.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Characters that end a word for Ctrl+arrows and double clicks.
bool IsBreak(char16_t c) { return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r'; }

// Bytes of one format record in the clipboard block; the block holds one such record for each text
// unit.
constexpr size_t kRecord = TQXCharInfo::kSize;

}  // namespace

// ---------------------------------------------------------------------------
// The clipboard block

std::vector<uint8_t> QXEncodeTextMemo(std::u16string_view text, const std::vector<TQXCharInfo>& formats) {
  // Block layout: the text as little-endian 16-bit units, one NUL unit, then one format record per
  // unit. Three units take 4 * 2 + 3 * kRecord bytes. The zero fill already supplies the NUL.
  std::vector<uint8_t> out((text.size() + 1) * 2 + text.size() * kRecord, 0);
  uint8_t* p = out.data();
  for (char16_t c : text) {
    qx::StoreLE16(p, c);
    p += 2;
  }
  p += 2;  // the NUL
  for (size_t i = 0; i < text.size(); ++i) {
    // Units with no format get a default record, so the record count always matches the text
    // length.
    TQXCharInfo f = i < formats.size() ? formats[i] : TQXCharInfo();
    // The reference count belongs to the table the record came from and means nothing in the
    // block; the decoder zeros it again on the way in.
    f.refcount = 0;
    const TQXCharInfoBytes b = f.ToBytes();
    std::copy(b.Bytes.begin(), b.Bytes.end(), p);
    p += kRecord;
  }
  return out;
}

// The outputs are assigned only after every check passes, so a rejected block leaves text and
// formats as they were.
bool QXDecodeTextMemo(const std::vector<uint8_t>& block, std::u16string& text, std::vector<TQXCharInfo>& formats) {
  // The text runs to the first NUL unit, which must lie inside the block;
  // then the records, one per unit, must all be there.
  const uint64_t size = block.size();
  uint64_t len = 0;
  bool nul = false;
  // The condition keeps both bytes of unit len inside the block. A 5-byte block tests units 0 and
  // 1 only, because bytes 4 and 5 would overrun it.
  for (; 2 * len + 1 < size; ++len)
    if (qx::LoadLE16(block.data() + 2 * len) == 0) {
      nul = true;
      break;
    }
  if (!nul) return false;
  // The bytes past the NUL must hold len records. Dividing them by kRecord, rather than
  // multiplying len by kRecord, avoids forming the product.
  const uint64_t after = size - 2 * (len + 1);
  if (after / kRecord < len) return false;
  std::u16string t;
  std::vector<TQXCharInfo> f;
  t.reserve(size_t(len));
  f.reserve(size_t(len));
  const uint8_t* rec = block.data() + 2 * (len + 1);
  for (uint64_t i = 0; i < len; ++i, rec += kRecord) {
    const char16_t c = char16_t(qx::LoadLE16(block.data() + 2 * i));
    // Carriage returns are dropped along with their records. The loop still advances rec, so later
    // records stay paired with their units, and CR LF becomes one line feed.
    if (c == u'\r') continue;
    TQXCharInfoBytes b;
    std::copy(rec, rec + kRecord, b.Bytes.begin());
    TQXCharInfo ci = TQXCharInfo::FromBytes(b);
    ci.Sanitize();
    ci.refcount = 0;
    t.push_back(c);
    f.push_back(std::move(ci));
  }
  text = std::move(t);
  formats = std::move(f);
  return true;
}

// ---------------------------------------------------------------------------
// Bookkeeping

void TQXTextControl::Beep() { qx::MessageBeep(); }

// Widens the pending change span so it covers both ends. The inner max keeps the end at or past
// the start even when to is below from.
void TQXTextControl::Changed(int32_t from, int32_t to) {
  InvalidateFrom(from);
  fLayoutDirty = true;
  ++fVersion;
  fChangedFrom = std::min(fChangedFrom, from);
  fChangedTo = std::max(fChangedTo, std::max(to, from));
}

// Lays out again only once a size larger than 1 by 1 is known; until then, line and position data
// keep their old values. Methods that read fLines or fPosX call this first.
void TQXTextControl::EnsureLayout() {
  if (fLayoutDirty && fLastW > 1 && fLastH > 1) Layout(fLastW, fLastH);
}

// Steps one unit, or two over a surrogate pair, and stops at the text length. For text "a" plus a
// pair, NextChar(1) is 3.
int32_t TQXTextControl::NextChar(int32_t p) const {
  const int32_t n = TextLength();
  if (p >= n) return n;
  return p + (IsHigh(fTextWide[size_t(p)]) && p + 1 < n && IsLow(fTextWide[size_t(p + 1)]) ? 2 : 1);
}

// Mirror of NextChar: steps back over a whole surrogate pair, and stops at 0.
int32_t TQXTextControl::PrevChar(int32_t p) const {
  if (p <= 0) return 0;
  return p - (p >= 2 && IsLow(fTextWide[size_t(p - 1)]) && IsHigh(fTextWide[size_t(p - 2)]) ? 2 : 1);
}

// Skips the rest of the current word, then the breaks after it, landing at the next word's start.
// In "ab  cd", 0 gives 4.
int32_t TQXTextControl::NextWord(int32_t p) const {
  const int32_t n = TextLength();
  while (p < n && !IsBreak(fTextWide[size_t(p)])) ++p;
  while (p < n && IsBreak(fTextWide[size_t(p)])) ++p;
  return p;
}

// Skips breaks before p, then the word before them, landing at that word's start. In "ab  cd", 6
// gives 4 and 4 gives 0.
int32_t TQXTextControl::PrevWord(int32_t p) const {
  while (p > 0 && IsBreak(fTextWide[size_t(p - 1)])) --p;
  while (p > 0 && !IsBreak(fTextWide[size_t(p - 1)])) --p;
  return p;
}

std::pair<int32_t, int32_t> TQXTextControl::WordAt(int32_t pos) const {
  const int32_t n = TextLength();
  pos = std::clamp(pos, 0, n);
  // On a break, or past the end, the word that ends there.
  int32_t at = pos;
  // Steps back onto the word that ends at the position. In "ab cd", pos 2 (the space) becomes 1
  // and yields {0, 2}; pos 5 (the end) yields {3, 5}.
  if ((at == n || IsBreak(fTextWide[size_t(at)])) && at > 0 && !IsBreak(fTextWide[size_t(at - 1)])) --at;
  // A break not preceded by a word, or empty text, yields the single character at pos. At the end
  // of the text this range is empty.
  if (at >= n || IsBreak(fTextWide[size_t(at)])) return {pos, NextChar(pos)};
  int32_t a = at, b = at;
  while (a > 0 && !IsBreak(fTextWide[size_t(a - 1)])) --a;
  while (b < n && !IsBreak(fTextWide[size_t(b)])) ++b;
  return {a, b};
}

// Typing continues the format of the character before the caret, or of the first character at
// position 0. Nothing changes while the text or the format table is empty.
void TQXTextControl::AdoptFormatBefore(int32_t pos) {
  if (fFormats.formats.empty() || fTextWide.empty()) return;
  const int32_t k = pos > 0 ? pos - 1 : 0;
  TQXCharInfo f = FormatOf(k);
  // The copy does not sit in the format table, so it carries no references.
  f.refcount = 0;
  fInsertingCharInfo = std::move(f);
}

// Clamps the target, then either extends the selection from a fixed anchor or collapses it. A
// collapsed selection is kept as 0, 0 rather than at the caret.
void TQXTextControl::MoveCaret(int32_t pos, bool extend) {
  pos = std::clamp(pos, 0, TextLength());
  const int32_t oldA = fSelStart, oldB = fSelStop;
  if (extend) {
    // The anchor is set at the caret only when no selection exists yet, so repeated Shift moves
    // keep extending from the same end.
    if (fSelStart == fSelStop) fAnchor = fInsertPos;
    fSelStart = std::min(fAnchor, pos);
    fSelStop = std::max(fAnchor, pos);
  } else {
    fSelStart = fSelStop = 0;
    fAnchor = pos;
  }
  fInsertPos = pos;
  AdoptFormatBefore(pos);
  // The version counts only selection changes here; a bare caret move just marks the layout dirty.
  if (fSelStart != oldA || fSelStop != oldB) ++fVersion;
  // The caret is placed by the layout.
  fLayoutDirty = true;
}

// Clamps a and b into the text, with b not below a, so reversed or out-of-range input removes
// nothing or only the part inside.
void TQXTextControl::RemoveRange(int32_t a, int32_t b) {
  a = std::clamp(a, 0, TextLength());
  b = std::clamp(b, a, TextLength());
  if (a == b) return;
  auto& refs = fFormats.refs;
  auto& formats = fFormats.formats;
  // References and counts are updated only while refs runs parallel to the text. Records whose
  // count drops to zero stay in the table.
  if (refs.size() == fTextWide.size()) {
    for (int32_t k = a; k < b; ++k) {
      const int32_t r = refs[size_t(k)];
      if (r >= 0 && size_t(r) < formats.size() && formats[size_t(r)].refcount > 0) --formats[size_t(r)].refcount;
    }
    refs.erase(refs.begin() + a, refs.begin() + b);
  }
  fTextWide.erase(size_t(a), size_t(b - a));
  fSelStart = fSelStop = 0;
  fInsertPos = fAnchor = a;
  Changed(a, a);
}

void TQXTextControl::DeleteSelection() {
  if (fSelStart < fSelStop) RemoveRange(fSelStart, fSelStop);
}

// Returns the number of units inserted. When nothing fits, it returns 0 before deleting the
// selection, so the selection survives.
int32_t TQXTextControl::InsertText(std::u16string_view text, const std::vector<TQXCharInfo>* formats) {
  const int64_t n = TextLength();
  const int64_t sel = fSelStop - fSelStart;
  size_t take = text.size();
  if (fMaxLength > 0) {
    // The selection is counted as free, since it is replaced. Max 10, length 8, selection 3: room
    // is 10 - (8 - 3) = 5.
    const int64_t room = std::max<int64_t>(int64_t(fMaxLength) - (n - sel), 0);
    if (int64_t(take) > room) {
      take = size_t(room);
      // A cut between the halves of a surrogate pair drops the high half too, so no lone surrogate
      // enters the text.
      if (take > 0 && IsHigh(text[take - 1]) && IsLow(text[take])) --take;
      Beep();
    }
  }
  if (take == 0) return 0;
  // refs must match the text length before the two are edited side by side below.
  if (fFormats.refs.size() != fTextWide.size() || (n > 0 && fFormats.formats.empty()))
    fFormats.Normalize(fTextWide.size(), DefaultCharInfo());
  DeleteSelection();
  const int32_t pos = fInsertPos;
  fTextWide.insert(size_t(pos), text.substr(0, take));
  auto& refs = fFormats.refs;
  refs.insert(refs.begin() + pos, take, 0);
  int32_t last = -1;
  const TQXCharInfo* lastFormat = nullptr;
  for (size_t i = 0; i < take; ++i) {
    // Each unit takes its own entry from formats when one exists; past the end of formats, or
    // without formats, it takes the typing format.
    const TQXCharInfo& f = formats && i < formats->size() ? (*formats)[i] : fInsertingCharInfo;
    // Runs of one format look their record up once.
    if (!lastFormat || !(lastFormat == &f || lastFormat->SameFormat(f))) {
      last = fFormats.Find(f);
      lastFormat = &f;
    }
    refs[size_t(pos) + i] = last;
    // Each stored reference adds one to its record's count; RemoveRange takes it off again.
    ++fFormats.formats[size_t(last)].refcount;
  }
  fInsertPos = fAnchor = pos + int32_t(take);
  fSelStart = fSelStop = 0;
  Changed(pos, pos + int32_t(take));
  return int32_t(take);
}

bool TQXTextControl::AddChar(char16_t c) {
  // Control characters and DEL are refused here; Return is handled as a key.
  if (c < 32 || c == 127) return false;
  // Overwrite applies only with no selection, before the end of the text, and not on a line feed,
  // so typing never joins lines.
  if (!fInsMode && fSelStart == fSelStop && fInsertPos < TextLength() && fTextWide[size_t(fInsertPos)] != u'\n') {
    // Overwriting: the character at the caret goes, when the new one fits
    // in its place.
    const int32_t p = fInsertPos, e = NextChar(p);
    // The length after the swap is length minus the removed units plus one. Max 5, length 5, one
    // unit replaced: 5 - 1 + 1 = 5, which is allowed.
    if (fMaxLength > 0 && int64_t(TextLength()) - (e - p) + 1 > fMaxLength) {
      Beep();
      return false;
    }
    RemoveRange(p, e);
  }
  return InsertText(std::u16string_view(&c, 1)) > 0;
}

// ---------------------------------------------------------------------------
// Where things are

double TQXTextControl::PositionX(int32_t p) const {
  const int32_t n = TextLength();
  // Characters that have been placed use their stored x; past them the position is the end of the
  // text.
  if (p < n && size_t(p) < fPosX.size()) return fPosX[size_t(p)];
  if (fLines.empty()) return fMl;
  const TQXTextLine& L = fLines.back();
  // An empty last line, as after a trailing line feed, places the caret at its own offset from the
  // margin.
  if (L.start == n) return fMl + L.offset;
  // Otherwise the end is the right edge of the last character, with its width scaled by the line's
  // stretch.
  return n > 0 ? fPosX[size_t(n - 1)] + fWidth[size_t(n - 1)] * L.stretch : fMl;
}

int32_t TQXTextControl::LineStart(int32_t p) const {
  const int32_t l = LineOf(p);
  return l < 0 ? 0 : fLines[size_t(l)].start;
}

int32_t TQXTextControl::LineEnd(int32_t p) const {
  const int32_t l = LineOf(p);
  if (l < 0) return p;
  const TQXTextLine& L = fLines[size_t(l)];
  // The last line holds the end of the text; any other ends before the
  // break that ends it (the line feed or the skipped space), or before its
  // last character when a word was cut.
  if (L.end >= TextLength() && size_t(l) + 1 == fLines.size()) return TextLength();
  // For the line "abc\n", with start 0 and end 4, this gives 3: the caret goes before the line
  // feed.
  return std::max(L.start, L.end - 1);
}

// Moves to the stop on the target line closest in x to p. If no line is found, or the target is
// past the first or last line, p is returned unchanged. On a tie, the earlier stop wins.
int32_t TQXTextControl::VerticalMove(int32_t p, int delta) const {
  const int32_t l = LineOf(p);
  if (l < 0) return p;
  const int64_t target = int64_t(l) + delta;
  if (target < 0 || target >= int64_t(fLines.size())) return p;
  const double x = PositionX(p);
  const TQXTextLine& L = fLines[size_t(target)];
  const int32_t n = TextLength();
  int32_t best = L.start;
  double bestD = std::numeric_limits<double>::infinity();
  // Same last stop as LineEnd.
  const int32_t last = L.end >= n && size_t(target) + 1 == fLines.size() ? n : std::max(L.start, L.end - 1);
  for (int32_t k = L.start; k <= last; k = NextChar(k)) {
    const double d = std::abs(PositionX(k) - x);
    if (d < bestD) {
      bestD = d;
      best = k;
    }
    // NextChar returns n once it reaches the end, so without this the loop would never finish on
    // the last line.
    if (k >= n) break;
  }
  return best;
}

int32_t TQXTextControl::HitTest(double x, double y) {
  EnsureLayout();
  if (fLines.empty()) return 0;
  // Converts to unzoomed layout units. The chosen line is the last one whose top is at or above
  // the point, or the first line for points above all text.
  const double ux = x / fZoom, uy = y / fZoom;
  size_t l = 0;
  while (l + 1 < fLines.size() && fLines[l + 1].top <= uy) ++l;
  const TQXTextLine& L = fLines[l];
  const int32_t n = TextLength();
  // Boundaries of the line: before each placed character, and its end.
  int32_t pos = L.start;
  for (int32_t k = L.start; k < L.drawEnd; k = NextChar(k))
    if (fPosX[size_t(k)] - 1 <= ux) pos = k;
  if (L.drawEnd > L.start) {
    const int32_t e = L.drawEnd;
    const double endX = fPosX[size_t(PrevChar(e))] + fWidth[size_t(PrevChar(e))] * L.stretch;
    // The end of a line cut inside a word is the next line's start: the
    // caret stays before the line's last character there.
    const bool cut = e == L.end && e < n;
    if (!cut && endX - 1 <= ux) pos = e;
  }
  // A hit also sets the typing format, as a caret move does.
  AdoptFormatBefore(pos);
  return pos;
}

// ---------------------------------------------------------------------------
// Formats applied while editing

void TQXTextControl::ChangeFormats(int32_t a, int32_t b, const std::function<void(TQXCharInfo&)>& change) {
  a = std::clamp(a, 0, TextLength());
  b = std::clamp(b, a, TextLength());
  if (a < b) {
    if (fFormats.refs.size() != fTextWide.size() || fFormats.formats.empty())
      fFormats.Normalize(fTextWide.size(), DefaultCharInfo());
    for (int32_t k = a; k < b; ++k) {
      TQXCharInfo f = FormatOf(k);
      change(f);
      fFormats.Assign(size_t(k), f);
    }
    Changed(a, b);
  }
  change(fInsertingCharInfo);
}

void TQXTextControl::InsertAlign(TQXAlignment align) {
  EnsureLayout();
  // With no layout line, the range stays empty and only the typing format gets the alignment.
  int32_t a = fInsertPos, b = fInsertPos;
  const int32_t l = LineOf(fInsertPos);
  if (l >= 0) {
    a = fLines[size_t(l)].start;
    b = fLines[size_t(l)].end;
  }
  ChangeFormats(a, b, [align](TQXCharInfo& f) { f.align = align; });
  // The empty last line shows the inserting format's alignment.
  fLayoutDirty = true;
  ++fVersion;
}

void TQXTextControl::SetXFont(const qx::LogFont& font, TColor color) {
  TQXCharInfo like = TQXCharInfo::FromFont(font, color, 0, TBrushStyle::bsClear, qxjLeft);
  // Only name, height, style and colour come from the font; each character's brush and alignment
  // stay as they were.
  ChangeFormats(fSelStart, fSelStop, [&like](TQXCharInfo& f) {
    f.name = like.name;
    f.height = like.height;
    f.style = like.style;
    f.color = like.color;
  });
  fLayoutDirty = true;
  ++fVersion;
}

void TQXTextControl::SetXBackColor(TColor color) {
  ChangeFormats(fSelStart, fSelStop, [color](TQXCharInfo& f) {
    f.brushColor = color;
    f.brushStyle = TBrushStyle::bsSolid;
  });
  ++fVersion;
}

namespace {

// Steps the size one unit away from zero for larger and toward zero for smaller. 0 counts as -12,
// so larger gives -13 and smaller gives -11. A step that would reach 0 or leave the int32 range
// keeps the value; 1 made smaller stays 1.
int32_t SteppedHeight(int32_t h, bool larger) {
  // 0 draws as the platform's 12-pixel em.
  const int64_t v = h == 0 ? -12 : h;
  const int64_t away = v < 0 ? -1 : 1;
  const int64_t r = v + (larger ? away : -away);
  if (r == 0 || r > std::numeric_limits<int32_t>::max() || r < -int64_t(std::numeric_limits<int32_t>::max()))
    return int32_t(v);
  return int32_t(r);
}

}  // namespace

void TQXTextControl::StepFontHeight(bool larger) {
  ChangeFormats(fSelStart, fSelStop, [larger](TQXCharInfo& f) { f.height = SteppedHeight(f.height, larger); });
  fLayoutDirty = true;
  ++fVersion;
}

void TQXTextControl::ToggleStyle(TFontStyles style) {
  if (fSelStart < fSelStop) {
    // The first selected character decides the toggle. If it lacks the style, every selected
    // character gains it; otherwise every selected character loses it.
    const bool on = !(FormatOf(fSelStart).style & style);
    const TQXCharInfo keep = fInsertingCharInfo;
    ChangeFormats(fSelStart, fSelStop, [on, style](TQXCharInfo& f) {
      f.style = TFontStyles(on ? (f.style | style) : (f.style & ~style));
    });
    // ChangeFormats also changes the typing format, so it is restored; with a selection, only the
    // text is toggled.
    fInsertingCharInfo = keep;
  } else {
    fInsertingCharInfo.style = TFontStyles(fInsertingCharInfo.style ^ style);
  }
  fLayoutDirty = true;
  ++fVersion;
}

// ---------------------------------------------------------------------------
// Clipboard

void TQXTextControl::CopyToClipboard() {
  // The plain text gets a carriage return before each line feed. The format block keeps the
  // line-feed-only text, so its records stay one per unit.
  if (fSelStart >= fSelStop) return;
  const std::u16string_view sel = std::u16string_view(fTextWide).substr(size_t(fSelStart), size_t(fSelStop - fSelStart));
  qx::TQXClipboardData d;
  std::u16string plain;
  plain.reserve(sel.size() + 16);
  for (char16_t c : sel) {
    if (c == u'\n') plain.push_back(u'\r');
    plain.push_back(c);
  }
  d.Text = std::move(plain);
  std::vector<TQXCharInfo> formats;
  formats.reserve(sel.size());
  for (int32_t k = fSelStart; k < fSelStop; ++k) formats.push_back(FormatOf(k));
  d.Formats[kQXTextMemoFormat] = QXEncodeTextMemo(sel, formats);
  qx::Clipboard().SetData(d);
}

void TQXTextControl::CutToClipboard() {
  if (fSelStart >= fSelStop) return;
  // Copy runs before the delete, because the delete clears the selection it reads.
  CopyToClipboard();
  DeleteSelection();
}

// The format block takes precedence. A block that decodes with empty text ends the paste, while
// one that fails to decode falls through to plain text.
void TQXTextControl::PasteFromClipboard() {
  qx::TQXClipboard& cb = qx::Clipboard();
  if (cb.HasFormat(kQXTextMemoFormat)) {
    if (auto block = cb.GetBytes(kQXTextMemoFormat)) {
      std::u16string text;
      std::vector<TQXCharInfo> formats;
      if (QXDecodeTextMemo(*block, text, formats)) {
        if (!text.empty()) InsertText(text, &formats);
        return;
      }
    }
  }
  // Plain text: carriage returns go (line feeds end lines), and so does
  // NUL, which would end the text where it is stored.
  auto t = cb.GetText();
  if (!t) return;
  std::u16string text;
  text.reserve(t->size());
  for (char16_t c : *t)
    if (c != u'\r' && c != 0) text.push_back(c);
  if (!text.empty()) InsertText(text);
}

// ---------------------------------------------------------------------------
// Keys and mouse

bool TQXTextControl::RunShortCut(uint16_t key, TShiftState shift) {
  const qx::TShortCut sc = qx::ShortCut(key, shift);
  const auto& table = QXGlobalSettings().MemoShortCuts;
  // The index of the first matching entry is the command; entries set to scNone never match.
  size_t cmd = table.size();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] != qx::scNone && table[i] == sc) {
      cmd = i;
      break;
    }
  switch (cmd) {
    case qxsLEFTALIGN: InsertAlign(qxjLeft); return true;
    case qxsCENTERALIGN: InsertAlign(qxjCenter); return true;
    case qxsRIGHTALIGN: InsertAlign(qxjRight); return true;
    case qxsJUSTIFIED: InsertAlign(qxjJustify); return true;
    case qxsCOPY: CopyToClipboard(); return true;
    case qxsCUT: CutToClipboard(); return true;
    case qxsPASTE: PasteFromClipboard(); return true;
    case qxsFONTSELECT: {
      // A locked font still consumes the key, so it is not handled again.
      if (fFontLocked) return true;
      qx::LogFont lf = fInsertingCharInfo.ToLogFont();
      TColor color = fInsertingCharInfo.color;
      // The dialog starts from the typing format and applies its choice only when confirmed.
      if (qx::ExecuteFontDialog(lf, color)) SetXFont(lf, color);
      return true;
    }
    case qxsBACKCOLORSELECT: {
      if (fFontLocked) return true;
      TColor color = fInsertingCharInfo.brushColor;
      if (qx::ExecuteColorDialog(color)) SetXBackColor(color);
      return true;
    }
    case qxsBOLD: ToggleStyle(fsBold); return true;
    case qxsITALIC: ToggleStyle(fsItalic); return true;
    case qxsUNDERLINE: ToggleStyle(fsUnderline); return true;
    default: return false;
  }
}

// Each key handled here is set to 0, so the caller takes no further action on it. Keys not handled
// here fall through to the shortcut table.
void TQXTextControl::KeyDown(uint16_t& key, TShiftState shift) {
  const bool sh = (shift & qx::ssShift) != 0;
  const bool ctrl = (shift & qx::ssCtrl) != 0;
  const bool alt = (shift & qx::ssAlt) != 0;
  const int32_t p = fInsertPos;
  switch (key) {
    case qx::VK_BACK:
      if (fSelStart < fSelStop) DeleteSelection();
      else if (p > 0) RemoveRange(PrevChar(p), p);
      key = 0;
      return;
    case qx::VK_DELETE:
      if (fSelStart < fSelStop) DeleteSelection();
      else if (p < TextLength()) RemoveRange(p, NextChar(p));
      key = 0;
      return;
    case qx::VK_RETURN:
      // Return inserts a single line feed; carriage returns never enter the text.
      InsertText(u"\n");
      key = 0;
      return;
    case qx::VK_HOME:
      // Home and End read line bounds, so the layout must be current first.
      EnsureLayout();
      MoveCaret(ctrl ? 0 : LineStart(p), sh);
      key = 0;
      return;
    case qx::VK_END:
      EnsureLayout();
      MoveCaret(ctrl ? TextLength() : LineEnd(p), sh);
      key = 0;
      return;
    case qx::VK_LEFT:
      MoveCaret(ctrl ? PrevWord(p) : PrevChar(p), sh);
      key = 0;
      return;
    case qx::VK_RIGHT:
      MoveCaret(ctrl ? NextWord(p) : NextChar(p), sh);
      key = 0;
      return;
    case qx::VK_UP:
    case qx::VK_DOWN:
      EnsureLayout();
      MoveCaret(VerticalMove(p, key == qx::VK_UP ? -1 : 1), sh);
      key = 0;
      return;
    case qx::VK_INSERT:
      // Only a plain Insert press switches between insert and overwrite.
      if (!sh && !ctrl && !alt) fInsMode = !fInsMode;
      key = 0;
      return;
    case qx::VK_F1:
    case qx::VK_F2:
      if (sh && !ctrl && !alt) {
        // Shift+F2 grows the size and Shift+F1 shrinks it; other F1 and F2 combinations go to the
        // shortcut table.
        StepFontHeight(key == qx::VK_F2);
        key = 0;
        return;
      }
      break;
    default:
      break;
  }
  if (RunShortCut(key, shift)) key = 0;
}

void TQXTextControl::KeyPress(char16_t& key) {
  // The same filter as AddChar. The key is not cleared.
  if (key >= 32 && key != 127) AddChar(key);
}

void TQXTextControl::MouseDown(TShiftState shift, double x, double y) {
  const int32_t p = HitTest(x, y);
  if (shift & qx::ssDouble) {
    const auto [a, b] = WordAt(p);
    // A double click selects the word with the caret at its end. The anchor at the word's start
    // means a later Shift extension grows from there.
    fAnchor = a;
    fSelStart = a;
    fSelStop = b;
    fInsertPos = b;
    fLayoutDirty = true;
    ++fVersion;
  } else {
    MoveCaret(p, (shift & qx::ssShift) != 0);
  }
  if (OnCursorMoved) OnCursorMoved();
}

void TQXTextControl::MouseDrag(double x, double y) {
  const int32_t p = HitTest(x, y);
  // Dragging extends from the anchor, and only when the hit position moves.
  if (p != fInsertPos) MoveCaret(p, true);
  // The callback runs after every drag step when set, even if the caret did not move.
  if (OnCursorMoved) OnCursorMoved();
}
