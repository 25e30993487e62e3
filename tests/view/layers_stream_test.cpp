// The layers stream: every kind of layer saved and loaded back, a stream
// written by a script from the record tables, hostile and truncated
// streams, and layer files through the front end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "core/global_settings.h"
#include "core/qx_exception.h"
#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "view/layers_io.h"
#include "view/layers_stream.h"
#include "view/quorvex_view.h"
#include "view_test_util.h"

namespace {

void FillRandom(TQXBitmap& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.GetRowLen(); ++i) row[i] = uint8_t(rng());
  }
}

// A document with one layer of every kind, each with fields away from
// their defaults: rotation, masks, blend operations, shadows, user data.
void Populate(TQuorvexView& v) {
  SetRandomImage(v, 40, 30, 3);
  TQXBitmap* a = v.GetBitmap()->GetAlphaChannel();
  FillRandom(*a, 4);
  a->SetFull(false);
  TQXLayer* l0 = v.Layer(0);
  l0->fName = u"Background \u00e9";
  l0->UserData = {9, 8, 7, 6};
  l0->fRotate = 12.5;
  l0->fTag = 42;
  l0->SoftShadow.Enabled = true;
  l0->SoftShadow.ShadowColor = TRGB{1, 2, 3};

  v.LayersAddEx(qxlkImage, 5, 6, 20, 10);
  auto* il = static_cast<TQXImageLayer*>(v.Layer(1));
  il->Bitmap()->Allocate(7, 5, qx8p);
  FillRandom(*il->Bitmap(), 5);
  for (int i = 0; i < 256; ++i) il->Bitmap()->SetPalette(i, TRGB{uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});
  il->fIsMask = true;
  il->fMaskInverted = true;
  il->Magnify = TQXLayerMagnification{true, 3.5, qxmEllipse, qxmCanvas};
  il->fResampleFilter = rfLanczos3;
  il->fUseResampleFilter = true;
  il->fOperation = qxlScreen;
  il->fOpacity = 0.5;
  il->fFillOpacity = 0.25;

  v.LayersAddEx(qxlkShape, 1.9, -2.9, 33.4, 12.6);
  auto* sl = static_cast<TQXShapeLayer*>(v.Layer(2));
  sl->fShape = qxsStar5;
  sl->fShapeModifier = 7;
  sl->fFillGradient = grdDiagonal;
  sl->fFillColor2 = 0x123456;
  sl->fSelected = true;
  sl->fGroupIndex = 3;

  v.LayersAddEx(qxlkLine, 3, 4, 50, 20);
  auto* ll = static_cast<TQXLineLayer*>(v.Layer(3));
  ll->fLineColor = 0x00AA55;
  ll->fLineWidth = 5;
  ll->fLabelFont = TQXLayerFont{u"Courier", 0, 0x111111, -20, 3};
  ll->fLabelText = u"12.3 mm";
  ll->fLabelPosition = qxlpAutoBelow;
  ll->fStartShape = qxesArrow;
  ll->fEndShape = qxesDot;
  ll->fLastLineLength = 53.85;
  ll->fAutoSize = false;
  ll->fIsRuler = true;
  ll->fRulerUnits = qxuMillimeters;
  ll->fLabelHorzMargin = 1.5;
  ll->fTextOverflow = qxoHide;

  v.LayersAddEx(qxlkPolyline, 0, 0, 30, 30);
  auto* pl = static_cast<TQXPolylineLayer*>(v.Layer(4));
  pl->fPolyPoints = {{0, 0}, {10, 29}, {29, 3}, {-4, 1000000}};
  pl->fPolylineClosed = true;
  pl->fAutoSize = false;

  v.LayersAddEx(qxlkText, 2, 2, 60, 20);
  auto* tl = static_cast<TQXTextLayer*>(v.Layer(5));
  tl->fText = u"Hello \u2603\nsecond line";
  tl->fBorderShape = qxsRoundRect;
  tl->fFont.Name = u"Liberation Sans";
  tl->fAlignment = qxjCenter;
  tl->fLayout = qxlCenter;
  tl->fWordWrap = false;
  tl->fVertMargin = 2.25;
  tl->fBorderRotate = -45;
  tl->UserData = std::vector<uint8_t>(512, 0xAB);

  v.LayersAddEx(qxlkAngle, 0, 0, 40, 40);
  auto* al = static_cast<TQXAngleLayer*>(v.Layer(6));
  al->fLabelText = u"45\u00b0";
  al->fLabelDecimalPlaces = 2;
  al->fAngleMode = qxaLargeOnly;
  al->fPoints[0] = {1, 2};
  al->fPoints[1] = {30, 2};
  al->fPoints[2] = {30, 31};
  al->fRealPosX = 10.5;
  al->fRealWidth = 29;
  al->fWasRotate = 90;
  al->fOffset = qx::TRect{1, 2, 3, 4};
  v.SetLayersCurrent(3);
}

