// Text and memo objects drawn with real fonts through the layer's draw loop:
// their pixels against cairo, the fonts they resolve to, zoom, transparency,
// shadows, extents, and what a memo's drawing hands back to the object.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "core/codepage.h"
#include "platform/canvas.h"
#include "platform/text_metrics.h"
#include "vect/char_info.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"
#include "bitmap/bitmap.h"

using qx::TRect;

namespace {

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool PythonHas(const char* module) {
  const std::string cmd = Python() + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/qx_text_" + std::to_string(getpid()) + "_" + name;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void WritePgm(TQXBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << b.GetWidth() << " " << b.GetHeight() << "\n255\n";
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = b.GetPixels(x, y);
      f.put(char(std::min({p.r, p.g, p.b})));
    }
}

// Hinting off for the duration, as cairo is asked to draw.
struct NoHinting {
  qx::TQXTextHinting before = qx::TextHinting();
  NoHinting() { qx::SetTextHinting(qx::TQXTextHinting::None); }
  ~NoHinting() { qx::SetTextHinting(before); }
};

// The box of the pixels darker than `below`, or an empty box.
TRect InkBox(TQXBitmap& b, int below = 128) {
  TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = b.GetPixels(x, y);
      if (std::min({p.r, p.g, p.b}) < below) r = TRect{std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1),
                                                       std::max(r.Bottom, y + 1)};
    }
  return r;
}

int Darkest(TQXBitmap& b) {
  int d = 255;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) d = std::min<int>(d, b.GetPixels(x, y).g);
  return d;
}

std::unique_ptr<TQXBitmap> White(int w, int h) {
  auto b = std::make_unique<TQXBitmap>();
  b->Allocate(w, h, clWhite);
  return b;
}

// A text object: black, no frame, fitted to its text.
int32_t PlainText(TQuorvexVect& v, int x, int y, std::u16string_view text, int32_t em) {
  const int32_t h = v.AddNewObject(qxkTEXT, TRect{x, y, x + 1, y + 1}, clBlack, false);
  v.SetObjFontHeight(h, -em);
  v.SetObjPenStyle(h, TPenStyle::psClear);
  v.SetObjTextAutoSize(h, true);
  v.SetObjText(h, text);
  return h;
}

// A memo: black letters on nothing, no border.
int32_t PlainMemo(TQuorvexVect& v, const TRect& r, std::u16string_view text, int32_t em) {
  const int32_t h = v.AddNewObject(qxkMEMO, r, clBlack, false);
  v.SetObjFontHeight(h, -em);
  v.SetObjText(h, text);
  v.SetObjMemoCharsBrushStyle(h, TBrushStyle::bsClear);
  v.SetObjMemoBorderStyle(h, TPenStyle::psClear);
  return h;
}

struct OracleResult {
  double iou = 0;
  int ref = -1, ours = -2, dev = 999;
};

OracleResult Compare(TQXBitmap& b, int em, const std::vector<std::pair<qx::TPoint, std::u16string>>& items) {
  const std::string pgm = TempPath("ours.pgm");
  WritePgm(b, pgm);
  std::string cmd = Python() + " " + std::string(QX_SOURCE_DIR) + "/tests/vect/text_oracle.py compare " + pgm +
                    " 'Liberation Sans' " + std::to_string(em);
  for (const auto& [p, t] : items)
    cmd += " " + std::to_string(p.X) + " " + std::to_string(p.Y) + " " + Quote(qx::Utf16ToUtf8(t));
  OracleResult r;
  const std::string out = RunCommand(cmd);
  std::sscanf(out.c_str(), "iou %lf glyphs %d %d boxdev %d", &r.iou, &r.ref, &r.ours, &r.dev);
  std::printf("against cairo at %d px: %s", em, out.c_str());
  std::remove(pgm.c_str());
  return r;
}

}  // namespace

TEST(TextFonts, ArialIsLiberationSansAndUnknownFacesFallBack) {
  const QFontInfo arial(qx::LogFontToQFont(qx::MakeLogFont(u"Arial", 20)));
  EXPECT_EQ(arial.family().toStdString(), "Liberation Sans");
  // A face that is not installed still gives a font that draws.
  const QFontInfo other(qx::LogFontToQFont(qx::MakeLogFont(u"No Such Face Anywhere", 20)));
  EXPECT_FALSE(other.family().isEmpty());
  TQuorvexVect v;
  const int32_t h = PlainText(v, 5, 5, u"Fallback", 20);
  v.SetObjFontName(h, u"No Such Face Anywhere");
  auto b = White(200, 50);
  v.DrawOneObjectToBitmap(h, *b, true, false);
  EXPECT_LT(Darkest(*b), 64);
}

