// Editing text and memo objects in place: the editors over the object,
// beginning and ending an edit, and what ending it does to the object.
#include "vect/object_text_edit.h"

#include <algorithm>
#include <cmath>

#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "platform/fake_control.h"
#include "platform/line_edit.h"
#include "vect/memo_editor.h"
#include "vect/quorvex_vect.h"

using qx::TPoint;
using qx::TRect;

namespace {

int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// What a text object may hold: one line (a line break pasted into the edit
// box, shown there as a space, stays a space) and no NUL (its stored form
// ends there).
std::u16string OneLine(std::u16string_view t) {
  std::u16string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c == 0) continue;
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
      out.push_back(u' ');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

bool IsTextKind(TQXVObjectKind k) { return k == qxkTEXT || k == qxkMEMO; }

}  // namespace

TQXVTextEditState::TQXVTextEditState() = default;
TQXVTextEditState::~TQXVTextEditState() = default;

// ---------------------------------------------------------------------------
// The editors

void TQuorvexVect::EnsureTextEditors() {
  TQXVTextEditState& st = *fEdit;
  TQXViewHost* host = Host();
  if (st.made && st.madeFor == host) return;
  // Editors live in the window they were made in: a new window gets new ones.
  st.memoWindow.reset();
  st.textEdit.reset();
  std::unique_ptr<qx::TQXControlBackend> be = host ? host->CreateChildBackend() : nullptr;
  if (!be) be = std::make_unique<qx::TQXFakeBackend>(0, 0);
  st.textEdit = host ? host->CreateLineEdit() : nullptr;
  if (!st.textEdit) st.textEdit = std::make_unique<qx::TQXFakeLineEdit>();
  st.memoWindow = std::make_unique<TQXMemoEditor>(st.memo, std::move(be));
  st.memoWindow->SetVisible(false);
  st.made = true;
  st.madeFor = host;
  st.textEdit->SetMaxLength(st.maxTextLength);

  st.textEdit->OnKeyDown = [this](uint16_t& key, qx::TShiftState shift) {
    if (OnTextKeyDown) OnTextKeyDown(this, key, shift);
    if (key == qx::VK_RETURN) {
      key = 0;
      CancelInteracts();
      Update();
    } else if (key == qx::VK_ESCAPE) {
      key = 0;
      fEdit->textEdit->SetText(fEdit->originalText);
      EndTextEdit();
    }
  };
  st.textEdit->OnChange = [this] {
    if (!IsObjectAlive(fTextEditing)) return;
    TQXVObject& rec = fObjHeap[size_t(fTextEditing)];
    if (rec.Kind != qxkTEXT || !rec.TextAutoSize) return;
    // The box follows the text, with room for the next character.
    qx::TQXLineEdit& e = *fEdit->textEdit;
    const int64_t w = int64_t(e.TextWidth(e.Text())) + e.TextWidth(u"M");
    const double zx = GetZoomX() / 100.0;
    rec.x2 = Sat(int64_t(rec.x1) + qx::Trunc64(double(w) / zx));
    ObjChanged(fTextEditing);
  };
  st.memoWindow->OnKeyDown = [this](uint16_t& key, qx::TShiftState shift) {
    if (OnTextKeyDown) OnTextKeyDown(this, key, shift);
    if (key == qx::VK_ESCAPE) {
      key = 0;
      EndTextEdit();
    }
  };
  st.memo.OnCursorMoved = [this] {
    if (OnTextEditCursorMoved) OnTextEditCursorMoved(this);
  };
}

TQXTextControl& TQuorvexVect::GetMemoEdit() { return fEdit->memo; }
qx::TQXLineEdit* TQuorvexVect::GetTextEdit() const { return fEdit->textEdit.get(); }
TQXMemoEditor* TQuorvexVect::GetMemoEditor() const { return fEdit->memoWindow.get(); }

int32_t TQuorvexVect::GetMaxTextLength() const { return fEdit->maxTextLength; }

void TQuorvexVect::SetMaxTextLength(int32_t value) {
  fEdit->maxTextLength = std::max(value, 0);
  if (fEdit->textEdit) fEdit->textEdit->SetMaxLength(fEdit->maxTextLength);
  fEdit->memo.SetMaxLength(fEdit->maxTextLength);
}

// ---------------------------------------------------------------------------
// Beginning and ending

void TQuorvexVect::SetObjTextEditMode(int32_t hobj) {
  if (hobj < 0 && hobj != -2) {
    // No handle to edit: only the open edit ends (the template is never edited).
    if (fTextEditing >= 0) {
      EndTextEdit();
      Update();
    }
    return;
  }
  const int32_t h = ResolveLive(hobj);
  if (h < 0) throw EQXException("Invalid object index");
  if (h == fTextEditing) return;
  CancelInteracts();
  PlaceDeselectAll();
  AddSelInternal(h, false);
  if (OnSelectObject) OnSelectObject(this);
  StartTextEdit(h);
}