std::vector<uint8_t> Save(TQuorvexView& v, int compression, bool excludeLayer0 = false) {
  qx::TQXMemoryStream s;
  std::string why;
  EXPECT_TRUE(v.LayersSaveToStream(s, compression, false, excludeLayer0, false, false, nullptr, &why)) << why;
  return s.TakeBytes();
}

// Everything a view holds in its layers, as bytes: the records with their
// images stored plainly (GUIDs included), and which layer is current.
std::vector<uint8_t> Fingerprint(TQuorvexView& v) {
  std::vector<uint8_t> out = Save(v, kQXLayersPlainRaw);
  out.push_back(uint8_t(v.GetLayersCurrent()));
  out.push_back(uint8_t(v.LayersCount()));
  return out;
}

bool Load(TQuorvexView& v, const std::vector<uint8_t>& bytes, bool append = false, std::string* why = nullptr) {
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  return v.LayersLoadFromStream(s, append, nullptr, why);
}

std::string TempDir() {
  char dir[] = "/tmp/qx_layersXXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  return dir;
}

}  // namespace

// Saved and loaded, every layer comes back field for field: saving the
// loaded view again gives the same bytes, whatever the image compression.
TEST(LayersStream, EveryKindRoundTripsInEveryRawCompression) {
  TQuorvexView src;
  Populate(src);
  for (int compression : {kQXLayersZlibRaw, kQXLayersPlainRaw}) {
    SCOPED_TRACE(compression);
    const auto bytes = Save(src, compression);
    TQuorvexView dst;
    dst.LayersAddEx(qxlkText, 0, 0, 5, 5);  // replaced by the load
    TQXBitmap* viewBitmap = dst.GetBitmap();
    std::string why;
    ASSERT_TRUE(Load(dst, bytes, false, &why)) << why;
    EXPECT_EQ(dst.LayersCount(), 7);
    EXPECT_EQ(dst.GetBitmap(), viewBitmap);  // layer 0 replaced in place
    EXPECT_EQ(Fingerprint(dst).size(), Fingerprint(src).size());
    // Loading makes layer 0 current and deselects the others.
    EXPECT_EQ(dst.GetLayersCurrent(), 0);
    EXPECT_FALSE(dst.Layer(2)->fSelected);
    dst.Layer(2)->fSelected = true;
    dst.SetLayersCurrent(3);
    EXPECT_EQ(Fingerprint(dst), Fingerprint(src));
    EXPECT_EQ(Save(dst, compression), bytes);
  }
}

// A load stores its images' rows in the order the stream carries them,
// which is not how a new bitmap stores them: everything that draws or
// copies the loaded images must see the same pictures as in the document
// saved. The merged picture and its resampled copy are compared.
TEST(LayersStream, LoadedImagesDrawAsTheSaved) {
  TQuorvexView src;
  Populate(src);
  TQuorvexView dst;
  std::string why;
  ASSERT_TRUE(Load(dst, Save(src, kQXLayersZlibRaw), false, &why)) << why;
  TQXBitmap a, b;
  src.LayersSaveMergedTo(a);
  dst.LayersSaveMergedTo(b);
  ASSERT_EQ(a.GetWidth(), b.GetWidth());
  ASSERT_EQ(a.GetHeight(), b.GetHeight());
  ASSERT_EQ(a.GetPixelFormat(), b.GetPixelFormat());
  for (int y = 0; y < a.GetHeight(); ++y)
    ASSERT_EQ(std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(a.GetRowLen())), 0) << "row " << y;
  // Copies into bitmaps that store rows the other way round, and a crop.
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    TQXBitmap* s = static_cast<TQXImageLayer*>(src.Layer(i))->Bitmap();
    TQXBitmap* d = static_cast<TQXImageLayer*>(dst.Layer(i))->Bitmap();
    TQXBitmap copy;
    copy.Assign(*d);
    copy.SetOrigin(qxboBOTTOMLEFT);
    copy.Resize(s->GetWidth() - 1, s->GetHeight() - 1);
    for (int y = 0; y < copy.GetHeight(); ++y)
      for (int x = 0; x < copy.GetWidth(); ++x) ASSERT_TRUE(copy.GetPixels(x, y) == s->GetPixels(x, y)) << x << "," << y;
  }
  TQXBitmap* alpha = dst.GetBitmap()->GetAlphaChannelOpt();
  ASSERT_NE(alpha, nullptr);
  for (int y = 0; y < alpha->GetHeight(); ++y)
    for (int x = 0; x < alpha->GetWidth(); ++x) ASSERT_EQ(dst.GetBitmap()->GetAlpha(x, y), src.GetBitmap()->GetAlpha(x, y));
}

