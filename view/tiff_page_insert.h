// The tag editor's page from a view's picture: io cannot know the view, so
// this overload lives here. The page is the view's bitmap written with the
// parameters of its front end.
#pragma once

#include "io/tiff/tiff_tag_editor.h"

class TQuorvexView;

bool InsertPageAsImage(qx::TQXTIFFHandler& handler, TQuorvexView& viewer, int pageIndex);
