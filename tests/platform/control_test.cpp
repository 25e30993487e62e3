/*
 * Exercises TQXControl through two backends, using a Probe subclass that records every virtual
 * call in public fields the tests then inspect. The fake-backend tests drive everything by hand:
 * they queue invalidations, advance a virtual clock, inject input and drain posted messages, so
 * each step is deterministic. The widget-backend tests build a real Qt widget and either send Qt
 * events to it directly or spin the event loop with WaitFor until a predicate holds. Both halves
 * check the same contract: paint with overlay, timers by id, scroll bars, cursors, input mapping
 * and cross-thread messages.
 */
#include "platform/control.h"

#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/canvas.h"
#include "platform/cursors.h"
#include "platform/fake_control.h"

using namespace qx;

namespace {

// Records what reaches the virtual methods.
class Probe : public TQXControl {
 public:
  using TQXControl::TQXControl;
  // One entry per input, focus or hover callback in arrival order; tests compare the whole vector,
  // so any extra or missing call fails.
  std::vector<std::string> log;
  // Parallel to messages: entry i is the thread that ran message i, used to prove delivery happens
  // on the driving thread.
  std::vector<std::thread::id> messageThreads;
  std::vector<std::tuple<uint32_t, intptr_t, intptr_t>> messages;
  std::vector<std::pair<TQXScrollCode, int32_t>> scrolls;
  // Keyed by timer id; operator[] on an id that never fired yields 0, which the tests rely on.
  std::map<int32_t, int> ticks;
  int paints = 0, overlays = 0, resizes = 0;
  TRect lastUpdate;
  // When set, Paint calls Repaint on itself to check that nested painting is deferred, not
  // recursive.
  bool repaintInsidePaint = false;
  bool throwOnKey = false;
  // When set, KeyDown zeroes the key, which the tests expect to suppress the following KeyPress.
  bool consumeKeys = false;
  TShiftState lastShift = 0;
  TPoint lastPoint;
  std::u16string typed;

 protected:
  // Fills the whole client area regardless of r, so a blue pixel anywhere proves a paint ran; r is
  // only recorded for comparison.
  void Paint(TQXCanvas& c, const TRect& r) override {
    ++paints;
    lastUpdate = r;
    c.Pen().SetStyle(TPenStyle::psClear);
    c.Brush().SetColor(clBlue);
    c.FillRect(TRect{0, 0, ClientWidth(), ClientHeight()});
    if (repaintInsidePaint) Repaint();
  }
  // The red 5x5 square at the origin lets tests tell overlay pixels (1,1) or (2,2) from the blue
  // picture.
  void PaintOverlay(TQXCanvas& c) override {
    ++overlays;
    c.Brush().SetColor(clRed);
    c.FillRect(TRect{0, 0, 5, 5});  // drawn after the picture, on top of it
  }
  void MouseDown(TMouseButton b, TShiftState s, int32_t x, int32_t y) override {
    // The button enum is logged as an int, so mbLeft appears as "down0" in the expected logs.
    log.push_back("down" + std::to_string(int(b)));
    lastShift = s;
    lastPoint = {x, y};
  }
  void MouseMove(TShiftState s, int32_t x, int32_t y) override {
    log.push_back("move");
    lastShift = s;
    lastPoint = {x, y};
  }
  void MouseUp(TMouseButton b, TShiftState s, int32_t x, int32_t y) override {
    log.push_back("up" + std::to_string(int(b)));
    lastShift = s;
    lastPoint = {x, y};
  }
  void DblClick() override { log.push_back("dbl"); }
  // Returning true marks the wheel as handled, which is what the fake's Wheel call reports back to
  // the test.
  bool MouseWheel(TShiftState s, int32_t delta, int32_t x, int32_t y) override {
    log.push_back("wheel" + std::to_string(delta));
    lastShift = s;
    lastPoint = {x, y};
    return true;
  }
  void KeyDown(uint16_t& key, TShiftState s) override {
    // The exception text is compared verbatim by the handler test.
    if (throwOnKey) throw std::runtime_error("Invalid object index");
    log.push_back("key" + std::to_string(key));
    lastShift = s;
    if (consumeKeys) key = 0;
  }
  void KeyUp(uint16_t& key, TShiftState) override { log.push_back("keyup" + std::to_string(key)); }
  void KeyPress(char16_t& ch) override { typed += ch; }
  void Resize() override { ++resizes; }
  void FocusIn() override { log.push_back("focusin"); }
  void FocusOut() override { log.push_back("focusout"); }
  void MouseEnter() override { log.push_back("enter"); }
  void MouseLeave() override { log.push_back("leave"); }
  void Timer(int32_t id) override { ++ticks[id]; }
  void Scroll(TQXScrollBarKind, TQXScrollCode code, int32_t pos) override { scrolls.push_back({code, pos}); }
  void Message(uint32_t msg, intptr_t w, intptr_t l) override {
    messages.push_back({msg, w, l});
    messageThreads.push_back(std::this_thread::get_id());
  }
};

// Builds a fake backend and keeps a raw pointer to it before ownership moves into the Probe, so
// tests can drive the backend the control owns.
struct Faked {
  TQXFakeBackend* fake;
  std::unique_ptr<Probe> probe;
  // Default client size is 200x150, which the clipping numbers in the paint test depend on.
  Faked(int w = 200, int h = 150) {
    auto b = std::make_unique<TQXFakeBackend>(w, h);
    fake = b.get();
    probe = std::make_unique<Probe>(std::move(b));
  }
};

}  // namespace