void TQuorvexVect::StartTextEdit(int32_t hobj) {
  if (fTextEditing >= 0) EndTextEdit();
  fTextEditing = hobj;
  BeginTextEdit();
  // Editing an object that was there before: its snapshot waits for the end
  // of the edit, and is kept only when the edit changed something. (A new
  // text's placement already took one.)
  if (fTextEditing >= 0) TakeEditUndo();
  Update();
}

void TQuorvexVect::BeginTextEdit() {
  const int32_t h = fTextEditing;
  if (!IsObjectAlive(h)) {
    fTextEditing = -1;
    return;
  }
  TQXVObject& rec = fObjHeap[size_t(h)];
  if (!rec.TextEditable || !IsTextKind(rec.Kind)) {
    fTextEditing = -1;
    return;
  }
  EnsureTextEditors();
  TQXVTextEditState& st = *fEdit;
  st.kind = rec.Kind;
  if (rec.Kind == qxkTEXT) {
    qx::TQXLineEdit& e = *st.textEdit;
    st.originalText = rec.Text ? *rec.Text : std::u16string();
    e.SetMaxLength(st.maxTextLength);
    e.SetText(st.originalText);
    PlaceTextEditor();
    e.SetVisible(true);
    e.SetFocus();
    if (OnActivateTextEdit) OnActivateTextEdit(this);
    if (OnTextEdit) OnTextEdit(this, h, &e, nullptr);
  } else {
    // The editor works on a copy: until it ends, the memo keeps what it had.
    std::vector<TQXCharInfo> formats;
    formats.reserve(rec.TextFormat.size());
    for (const TQXCharInfoBytes& b : rec.TextFormat) formats.push_back(TQXCharInfo::FromBytes(b));
    TQXTextControl& m = st.memo;
    m.SetContent(rec.Text ? *rec.Text : std::u16string(), std::move(formats), rec.TextFormatRef);
    SetUpMemoControl(m, rec, GetZoomY() / 100.0, false);
    m.SetMaxLength(st.maxTextLength);
    m.Init();
    TQXMemoEditor& w = *st.memoWindow;
    w.Reset();
    PlaceTextEditor();
    w.SetVisible(true);
    w.Changed();
    w.SetFocus();
    if (OnActivateTextEdit) OnActivateTextEdit(this);
    if (OnTextEdit) OnTextEdit(this, h, nullptr, &w);
  }
}

void TQuorvexVect::EndTextEdit() {
  const int32_t h = fTextEditing;
  if (h < 0) return;
  // Closed first: hiding an editor moves the focus, which must not reopen it.
  fTextEditing = -1;
  TQXVTextEditState& st = *fEdit;
  const bool destroying = st.destroying;
  const bool alive = IsObjectAlive(h);
  bool hadFocus = false;
  bool changed = false;
  if (st.kind == qxkTEXT && st.textEdit) {
    qx::TQXLineEdit& e = *st.textEdit;
    hadFocus = e.Focused();
    if (alive) {
      TQXVObject& rec = fObjHeap[size_t(h)];
      const std::u16string typed = OneLine(e.Text());
      changed = !rec.Text || *rec.Text != typed;
      rec.Text = typed;
      if (!destroying && rec.TextAutoSize && rec.CurvedPos.empty()) {
        const double zx = GetZoomX() / 100.0;
        rec.x2 = Sat(int64_t(rec.x1) + qx::Trunc64(double(e.TextWidth(*rec.Text)) / zx));
      }
    }
    e.SetVisible(false);
  } else if (st.kind == qxkMEMO && st.memoWindow) {
    TQXMemoEditor& w = *st.memoWindow;
    hadFocus = w.Focused();
    TQXTextControl& m = st.memo;
    // Records no character uses any more go; the counts are made again from
    // the characters first, so a record still in use always stays.
    m.RemoveUnreferenced();
    const int32_t boxH = w.BoxHeight();
    TQXTextControl::TContent c = m.ReleaseContent();
    if (alive) {
      TQXVObject& rec = fObjHeap[size_t(h)];
      std::vector<TQXCharInfoBytes> bytes;
      bytes.reserve(c.formats.size());
      for (const TQXCharInfo& f : c.formats) bytes.push_back(f.ToBytes());
      changed = rec.Text.value_or(std::u16string()) != c.text || rec.TextFormatRef != c.refs ||
                rec.TextFormat.size() != bytes.size() ||
                !std::equal(bytes.begin(), bytes.end(), rec.TextFormat.begin(),
                            [](const TQXCharInfoBytes& a, const TQXCharInfoBytes& b) { return a.Bytes == b.Bytes; });
      rec.Text = std::move(c.text);
      rec.TextFormatRef = std::move(c.refs);
      rec.TextFormat = std::move(bytes);
      if (!destroying && rec.TextAutoSize && boxH > 0) {
        // The editor's box, grown by what was typed, becomes the memo's:
        // its top stays, its bottom follows.
        if (rec.y2 >= rec.y1) rec.y2 = Sat(int64_t(rec.y1) + boxH - 1);
        else rec.y1 = Sat(int64_t(rec.y2) + boxH - 1);
      }
    }
    w.SetVisible(false);
  }
  st.kind = qxkNONE;
  st.originalText.clear();
  EndEditUndo(changed);
  fHitIndexValid = false;
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  if (destroying) return;
  if (hadFocus && Host() && Host()->CanFocus()) Host()->SetFocus();
  DoVectorialChanged();
  Update();
}

