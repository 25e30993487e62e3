// The JPEG entry of the format list: the functions the front end calls to
// read, write and recognise JPEG data.
#pragma once

#include "io/file_formats.h"

bool QXReadJPEGFormat(TQXReadRequest& request);
bool QXWriteJPEGFormat(TQXWriteRequest& request);
bool QXTryJPEGFormat(qx::TQXStream& stream);
