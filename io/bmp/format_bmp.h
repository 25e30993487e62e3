// The Windows bitmap entry of the format list: reading and recognising BMP
// data (this build writes no BMP).
#pragma once

#include "io/file_formats.h"

bool QXReadBMPFormat(TQXReadRequest& request);
bool QXTryBMPFormat(qx::TQXStream& stream);
