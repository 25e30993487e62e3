// The "all" stream (layers and objects together) as the front end's format
// 27, and its stream test.
#pragma once

#include "core/stream.h"

// Whether the stream holds an "all" stream at its position: an int32
// position inside the stream, a layers stream right after it and an objects
// stream at that position. Restores the position.
bool QXVIsAllStream(qx::TQXStream& stream);
// Fills in the format's entry in the front end's list. Runs once; every
// vector layer's construction calls it.
void QXVRegisterAllFileFormat();
