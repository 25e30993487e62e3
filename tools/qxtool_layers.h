// qxtool info for layer files and "all" files (layers and objects): the
// layer count, each layer's kind, size, place and image, and for "all"
// files the object count. Images are not decoded: the sizes come from the
// records and the raw blocks' headers.
#pragma once

#include <string>

// -1 when the file is neither; otherwise qxtool's exit code.
int QXToolLayersInfo(const std::string& file, bool json);
