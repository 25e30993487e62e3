// The PNG entry of the format list: the functions the front end calls to
// read, write and recognise PNG data.
#pragma once

#include "io/file_formats.h"

bool QXReadPNGFormat(TQXReadRequest& request);
bool QXWritePNGFormat(TQXWriteRequest& request);
bool QXTryPNGFormat(qx::TQXStream& stream);
