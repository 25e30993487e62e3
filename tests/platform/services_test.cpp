#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>

#include "platform/clipboard.h"
#include "platform/cursors.h"
#include "platform/services.h"
#include "platform/sys_colors.h"

using namespace qx;

TEST(CursorsTest, TheViewsThirtySevenCursorsLoadWithTheirHotSpots) {
  RegisterViewCursors();
  int n = 0;
  for (TCursor id = crQXFirst; id <= crQXLast; ++id) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(CursorRegistered(id));
    const QImage img = CursorImage(CursorResourceName(id));
    // Checks the platform services the views rely on: cursors registered from 32 by 32 resource
    // images with their hot spots, a fake clipboard and the system clipboard holding named
    // formats, text and images, system colours resolved through the application palette, and hooks
    // that replace the beep and the file, colour and font dialogs. Each hook is installed for one
    // check and cleared with nullptr afterwards so later tests get the default behaviour.
    EXPECT_EQ(img.size(), QSize(32, 32));
    ++n;
  }
  // Ids run from crQXFirst to crQXLast inclusive, and each one counted was registered with a 32 by
  // 32 image.
  EXPECT_EQ(n, 37);
  struct Case {
    TCursor id;
    const char* name;
    TPoint hot;
  };
  // Resource names do not follow from the ids: 1797 is named "1795" and 1806 is named "1803".
  const Case cases[] = {{1778, "ZOOMMENO", {10, 10}}, {1782, "MANO", {8, 7}},     {1783, "PENNA", {1, 28}},
                        {1785, "CROCE3", {16, 15}},  {1790, "MOVE", {10, 10}},    {1796, "CROCE2-", {16, 15}},
                        {1797, "1795", {1, 1}},      {1806, "1803", {1, 1}},      {1807, "1805", {1, 1}},
                        {1814, "ROT4", {16, 15}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CursorResourceName(c.id), c.name);
    EXPECT_EQ(CursorHotSpot(c.id), c.hot);
  }
  // The crosses are drawn where their hot spot is: ink at the centre lines.
  const QImage cross = CursorImage("CROCE1");
  // Column 16 is the vertical centre line, so this pixel is opaque black ink.
  EXPECT_EQ(qAlpha(cross.pixel(16, 5)), 255);
  EXPECT_EQ(qGray(cross.pixel(16, 5)), 0);
  // An unknown resource name fails to register and leaves the id unregistered.
  EXPECT_FALSE(RegisterCursor(5000, "NO SUCH CURSOR"));
  EXPECT_FALSE(CursorRegistered(5000));
}

