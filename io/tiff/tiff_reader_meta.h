// The metadata part of the TIFF reader: the descriptive tags of the page and
// the Exif, GPS and Interoperability directories, into TIOParams.
#pragma once

struct TTIFFReaderContext;
class TIOParams;

void TIFFReadMetadata(TTIFFReaderContext& ctx, TIOParams& params);
