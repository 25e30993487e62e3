// Layers and their stored records, both ways, and the layers file (format
// 26) in the front end's format list.
#pragma once

#include "view/layers_stream.h"

class TQXLayer;
class TQuorvexView;
class TQXIOViewLink;

// A layer's stored record (its image referenced, not copied).
void QXLayerToRecord(TQXLayer& layer, TQXLayerRecord& r);
// A record's fields into a layer of its kind; fields the record's version
// does not carry keep the layer's values. An image read with the record
// moves into the layer's bitmap (the bitmap object stays the same).
void QXRecordToLayer(TQXLayerRecord& r, TQXLayer& layer);

// Every view announces itself while it lives, so the layers file's reader
// and writer find the view whose front end they serve. Announcing also
// fills in the format's functions.
void QXViewAnnounce(TQuorvexView* view);
void QXViewWithdraw(TQuorvexView* view);
// The view a front end serving `link` belongs to, if any.
TQuorvexView* QXViewOfLink(TQXIOViewLink* link);
// Fills in the layers-file entry (format 26) of the format list. Runs once.
void QXRegisterLayersFileFormat();