TEST(ClipboardTest, FakeKeepsFormatsTextAndImage) {
  TQXFakeClipboard cb;
  TQXClipboardData d;
  d.Formats["QUORVEX VECT"] = {1, 2, 3};
  d.Text = u"hello\r\nworld";
  EXPECT_TRUE(cb.SetData(d));
  EXPECT_TRUE(cb.HasFormat("QUORVEX VECT"));
  EXPECT_FALSE(cb.HasFormat("QUORVEX TEXTMEMO"));
  EXPECT_EQ(cb.GetBytes("QUORVEX VECT"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(cb.GetText(), std::u16string(u"hello\r\nworld"));
  EXPECT_FALSE(cb.HasImage());
  // While locked, the fake refuses SetData and reads return nothing.
  cb.SetLocked(true);
  EXPECT_FALSE(cb.SetData(TQXClipboardData{}));
  EXPECT_FALSE(cb.GetBytes("QUORVEX VECT").has_value());
}

TEST(ClipboardTest, PlatformClipboardWithNamedFormats) {
  TQXQtClipboard cb;
  TQXClipboardData d;
  d.Formats["QUORVEX TEXTMEMO"] = {'a', 0, 'b', 0, 0, 0};
  d.Text = u"a\u00e9b";
  // Two pixels of four bytes each, round-tripped byte for byte.
  d.Image = TQXClipboardImage{2, 1, {0, 0, 255, 255, 255, 0, 0, 255}};
  ASSERT_TRUE(cb.SetData(d));
  EXPECT_TRUE(cb.HasFormat("QUORVEX TEXTMEMO"));
  EXPECT_FALSE(cb.HasFormat("QUORVEX VECT"));
  EXPECT_TRUE(cb.HasText());
  EXPECT_EQ(cb.GetBytes("QUORVEX TEXTMEMO"), d.Formats["QUORVEX TEXTMEMO"]);
  EXPECT_EQ(cb.GetText(), std::u16string(u"a\u00e9b"));
  const auto img = cb.GetImage();
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(*img, *d.Image);
  // Another instance sees the same content (it is the system's clipboard).
  TQXQtClipboard other;
  EXPECT_TRUE(other.HasFormat("QUORVEX TEXTMEMO"));
  cb.Clear();
  EXPECT_FALSE(cb.HasFormat("QUORVEX TEXTMEMO"));
  // After Refresh, the second instance reports the content that the first one cleared.
  other.Refresh();
  EXPECT_FALSE(other.HasFormat("QUORVEX TEXTMEMO"));
  // A named format becomes a MIME type that wraps the name in quotes as the value parameter.
  EXPECT_EQ(ClipboardMimeType("QUORVEX VECT"), "application/x-qt-windows-mime;value=\"QUORVEX VECT\"");
}

TEST(ServicesTest, SystemColoursComeFromThePalette) {
  const QColor face = QApplication::palette().color(QPalette::Button);
  // clBtnFace is a system colour and resolves to the palette's Button colour; a plain colour such
  // as clRed comes back unchanged.
  EXPECT_EQ(ColorToRGB(clBtnFace), RGBColor(uint8_t(face.red()), uint8_t(face.green()), uint8_t(face.blue())));
  EXPECT_EQ(ColorToRGB(clRed), clRed);
  EXPECT_EQ(ColorToRGB(0x12345678u), 0x345678u);  // only the low three bytes of a plain colour
  // A resolved system colour no longer carries the clSystemColor marker in its high byte.
  EXPECT_NE(ColorToRGB(clBtnFace) & 0xFF000000u, clSystemColor);
}

TEST(ServicesTest, HooksReplaceBeepAndDialogs) {
  int beeps = 0;
  SetBeepHook([&] { ++beeps; });
  MessageBeep();
  MessageBeep();
  EXPECT_EQ(beeps, 2);
  SetBeepHook(nullptr);

  TQXFileDialogRequest seen;
  SetFileDialogHook([&](const TQXFileDialogRequest& r) -> std::optional<std::u16string> {
    seen = r;
    return u"/tmp/a.tif";
  });
  TQXFileDialogRequest r;
  r.Filter = u"TIFF Bitmap (TIF)|*.tif;*.tiff|All|*.*";
  // With a hook set, ExecuteFileDialog hands it the request as given and returns its answer.
  EXPECT_EQ(ExecuteFileDialog(r), std::u16string(u"/tmp/a.tif"));
  EXPECT_EQ(seen.Filter, r.Filter);
  SetFileDialogHook(nullptr);
  // Each description|patterns pair becomes "description (patterns)" with semicolons turned into
  // spaces, and pairs are joined by ";;".
  EXPECT_EQ(FilterToQt(r.Filter), u"TIFF Bitmap (TIF) (*.tif *.tiff);;All (*.*)");

  SetColorDialogHook([](TColor& c) { c = clLime; return true; });
  TColor c = clRed;
  EXPECT_TRUE(ExecuteColorDialog(c));
  EXPECT_EQ(c, clLime);
  SetColorDialogHook(nullptr);

  // The hook's false is passed on as the result of ExecuteFontDialog.
  SetFontDialogHook([](LogFont& f, TColor&) { f.lfWeight = 700; return false; });
  LogFont f;
  TColor fc = clBlack;
  EXPECT_FALSE(ExecuteFontDialog(f, fc));
  SetFontDialogHook(nullptr);
}