// PNG (code 8, and 1 which stands for it) keeps the pixels but not the
// storage layout, so the images are compared by colour.
TEST(LayersStream, PngImagesKeepTheirPixels) {
  TQuorvexView src;
  Populate(src);
  for (int compression : {8, 1}) {
    SCOPED_TRACE(compression);
    const auto bytes = Save(src, compression);
    TQXParsedLayers parsed;
    qx::TQXMemoryStream s(bytes.data(), bytes.size());
    TQXLayersReadOptions o;
    o.DecodeImages = false;
    ASSERT_TRUE(QXReadLayersStream(s, parsed, o)) << parsed.Reason;
    // The header keeps the code asked for; the records say PNG.
    EXPECT_EQ(qx::LoadLE32(bytes.data() + 17), uint32_t(compression));
    EXPECT_EQ(parsed.Header.Compression, compression);
    TQuorvexView dst;
    std::string why;
    ASSERT_TRUE(Load(dst, bytes, false, &why)) << why;
    ASSERT_EQ(dst.LayersCount(), 7);
    for (int i : {0, 1}) {
      TQXBitmap* a = static_cast<TQXImageLayer*>(src.Layer(i))->Bitmap();
      TQXBitmap* b = static_cast<TQXImageLayer*>(dst.Layer(i))->Bitmap();
      ASSERT_EQ(a->GetWidth(), b->GetWidth());
      ASSERT_EQ(a->GetHeight(), b->GetHeight());
      for (int y = 0; y < a->GetHeight(); ++y)
        for (int x = 0; x < a->GetWidth(); ++x) ASSERT_TRUE(a->GetPixels(x, y) == b->GetPixels(x, y)) << x << "," << y;
    }
    TQXBitmap* a = src.GetBitmap();
    TQXBitmap* b = dst.GetBitmap();
    ASSERT_TRUE(b->HasAlphaChannel());
    for (int y = 0; y < a->GetHeight(); ++y)
      for (int x = 0; x < a->GetWidth(); ++x) ASSERT_EQ(a->GetAlpha(x, y), b->GetAlpha(x, y));
    EXPECT_EQ(static_cast<TQXTextLayer*>(dst.Layer(5))->fText, u"Hello \u2603\nsecond line");
  }
}

