/*
 * Hands the view's IO front end to the handler's own page insertion.
 */
#include "view/tiff_page_insert.h"

#include "io/quorvex_io.h"
#include "view/quorvex_view.h"

bool InsertPageAsImage(qx::TQXTIFFHandler& handler, TQuorvexView& viewer, int pageIndex) {
  return handler.InsertPageAsImage(viewer.IO(), pageIndex);
}