// Drawn with hinting off, a text and a memo match cairo's drawing of the
// same strings in the same font: the same glyphs, each box within a pixel,
// and nearly the same coverage.
TEST(TextPixels, TextAndMemoMatchCairo) {
  if (!PythonHas("cairo") || !PythonHas("scipy.ndimage")) GTEST_SKIP() << "python3-cairo or python3-scipy missing";
  NoHinting noHinting;
  for (const int em : {24, 48}) {
    SCOPED_TRACE(em);
    {
      SCOPED_TRACE("text");
      TQuorvexVect v;
      const std::u16string s = u"Quillmark Tygv 1234";
      const int32_t h = PlainText(v, 20, 15, s, em);
      auto b = White(em * 14, em * 2 + 30);
      v.DrawOneObjectToBitmap(h, *b, true, false);
      const OracleResult r = Compare(*b, em, {{{20, 15}, s}});
      EXPECT_GE(r.iou, 0.95);
      EXPECT_EQ(r.ref, r.ours);
      EXPECT_GT(r.ref, 10);
      EXPECT_LE(r.dev, 1);
    }
    {
      SCOPED_TRACE("memo");
      TQuorvexVect v;
      // 5 % margins of 400 x 200 (x 2 at 48): the area starts at (21, 11).
      const int k = em / 24;
      const TRect box{10, 10, 10 + 400 * k - 1, 10 + 200 * k - 1};
      const int32_t h = PlainMemo(v, box, u"Quillmark memo\nsecond line 42", em);
      v.SetObjMemoMarginLeft(h, 5);
      v.SetObjMemoMarginTop(h, 5);
      v.SetObjMemoMarginRight(h, 5);
      v.SetObjMemoMarginBottom(h, 5);
      auto b = White(420 * k + 20, 220 * k + 20);
      v.DrawOneObjectToBitmap(h, *b, true, false);
      const OracleResult r = Compare(*b, em, {{{10 + 20 * k + 1, 10 + 10 * k + 1}, u"Quillmark memo\nsecond line 42"}});
      EXPECT_GE(r.iou, 0.95);
      EXPECT_EQ(r.ref, r.ours);
      EXPECT_GT(r.ref, 20);
      EXPECT_LE(r.dev, 1);
    }
  }
}

TEST(TextPixels, MemoFollowsTheViewZoom) {
  TQXOffscreenHost host(600, 400, 0, 17);
  TQuorvexVect v;
  host.Attach(&v);
  v.SetHost(&host);
  v.SetScrollBars(ssNone);
  v.GetBitmap()->Allocate(250, 150, clWhite);
  v.SetObjAnchorToLayers(false);
  PlainMemo(v, TRect{0, 0, 249, 149}, u"HHHH", 20);
  TRect at[2];
  for (int i = 0; i < 2; ++i) {
    v.SetZoom(i == 0 ? 100 : 200);
    auto f = std::make_unique<TQXBitmap>();
    f->Allocate(v.ClientWidth(), v.ClientHeight(), qx24RGB);
    v.PaintToEx(*f, nullptr, true, false);
    at[i] = InkBox(*f);
  }
  v.SetHost(nullptr);
  // Capital H: twice as tall and twice as wide at 200 %.
  EXPECT_NEAR(at[1].Height(), 2 * at[0].Height(), 2);
  EXPECT_NEAR(at[1].Width(), 2 * at[0].Width(), 3);
  EXPECT_GT(at[0].Height(), 10);
}