// JPEG (code 3) is lossy: smooth images come back close, at their size; a
// mask keeps its gray format; the records after a JPEG image (which has no
// length of its own) are found from the record's length.
TEST(LayersStream, JpegImagesComeBackClose) {
  TQuorvexView src;
  TQXBitmap* b0 = src.GetBitmap();
  b0->Allocate(64, 48, qx24RGB);
  for (int y = 0; y < 48; ++y) {
    auto* row = static_cast<uint8_t*>(b0->GetScanLine(y));
    for (int x = 0; x < 64; ++x) {
      row[3 * x] = uint8_t(40 + 2 * x);
      row[3 * x + 1] = uint8_t(30 + 3 * y);
      row[3 * x + 2] = uint8_t(200 - x - y);
    }
  }
  src.Update();
  src.LayersAddEx(qxlkImage, 3, 4, 40, 30);
  auto* mask = static_cast<TQXImageLayer*>(src.Layer(1));
  mask->Bitmap()->Allocate(40, 30, qx8g);
  for (int y = 0; y < 30; ++y) {
    auto* row = static_cast<uint8_t*>(mask->Bitmap()->GetScanLine(y));
    for (int x = 0; x < 40; ++x) row[x] = uint8_t(5 * x + y);
  }
  mask->fIsMask = true;
  src.LayersAddEx(qxlkText, 2, 2, 60, 20);
  static_cast<TQXTextLayer*>(src.Layer(2))->fText = u"after the JPEG";

  const auto bytes = Save(src, ioJPEG);
  TQXParsedLayers parsed;
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  ASSERT_TRUE(QXReadLayersStream(s, parsed)) << parsed.Reason;
  ASSERT_EQ(parsed.Records.size(), 3u);
  EXPECT_EQ(parsed.Records[0].ImageCompression, ioJPEG);
  EXPECT_EQ(parsed.Records[1].ImageCompression, ioJPEG);

  TQuorvexView dst;
  std::string why;
  ASSERT_TRUE(Load(dst, bytes, false, &why)) << why;
  ASSERT_EQ(dst.LayersCount(), 3);
  EXPECT_EQ(static_cast<TQXTextLayer*>(dst.Layer(2))->fText, u"after the JPEG");
  EXPECT_TRUE(dst.Layer(1)->fIsMask);
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    TQXBitmap* a = static_cast<TQXImageLayer*>(src.Layer(i))->Bitmap();
    TQXBitmap* b = static_cast<TQXImageLayer*>(dst.Layer(i))->Bitmap();
    ASSERT_EQ(b->GetWidth(), a->GetWidth());
    ASSERT_EQ(b->GetHeight(), a->GetHeight());
    ASSERT_EQ(b->GetPixelFormat(), a->GetPixelFormat());
    double err = 0;
    int worst = 0;
    for (int y = 0; y < a->GetHeight(); ++y) {
      const auto* ra = static_cast<const uint8_t*>(a->GetScanLine(y));
      const auto* rb = static_cast<const uint8_t*>(b->GetScanLine(y));
      const int n = a->GetWidth() * (a->GetPixelFormat() == qx8g ? 1 : 3);
      for (int k = 0; k < n; ++k) {
        const int d = std::abs(int(ra[k]) - int(rb[k]));
        err += d;
        worst = std::max(worst, d);
      }
    }
    err /= double(a->GetWidth()) * a->GetHeight() * (a->GetPixelFormat() == qx8g ? 1 : 3);
    EXPECT_LT(err, 3.0);
    EXPECT_LT(worst, 24);
  }
}

// The header and the first record of a one-layer document lie where the
// format puts them; a 1-pixel-wide image is stored without its pixels.
TEST(LayersStream, HeaderAndLayerZeroBytes) {
  TQuorvexView v;
  v.GetBitmap()->Allocate(1, 9, qx24RGB);
  v.Update();
  v.IO().Params().QXN_Description = u"Doc";
  const auto bytes = Save(v, kQXLayersZlibRaw);
  ASSERT_GE(bytes.size(), 45u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 13), "QUORVEXLAYERS");
  EXPECT_EQ(qx::LoadLE32(&bytes[13]), 8005u);
  EXPECT_EQ(int32_t(qx::LoadLE32(&bytes[17])), -1);
  EXPECT_EQ(qx::LoadLE32(&bytes[21]), 1u);  // count
  EXPECT_EQ(qx::LoadLE32(&bytes[25]), 1u);  // widest layer
  EXPECT_EQ(qx::LoadLE32(&bytes[29]), 9u);
  EXPECT_EQ(qx::LoadLE32(&bytes[33]), 3u);  // "Doc"
  EXPECT_EQ(bytes[43], 1);                  // layer 0 written
  EXPECT_EQ(bytes[44], 0);                  // no thumbnail
  const size_t rec = 45;
  EXPECT_EQ(qx::LoadLE32(&bytes[rec]), bytes.size() - rec);  // the record runs to the end
  EXPECT_EQ(qx::LoadLE32(&bytes[rec + 4]), 8005u);
  EXPECT_EQ(qx::LoadLE32(&bytes[rec + 8]), 0u);  // image kind
  EXPECT_EQ(bytes[rec + 185 + 26], 0);           // has image: no
  EXPECT_EQ(bytes.size(), rec + 185 + 24 + 2 + 1 + 4);
  // Magnification padding is zero.
  for (int i : {1, 2, 3, 4, 5, 6, 7, 18, 19, 20, 21, 22, 23}) EXPECT_EQ(bytes[rec + 185 + size_t(i)], 0) << i;
}

