// The TIFF entry of the format list: the functions the front end calls to
// read, write and recognise TIFF data.
#pragma once

#include "io/file_formats.h"

bool QXReadTIFFFormat(TQXReadRequest& request);
bool QXWriteTIFFFormat(TQXWriteRequest& request);
bool QXTryTIFFFormat(qx::TQXStream& stream);