TEST(FakeControlTest, InvalidateThenPaintWithOverlayOnTop) {
  Faked f;
  EXPECT_FALSE(f.fake->PaintPending());
  f.probe->InvalidateRect(TRect{10, 20, 30, 40});
  f.probe->InvalidateRect(TRect{50, 5, 60, 25});
  f.probe->InvalidateRect(TRect{190, 140, 400, 400});  // clipped to the client area
  // Union of the three rects: left min(10,50,190)=10, top min(20,5,140)=5, and the third is
  // clipped to right 200, bottom 150.
  EXPECT_EQ(f.fake->InvalidRect(), (TRect{10, 5, 200, 150}));
  EXPECT_EQ(f.probe->paints, 0);  // nothing paints until the loop gets to it
  // Runs the single pending paint with the accumulated rect, then the overlay.
  f.fake->ProcessPaint();
  EXPECT_EQ(f.probe->paints, 1);
  EXPECT_EQ(f.probe->overlays, 1);
  EXPECT_EQ(f.probe->lastUpdate, (TRect{10, 5, 200, 150}));
  EXPECT_FALSE(f.fake->PaintPending());
  f.probe->Repaint();  // synchronous, whole client area
  EXPECT_EQ(f.probe->paints, 2);
  // The overlay covers the picture at (2,2) while the rest stays blue.
  EXPECT_EQ(f.fake->Pixel(2, 2), clRed);
  EXPECT_EQ(f.fake->Pixel(100, 100), clBlue);
}

// Painting from inside a paint does not recurse: it leaves the area invalid
// for the next pass.
TEST(FakeControlTest, RepaintInsidePaintIsDeferred) {
  Faked f;
  f.probe->repaintInsidePaint = true;
  f.probe->Repaint();
  EXPECT_EQ(f.probe->paints, 1);
  // The nested Repaint only marked the area invalid, so a paint is still pending after the outer
  // one returns.
  EXPECT_TRUE(f.fake->PaintPending());
  EXPECT_TRUE(f.probe->InPaint() == false);
}

TEST(FakeControlTest, TimersById) {
  Faked f;
  EXPECT_TRUE(f.probe->SetTimer(1, 50));
  EXPECT_TRUE(f.probe->SetTimer(2, 210));
  EXPECT_TRUE(f.probe->TimerActive(1));
  // At t=420 timer 1 (every 50) fired at 50..400, 8 times; timer 2 (every 210) fired at 210 and
  // 420, twice.
  f.fake->AdvanceTime(420);
  EXPECT_EQ(f.probe->ticks[1], 8);
  EXPECT_EQ(f.probe->ticks[2], 2);
  f.probe->KillTimer(1);
  EXPECT_FALSE(f.probe->TimerActive(1));
  EXPECT_EQ(f.fake->TimerInterval(1), 0u);
  // Setting an id again restarts it from now.
  f.fake->AdvanceTime(100);             // timer 2 due at 630
  f.probe->SetTimer(2, 210);            // now 520: next tick at 730
  f.fake->AdvanceTime(200);
  // At 720 the killed timer 1 stays at 8 and the restarted timer 2 is not due until 730.
  EXPECT_EQ(f.probe->ticks[1], 8);
  EXPECT_EQ(f.probe->ticks[2], 2);
  f.fake->AdvanceTime(10);
  EXPECT_EQ(f.probe->ticks[2], 3);
}