// A stream made by a script from the record tables, with an image layer
// and a line record of an older version.
TEST(LayersStream, ReadsAStreamWrittenByAnotherProgram) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string dir = TempDir();
  const std::string file = dir + "/fixture.qxn";
  const std::string cmd =
      std::string("/usr/bin/python3 ") + QX_SOURCE_DIR + "/tests/view/make_layers_fixture.py " + file;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(qx::ReadWholeFile(file, bytes, 1 << 20));
  std::remove(file.c_str());
  rmdir(dir.c_str());

  TQuorvexView v;
  v.IO();  // the load tells the front end's parameters what it read
  v.LayersAddEx(qxlkShape, 0, 0, 5, 5);
  std::string why;
  ASSERT_TRUE(Load(v, bytes, false, &why)) << why;
  ASSERT_EQ(v.LayersCount(), 2);
  TQXBitmap* b = v.GetBitmap();
  ASSERT_EQ(b->GetWidth(), 3);
  ASSERT_EQ(b->GetHeight(), 2);
  ASSERT_EQ(b->GetPixelFormat(), qx24RGB);
  const uint8_t px[2][3][3] = {{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
                               {{100, 110, 120}, {130, 140, 150}, {160, 170, 180}}};
  const uint8_t alpha[2][3] = {{255, 128, 0}, {1, 2, 3}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const TRGB c = b->GetPixels_qx24RGB(x, y);
      EXPECT_EQ(c.r, px[y][x][0]);
      EXPECT_EQ(c.g, px[y][x][1]);
      EXPECT_EQ(c.b, px[y][x][2]);
      EXPECT_EQ(b->GetAlpha(x, y), alpha[y][x]);
    }
  auto* l0 = static_cast<TQXImageLayer*>(v.Layer(0));
  EXPECT_EQ(l0->fName, u"Base");
  EXPECT_EQ(l0->UserData, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(l0->fTransparency, 200);
  EXPECT_EQ(l0->fOpacity, 0.5);
  EXPECT_EQ(l0->fFillOpacity, 0.25);
  EXPECT_TRUE(l0->fMaskInverted);
  EXPECT_EQ(l0->fTag, 77);
  EXPECT_EQ(l0->fOperation, qxlScreen);
  EXPECT_EQ(l0->fRotate, 30.0);
  EXPECT_EQ(l0->fOriginalAspectRatio, 1.5);
  EXPECT_EQ(l0->fFillGradient, grdVertCenter);
  EXPECT_EQ(l0->SoftShadow.Radius, 4.5);
  EXPECT_TRUE(l0->SoftShadow.ShadowColor == (TRGB{1, 2, 3}));
  EXPECT_EQ(l0->Magnify, (TQXLayerMagnification{true, 3.0, qxmEllipse, qxmBackgroundLayer}));
  EXPECT_EQ(l0->fResampleFilter, rfFastLinear);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(l0->fGuid.Bytes[i], i);

  auto* line = dynamic_cast<TQXLineLayer*>(v.Layer(1));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->fName, u"Old line");
  EXPECT_EQ(line->fPosX, 7);
  EXPECT_EQ(line->fResizedWidth, 50);
  EXPECT_EQ(line->fLineColor, TColor(0x123456));
  EXPECT_EQ(line->fLabelFont, (TQXLayerFont{u"Courier", 0, 0x111111, -20, 3}));
  EXPECT_EQ(line->fLabelText, u"label");
  EXPECT_EQ(line->fLabelAlignment, qxjCenter);
  EXPECT_EQ(line->fLabelPosition, qxlpAbove);
  EXPECT_EQ(line->fLabelShape, qxsRoundRect);
  EXPECT_EQ(line->fShapeSize, 12);
  EXPECT_EQ(line->fEndShape, qxesCircle);
  // Fields a version-7000 record does not carry keep the layer's own.
  EXPECT_EQ(line->fLastLineLength, -1.0);
  EXPECT_EQ(line->fFillOpacity, 1.0);
  EXPECT_FALSE(line->fMaskInverted);
  EXPECT_EQ(line->fTag, 0);
  EXPECT_TRUE(line->fAutoSize);
  EXPECT_FALSE(line->fIsRuler);
  EXPECT_EQ(line->fTextOverflow, qxoTruncate);
  // The front end's parameters say what the stream said.
  EXPECT_EQ(v.IO().Params().QXN_Version, 8005);
  EXPECT_EQ(v.IO().Params().QXN_LayerCount, 2);
  EXPECT_EQ(v.IO().Params().QXN_Compression, -1);
  EXPECT_EQ(v.IO().Params().Width, 3);
}

