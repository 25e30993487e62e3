#include "view/quorvex_view.h"

TQuorvexView::TQuorvexView() : fBitmap(std::make_unique<TQXBitmap>()) {
  fBitmap->SetOwner(this);
}

TQuorvexView::~TQuorvexView() = default;

void TQuorvexView::Update() {
  if (fUpdateLock > 0) return;
  DoUpdate();
}

void TQuorvexView::UnlockUpdate(bool update) {
  if (fUpdateLock > 0) --fUpdateLock;
  if (fUpdateLock == 0 && update) Update();
}