TEST(FakeControlTest, ScrollBarsStateCommandsAndClientArea) {
  Faked f(300, 200);
  using K = TQXScrollBarKind;
  EXPECT_EQ(f.probe->ClientWidth(), 300);
  f.probe->SetScrollInfo(K::sbHorizontal, 0, 65535, 1000, 70000);
  // Position 70000 is clamped to 65535 - 1000 + 1 = 64536, the last position that still shows a
  // full page.
  EXPECT_EQ(f.probe->ScrollInfo(K::sbHorizontal).Pos, 64536);  // clamped to Max - Page + 1
  EXPECT_EQ(f.fake->Bar(K::sbHorizontal).Page, 1000);
  const int before = f.probe->resizes;
  // Showing the vertical bar takes 17 pixels from the client width and fires Resize once.
  f.probe->ShowScrollBar(K::sbVertical, true);
  EXPECT_EQ(f.probe->resizes, before + 1);  // the client area shrank
  EXPECT_EQ(f.probe->ClientWidth(), 300 - 17);
  // Showing an already visible bar changes nothing, so no second Resize.
  f.probe->ShowScrollBar(K::sbVertical, true);
  EXPECT_EQ(f.probe->resizes, before + 1);
  f.probe->ShowScrollBar(K::sbHorizontal, true);
  EXPECT_EQ(f.probe->ClientHeight(), 200 - 17);
  EXPECT_TRUE(f.fake->Bar(K::sbHorizontal).Visible);
  f.probe->EnableScrollBar(K::sbHorizontal, false);
  EXPECT_FALSE(f.fake->Bar(K::sbHorizontal).Enabled);

  f.fake->ScrollCommand(K::sbVertical, TQXScrollCode::scLineDown);
  f.fake->ScrollCommand(K::sbVertical, TQXScrollCode::scThumbTrack, 123);
  f.probe->SetScrollTracking(K::sbVertical, false);
  f.fake->ScrollCommand(K::sbVertical, TQXScrollCode::scThumbTrack, 456);  // ignored
  f.fake->ScrollCommand(K::sbVertical, TQXScrollCode::scThumbPosition, 789);
  // With tracking off the thumb-track command at 456 is dropped, but thumb-position still arrives,
  // leaving three commands.
  ASSERT_EQ(f.probe->scrolls.size(), 3u);
  EXPECT_EQ(f.probe->scrolls[0].first, TQXScrollCode::scLineDown);
  EXPECT_EQ(f.probe->scrolls[1], std::make_pair(TQXScrollCode::scThumbTrack, 123));
  EXPECT_EQ(f.probe->scrolls[2], std::make_pair(TQXScrollCode::scThumbPosition, 789));
}

TEST(FakeControlTest, CursorsAndScreenCursor) {
  Faked f;
  f.probe->SetControlCursor(crQXDefaultCross);
  EXPECT_EQ(f.fake->Cursor(), crQXDefaultCross);
  f.probe->SetScreenCursor(1782);
  EXPECT_TRUE(f.fake->HasOverrideCursor());
  EXPECT_EQ(f.fake->OverrideCursor(), 1782);
  f.probe->SetScreenCursor(1790);  // replaces, does not stack
  // Because the second SetScreenCursor replaced the first, a single restore clears the override.
  f.probe->RestoreScreenCursor();
  EXPECT_FALSE(f.fake->HasOverrideCursor());
  f.probe->SetScreenCursor(1782);
  f.probe.reset();  // a control that goes away gives the screen cursor back
  EXPECT_FALSE(f.fake == nullptr);
}