TEST(LayersStream, AppendAddsTheLayersOnTop) {
  TQuorvexView src;
  Populate(src);
  const auto bytes = Save(src, kQXLayersZlibRaw, true);  // without layer 0
  TQuorvexView dst;
  SetRandomImage(dst, 8, 8, 11);
  dst.LayersAddEx(qxlkShape, 0, 0, 5, 5);
  const auto before = Fingerprint(dst);
  std::string why;
  ASSERT_TRUE(Load(dst, bytes, true, &why)) << why;
  ASSERT_EQ(dst.LayersCount(), 2 + 6);
  EXPECT_EQ(dst.GetBitmap()->GetWidth(), 8);
  EXPECT_EQ(dst.Layer(2)->GetKind(), qxlkImage);
  EXPECT_EQ(dst.Layer(7)->GetKind(), qxlkAngle);
  // Without append, a stream without layer 0 keeps the image and replaces
  // every other layer.
  TQuorvexView other;
  SetRandomImage(other, 8, 8, 11);
  other.LayersAddEx(qxlkShape, 0, 0, 5, 5);
  ASSERT_TRUE(Load(other, bytes, false, &why)) << why;
  EXPECT_EQ(other.LayersCount(), 7);
  EXPECT_EQ(other.GetBitmap()->GetWidth(), 8);
  (void)before;
}

// Every prefix of a valid stream is refused, and the view it was loaded
// into is left exactly as it was.
TEST(LayersStream, EveryPrefixFailsAndLeavesTheViewAlone) {
  TQuorvexView src;
  Populate(src);
  src.GetBitmap()->Allocate(6, 4, qx24RGB);
  src.GetBitmap()->GetAlphaChannel()->Fill(100.0);
  static_cast<TQXImageLayer*>(src.Layer(1))->Bitmap()->Allocate(3, 2, qx8p);
  for (int compression : {kQXLayersZlibRaw, kQXLayersPlainRaw}) {
    SCOPED_TRACE(compression);
    const auto bytes = Save(src, compression);
    TQuorvexView dst;
    SetRandomImage(dst, 5, 5, 2);
    dst.LayersAddEx(qxlkText, 1, 1, 4, 4);
    const auto before = Fingerprint(dst);
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(n));
      std::string why;
      ASSERT_FALSE(Load(dst, prefix, false, &why)) << n;
      ASSERT_FALSE(why.empty()) << n;
      ASSERT_EQ(Fingerprint(dst), before) << n;
    }
  }
}