// ---------------------------------------------------------------------------
// Placing the editor

void TQuorvexVect::DoUpdate() {
  fHitIndexValid = false;
  if (fTextEditing >= 0) PlaceTextEditor();
}

void TQuorvexVect::PlaceTextEditor() {
  if (!IsObjectAlive(fTextEditing) || !fEdit->made) return;
  TQXVObject& rec = fObjHeap[size_t(fTextEditing)];
  const int32_t sx1 = ObjToScrX(rec.x1, rec.Layer), sx2 = ObjToScrX(rec.x2, rec.Layer);
  const int32_t sy1 = ObjToScrY(rec.y1, rec.Layer), sy2 = ObjToScrY(rec.y2, rec.Layer);
  const TRect box{std::min(sx1, sx2), std::min(sy1, sy2), std::max(sx1, sx2), std::max(sy1, sy2)};
  if (rec.Kind == qxkTEXT && fEdit->kind == qxkTEXT) {
    qx::TQXLineEdit& e = *fEdit->textEdit;
    TLogFont lf = TextFontOf(rec);
    // The font as the text is drawn at this zoom (a percentage), or the
    // box's height for a font of height 0.
    lf.lfHeight = lf.lfHeight != 0 ? QXZoomedFontHeight(lf.lfHeight, GetZoomY() / 100.0)
                                   : std::clamp(box.Height() != 0 ? box.Height() : 1, 1, 2000);
    lf.lfEscapement = lf.lfOrientation = 0;
    e.SetFont(lf);
    e.SetColors(rec.PenColor, rec.BrushStyle != TBrushStyle::bsSolid ? GetBackground() : rec.BrushColor);
    e.SetBounds(box);
  } else if (rec.Kind == qxkMEMO && fEdit->kind == qxkMEMO) {
    TQXMemoEditor& w = *fEdit->memoWindow;
    SetUpMemoControl(fEdit->memo, rec, GetZoomY() / 100.0, false);
    const int32_t W = Sat(std::abs(int64_t(rec.x2) - rec.x1) + 1), H = Sat(std::abs(int64_t(rec.y2) - rec.y1) + 1);
    w.SetUnderBuffer(&BackBuffer(), TPoint{box.Left, box.Top}, GetBackground());
    w.Place(TPoint{box.Left, box.Top}, W, H);
  }
}

void TQuorvexVect::FocusChanged(bool focused) {
  TQuorvexView::FocusChanged(focused);
  if (!focused || fTextEditing < 0) return;
  if (fEdit->kind == qxkTEXT && fEdit->textEdit && fEdit->textEdit->Visible()) fEdit->textEdit->SetFocus();
  else if (fEdit->kind == qxkMEMO && fEdit->memoWindow && fEdit->memoWindow->IsVisible()) fEdit->memoWindow->SetFocus();
}

// ---------------------------------------------------------------------------
// The memo's formats while it is edited

TQXMemoEditCharInfo TQuorvexVect::MemoEditingGetCharInfo() {
  TQXMemoEditCharInfo info;
  info.Font = ControlFont();
  if (fTextEditing < 0 || fEdit->kind != qxkMEMO) return info;
  const TQXCharInfo& f = fEdit->memo.InsertingCharInfo();
  info.Font = f.ToLogFont();
  info.FontColor = f.color;
  info.Align = f.align;
  return info;
}

void TQuorvexVect::MemoEditingSetCharInfo(const TQXMemoEditCharInfo& info) {
  if (fTextEditing < 0 || fEdit->kind != qxkMEMO || !fEdit->memoWindow) return;
  TQXTextControl& m = fEdit->memo;
  m.SetXFont(info.Font, info.FontColor);
  if (info.Align != m.InsertingCharInfo().align) m.InsertAlign(info.Align);
  fEdit->memoWindow->Changed();
  fEdit->memoWindow->SetFocus();
}