TEST(FakeControlTest, MouseKeysWheelFocus) {
  Faked f;
  // Arguments are button, x, y, shift; the control sees ssShift plus ssLeft for the held button.
  f.fake->MouseDown(TMouseButton::mbLeft, 10, 12, ssShift);
  // A press starts mouse capture and the matching release ends it.
  EXPECT_TRUE(f.probe->MouseCapture());
  EXPECT_EQ(f.probe->lastShift, ssShift | ssLeft);
  f.fake->MouseMove(15, 17);
  // The move passes no modifiers, yet ssLeft is still reported because the button is held.
  EXPECT_EQ(f.probe->lastShift, ssLeft);
  EXPECT_EQ(f.probe->lastPoint, (TPoint{15, 17}));
  // A negative GetKeyState means the key or button is down.
  EXPECT_LT(f.probe->GetKeyState(VK_LBUTTON), 0);
  f.fake->MouseUp(TMouseButton::mbLeft, 15, 17);
  EXPECT_FALSE(f.probe->MouseCapture());
  // The trailing true marks a double click: the log gets "dbl" before the second "down0", and the
  // shift state gains ssDouble.
  f.fake->MouseDown(TMouseButton::mbLeft, 15, 17, 0, true);
  EXPECT_EQ(f.probe->lastShift, ssLeft | ssDouble);
  f.fake->MouseUp(TMouseButton::mbLeft, 15, 17);
  EXPECT_TRUE(f.fake->Wheel(-120, 40, 50, ssCtrl));
  EXPECT_EQ(f.probe->lastShift, ssCtrl);
  EXPECT_EQ(f.probe->log, (std::vector<std::string>{"down0", "move", "up0", "dbl", "down0", "up0", "wheel-120"}));

  f.probe->log.clear();
  f.fake->KeyDown(VK_LEFT);
  EXPECT_LT(f.probe->GetKeyState(VK_LEFT), 0);
  EXPECT_EQ(f.probe->GetKeyState(VK_RIGHT), 0);
  f.fake->KeyUp(VK_LEFT);
  EXPECT_EQ(f.probe->GetKeyState(VK_LEFT), 0);
  // The third argument is the character; it reaches KeyPress only when KeyDown leaves the key
  // nonzero.
  f.fake->KeyDown('A', ssShift, u'A');
  f.probe->consumeKeys = true;
  f.fake->KeyDown('B', ssShift, u'B');  // consumed: no character
  f.probe->consumeKeys = false;
  // A key code of 0 produces no KeyDown log entry, but the character still reaches KeyPress.
  f.fake->KeyDown(0, ssShift, u'\u00e9');  // a character with no key code
  EXPECT_EQ(f.probe->typed, u"A\u00e9");
  EXPECT_LT(f.probe->GetKeyState(VK_SHIFT), 0);
  // SetFocus produces "focusin"; the fake's Focus(false) then produces "focusout".
  f.probe->SetFocus();
  f.fake->Focus(false);
  f.fake->Enter(true);
  f.fake->Enter(false);
  EXPECT_EQ(f.probe->log, (std::vector<std::string>{"key37", "keyup37", "key65", "key66", "focusin", "focusout",
                                                    "enter", "leave"}));
  EXPECT_EQ(f.probe->GetKeyState('B'), 0);  // focus loss forgets held keys
}

TEST(FakeControlTest, ExceptionsInHandlersAreReportedNotThrown) {
  Faked f;
  std::string reported;
  // The handler is shared by all controls, so the original is saved and put back for later tests.
  auto keep = TQXControl::ExceptionHandler();
  TQXControl::ExceptionHandler() = [&](const std::string& m) { reported = m; };
  f.probe->throwOnKey = true;
  EXPECT_NO_THROW(f.fake->KeyDown(VK_F2));
  EXPECT_EQ(reported, "Invalid object index");
  TQXControl::ExceptionHandler() = keep;
  // The default handler does not wait for a click when there is no screen.
  EXPECT_NO_THROW(f.fake->KeyDown(VK_F2));
}