// Values read from a stream are untrusted: each of these is refused before
// it is used, and the view stays as it was.
TEST(LayersStream, HostileValuesAreRefused) {
  TQuorvexView src;
  src.GetBitmap()->Allocate(4, 3, qx24RGB);
  FillRandom(*src.GetBitmap(), 1);
  src.Layer(0)->fName.clear();
  const auto base = Save(src, kQXLayersPlainRaw);
  // Where the fields of this stream lie (a 4 x 3 layer 0, no name, no user data).
  constexpr size_t kCount = 21, kLayer0 = 37, kThumb = 38, kRec = 39;
  constexpr size_t kLen = kRec, kVersion = kRec + 4, kKind = kRec + 8, kOperation = kRec + 85,
                   kUserLen = kRec + 86, kNameLen = kRec + 90, kGradient = kRec + 160, kCommonEnd = kRec + 185;
  constexpr size_t kStyle = kCommonEnd + 16, kFilter = kCommonEnd + 24, kCode = kCommonEnd + 27,
                   kBlockLen = kCommonEnd + 31, kBlock = kCommonEnd + 35;
  ASSERT_EQ(std::string(base.begin() + long(kBlock), base.begin() + long(kBlock) + 12), "TQXBITMAPRAW");
  auto put = [](std::vector<uint8_t>& b, size_t at, int64_t v) { qx::StoreLE32(b.data() + at, uint32_t(v)); };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
  };
  const Case cases[] = {
      {"wrong magic", [](auto& b) { b[3] = 'x'; }},
      {"header version 0", [&](auto& b) { put(b, 13, 0); }},
      {"header version 5000 (legacy records)", [&](auto& b) { put(b, 13, 5000); }},
      {"count -1", [&](auto& b) { put(b, kCount, -1); }},
      {"count INT_MAX", [&](auto& b) { put(b, kCount, INT_MAX); }},
      {"count 2", [&](auto& b) { put(b, kCount, 2); }},
      {"thumbnail length 2", [&](auto& b) { b[kThumb] = 1; put(b, kRec, 2); }},
      {"thumbnail past the end", [&](auto& b) { b[kThumb] = 1; put(b, kRec, 1 << 30); }},
      {"record length 10", [&](auto& b) { put(b, kLen, 10); }},
      {"record length past the end", [&](auto& b) { put(b, kLen, int64_t(b.size())); }},
      {"record length short of its fields", [&](auto& b) { put(b, kLen, 190); }},
      {"kind 9", [&](auto& b) { put(b, kKind, 9); }},
      {"kind -1", [&](auto& b) { put(b, kKind, -1); }},
      {"operation 44", [](auto& b) { b[kOperation] = 44; }},
      {"user data longer than the data", [&](auto& b) { put(b, kUserLen, 0x7FFFFFFF); }},
      {"negative user data", [&](auto& b) { put(b, kUserLen, -2); }},
      {"name longer than the data", [&](auto& b) { put(b, kNameLen, 0x40000000); }},
      {"gradient 9", [](auto& b) { b[kGradient] = 9; }},
      {"magnify style 2", [](auto& b) { b[kStyle] = 2; }},
      {"resample filter 12", [](auto& b) { b[kFilter] = 12; }},
      {"image format 99", [&](auto& b) { put(b, kCode, 99); }},
      {"image longer than the record", [&](auto& b) { put(b, kBlockLen, 1 << 20); }},
      {"negative image length", [&](auto& b) { put(b, kBlockLen, -1); }},
      {"raw block palette 300", [&](auto& b) { put(b, kBlock + 16, 300); }},
      {"raw block format 11", [](auto& b) { b[kBlock + 28] = 11; }},
      {"raw block alignment 0", [&](auto& b) { put(b, kBlock + 71, 0); }},
      {"raw block of 2^31 rows", [&](auto& b) { put(b, kBlock + 24, INT_MAX); }},
      {"zlib block that is not zlib", [&](auto& b) { put(b, kCode, -1); }},
  };
  TQuorvexView dst;
  SetRandomImage(dst, 5, 5, 2);
  dst.LayersAddEx(qxlkPolyline, 1, 1, 4, 4);
  const auto before = Fingerprint(dst);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = base;
    c.edit(bytes);
    std::string why;
    EXPECT_FALSE(Load(dst, bytes, false, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Fingerprint(dst), before);
    // The stream test answers without reading further than the header.
    qx::TQXMemoryStream s(bytes.data(), bytes.size());
    QXIsLayersStream(s);
    EXPECT_EQ(s.Position(), 0);
  }
  // Record versions: newer software and versions no software wrote raise
  // their fixed messages, the view unchanged.
  const std::pair<int, const char*> versions[] = {
      {8006, "Unsupported QXN file version. Update software to newer version"},
      {50000, "Unsupported QXN file version. Update software to newer version"},
      {6000, "QXN File has been corrupted"},
      {50001, "QXN File has been corrupted"},
  };
  for (const auto& [version, message] : versions) {
    SCOPED_TRACE(version);
    auto bytes = base;
    put(bytes, kVersion, version);
    try {
      Load(dst, bytes);
      ADD_FAILURE() << "no exception";
    } catch (const EQXException& e) {
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_EQ(Fingerprint(dst), before);
  }
  (void)kLayer0;
}

// A first record that is not an image would go into the image layer:
// refused. With append it is just another layer.
TEST(LayersStream, FirstRecordForLayerZeroMustBeAnImage) {
  TQuorvexView src;
  src.LayersAddEx(qxlkShape, 0, 0, 10, 10);
  auto bytes = Save(src, kQXLayersZlibRaw, true);
  bytes[37] = 1;  // claim layer 0 was written
  TQuorvexView dst;
  const auto before = Fingerprint(dst);
  std::string why;
  EXPECT_FALSE(Load(dst, bytes, false, &why));
  EXPECT_NE(why.find("not an image"), std::string::npos) << why;
  EXPECT_EQ(Fingerprint(dst), before);
  EXPECT_TRUE(Load(dst, bytes, true, &why)) << why;
  EXPECT_EQ(dst.LayersCount(), 2);
}