TEST(TextPixels, TransparencyShadowAndExtent) {
  TQuorvexVect v;
  // Half transparent: composited, the letters come out grey.
  const int32_t t = PlainText(v, 10, 10, u"HHHH", 30);
  v.SetObjTransparency(t, 128);
  auto b = White(200, 60);
  v.DrawOneObjectToBitmap(t, *b, true, false);
  EXPECT_GT(Darkest(*b), 100);
  EXPECT_LT(Darkest(*b), 150);
  // Blend operations: black letters over white vanish under "max" and
  // stay black under "min".
  v.SetObjTransparency(t, 255);
  v.SetObjBlendOperation(t, qxlMAX);
  auto maxed = White(200, 60);
  v.DrawOneObjectToBitmap(t, *maxed, true, false);
  EXPECT_EQ(Darkest(*maxed), 255);
  v.SetObjBlendOperation(t, qxlMIN);
  auto mined = White(200, 60);
  v.DrawOneObjectToBitmap(t, *mined, true, false);
  EXPECT_LT(Darkest(*mined), 40);
  v.SetObjBlendOperation(t, qxlNormal);
  // A soft shadow down and right darkens pixels beyond the letters.
  auto plain = White(200, 80);
  v.DrawOneObjectToBitmap(t, *plain, true, false);
  TQXVSoftShadow* s = v.GetObjSoftShadow(t);
  s->Enabled = true;
  s->OffsetX = s->OffsetY = 6;
  auto shadowed = White(200, 80);
  v.DrawOneObjectToBitmap(t, *shadowed, true, false);
  EXPECT_GT(InkBox(*shadowed, 250).Bottom, InkBox(*plain, 250).Bottom + 3);
  s->Enabled = false;
  // A turned text reaches out of its box; its extent holds every drawn pixel.
  v.SetObjTextAutoSize(t, false);
  v.SetObjRect(t, TRect{60, 60, 160, 90});
  v.SetObjFontAngle(t, 30);
  v.SetObjTextAlign(t, qxjCenter);
  auto turned = White(300, 200);
  v.DrawOneObjectToBitmap(t, *turned, true, false);
  const TRect ink = InkBox(*turned, 250);
  const TRect e = v.GetObjectExtent(t);
  EXPECT_FALSE(ink.IsEmpty());
  EXPECT_LE(e.Left, ink.Left);
  EXPECT_LE(e.Top, ink.Top);
  EXPECT_GE(e.Right + 1, ink.Right);
  EXPECT_GE(e.Bottom + 1, ink.Bottom);
}

TEST(TextPixels, CurvedTextExtentHoldsItsPixels) {
  TQuorvexVect v;
  const int32_t t = PlainText(v, 40, 40, u"round and round", 16);
  v.SetObjTextAutoSize(t, false);
  v.SetObjRect(t, TRect{40, 40, 160, 160});
  v.SetObjTextCurveShape(t, qxcEllipse, 0, false);
  auto b = White(220, 220);
  v.DrawOneObjectToBitmap(t, *b, true, false);
  const TRect ink = InkBox(*b, 250);
  const TRect e = v.GetObjectExtent(t);
  EXPECT_FALSE(ink.IsEmpty());
  EXPECT_LE(e.Left, ink.Left);
  EXPECT_LE(e.Top, ink.Top);
  EXPECT_GE(e.Right + 1, ink.Right);
  EXPECT_GE(e.Bottom + 1, ink.Bottom);
}