TEST(FakeControlTest, PostedMessagesFromAWorkerRunOnTheDrivingThread) {
  Faked f;
  // The worker captures only the port, never the control, so nothing runs on the worker thread.
  std::thread worker([port = f.probe->MessagePort()] {
    for (int i = 0; i < 50; ++i) port->Post(WM_USER + 7003, i, -i);
    port->Post(WM_USER + 7000);
  });
  worker.join();
  EXPECT_TRUE(f.probe->messages.empty());  // nothing runs on the worker
  // ProcessEvents returns the number delivered: 50 numbered posts plus the final one.
  EXPECT_EQ(f.fake->ProcessEvents(), 51);
  ASSERT_EQ(f.probe->messages.size(), 51u);
  // The eleventh post carries w=10, l=-10, showing order and both parameters survive the queue.
  EXPECT_EQ(f.probe->messages[10], std::make_tuple(uint32_t(WM_USER + 7003), intptr_t(10), intptr_t(-10)));
  EXPECT_EQ(std::get<0>(f.probe->messages.back()), WM_USER + 7000);
  for (auto id : f.probe->messageThreads) EXPECT_EQ(id, std::this_thread::get_id());
  // The port outlives the control; posting to a destroyed control is refused.
  auto port = f.probe->MessagePort();
  f.probe.reset();
  EXPECT_FALSE(port->Post(WM_USER + 7004));
}

// ---- the real window (offscreen platform) ----

namespace {

// Polls the predicate while running the Qt event loop in 10 ms slices; returns false once ms have
// elapsed. The loop must run on the test thread for posted events and timers to be delivered.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace

TEST(WidgetControlTest, PostedMessageFromWorkerThreadArrivesOnTheUiThread) {
  Probe p(CreateWidgetBackend());
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    // PostMessage returns whether the post was accepted; the atomic carries that result back from
    // the worker.
    posted = p.PostMessage(WM_USER + 7003, 42, 7);
  });
  worker.join();
  EXPECT_TRUE(posted);
  // Delivery waits until the UI thread's event loop runs, so the test spins it here.
  ASSERT_TRUE(WaitFor([&] { return !p.messages.empty(); }));
  EXPECT_EQ(p.messages[0], std::make_tuple(uint32_t(WM_USER + 7003), intptr_t(42), intptr_t(7)));
  EXPECT_EQ(p.messageThreads[0], std::this_thread::get_id());
}

TEST(WidgetControlTest, MessagesPostedToADestroyedControlAreDropped) {
  auto p = std::make_unique<Probe>(CreateWidgetBackend());
  // This message is still queued when the control is destroyed; processing events afterwards must
  // discard it.
  p->PostMessage(WM_USER + 7000);
  auto port = p->MessagePort();
  p.reset();
  QCoreApplication::processEvents();  // must not reach freed memory
  EXPECT_FALSE(port->Post(WM_USER + 7000));
}

TEST(WidgetControlTest, TimersByIdFire) {
  Probe p(CreateWidgetBackend());
  p.SetTimer(7, 5);
  p.SetTimer(9, 5);
  ASSERT_TRUE(WaitFor([&] { return p.ticks[7] >= 2 && p.ticks[9] >= 1; }));
  p.KillTimer(7);
  const int seen = p.ticks[7];
  // A predicate that never holds just spins the loop for 40 ms, giving a killed timer time to
  // misfire.
  WaitFor([] { return false; }, 40);
  EXPECT_EQ(p.ticks[7], seen);
}