// An angle record older than the current version is refused; doubles that
// are not numbers read as 0 rather than poisoning sizes.
TEST(LayersStream, AngleVersionAndNonFiniteDoubles) {
  TQuorvexView src;
  src.LayersAddEx(qxlkAngle, 0, 0, 10, 10);
  src.Layer(0)->fName.clear();
  auto bytes = Save(src, kQXLayersZlibRaw, true);
  const size_t rec = 39;
  auto old = bytes;
  qx::StoreLE32(old.data() + rec + 4, 8004);
  TQuorvexView dst;
  std::string why;
  EXPECT_FALSE(Load(dst, old, false, &why));
  EXPECT_NE(why.find("Unexpected version"), std::string::npos) << why;

  auto nan = bytes;
  const double q = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(nan.data() + rec + 43, &q, 8);  // opacity
  ASSERT_TRUE(Load(dst, nan, true, &why)) << why;
  EXPECT_EQ(dst.Layer(dst.LayersCount() - 1)->fOpacity, 0.0);
}

// The layers file through the front end: into a view it replaces the
// layers, into a lone bitmap it gives the merged picture; the content test
// finds the format whatever the file is called.
TEST(LayersFile, ThroughTheFrontEnd) {
  const std::string dir = TempDir();
  const std::string file = dir + "/doc.bin";
  TQuorvexView src;
  Populate(src);
  src.Layer(1)->fIsMask = false;
  ASSERT_TRUE(src.IO().SaveToFile(file, ioLayers)) << src.IO().LastError();
  {
    qx::TQXFileStream f;
    ASSERT_TRUE(f.Open(file, qx::TQXFileMode::Read));
    EXPECT_TRUE(QXFindFileFormat(ioLayers)->TryFunction(f));
  }
  TQuorvexView dst;
  TQXBitmap* viewBitmap = dst.GetBitmap();
  ASSERT_TRUE(dst.IO().LoadFromFile(file)) << dst.IO().LastError();
  EXPECT_EQ(dst.IO().Params().FileType, ioLayers);
  EXPECT_EQ(dst.IO().Params().QXN_LayerCount, 7);
  EXPECT_EQ(dst.LayersCount(), 7);
  EXPECT_EQ(dst.GetBitmap(), viewBitmap);
  dst.Layer(2)->fSelected = true;
  dst.SetLayersCurrent(3);
  EXPECT_EQ(Fingerprint(dst), Fingerprint(src));

  TQuorvexIO lone;
  ASSERT_TRUE(lone.LoadFromFile(file, ioLayers)) << lone.LastError();
  TQXBitmap merged;
  src.LayersSaveMergedTo(merged);
  EXPECT_EQ(lone.GetQXBitmap()->GetWidth(), merged.GetWidth());
  EXPECT_EQ(lone.GetQXBitmap()->GetHeight(), merged.GetHeight());

  // A damaged file fails with a reason and leaves the view alone.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(qx::ReadWholeFile(file, bytes, 1 << 24));
  bytes.resize(bytes.size() - 7);
  {
    qx::TQXFileStream f;
    ASSERT_TRUE(f.Open(file, qx::TQXFileMode::Create));
    ASSERT_TRUE(f.WriteExact(bytes.data(), bytes.size()));
    ASSERT_TRUE(f.Close());
  }
  const auto before = Fingerprint(dst);
  EXPECT_FALSE(dst.IO().LoadFromFile(file, ioLayers));
  EXPECT_FALSE(dst.IO().LastError().empty());
  EXPECT_EQ(Fingerprint(dst), before);
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

TEST(LayersFile, ThumbnailIsSkippedByLength) {
  TQuorvexView src;
  Populate(src);
  qx::TQXMemoryStream s;
  std::string why;
  ASSERT_TRUE(src.LayersSaveToStream(s, kQXLayersZlibRaw, false, false, false, true, nullptr, &why)) << why;
  const auto bytes = s.TakeBytes();
  ASSERT_EQ(bytes[25 + 8 + 4 + 1], 1);  // thumbnail present
  const uint32_t len = qx::LoadLE32(&bytes[39]);
  EXPECT_EQ(std::string(bytes.begin() + 44, bytes.begin() + 47), "PNG");
  EXPECT_GT(len, 8u);
  TQuorvexView dst;
  ASSERT_TRUE(Load(dst, bytes, false, &why)) << why;
  dst.Layer(2)->fSelected = true;
  dst.SetLayersCurrent(3);
  EXPECT_EQ(Fingerprint(dst), Fingerprint(src));
}