// What a memo's drawing gives back: the formats made sound (one record for
// a text without any, indexes inside the list, counts recounted), each a
// 280-byte record with its padding zero.
TEST(MemoObject, DrawingHandsBackSoundFormats) {
  TQuorvexVect v;
  const int32_t h = PlainMemo(v, TRect{0, 0, 199, 99}, u"abc", 12);
  TQXVObject& rec = v.GetObjRecord(h);
  EXPECT_TRUE(rec.TextFormat.empty());
  auto b = White(220, 120);
  v.DrawOneObjectToBitmap(h, *b, true, false);
  ASSERT_EQ(rec.TextFormat.size(), 1u);
  EXPECT_EQ(rec.TextFormatRef, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(*rec.Text, u"abc");
  const TQXCharInfo f = TQXCharInfo::FromBytes(rec.TextFormat[0]);
  EXPECT_EQ(f.refcount, 3);
  EXPECT_EQ(f.name, "Arial");
  EXPECT_EQ(f.height, -12);
  EXPECT_EQ(rec.TextFormat[0], f.ToBytes());

  // Stored records with counts of 0, an index out of the list and stray
  // padding: fixed in place, every character keeping its record.
  TQXCharInfo a = f, c = f;
  a.refcount = 0;
  c.refcount = 0;
  c.height = -20;
  TQXCharInfoBytes cb = c.ToBytes();
  cb.Bytes[279] = 0x5A;
  rec.TextFormat = {a.ToBytes(), cb};
  rec.TextFormatRef = {1, 7, 1};
  v.SetObjFontLocked(h, false);
  v.DrawOneObjectToBitmap(h, *b, true, false);
  EXPECT_EQ(rec.TextFormatRef, (std::vector<int32_t>{1, 0, 1}));
  ASSERT_EQ(rec.TextFormat.size(), 2u);
  EXPECT_EQ(TQXCharInfo::FromBytes(rec.TextFormat[0]).refcount, 1);
  EXPECT_EQ(TQXCharInfo::FromBytes(rec.TextFormat[1]).refcount, 2);
  EXPECT_EQ(rec.TextFormat[1].Bytes[279], 0);
}

TEST(MemoObject, FormattedStringAndMaskPass) {
  TQuorvexVect v;
  const int32_t h = PlainMemo(v, TRect{0, 0, 59, 999}, u"one two three four\nfive", 12);
  const std::u16string s = v.GetMemoFormattedString(h);
  // Narrow enough to wrap between words: every word, in order, each line
  // ended by CR LF.
  std::u16string words;
  for (char16_t ch : s)
    if (ch != u'\r') words += ch == u'\n' ? u' ' : ch;
  EXPECT_NE(s.find(u"\r\n"), std::u16string::npos);
  EXPECT_GE(std::count(s.begin(), s.end(), u'\n'), 3);
  EXPECT_EQ(s.substr(s.size() - 6), u"five\r\n");
  EXPECT_NE(words.find(u"one"), std::u16string::npos);
  EXPECT_NE(words.find(u"four"), std::u16string::npos);
  EXPECT_EQ(v.GetMemoFormattedString(PlainText(v, 0, 0, u"x", 10)), u"");

  // Half transparent, on a solid background with a border: the mask pass
  // covers text, background and border alike, so the memo is one even
  // half-strength tint.
  const int32_t m = PlainMemo(v, TRect{10, 10, 89, 49}, u"Mask", 14);
  v.SetObjBrushStyle(m, TBrushStyle::bsSolid);
  v.SetObjBrushColor(m, clBlack);
  v.SetObjMemoBorderStyle(m, TPenStyle::psSolid);
  v.SetObjMemoBorderColor(m, clBlack);
  v.SetObjTransparency(m, 128);
  auto b = White(100, 60);
  v.DrawOneObjectToBitmap(m, *b, true, false);
  const TRGB inside = b->GetPixels(40, 30), outside = b->GetPixels(5, 5);
  EXPECT_NEAR(inside.g, 127, 3);
  EXPECT_EQ(outside.g, 255);
}

// Settings a file may carry, however wild: the memo draws (or draws
// nothing) in bounded time and its text comes back whole.
TEST(MemoObject, HostileSettingsDrawAndGiveTheTextBack) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::function<void(TQuorvexVect&, int32_t)> set;
  };
  const Case cases[] = {
      {"margins not a number", [&](TQuorvexVect& v, int32_t h) { v.SetObjMemoMarginLeft(h, nan); v.SetObjMemoMarginTop(h, nan); }},
      {"margins past the box", [](TQuorvexVect& v, int32_t h) { v.SetObjMemoMarginLeft(h, 70); v.SetObjMemoMarginRight(h, 70); }},
      {"enormous margins", [](TQuorvexVect& v, int32_t h) { v.SetObjMemoMarginLeft(h, 1e308); v.SetObjMemoMarginBottom(h, -1e308); }},
      {"negative fixed height", [](TQuorvexVect& v, int32_t h) { v.SetObjMemoFixedHeight(h, -50); }},
      {"enormous fixed height", [](TQuorvexVect& v, int32_t h) { v.SetObjMemoFixedHeight(h, INT32_MAX); }},
      {"line space at its extremes", [](TQuorvexVect& v, int32_t h) { v.SetObjMemoLineSpace(h, INT32_MIN); }},
      {"line space large", [](TQuorvexVect& v, int32_t h) { v.SetObjMemoLineSpace(h, INT32_MAX); }},
      {"font height -2^31", [](TQuorvexVect& v, int32_t h) { v.SetObjFontHeight(h, INT32_MIN); }},
      {"font height 2^31 - 1", [](TQuorvexVect& v, int32_t h) { v.SetObjFontHeight(h, INT32_MAX); }},
      {"an enormous box", [](TQuorvexVect& v, int32_t h) { v.SetObjRect(h, TRect{-5, -5, INT32_MAX - 1, INT32_MAX - 1}); }},
  };
  const std::u16string text = u"several words\nover lines that wrap and wrap again";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TQuorvexVect v;
    const int32_t h = PlainMemo(v, TRect{0, 0, 99, 59}, text, 12);
    v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
    v.SetObjMemoBorderStyle(h, TPenStyle::psSolid);
    k.set(v, h);
    auto b = White(120, 80);
    v.DrawOneObjectToBitmap(h, *b, true, false);
    EXPECT_EQ(v.GetObjText(h), text);
    EXPECT_EQ(v.GetObjRecord(h).TextFormatRef.size(), text.size());
    (void)v.GetMemoFormattedString(h);
    EXPECT_EQ(v.GetObjText(h), text);
  }
}