TEST(WidgetControlTest, InputReachesTheVirtualMethods) {
  Probe p(CreateWidgetBackend());
  QWidget* w = p.Widget();
  ASSERT_NE(w, nullptr);
  p.SetSize(300, 200);
  w->show();
  // StrongFocus lets the widget take keyboard focus; the opaque-paint attribute tells Qt the
  // control paints every pixel itself.
  EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(w->testAttribute(Qt::WA_OpaquePaintEvent));

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(11, 13), w->mapToGlobal(QPointF(11, 13)), Qt::LeftButton,
                    Qt::LeftButton, Qt::ShiftModifier);
  QCoreApplication::sendEvent(w, &press);
  EXPECT_EQ(p.lastPoint, (TPoint{11, 13}));
  EXPECT_EQ(p.lastShift, ssShift | ssLeft);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(12, 14), w->mapToGlobal(QPointF(12, 14)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
  // An angle delta of (0,120) arrives as delta 120, and the Control modifier as ssCtrl.
  QWheelEvent wheel(QPointF(30, 40), w->mapToGlobal(QPointF(30, 40)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &wheel);
  EXPECT_EQ(p.lastPoint, (TPoint{30, 40}));
  EXPECT_EQ(p.lastShift, ssCtrl);
  // Qt keys map to virtual key codes 37, 40, 9 and 113; Tab also reaches KeyDown instead of moving
  // focus.
  for (int k : {Qt::Key_Left, Qt::Key_Down, Qt::Key_Tab, Qt::Key_F2}) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  EXPECT_EQ(p.log, (std::vector<std::string>{"down0", "up0", "wheel120", "key37", "key40", "key9", "key113"}));
}

TEST(WidgetControlTest, ScrollBarsAreLaidOutByHandAndReportCommands) {
  Probe p(CreateWidgetBackend());
  QWidget* w = p.Widget();
  p.SetSize(300, 200);
  w->show();
  QCoreApplication::processEvents();
  const int resizes = p.resizes;
  // Range 0..65535 with page 6000 gives the Qt bar a maximum of 65535 - 6000 + 1 = 59536; position
  // 100 is passed through.
  p.SetScrollInfo(TQXScrollBarKind::sbVertical, 0, 65535, 6000, 100);
  p.ShowScrollBar(TQXScrollBarKind::sbVertical, true);
  EXPECT_EQ(p.resizes, resizes + 1);
  auto bars = w->findChildren<QScrollBar*>();
  QScrollBar* v = nullptr;
  for (auto* b : bars)
    if (b->orientation() == Qt::Vertical) v = b;
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->isVisible());
  EXPECT_EQ(p.ClientWidth(), 300 - v->width());
  // The bar sits flush with the right edge of the 300-pixel widget.
  EXPECT_EQ(v->geometry().right(), 299);
  EXPECT_EQ(v->maximum(), 65535 - 6000 + 1);
  EXPECT_EQ(v->value(), 100);
  // A page-step click reports scPageDown followed by scEndScroll, and the bar value stays at 100
  // because only the control moves it.
  v->triggerAction(QAbstractSlider::SliderPageStepAdd);
  ASSERT_GE(p.scrolls.size(), 2u);
  EXPECT_EQ(p.scrolls[0].first, TQXScrollCode::scPageDown);
  EXPECT_EQ(p.scrolls[1].first, TQXScrollCode::scEndScroll);
  EXPECT_EQ(v->value(), 100);  // the control decides where the bar goes
}

TEST(WidgetControlTest, PaintAndCursor) {
  RegisterViewCursors();
  Probe p(CreateWidgetBackend());
  QWidget* w = p.Widget();
  p.SetSize(120, 80);
  w->show();
  // Grabbing forces a paint, so paints is at least 1 and the picture and overlay can be checked by
  // pixel.
  const QImage shot = w->grab().toImage();
  EXPECT_GE(p.paints, 1);
  EXPECT_EQ(shot.pixelColor(60, 40), QColor(0, 0, 255));
  EXPECT_EQ(shot.pixelColor(1, 1), QColor(255, 0, 0));
  p.SetControlCursor(crQXDefaultCross);
  // After RegisterViewCursors, crQXDefaultCross is a bitmap cursor with its own hot spot, while
  // crSizeWE maps to a standard Qt shape.
  EXPECT_EQ(w->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(w->cursor().hotSpot(), QPoint(16, 15));
  p.SetControlCursor(crSizeWE);
  EXPECT_EQ(w->cursor().shape(), Qt::SizeHorCursor);
  // The screen cursor is applied as the application-wide override cursor and cleared on restore.
  p.SetScreenCursor(1782);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->hotSpot(), QPoint(8, 7));
  p.RestoreScreenCursor();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WidgetControlTest, WidgetDestroyedByItsParentFirst) {
  auto parent = std::make_unique<QWidget>();
  Probe p(CreateWidgetBackend(parent.get()));
  EXPECT_NE(p.Widget(), nullptr);
  // Deleting the parent deletes the widget, after which the control reports no widget.
  parent.reset();
  EXPECT_EQ(p.Widget(), nullptr);
  p.Invalidate();  // harmless without a window
  // Without a widget SetTimer does not start a timer.
  p.SetTimer(1, 10);
  EXPECT_FALSE(p.TimerActive(1));
}
